/*
 * Builds the full text of API and timeout errors at construction, so reading it later only hands
 * back what the base holds.
 */
#include "protocol/errors.h"

#include "protocol/envelope.h"

namespace tavo {

namespace {
QString apiText(tavo::v1::ErrorCode code, const QString &message)
{
    QString name = wireName(code);
    // A code without a wire name borrows the unspecified code's, so the text keeps its bracketed
    // prefix.
    if (name.isEmpty())
        name = wireName(tavo::v1::ERROR_CODE_UNSPECIFIED);
    return QLatin1Char('[') + name + QStringLiteral("] ") + message;
}
} // namespace

TavoApiError::TavoApiError(tavo::v1::ErrorCode code, QString message)
    : TavoError(apiText(code, message)), _code(code), _message(std::move(message))
{
}

TavoApiError::TavoApiError(const tavo::v1::Error &error)
    : TavoApiError(error.code(), QString::fromStdString(error.message()))
{
}

TavoTimeoutError::TavoTimeoutError(std::chrono::milliseconds limit)
    : TavoError(QStringLiteral("время ожидания ответа истекло (%1 мс)").arg(limit.count())), _limit(limit)
{
}

} // namespace tavo
