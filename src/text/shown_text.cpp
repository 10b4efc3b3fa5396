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

} // namespace tavo
