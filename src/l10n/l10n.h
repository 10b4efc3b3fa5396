#pragma once

#include "l10n/l10n_table.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace tavo {

// The process-wide interface language: "ru" (the default) or "en".
class LocaleNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)

public:
    static LocaleNotifier &I();

    QString value() const { return _value; }
    // Takes the code; listeners hear of it only when it differs. Codes other than "ru" and
    // "en" are ignored.
    void setValue(const QString &code);

Q_SIGNALS:
    void valueChanged(const QString &code);

private:
    QString _value = QStringLiteral("ru");
};

inline QString currentLocale() { return LocaleNotifier::I().value(); }
inline LocaleNotifier &localeNotifier() { return LocaleNotifier::I(); }

// The English text when the current language is exactly "en", else the Russian one.
inline QString pick(const QString &ru, const QString &en) { return currentLocale() == QLatin1String("en") ? en : ru; }

// The preferences key of the chosen language.
inline const QString kLocaleKey = QStringLiteral("tavo.locale");

// Switches the language: a code other than "ru" and "en", or the current one, does nothing.
// Otherwise the notifier takes the code first, then the choice is stored (a failed write is
// ignored). Never throws.
void setLocale(const QString &code);
// Takes the stored language when it is "ru" or "en"; anything else, or a failed read, leaves the
// language as it is. Never throws.
void loadLocale();

// The text table. Each entry answers in the current language.
namespace L {
#define TAVO_L_DECLARE(name, ru, en) QString name();
TAVO_L_FIXED(TAVO_L_DECLARE)
#undef TAVO_L_DECLARE

QString threshold(int percent);
QString modeAutoNow(int percent, bool charging);
QString cachePart(const QString &size);
QString trafficSince(const QString &date);
QString darkScheduleSubOn(const QString &range);
QString bgDim(int percent);
QString bgPicked(const QString &name);

// The fixed entries by name, for views that look texts up by name.
QStringList fixedNames();
// The two texts of a fixed entry; empty strings for an unknown name.
struct Pair {
    QString ru;
    QString en;
};
Pair fixedPair(const QString &name);
// The fixed entry in the current language; the empty text for an unknown name.
QString text(const QString &name);
} // namespace L

} // namespace tavo
