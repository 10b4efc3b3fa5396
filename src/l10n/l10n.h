#pragma once

#include <QObject>
#include <QString>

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

// The English text when the current language is "en", else the Russian one.
inline QString pick(const QString &ru, const QString &en) { return currentLocale() == QLatin1String("en") ? en : ru; }

// The text table. Each entry answers in the current language.
namespace L {
QString errServiceUnavailable();
QString errPlatformUnsupported();
} // namespace L

} // namespace tavo
