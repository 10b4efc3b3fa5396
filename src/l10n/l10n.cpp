#include "l10n/l10n.h"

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
    _value = code;
    Q_EMIT valueChanged(_value);
}

namespace L {

QString errServiceUnavailable()
{
    return pick(QStringLiteral("Сервис временно недоступен, попробуйте позже"),
                QStringLiteral("The service is temporarily unavailable, try again later"));
}

QString errPlatformUnsupported()
{
    return pick(QStringLiteral("на этой платформе функция пока недоступна"),
                QStringLiteral("this feature is not available on this platform yet"));
}

} // namespace L
} // namespace tavo
