/*
 * Decides what the menu of a message or post offers and carries out the chosen action. factsOf
 * reads the session and the entry, menuFor turns the facts into a menu, and openMenuFor keeps a
 * copy of the entry, the selected text and the pinned seq. Later calls such as reply, edit and
 * togglePin work on that copy, so a menu has to be opened first. Requests run in coroutines that
 * hold values and guarded pointers. Saving has two steps: save fetches the bytes and emits
 * saveReady, then saveTo or cancelSave ends it.
 */
#include "screens/conversation/actions/message_actions.h"

#include "screens/conversation/actions/reactions.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/format_controller.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "store/private_files.h"
#include "text/file_names.h"

#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSaveFile>
#include <QUrl>

namespace tavo {

namespace {

// Stands in for the quoted text when the answered message has none.
const QString kMessageActionMediaPreview = QStringLiteral("(медиа)");

MessageMenuItem messageMenuItem(const char *action, const QString &label, const char *icon, bool filled = false,
                                bool danger = false)
{
    return {QString::fromLatin1(action), label, QString::fromLatin1(icon), filled, danger};
}

} // namespace

// The clock gives milliseconds since the epoch, which save puts into the proposed names of voice
// messages and video notes.
MessageActionsController::MessageActionsController(QObject *parent)
    : QObject(parent), _nowMs([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

// Defined here, where ChatEntry is a complete type, because the unique_ptr in _entry needs that to
// delete it.
MessageActionsController::~MessageActionsController() = default;

void MessageActionsController::setScreen(ChatScreenController *screen)
{
    if (screen == _screen)
        return;
    _screen = screen;
    Q_EMIT screenChanged();
}

void MessageActionsController::setSnackHost(QObject *host)
{
    if (host == _snackHost)
        return;
    _snackHost = host;
    Q_EMIT snackHostChanged();
}

// 0 means that no menu has been opened or that its entry has no seq. toggleReaction and
// deleteMessage turn a seq of 0 away.
qint64 MessageActionsController::menuSeq() const
{
    return _entry ? _entry->seq.value_or(0) : 0;
}

TavoSession *MessageActionsController::_session() const
{
    return _screen ? _screen->session() : nullptr;
}

qint64 MessageActionsController::_chatId() const
{
    return _screen ? _screen->chatId() : 0;
}

void MessageActionsController::_snack(const QString &text) const
{
    if (_snackHost)
        QMetaObject::invokeMethod(_snackHost, "show", Q_ARG(QVariant, text), Q_ARG(QVariant, 4000));
}

// ---- What the menus show -------------------------------------------------------------------------

MessageMenu MessageActionsController::menuFor(const MessageMenuFacts &f)
{
    MessageMenu menu;
    // A selection of nothing but whitespace does not count, so it adds no copy item.
    const bool selection = !f.selectedText.trimmed().isEmpty();
    // factsOf fills a missing seq with 0, so hasSeq is tested before the numbers are compared.
    // With 42 pinned, the entry with seq 42 offers to unpin and the others offer to pin.
    const bool pinnedHere = f.hasSeq && f.pinned && *f.pinned == f.seq;
    const QString pinLabel = pinnedHere ? QStringLiteral("Открепить") : QStringLiteral("Закрепить");
    // A post gets a menu even without a seq, but then with the copy items at most, since the other
    // items address the post by its seq.
    if (f.channel) {
        menu.form = MessageMenu::post;
        // mid returns what is there when the list is shorter than six, so the length needs no
        // check.
        menu.reactions = quickReactions().mid(0, 6);
        if (!f.deleted && !f.textEmpty)
            menu.items.append(messageMenuItem("copyText", QStringLiteral("Копировать текст"), "content_copy"));
        if (selection)
            menu.items.append(
                messageMenuItem("copySelection", QStringLiteral("Копировать выделенное"), "library_add_check"));
        if (!f.deleted && f.hasSeq)
            menu.items.append(
                messageMenuItem("forward", QStringLiteral("Переслать в Избранное"), "bookmark_border"));
        if (f.mayPublish && f.hasSeq)
            menu.items.append(messageMenuItem("editPost", QStringLiteral("Редактировать"), "edit"));
        if (f.mayPublish && f.hasSeq)
            menu.items.append(messageMenuItem("delete", QStringLiteral("Удалить"), "delete_outline", false, true));
        if (f.mayPublish && f.hasSeq && !f.deleted)
            menu.items.append(messageMenuItem("pin", pinLabel, "push_pin"));
        return menu;
    }
    // The items below need a seq to address the message. The untouched menu goes back, and
    // openMenuFor answers it with an empty form.
    if (!f.hasSeq)
        return menu;
    menu.form = MessageMenu::message;
    menu.reactions = quickReactions().mid(0, 4);
    menu.items.append(messageMenuItem("picker", QStringLiteral("Реакция…"), "add_reaction"));
    menu.items.append(messageMenuItem("reply", QStringLiteral("Ответить"), "reply"));
    if (!f.deleted && !f.textEmpty)
        menu.items.append(messageMenuItem("copyText", QStringLiteral("Копировать текст"), "content_copy"));
    if (selection)
        menu.items.append(messageMenuItem("copySelection", QStringLiteral("Копировать выделенное"), "library_add_check"));
    if (!f.deleted)
        menu.items.append(messageMenuItem("forward", QStringLiteral("Переслать в Избранное"), "bookmark_border"));
    if (f.hasAttachment && !f.deleted)
        menu.items.append(messageMenuItem("save", QStringLiteral("Сохранить как…"), "save"));
    // The outlined pin for unpinning, the filled one for pinning.
    menu.items.append(messageMenuItem("pin", pinLabel, "push_pin", !pinnedHere));
    // edit hands only text and entities to the composer, so messages with an attachment do not get
    // this item.
    if (f.mine && !f.hasAttachment && !f.deleted)
        menu.items.append(messageMenuItem("edit", QStringLiteral("Изменить"), "edit"));
    if (f.mine && !f.deleted)
        menu.items.append(messageMenuItem("delete", QStringLiteral("Удалить"), "delete_outline"));
    return menu;
}

MessageMenuFacts MessageActionsController::factsOf(const TavoSession &session, qint64 chatId, const ChatEntry &entry,
                                                   const QString &selectedText)
{
    MessageMenuFacts f;
    f.channel = session.chatTypeOf(chatId) == v1::CHAT_TYPE_CHANNEL;
    f.hasSeq = entry.seq.has_value();
    f.seq = entry.seq.value_or(0);
    f.deleted = entry.deleted;
    f.textEmpty = entry.text.isEmpty();
    f.mine = entry.mine;
    f.hasAttachment = entry.attachment.has_value();
    f.selectedText = selectedText;
    f.pinned = session.pinnedOf(chatId);
    // The session is asked about publishing for channels only; in other chats the fact is false.
    f.mayPublish = f.channel && session.canPublishIn(chatId);
    return f;
}

QVariantMap MessageActionsController::openMenu(int row)
{
    const std::optional<ChatEntry> entry =
        _screen && _screen->messages() ? _screen->messages()->entryAt(row) : std::nullopt;
    // An empty form is the answer for "no menu", here and in openMenuFor, so the caller has one
    // value to test. It covers a missing screen, a missing model and a row without an entry.
    if (!entry)
        return {{QStringLiteral("form"), QString()}};
    return openMenuFor(*entry);
}

QVariantMap MessageActionsController::openMenuFor(const ChatEntry &entry)
{
    TavoSession *session = _session();
    if (!session)
        return {{QStringLiteral("form"), QString()}};
    // _screen needs no test of its own here: _session() returns a session only while the screen
    // exists.
    const MessageMenuFacts facts = factsOf(*session, _chatId(), entry, _screen->selectedText());
    const MessageMenu menu = menuFor(facts);
    if (menu.form == MessageMenu::none)
        return {{QStringLiteral("form"), QString()}};
    // The entry is copied because the model can change or drop the row while the menu is open.
    // This happens after the early returns, so a refused opening leaves the earlier state as it
    // was.
    _entry = std::make_unique<ChatEntry>(entry);
    _selected = facts.selectedText;
    // Kept from the moment of opening, so togglePin does what the label said even if the pin has
    // changed since.
    _pinned = facts.pinned;
    _mayPublish = facts.mayPublish;
    Q_EMIT menuChanged();

    QVariantList items;
    for (const MessageMenuItem &item : menu.items)
        items.append(QVariantMap{{QStringLiteral("action"), item.action},
                                 {QStringLiteral("label"), item.label},
                                 {QStringLiteral("icon"), item.icon},
                                 {QStringLiteral("filled"), item.filled},
                                 {QStringLiteral("danger"), item.danger}});
    return {{QStringLiteral("form"), menu.form == MessageMenu::post ? QStringLiteral("post") : QStringLiteral("message")},
            {QStringLiteral("reactions"), menu.reactions},
            {QStringLiteral("items"), items}};
}

// ---- The actions ------------------------------------------------------------------------------
// Each starts at once; the asynchronous ones write to the screen only while it is still there.

namespace {

using MessageActionScreen = QPointer<ChatScreenController>;

// Takes the failure as an exception_ptr, so the handlers of several coroutines can share it. Once
// the screen is gone the failure is dropped.
void messageActionError(const MessageActionScreen &screen, std::exception_ptr failure)
{
    if (screen)
        screen->setError(TavoSession::friendlyError(failure));
}

// The key and ids are copies, because the menu's entry may be replaced by another one before the
// request ends.
QCoro::Task<void> messageActionReact(MessageActionScreen screen, QPointer<TavoSession> session, qint64 chatId, qint64 seq,
                                     QString key)
{
    try {
        co_await session->toggleReaction(chatId, seq, key);
    } catch (...) {
        messageActionError(screen, std::current_exception());
    }
}

// pinned is the state before the tap. Unpinning needs only the chat, as pinnedOf gives at most one
// seq for it.
QCoro::Task<void> messageActionPin(MessageActionScreen screen, QPointer<TavoSession> session, qint64 chatId, qint64 seq,
                                   bool pinned)
{
    try {
        if (pinned)
            co_await session->unpinMessage(chatId);
        else
            co_await session->pinMessage(chatId, seq);
    } catch (...) {
        messageActionError(screen, std::current_exception());
    }
}

QCoro::Task<void> messageActionDelete(MessageActionScreen screen, QPointer<TavoSession> session, qint64 chatId, qint64 seq)
{
    try {
        co_await session->deleteMessage(chatId, seq);
    } catch (...) {
        messageActionError(screen, std::current_exception());
    }
}

// The outcome goes to the snack-bar host, which outlives the screen.
QCoro::Task<void> messageActionForward(QPointer<QObject> host, QPointer<TavoSession> session, qint64 chatId, qint64 seq)
{
    // Starts as the success text and is replaced on failure, so a single call below reports either
    // outcome.
    QString text = QStringLiteral("Сохранено в «Избранное»");
    try {
        co_await session->forwardToFavorites(chatId, seq);
    } catch (...) {
        text = TavoSession::friendlyError(std::current_exception());
    }
    if (host)
        QMetaObject::invokeMethod(host, "show", Q_ARG(QVariant, text), Q_ARG(QVariant, 4000));
}

// The attachment is passed by value and so lives in the coroutine through the download, whatever
// happens to the menu's entry.
QCoro::Task<void> messageActionFetch(MessageActionScreen screen, QPointer<TavoSession> session, v1::Attachment attachment,
                                     std::function<void(std::optional<QByteArray>)> done)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await session->attachmentBytes(attachment);
    } catch (...) {
        messageActionError(screen, std::current_exception());
    }
    // done runs after a failure too, then with no bytes, and also when the screen has closed. save
    // relies on this call to clear its _saving flag.
    done(screen ? bytes : std::nullopt);
}

} // namespace

void MessageActionsController::react(const QString &key)
{
    if (!_entry || !_entry->seq)
        return; // a post without seq: the tap only closed the sheet
    toggleReaction(*_entry->seq, key);
}

void MessageActionsController::toggleReaction(qint64 seq, const QString &key)
{
    // Works without an open menu, as the seq comes from the caller; react passes the seq of the
    // menu's entry.
    if (TavoSession *session = _session(); session && seq > 0 && !key.isEmpty())
        messageActionReact(_screen, session, _chatId(), seq, key);
}

void MessageActionsController::reply()
{
    if (!_screen || !_entry || !_entry->seq)
        return;
    // A message without text, such as a bare photo, is quoted by the placeholder, so the reply
    // line is not empty.
    _screen->setReply(*_entry->seq, _entry->text.isEmpty() ? kMessageActionMediaPreview : _entry->text);
}

void MessageActionsController::edit()
{
    if (!_screen || !_entry || !_entry->seq)
        return;
    // Mentions and bot commands are left out of what the composer receives. The text goes in
    // unchanged, so the positions of the kept entities still match it.
    QList<v1::Entity> kept;
    for (const v1::Entity &entity : _entry->entities)
        if (entity.type() != "mention" && entity.type() != "bot_command")
            kept.append(entity);
    _screen->setEditingSeq(*_entry->seq);
    _screen->composer()->setContent(_entry->text, kept);
}

void MessageActionsController::copyText()
{
    if (!_entry)
        return;
    QGuiApplication::clipboard()->setText(_entry->text);
    _snack(QStringLiteral("Текст скопирован"));
}

void MessageActionsController::copySelection()
{
    // The selection as it was when the menu opened, so it does not matter whether the screen has
    // lost it since.
    QGuiApplication::clipboard()->setText(_selected);
    _snack(QStringLiteral("Выделенное скопировано"));
}

void MessageActionsController::forward()
{
    if (TavoSession *session = _session(); session && _entry && _entry->seq)
        messageActionForward(_snackHost, session, _chatId(), *_entry->seq);
}

void MessageActionsController::togglePin()
{
    if (!_entry || !_entry->seq)
        return;
    // Compares with the pin remembered at opening: 42 remembered and entry 42 unpins, while 40
    // remembered pins 42 instead.
    if (TavoSession *session = _session())
        messageActionPin(_screen, session, _chatId(), *_entry->seq, _pinned && *_pinned == *_entry->seq);
}

void MessageActionsController::deleteMessage(qint64 seq)
{
    if (TavoSession *session = _session(); session && seq > 0)
        messageActionDelete(_screen, session, _chatId(), seq);
}

// ---- Save as --------------------------------------------------------------------------------

QString MessageActionsController::proposedSaveName(int kind, const QString &attachmentName, qint64 nowMs)
{
    // These two kinds get a name from the clock, such as tavo-voice-1700000000000.m4a, instead of
    // the attachment's own. Other kinds keep the attachment's name, which save passes through
    // safeSaveName before the dialog gets it.
    if (kind == v1::MESSAGE_KIND_AUDIO)
        return QStringLiteral("tavo-voice-%1.m4a").arg(nowMs);
    if (kind == v1::MESSAGE_KIND_VIDEO_NOTE)
        return QStringLiteral("tavo-circle-%1.mp4").arg(nowMs);
    return attachmentName;
}

QString MessageActionsController::safeSaveName(const QString &name)
{
    // Separators are dropped rather than replaced, so the result is a single path component.
    // "../../a.txt" becomes "....a.txt" here, and the loop below cuts the leading dots to leave
    // "a.txt".
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : withoutBidiControls(name)) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            continue;
        const auto category = c.category();
        // Line breaks, other controls and zero-width format characters would be unseen in the
        // dialog or would break the name over lines.
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            continue;
        clean.append(c);
    }
    qsizetype start = 0;
    // Dots and spaces are skipped in one loop, so a mixture is removed too: ". .profile" becomes
    // "profile". A leading dot would make a hidden file on Unix systems.
    while (start < clean.size() && (clean.at(start) == QLatin1Char('.') || clean.at(start).isSpace()))
        ++start;
    clean = clean.mid(start).trimmed();
    // A name such as ".." has nothing left at this point, and the dialog still needs one.
    return clean.isEmpty() ? QStringLiteral("file") : clean;
}

