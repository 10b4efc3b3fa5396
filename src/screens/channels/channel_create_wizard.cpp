// The channel creation wizard's controller: the address check, the two steps, the creation and
// the avatar set afterwards.

#include "screens/channels/channel_create_wizard.h"

#include "screens/groups/group_inputs.h"

#include "protocol/error_text.h"
#include "session/session.h"

#include <QRegularExpression>

namespace tavo {

// Holds the state of a two-step form and turns it into a single creation call. Setters store input
// and emit changed; next() goes from step 0 to step 1 and from there into _create, which sets
// _busy and passes copies of the input to the _runCreate coroutine. That ends in _error or in the
// created signal. The coroutines hold the controller by QPointer and test it before touching it
// after a wait, since the wizard may have closed. The inline address error does not disable the
// main button, so a refused address can still come back through friendlyChannelError.
std::optional<QString> _addressError(const QString &text)
{
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9_]+$"));
    const QString address = bareGroupUsername(text);
    if (address.isEmpty())
        return std::nullopt;
    // Length is tested before the character set, on the bare address: "@My" leaves "My" and gets
    // the length text, while "@Abc" is long enough and gets the character text.
    if (address.size() < 3)
        return QStringLiteral("Минимум 3 символа");
    if (!allowed.match(address).hasMatch())
        return QStringLiteral("Только строчная латиница, цифры и подчёркивание");
    return std::nullopt;
}

QString friendlyChannelError(const QString &errorText)
{
    // The kind of failure is recognised by fragments of the error's wording, so these literals
    // must stay equal to what the error texts contain. The first match wins, and an unmatched text
    // is shown whole after the prefix.
    if (errorText.contains(QStringLiteral("username уже занят")))
        return QStringLiteral("Этот адрес уже занят — выберите другой");
    if (errorText.contains(QStringLiteral("публичный адрес")))
        return QStringLiteral("Адрес обязателен и должен быть корректным (@, латиница)");
    if (errorText.contains(QStringLiteral("нет соединения")))
        return QStringLiteral("Не удалось создать канал: нет связи с сервером — повторите, когда подключение восстановится");
    return QStringLiteral("Не удалось создать канал: ") + errorText;
}

QString friendlyChannelError(std::exception_ptr error)
{
    return friendlyChannelError(errorTextOf(error).value_or(TavoSession::friendlyError(error)));
}

ChannelCreateWizardController::ChannelCreateWizardController(QObject *parent) : SessionBoundController(parent) {}

void ChannelCreateWizardController::setImagePicker(QObject *picker)
{
    if (picker == _imagePicker)
        return;
    _imagePicker = picker;
    Q_EMIT imagePickerChanged();
}

// ---- The input ---------------------------------------------------------------------------------

void ChannelCreateWizardController::setTitle(const QString &title)
{
    if (title == _title)
        return;
    _title = title;
    Q_EMIT changed();
}

void ChannelCreateWizardController::setDescription(const QString &description)
{
    if (description == _description)
        return;
    _description = description;
    Q_EMIT changed();
}

void ChannelCreateWizardController::setAddress(const QString &address)
{
    if (address == _address)
        return;
    _address = address;
    Q_EMIT changed();
}

void ChannelCreateWizardController::setPublic(bool isPublic)
{
    if (isPublic == _public)
        return;
    // The address is left alone, so switching to private and back brings the typed text back.
    _public = isPublic;
    Q_EMIT changed();
}

void ChannelCreateWizardController::setJoinApproval(bool on)
{
    if (on == _joinApproval)
        return;
    _joinApproval = on;
    Q_EMIT changed();
}

QString ChannelCreateWizardController::appBarTitle() const
{
    return _step == 0 ? QStringLiteral("Новый канал") : QStringLiteral("Тип канала");
}

QString ChannelCreateWizardController::avatarLetter() const
{
    const QString title = _title.trimmed();
    if (title.isEmpty())
        return QStringLiteral("К");
    // One character, also when it takes two UTF-16 units.
    const qsizetype length = title.at(0).isHighSurrogate() && title.size() > 1 ? 2 : 1;
    return title.left(length).toUpper();
}

bool ChannelCreateWizardController::_titleValid() const { return !_title.trimmed().isEmpty(); }

bool ChannelCreateWizardController::_step2Valid() const { return !_public || !_address.trimmed().isEmpty(); }

bool ChannelCreateWizardController::mainEnabled() const
{
    // The title is checked on step 1 as well, because next() relies on this one test before both
    // the step change and the creation.
    return !_busy && _titleValid() && (_step == 0 || _step2Valid());
}

// ---- The steps ---------------------------------------------------------------------------------

void ChannelCreateWizardController::next()
{
    if (!mainEnabled())
        return;
    if (_step == 0) {
        _step = 1;
        Q_EMIT changed();
        return;
    }
    _create();
}

void ChannelCreateWizardController::back()
{
    // Going back is refused during a creation, so a failure is shown on the step that started it.
    if (_busy || _step == 0)
        return;
    _step = 0;
    Q_EMIT changed();
}

// ---- The avatar --------------------------------------------------------------------------------

void ChannelCreateWizardController::pickAvatar()
{
    if (_busy)
        return;
    _runPick(this, _imagePicker);
}

QCoro::Task<void> ChannelCreateWizardController::_runPick(Self self, QPointer<QObject> picker)
{
    const std::optional<QByteArray> avatar = co_await pickGroupAvatar(picker);
    // The picker may outlive the wizard, and a pick that yields nothing must not clear an earlier
    // picture.
    if (!self || !avatar)
        co_return; // the avatar stays as it was
    self->_avatar = avatar;
    Q_EMIT self->changed();
}

// ---- The creation ------------------------------------------------------------------------------

void ChannelCreateWizardController::_create()
{
    if (!_session)
        return;
    // Set before the coroutine starts: mainEnabled turns false at once, and a second next() cannot
    // create a second channel.
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    // A private channel has no address: the hidden field's text is not sent.
    const QString username = _public ? bareGroupUsername(_address) : QString();
    // Everything goes by value, so edits made while the request runs do not alter what is being
    // created.
    _runCreate(this, _session, _title.trimmed(), _description.trimmed(), username, _public, _joinApproval, _avatar);
}

QCoro::Task<void> ChannelCreateWizardController::_runCreate(Self self, QPointer<TavoSession> session, QString title,
                                                            QString description, QString username, bool isPublic,
                                                            bool joinApproval, std::optional<QByteArray> avatar)
{
    qint64 chatId = 0;
    try {
        chatId = co_await session->createChannel(title, description, username, isPublic, joinApproval);
    } catch (...) {
        if (self) {
            self->_error = friendlyChannelError(std::current_exception());
            self->_busy = false;
            Q_EMIT self->changed();
        }
        co_return;
    }
    // The channel exists: a failed avatar leaves it without one, silently.
    if (avatar) {
        try {
            co_await setGroupAvatar(session, chatId, *avatar);
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    // Busy ends before created is emitted, and created comes last because its receiver may close
    // the wizard; nothing after it touches self.
    self->_busy = false;
    Q_EMIT self->changed();
    Q_EMIT self->created(chatId);
}

} // namespace tavo
