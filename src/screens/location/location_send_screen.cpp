#include "screens/location/location_send_screen.h"

#include "screens/location/location_texts.h"
#include "session/geo_locator.h"
#include "session/session.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavo {

namespace {

constexpr std::array<int, 4> kPresets{900, 3600, 28800, 86400};

// One of the three outcomes that the page names in its own words (`_GeoError`).
class GeoError : public TavoError {
public:
    using TavoError::TavoError;
};

} // namespace

LocationSendScreenController::LocationSendScreenController(QObject *parent) : SessionBoundController(parent)
{
    _rebuild();
}

LocationSendScreenController::~LocationSendScreenController() = default;

void LocationSendScreenController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT inputChanged();
}

void LocationSendScreenController::setLive(bool live)
{
    if (live == _live)
        return;
    _live = live;
    Q_EMIT inputChanged();
    _rebuild();
}

double LocationSendScreenController::latitude() const { return _position ? _position->latitude : 0; }

double LocationSendScreenController::longitude() const { return _position ? _position->longitude : 0; }

void LocationSendScreenController::locate()
{
    _locating = true;
    _error.reset();
    _rebuild();
    _runLocate(this, _locator ? _locator : &GeoLocator::shared());
}

QCoro::Task<void> LocationSendScreenController::_runLocate(QPointer<LocationSendScreenController> self,
                                                         GeoLocator *locator)
{
    std::optional<GeoFix> fix;
    QString failure;
    try {
        if (!locator->serviceEnabled())
            throw GeoError(QStringLiteral("Службы геолокации выключены — включите их в настройках устройства"));
        GeoPermission permission = locator->permission();
        if (permission == GeoPermission::denied)
            permission = co_await locator->requestPermission();
        if (permission == GeoPermission::denied)
            throw GeoError(QStringLiteral("Без разрешения на геопозицию точку не отправить"));
        if (permission == GeoPermission::deniedForever)
            throw GeoError(QStringLiteral("Разрешение отклонено навсегда — включите его в настройках приложения"));
        fix = co_await locator->currentPosition(std::chrono::seconds(20));
    } catch (const GeoError &error) {
        failure = error.text();
    } catch (const TavoError &error) {
        failure = QStringLiteral("Не удалось определить позицию: ") + error.text();
    } catch (const std::exception &error) {
        failure = QStringLiteral("Не удалось определить позицию: ") + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (fix)
        self->_position = std::make_unique<GeoFix>(*fix);
    else
        self->_error = failure;
    self->_locating = false;
    self->_rebuild();
}

void LocationSendScreenController::send()
{
    if (!_position || _sending || !_session)
        return;
    _sending = true;
    _error.reset();
    _rebuild();
    _runSend(this);
}

QCoro::Task<void> LocationSendScreenController::_runSend(QPointer<LocationSendScreenController> self)
{
    v1::GeoPoint point;
    point.set_latitude(self->_position->latitude);
    point.set_longitude(self->_position->longitude);
    point.set_accuracy_m(self->_position->accuracy);
    QPointer<TavoSession> session = self->_session;
    const qint64 chatId = self->_chatId;
    std::exception_ptr failure;
    try {
        if (self->_live)
            co_await session->startLiveLocation(chatId, point, qint32(self->_duration.count()));
        else
            co_await session->sendLocation(chatId, point);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        Q_EMIT self->sent(); // sending stays set: the page closes
        co_return;
    }
    self->_sending = false;
    self->_error = TavoSession::friendlyError(failure);
    self->_rebuild();
}

void LocationSendScreenController::setDurationSeconds(int seconds)
{
    _duration = std::chrono::seconds(std::max(60, seconds));
    _rebuild();
}

int LocationSendScreenController::customMinutes() const { return std::clamp(int(_duration.count() / 60), 1, 1440); }

int LocationSendScreenController::parseMinutes(const QString &text)
{
    bool ok = false;
    const int minutes = text.trimmed().toInt(&ok);
    return ok && minutes >= 1 && minutes <= 1440 ? minutes : 0;
}

void LocationSendScreenController::setCustomMinutes(int minutes)
{
    setDurationSeconds(std::clamp(minutes, 1, 1440) * 60);
}

void LocationSendScreenController::_rebuild()
{
    using locationTexts::durationLabel;
    const int seconds = int(_duration.count());
    const bool preset = std::find(kPresets.begin(), kPresets.end(), seconds) != kPresets.end();
    QVariantList presets;
    for (const int value : kPresets) {
        presets.append(QVariantMap{{QStringLiteral("seconds"), value},
                                   {QStringLiteral("label"), durationLabel(std::chrono::seconds(value))},
                                   {QStringLiteral("selected"), value == seconds}});
    }
    const QString label = durationLabel(_duration);
    QString coordinatesLine;
    if (_position) {
        coordinatesLine = locationTexts::coordinates(_position->latitude, _position->longitude);
        // An accuracy no one could read says nothing.
        if (const std::optional<qint64> metres = locationTexts::accuracyMetres(_position->accuracy))
            coordinatesLine += QStringLiteral(" · точность %1 м").arg(*metres);
    }
    QVariantMap next{
        {QStringLiteral("title"), _live ? QStringLiteral("Трансляция геопозиции") : QStringLiteral("Моя геопозиция")},
        {QStringLiteral("locating"), _locating},
        {QStringLiteral("hasPosition"), bool(_position)},
        {QStringLiteral("coordinatesLine"), coordinatesLine},
        {QStringLiteral("errorText"), _error.value_or(QString())},
        {QStringLiteral("sending"), _sending},
        {QStringLiteral("canSend"), bool(_position) && !_sending},
        {QStringLiteral("durationLabel"), label},
        {QStringLiteral("presets"), presets},
        {QStringLiteral("customLabel"), preset ? QStringLiteral("Другое") : label},
        {QStringLiteral("customSelected"), !preset},
        {QStringLiteral("infoText"),
         _live ? QStringLiteral("Точку увидят участники этого чата. Трансляция прекратится сама через ") + label
                     + QStringLiteral(" или по кнопке «Остановить». Пока приложение закрыто, точка не обновляется.")
               : QStringLiteral("Точку увидят участники этого чата. Это снимок на момент отправки — она не обновляется.")},
        {QStringLiteral("sendText"), _live ? QStringLiteral("Начать трансляцию") : QStringLiteral("Отправить геопозицию")},
    };
    if (next == _view)
        return;
    _view = next;
    Q_EMIT viewChanged();
}

} // namespace tavo
