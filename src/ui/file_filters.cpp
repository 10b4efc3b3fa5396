// Dialog filters whose patterns match file names in any letter case, shown as plain endings.

#include "ui/file_filters.h"

#include <QRegularExpression>
#include <QWindow>

namespace tavo {

namespace {

// The other letter case of a letter that has one; a null QChar otherwise.
QChar otherCase(QChar c)
{
    const QChar lower = c.toLower();
    const QChar upper = c.toUpper();
    if (lower == upper)
        return QChar();
    return c == lower ? upper : lower;
}

} // namespace

QString anyCaseGlob(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size() * 4);
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('[')) {
            // A set runs to the first "]" after its first member ("[]a]" holds "]" and "a").
            qsizetype first = i + 1;
            if (first < pattern.size() && (pattern[first] == QLatin1Char('!') || pattern[first] == QLatin1Char('^')))
                ++first;
            const qsizetype close = pattern.indexOf(QLatin1Char(']'), first + 1);
            if (close < 0) {
                // No set after all: the rest as it stands.
                out += pattern.mid(i);
                break;
            }
            out += pattern.mid(i, first - i);
            QString added;
            for (qsizetype k = first; k < close; ++k) {
                const QChar member = pattern[k];
                out += member;
                if (k + 2 < close && pattern[k + 1] == QLatin1Char('-')) {
                    // A range: its letters in the other case too, when both ends have one.
                    const QChar end = pattern[k + 2];
                    out += QLatin1Char('-');
                    out += end;
                    const QChar a = otherCase(member);
                    const QChar b = otherCase(end);
                    if (!a.isNull() && !b.isNull() && member.isLower() == end.isLower())
                        added += QString(a) + QLatin1Char('-') + b;
                    k += 2;
                    continue;
                }
                if (const QChar other = otherCase(member); !other.isNull())
                    added += other;
            }
            out += added;
            out += QLatin1Char(']');
            i = close + 1;
            continue;
        }
        const QChar other = otherCase(c);
        if (other.isNull()) {
            out += c;
        } else {
            out += QLatin1Char('[');
            out += c.toLower();
            out += c.toUpper();
            out += QLatin1Char(']');
        }
        ++i;
    }
    return out;
}

QString anyCaseFilter(const QString &label, const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << anyCaseGlob(QStringLiteral("*.") + extension);
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

QString plainFilter(const QString &filter)
{
    static const QRegularExpression pair(QStringLiteral("\\[(\\w)(\\w)\\]"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    out.reserve(filter.size());
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = pair.globalMatch(filter); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QChar a = match.captured(1).at(0);
        const QChar b = match.captured(2).at(0);
        // Only a letter beside its other case: a set such as "[0-9]" or "[ab]" stays.
        if (a == b || a.toLower() != b.toLower())
            continue;
        out += QStringView(filter).mid(from, match.capturedStart() - from);
        out += a.toLower();
        from = match.capturedEnd();
    }
    out += QStringView(filter).mid(from);
    return out;
}

bool showFiltersPlainly(QObject *dialog)
{
    // Qt Quick's dialog is a popup made in the dialog's window, a direct child of it; its attached
    // object names the filter list and the listing. Only one file dialog shows at a time.
    auto *window = dialog ? dialog->property("parentWindow").value<QWindow *>() : nullptr;
    if (!window)
        return false;
    for (QObject *child : window->children()) {
        if (!child->inherits("QQuickFileDialogImpl") || !child->property("visible").toBool())
            continue;
        QObject *attached = nullptr;
        for (QObject *part : child->children()) {
            if (part->inherits("QQuickFileDialogImplAttached"))
                attached = part;
        }
        if (!attached)
            return false;
        QObject *combo = attached->property("nameFiltersComboBox").value<QObject *>();
        QObject *list = attached->property("fileDialogListView").value<QObject *>();
        if (QObject *folder = list ? list->property("model").value<QObject *>() : nullptr)
            folder->setProperty("caseSensitive", false);
        if (combo) {
            QStringList shown;
            for (const QString &filter : dialog->property("nameFilters").toStringList())
                shown << plainFilter(filter);
            const QVariant index = combo->property("currentIndex");
            combo->setProperty("model", shown);
            combo->setProperty("currentIndex", index);
        }
        return true;
    }
    return false;
}

} // namespace tavo
