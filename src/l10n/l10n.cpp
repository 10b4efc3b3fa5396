/*
 * Holds the current interface language in one process-wide notifier and answers text requests in
 * it. A language change goes through the notifier, whose signal also replaces Qt's own translation
 * once `followLanguageInQtTexts` has connected it. Texts are picked at each call, so a string
 * fetched before a change keeps its old language until it is asked for again. The fixed texts come
 * from one macro table, expanded here once into functions and once into a list for lookup by name.
 */
#include "l10n/l10n.h"
#include "l10n/qt_translations.h"

#include "store/prefs_store.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QTranslator>

#include <exception>
#include <memory>

namespace tavo {

LocaleNotifier &LocaleNotifier::I()
{
    static LocaleNotifier instance;
    return instance;
}

void LocaleNotifier::setValue(const QString &code)
{
    if ((code != QLatin1String("ru") && code != QLatin1String("en")) || code == _value)
        return;
    // Stored before the signal, so that listeners calling `currentLocale` or `pick` already get
    // the new language.
    _value = code;
    Q_EMIT valueChanged(_value);
}

static bool isKnownCode(const QString &code)
{
    return code == QLatin1String("ru") || code == QLatin1String("en");
}

void setLocale(const QString &code)
{
    // "ru" is in force from the start, so choosing it before any other language returns here and
    // writes nothing to the store.
    if (!isKnownCode(code) || code == currentLocale())
        return;
    LocaleNotifier::I().setValue(code);
    try {
        if (PrefsStore::hasShared())
            PrefsStore::shared().setString(kLocaleKey, code);
    } catch (const std::exception &) {
        // The new language stays in force for this run.
    }
}

void loadLocale()
{
    try {
        if (!PrefsStore::hasShared())
            return;
        const std::optional<QString> stored = PrefsStore::shared().getString(kLocaleKey);
        // Goes through the notifier rather than `setLocale`, so a value just read is not written
        // back.
        if (stored && isKnownCode(*stored))
            LocaleNotifier::I().setValue(*stored);
    } catch (const std::exception &) {
        // A value of another type or an unreadable store leaves the language unchanged.
    }
}

namespace {

// Installs Qt's translation for `code` in place of the one installed before.
void installQtTranslation(const QString &code)
{
    static QTranslator *installed = nullptr;
    auto next = std::make_unique<QTranslator>();
    const bool found = next->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // The old translator goes even when no file was found for the new code: Qt's texts then fall
    // back to their built-in strings instead of staying in the previous language.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (found) {
        // `installTranslator` does not take ownership, so the static pointer keeps the object
        // alive until the next switch.
        installed = next.release();
        QCoreApplication::installTranslator(installed);
    }
}

} // namespace

void followLanguageInQtTexts()
{
    static bool following = false;
    // A call made before the application object exists leaves `following` false, so a later call
    // can still do the work.
    if (following || !QCoreApplication::instance())
        return;
    following = true;
    // The signal reports only later changes, so the language already in force is installed here.
    installQtTranslation(currentLocale());
    // With the application as context object, the connection ends when the application is
    // destroyed, although the notifier lives on.
    QObject::connect(&LocaleNotifier::I(), &LocaleNotifier::valueChanged, QCoreApplication::instance(),
                     [](const QString &code) { installQtTranslation(code); });
}

namespace L {

#define TAVO_L_DEFINE(name, ru, en)                                                                                    \
    QString name() { return pick(QStringLiteral(ru), QStringLiteral(en)); }
TAVO_L_FIXED(TAVO_L_DEFINE)
#undef TAVO_L_DEFINE

QString threshold(int percent)
{
    const QString n = QString::number(percent);
    return pick(QStringLiteral("Порог заряда: ") + n + QStringLiteral(" %"),
                QStringLiteral("Battery threshold: ") + n + QStringLiteral(" %"));
}

QString modeAutoNow(int percent, bool charging)
{
    const QString n = QString::number(percent);
    // For 40 and false the English text is "Now: battery 40 %, not charging".
    return pick(QStringLiteral("Сейчас: батарея ") + n + QStringLiteral(" %, ")
                    + (charging ? QStringLiteral("на зарядке") : QStringLiteral("не на зарядке")),
                QStringLiteral("Now: battery ") + n + QStringLiteral(" %, ")
                    + (charging ? QStringLiteral("charging") : QStringLiteral("not charging")));
}

QString cachePart(const QString &size)
{
    return pick(QStringLiteral("в т.ч. кеш медиа — ") + size, QStringLiteral("incl. media cache — ") + size);
}

QString trafficSince(const QString &date)
{
    return pick(QStringLiteral("Учёт с ") + date, QStringLiteral("Counting since ") + date);
}

QString darkScheduleSubOn(const QString &range)
{
    return range + QStringLiteral(": ")
        + pick(QStringLiteral("тёмная тема включается автоматически"),
               QStringLiteral("the dark theme turns on automatically"));
}

QString bgDim(int percent)
{
    const QString n = QString::number(percent);
    return pick(QStringLiteral("Затемнение: ") + n + QStringLiteral(" %"),
                QStringLiteral("Dimming: ") + n + QStringLiteral(" %"));
}

QString bgPicked(const QString &name)
{
    return pick(QStringLiteral("Выбрано: ") + name, QStringLiteral("Selected: ") + name);
}

namespace {
struct Entry {
    const char *name;
    Pair pair;
};

const QList<Entry> &entries()
{
// `#name` turns the function's name into the lookup key, so `text("cancel")` and `cancel()` give
// the same text.
#define TAVO_L_ROW(name, ru, en) Entry{#name, Pair{QStringLiteral(ru), QStringLiteral(en)}},
    static const QList<Entry> table = {TAVO_L_FIXED(TAVO_L_ROW)};
#undef TAVO_L_ROW
    return table;
}

// Keeps both languages of each entry, so a language change needs no rebuild.
const QHash<QString, Pair> &index()
{
    static const QHash<QString, Pair> map = [] {
        QHash<QString, Pair> m;
        for (const Entry &e : entries())
            m.insert(QString::fromLatin1(e.name), e.pair);
        return m;
    }();
    return map;
}
} // namespace

QStringList fixedNames()
{
    QStringList names;
    // Walks the list, not the hash, so the names come in table order.
    for (const Entry &e : entries())
        names.append(QString::fromLatin1(e.name));
    return names;
}

Pair fixedPair(const QString &name)
{
    return index().value(name);
}

QString text(const QString &name)
{
    const auto it = index().constFind(name);
    if (it == index().constEnd())
        return {};
    return pick(it->ru, it->en);
}

} // namespace L
} // namespace tavo
