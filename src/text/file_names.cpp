// File names from outside: without bidirectional controls to save, as any name to show.

#include "text/file_names.h"

namespace tavo {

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

QString shownFileName(const QString &name)
{
    return shownCleanName(name);
}

} // namespace tavo
