// Texts from outside cut to what a view lays out, and names and titles from outside in the one
// form every view shows them in.

#include "text/shown_text.h"

#include <QStringDecoder>

#include <algorithm>

namespace tavo {

QString shownText(const QString &text, qsizetype maxChars)
{
    const qsizetype limit = std::clamp<qsizetype>(maxChars, 1, kMaxShownChars);
    if (text.size() <= limit)
        return text;
    const qsizetype cut = text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
    return text.left(cut) + QStringLiteral("…");
}

QString shownUtf8(std::string_view utf8, qsizetype maxChars)
{
    const qsizetype limit = std::clamp<qsizetype>(maxChars, 1, kMaxShownChars);
    // The decoder gives at least one UTF-16 unit for every four bytes (a valid sequence, or each
    // run it replaces), so these bytes hold more than `limit` units whenever the text has that
    // many, and a sequence cut at their end decodes past the cut: what shownText keeps of them is
    // what it would keep of the whole.
    const size_t taken = std::min(utf8.size(), size_t(limit + 2) * 4);
    return shownText(QString::fromUtf8(utf8.data(), qsizetype(taken)), limit);
}

bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
           || u == 0x061C;
}

bool isNameBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

namespace shown_text_detail {

// Builds a shown name from its pieces as they come: controls dropped, each run of breaks one space
// between kept characters (none at either end), and nothing kept once the line is full (one
// character past it tells shownText that the name goes on).
class NameLine {
public:
    NameLine() { _line.reserve(kShownNameChars + 2); }

    bool full() const { return _line.size() > kShownNameChars; }

    // Takes `piece`, up to one character past a full line.
    void take(QStringView piece)
    {
        for (const QChar c : piece) {
            if (isBidiControl(c))
                continue;
            if (isNameBreak(c)) {
                _space = !_line.isEmpty();
                continue;
            }
            if (_space) {
                _line.append(QLatin1Char(' '));
                _space = false;
            }
            _line.append(c);
            if (full())
                return;
        }
    }

    QString shown() const { return shownText(_line, kShownNameChars); }

private:
    QString _line;
    bool _space = false;
};

} // namespace shown_text_detail

QString shownCleanName(const QString &name)
{
    // A name with nothing to change that fits the line is shown as it is, without a copy.
    const qsizetype scan = std::min<qsizetype>(name.size(), kShownNameChars + 1);
    qsizetype first = 0;
    while (first < scan && !isBidiControl(name.at(first)) && !isNameBreak(name.at(first)))
        ++first;
    if (first > kShownNameChars)
        return shownText(name, kShownNameChars);
    if (first == name.size())
        return name;
    shown_text_detail::NameLine line;
    line.take(QStringView(name));
    return line.shown();
}

QString shownCleanNameUtf8(std::string_view utf8)
{
    // Decoded a piece at a time: a name whose first pieces fill the line is never decoded whole.
    constexpr size_t piece = 4 * (kShownNameChars + 2);
    QStringDecoder decoder(QStringDecoder::Utf8);
    shown_text_detail::NameLine line;
    for (size_t at = 0; at < utf8.size() && !line.full(); at += piece) {
        const size_t size = std::min(piece, utf8.size() - at);
        const QString text = decoder.decode(QByteArrayView(utf8.data() + at, qsizetype(size)));
        line.take(text);
    }
    return line.shown();
}

QString shownPersonName(const QString &displayName, const QString &username, const QString &usernamePrefix)
{
    if (!displayName.isEmpty()) {
        QString shown = shownCleanName(displayName);
        if (!shown.isEmpty())
            return shown;
    }
    return usernamePrefix + shownCleanName(username);
}

QString shownLetter(const QString &shownName)
{
    return shownName.left(!shownName.isEmpty() && shownName.at(0).isHighSurrogate() ? 2 : 1).toUpper();
}

} // namespace tavo