void MessageActionsController::save()
{
    TavoSession *session = _session();
    // _saving refuses a second save while one is loading or waiting for the dialog, as there is
    // room for one file's bytes only.
    if (!session || !_entry || !_entry->attachment || _saving)
        return;
    _saving = true;
    const QString proposed = proposedSaveName(_entry->kind, QString::fromStdString(_entry->attachment->name()), _nowMs());
    // The callback runs after the download, when the controller may be gone, so it holds a guarded
    // pointer instead of this.
    QPointer<MessageActionsController> self(this);
    messageActionFetch(_screen, session, *_entry->attachment, [self, proposed](std::optional<QByteArray> bytes) {
        if (!self)
            return;
        // No bytes means a failed download or a closed screen. The flag has to be cleared here,
        // since no saveReady follows and so neither saveTo nor cancelSave would do it.
        if (!bytes) {
            self->_saving = false;
            return;
        }
        self->_saveBytes = *bytes;
        self->_saveProposed = proposed;
        // _saving stays set from here until saveTo or cancelSave, so the view has to call one of
        // them for every saveReady. The dialog gets the cleaned name, while the raw one is kept
        // for the closing message.
        Q_EMIT self->saveReady(safeSaveName(proposed));
    });
}

void MessageActionsController::saveTo(const QUrl &file)
{
    // The state is taken out and reset before the first check, so each return below leaves the
    // controller ready for another save and frees the bytes.
    const QByteArray bytes = std::exchange(_saveBytes, {});
    const QString proposed = std::exchange(_saveProposed, {});
    _saving = false;
    if (!_screen || !file.isLocalFile())
        return;
    const QString path = file.toLocalFile();
    // The dialog proposes the downloads folder, which a fresh account may not have yet: a
    // missing folder is made (0700); an existing one is left as it is.
    const QString folder = QFileInfo(path).absolutePath();
    // Without the folder the file could not be opened, so a failure ends here with a message
    // naming the folder.
    if (!ensureUserDir(folder)) {
        _screen->setError(QStringLiteral("Файл не сохранён: не удалось создать папку ") + folder);
        return;
    }
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and puts it in place on commit. The tests run in this
    // order, so a failed or short write skips the commit and an existing file at the path keeps
    // its content.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        _screen->setError(QStringLiteral("Файл не сохранён: ") + out.errorString());
        return;
    }
    // The screen's error line carries the success message as well.
    _screen->setError(QStringLiteral("Файл сохранён: ") + shownFileName(proposed));
}

// Ends a save whose dialog was closed without a choice; without it _saving would block the next
// one.
void MessageActionsController::cancelSave()
{
    _saveBytes.clear();
    _saveProposed.clear();
    _saving = false;
}

bool MessageActionsController::usesOwnFileDialog(QObject *dialog)
{
    if (!dialog)
        return false;
    // Qt's own dialog is a helper object of Qt Quick's dialog implementation below the dialog.
    const QList<QObject *> children = dialog->findChildren<QObject *>();
    // These Qt classes are private, so the children are recognised by class name instead of a
    // cast. findChildren searches all levels, and contains also accepts a name with a prefix or
    // suffix.
    for (const QObject *child : children) {
        const QByteArray name = child->metaObject()->className();
        if (name.contains("QQuickPlatformFileDialog") || name.contains("QQuickFileDialogImpl"))
            return true;
    }
    return false;
}

bool MessageActionsController::fileExists(const QUrl &file)
{
    // A URL that is not a local file counts as not existing, in line with saveTo, which writes
    // local files only.
    return file.isLocalFile() && QFileInfo::exists(file.toLocalFile());
}

} // namespace tavo
