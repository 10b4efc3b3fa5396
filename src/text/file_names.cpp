// Names from outside as shown: bidirectional controls out, the length capped.

#include "text/file_names.h"

#include "text/shown_text.h"

namespace tavo {

bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
           || u == 0x061C;
}

QString withoutBidiControls(const QString &name)
{
    qsizetype first = 0;
    while (first < name.size() && !isBidiControl(name.at(first)))
        ++first;
    if (first == name.size())
        return name;
    QString clean = name.left(first);
    clean.reserve(name.size());
    for (qsizetype i = first + 1; i < name.size(); ++i) {
        if (!isBidiControl(name.at(i)))
            clean.append(name.at(i));
    }
    return clean;
}

QString shownCleanName(const QString &name)
{
    qsizetype first = 0;
    while (first < name.size() && first <= kShownNameChars && !isBidiControl(name.at(first)))
        ++first;
    if (first == name.size() || first > kShownNameChars)
        return shownText(name, kShownNameChars);
    // One character past the line is enough for shownText to know that the name goes on.
    QString clean = name.left(first);
    clean.reserve(kShownNameChars + 1);
    for (qsizetype i = first + 1; i < name.size() && clean.size() <= kShownNameChars; ++i) {
        if (!isBidiControl(name.at(i)))
            clean.append(name.at(i));
    }
    return shownText(clean, kShownNameChars);
}

QString shownFileName(const QString &name)
{
    return shownCleanName(name);
}

} // namespace tavo
