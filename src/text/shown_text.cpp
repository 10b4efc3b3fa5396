#include "text/shown_text.h"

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

} // namespace tavo
