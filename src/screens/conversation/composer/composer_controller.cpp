/*
 * Drives the input row of the bound chat screen: which button and middle part it shows, mentions,
 * custom emoji, formatting, sending and editing. The text, its entities, the emoji ids, the
 * mention query and the edited message stay with the screen and its composer; kept here are the
 * suggestions and the emoji panel's state. A user edit goes through _onMessageChanged, which
 * realigns the emoji ids and sets the mention query, and a changed query rebuilds the suggestions.
 * _send reads the same state back and either queues a new message or starts _saveEdit. Screen
 * signals are passed on as rowChanged, so the row is computed afresh and not stored.
 */
#include "screens/conversation/composer/composer_controller.h"

#include "l10n/l10n.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/format_controller.h"
#include "session/session.h"
#include "text/shown_text.h"
#include "text/formatting.h"
#include "widgets/custom_emoji.h"

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"

#include <QRegularExpression>
#include <QSet>
#include <QHash>

namespace tavo {

namespace composerctl {

// Starts work nobody awaits: a QCoro task runs from the call itself, and dropping its handle does
// not stop it. An exception left in it would reach no one, so _saveEdit and _loadPanel catch their
// own.
void composerFire(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

QString qstr(const std::string &text) { return QString::fromStdString(text); }

// Anchored to the end of what it is given, so callers first cut the text at the caret. The run
// after "@" may be empty, which lets a bare "@" open the suggestions.
const QRegularExpression &mentionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("@([A-Za-z0-9_]*)$"));
    return pattern;
}

// Offsets of the placeholders a "custom_emoji" entity covers exactly.
QSet<qint64> coveredPlaceholders(const QString &text, const QList<v1::Entity> &entities)
{
    // An entity of length 2 over two placeholders covers neither here. The bound is tested before
    // the character is read, so an entity reaching past the text is skipped.
    QSet<qint64> covered;
    for (const v1::Entity &e : entities) {
        if (e.type() == "custom_emoji" && e.length() == 1 && qint64(e.offset()) < text.size()
            && text[qsizetype(e.offset())] == QChar(kCustomEmojiPlaceholder))
            covered.insert(e.offset());
    }
    return covered;
}

} // namespace composerctl

ComposerController::ComposerController(QObject *parent) : QObject(parent) {}

ComposerController::~ComposerController() = default;

ChatScreenController *ComposerController::screen() const
{
    return _screen.data();
}

// Moves the connections from the old screen to the new one; null unbinds. Both senders, the screen
// and its text controller, must be disconnected, or the old chat would go on changing this row.
void ComposerController::setScreen(ChatScreenController *screen)
{
    // Binding the same screen twice would double every connection below.
    if (screen == _screen)
        return;
    if (_screen) {
        disconnect(_screen, nullptr, this, nullptr);
        if (_screen->composer())
            disconnect(_screen->composer(), nullptr, this, nullptr);
    }
    _screen = screen;
    if (_screen) {
        // These signals touch what rightButton, middle and the enabled checks read, so each of
        // them just asks the view to read those again.
        const auto row = [this] { Q_EMIT rowChanged(); };
        connect(_screen, &ChatScreenController::editingSeqChanged, this, row);
        connect(_screen, &ChatScreenController::uploadingChanged, this, row);
        connect(_screen, &ChatScreenController::recordingChanged, this, row);
        connect(_screen, &ChatScreenController::chatChanged, this, row);
        connect(_screen, &ChatScreenController::mentionQueryChanged, this, &ComposerController::_rebuildSuggestions);
        FormattedTextController *c = _screen->composer();
        connect(c, &FormattedTextController::textChanged, this, row);
        // Text replaced as a whole leaves no placeholder the old ids belonged to.
        connect(c, &FormattedTextController::contentReplaced, this, [this] {
            if (_screen)
                _screen->setCustomEmojiIds({});
        });
    }
    // The suggestions are brought up to the new screen before screenChanged, so its listeners
    // don't find those of the previous chat.
    _rebuildSuggestions();
    Q_EMIT screenChanged();
    Q_EMIT rowChanged();
}

FormattedTextController *ComposerController::composer() const
{
    // A non-null result also proves that a screen is bound, which is why methods that have tested
    // it go on to use _screen without another check.
    return _screen ? _screen->composer() : nullptr;
}

std::optional<QList<ChatMemberInfo>> ComposerController::members() const
{
    // No value means there is no screen or session to ask; the mention code then offers nothing.
    if (!_screen || !_screen->session())
        return std::nullopt;
    return _screen->session()->cachedMembers(_screen->chatId());
}

// ---- What the row shows ----------------------------------------------------------------------

QString ComposerController::rightButton() const
{
    // None until the page is bound: a button shown only while the page is made would be made
    // for nothing.
    if (!_screen)
        return QString();
    // A locked or paused recording ends into review by the send arrow.
    if (_screen->recLocked())
        return QStringLiteral("arrow");
    // Review and the ready camera take the whole row, so this comes before any look at the text.
    if (_screen->reviewActive() || _screen->cameraReady())
        return QString();
    const bool empty = composer()->text().isEmpty();
    // A running recording keeps its button even with text in the input. An empty input gives
    // "record" for a new message only: with editingSeq 42 and no text the answer falls through to
    // "send", or to "progress" during an upload.
    if (!_screen->recordingKind().isEmpty() || (empty && _screen->editingSeq() == 0))
        return QStringLiteral("record");
    if (_screen->uploading())
        return QStringLiteral("progress");
    return QStringLiteral("send");
}

// The order decides when several states hold: review wins over the camera, and both win over a
// recording. With no screen the plain input is shown.
QString ComposerController::middle() const
{
    if (!_screen)
        return QStringLiteral("input");
    if (_screen->reviewActive())
        return QStringLiteral("review");
    if (_screen->cameraReady())
        return QStringLiteral("camera");
    if (_screen->recordingKind().isEmpty())
        return QStringLiteral("input");
    return QStringLiteral("recording");
}

// True while the middle is the plain input, and also before a screen is bound; emojiEnabled and
// attachEnabled build on it.
bool ComposerController::modeSwitchShown() const
{
    return !_screen
        || (_screen->recordingKind().isEmpty() && !_screen->reviewActive() && !_screen->cameraReady());
}

bool ComposerController::emojiEnabled() const
{
    return modeSwitchShown();
}

bool ComposerController::attachEnabled() const
{
    // An upload under way blocks a further attachment but leaves the emoji button usable.
    return modeSwitchShown() && !(_screen && _screen->uploading());
}

bool ComposerController::postEnabled() const
{
    return attachEnabled();
}

// ---- Mentions ---------------------------------------------------------------------------------

std::optional<QString> ComposerController::mentionToken(const QString &text, int caret)
{
    // Caret 0 has nothing before it, and a negative caret means no position. For "hi @an", caret 6
    // gives "an", while caret 4 gives an empty token, which is still a mention and differs from no
    // value.
    if (caret <= 0 || caret > text.size())
        return std::nullopt;
    const QRegularExpressionMatch match = composerctl::mentionPattern().match(QStringView(text).left(caret));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// Ignores case: the username must start with the query, the display name may hold it anywhere. An
// empty query matches every member, and the order of the input list is kept.
QList<ChatMemberInfo> ComposerController::matchingMembers(const QList<ChatMemberInfo> &members, const QString &query)
{
    const QString token = query.toLower();
    QList<ChatMemberInfo> out;
    for (const ChatMemberInfo &m : members) {
        if (m.username.toLower().startsWith(token) || m.displayName.toLower().contains(token))
            out.append(m);
    }
    return out;
}

QVariant ComposerController::_mentionTokenBeforeCaret() const
{
    FormattedTextController *c = composer();
    if (!c)
        return {};
    const std::optional<QString> token = mentionToken(c->text(), c->selectionBase());
    // An invalid QVariant says there is no mention; a valid one may hold an empty string, after a
    // bare "@".
    return token ? QVariant(*token) : QVariant();
}

QVariantList ComposerController::_mentionSuggestions() const
{
    const std::optional<QList<ChatMemberInfo>> all = members();
    if (!all || !_screen || !_screen->mentionActive())
        return {};
    QVariantList out;
    for (const ChatMemberInfo &m : matchingMembers(*all, _screen->mentionQuery())) {
        // The username completes the mention whole; the row shows it and the name cut to a
        // name line (shownText).
        out.append(QVariantMap{{QStringLiteral("accountId"), m.accountId},
                               {QStringLiteral("username"), m.username},
                               {QStringLiteral("shownUsername"), shownCleanName(m.username)},
                               {QStringLiteral("displayName"), shownCleanName(m.displayName)}});
    }
    return out;
}

// Compares whole lists and signals only on a difference, so callers may run it freely, even twice
// for one change.
void ComposerController::_rebuildSuggestions()
{
    const QVariantList next = _mentionSuggestions();
    if (next == _suggestions)
        return;
    _suggestions = next;
    Q_EMIT suggestionsChanged();
}

void ComposerController::_applyMention(const QVariantMap &member)
{
    FormattedTextController *c = composer();
    if (!c)
        return;
    const QString text = c->text();
    const int caret = c->selectionBase();
    if (caret < 0 || caret > text.size())
        return;
    // The token is looked up again at the moment of choice, since the text or caret may have moved
    // after the list was built. For "hi @an" with caret 6 and username "anna", start is 3, three
    // characters are replaced by "@anna " and the last argument is 9, just after the space.
    const QRegularExpressionMatch match = composerctl::mentionPattern().match(QStringView(text).left(caret));
    if (!match.hasMatch())
        return;
    const QString insert = QLatin1Char('@') + member.value(QStringLiteral("username")).toString() + QLatin1Char(' ');
    const int start = int(match.capturedStart(0));
    // The token is replaced: formatting after it moves by what the completion adds.
    c->replaceRange(start, caret - start, insert, start + int(insert.size()));
    _screen->setMentionQuery(std::nullopt);
    _rebuildSuggestions();
}

// ---- Changes of the input ----------------------------------------------------------------------

QStringList ComposerController::mapEmojiIds(const QStringList &ids, const QString &before,
                                            const QList<v1::Entity> &entitiesBefore, const QString &after,
                                            const QList<v1::Entity> &entitiesAfter, const TextEdit &edit,
                                            const QString &insertedId)
{
    // Ids pair with placeholders by order alone: the nth id belongs to the nth placeholder no
    // entity covers. Each edit must therefore rebuild the list. With P as the placeholder, "aPbP"
    // with ids x, y that loses its first P (position 1, removed 1) becomes "abP" with y.
    const QChar placeholder(kCustomEmojiPlaceholder);
    const QSet<qint64> coveredBefore = composerctl::coveredPlaceholders(before, entitiesBefore);
    const QSet<qint64> coveredAfter = composerctl::coveredPlaceholders(after, entitiesAfter);
    const auto freeBefore = [&](int i) { return before[i] == placeholder && !coveredBefore.contains(i); };
    // The removed range is counted in the old text and the inserted range in the new one; both
    // start at p.
    const int p = std::clamp(edit.position, 0, int(before.size()));
    const int removedEnd = std::clamp(p + edit.removed, p, int(before.size()));
    const int insertedEnd = std::clamp(p + edit.inserted, p, int(after.size()));
    QStringList out;
    int ordinal = 0;
    // Placeholders ahead of the edit keep their ids. value() gives an empty string when the list
    // is too short, so later pairs stay in step.
    for (int i = 0; i < p; ++i) {
        if (freeBefore(i))
            out.append(ids.value(ordinal++));
    }
    // Removed placeholders use up their ids without passing them on; without this step the tail
    // would take over the ids of deleted emoji.
    for (int i = p; i < removedEnd; ++i) {
        if (freeBefore(i))
            ++ordinal;
    }
    bool first = true;
    for (int i = p; i < insertedEnd; ++i) {
        // Only the first new placeholder gets insertedId. The others get an empty string, which
        // holds their place in the order.
        if (after[i] == placeholder && !coveredAfter.contains(i)) {
            out.append(first ? insertedId : QString());
            first = false;
        }
    }
    // The tail is the same in both texts, so it is walked in the old one, where its ids are
    // counted.
    for (int i = removedEnd; i < before.size(); ++i) {
        if (freeBefore(i))
            out.append(ids.value(ordinal++));
    }
    return out;
}

void ComposerController::_onMessageChanged(const QString &text, int cursor)
{
    FormattedTextController *c = composer();
    if (!c)
        return;
    // Text and entities are copied before userEdited changes them; mapEmojiIds needs both states.
    const QString before = c->text();
    const QList<v1::Entity> entitiesBefore = c->entities();
    const TextEdit edit = c->userEdited(text, cursor);
    // With the text unchanged there are no ids to realign, and no typing notice goes out.
    if (c->text() == before)
        return;
    const QStringList ids = _screen->customEmojiIds();
    const QStringList mapped = mapEmojiIds(ids, before, entitiesBefore, c->text(), c->entities(), edit);
    if (mapped != ids)
        _screen->setCustomEmojiIds(mapped);

    TavoSession *session = _screen->session();
    if (session)
        session->notifyTyping(_screen->chatId());

    const std::optional<QString> token = mentionToken(c->text(), c->selectionBase());
    const std::optional<QList<ChatMemberInfo>> all = members();
    // The query is set only if some cached member matches, so a token such as "@zzz" that fits
    // nobody closes the suggestions.
    std::optional<QString> query;
    if (token && all && !matchingMembers(*all, *token).isEmpty())
        query = token;
    // An inactive mention is compared as no value, not as an empty query, because a bare "@" is an
    // active one.
    if (query != (_screen->mentionActive() ? std::optional<QString>(_screen->mentionQuery()) : std::nullopt))
        _screen->setMentionQuery(query);
}

void ComposerController::_insertCustomEmoji(const QString &fileId)
{
    FormattedTextController *c = composer();
    if (!c)
        return;
    const QString before = c->text();
    const QList<v1::Entity> entitiesBefore = c->entities();
    const int base = c->selectionBase();
    // Without a usable selection, as in an input that never had the caret, the emoji goes to the
    // end of the text.
    const bool valid = c->selectionStart() >= 0 && c->selectionEnd() >= 0 && base >= 0 && base <= before.size();
    const int position = valid ? base : int(before.size());
    // Nothing is removed, even if text is selected. The ids are mapped afterwards because the
    // mapping reads the new text: "aP" with id x and an emoji f put at 0 becomes "PaP" with f, x.
    c->replaceRange(position, 0, QString(QChar(kCustomEmojiPlaceholder)), position + 1);
    _screen->setCustomEmojiIds(mapEmojiIds(_screen->customEmojiIds(), before, entitiesBefore, c->text(),
                                           c->entities(), TextEdit{position, 0, 1}, fileId));
}

// ---- Sending -----------------------------------------------------------------------------------

QList<v1::Entity> ComposerController::trimmedEntities(const QList<v1::Entity> &entities, int leading, int length)
{
    QList<v1::Entity> out;
    for (const v1::Entity &e : entities) {
        // Shifts each entity by the cut leading spaces and clips it to the trimmed text. For "
        // bold  " (leading 2, length 4) an entity at 0 of length 5 becomes 0 to 3. One that lay
        // wholly in the cut spaces ends up empty and is dropped.
        const qint64 start = std::max<qint64>(0, qint64(e.offset()) - leading);
        const qint64 end = std::min<qint64>(length, qint64(e.offset()) + qint64(e.length()) - leading);
        if (end > start)
            out.append(_entity(composerctl::qstr(e.type()), start, end - start, composerctl::qstr(e.value())));
    }
    return out;
}

QList<v1::Entity> ComposerController::freeEmojiEntities(const QString &text, const QList<v1::Entity> &entities,
                                                        const QStringList &ids)
{
    const QSet<qint64> covered = composerctl::coveredPlaceholders(text, entities);
    QList<v1::Entity> out;
    int ordinal = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QChar(kCustomEmojiPlaceholder) || covered.contains(i))
            continue;
        // The ordinal moves on even for an empty id, which yields no entity; otherwise the next
        // emoji would take the wrong id.
        const QString id = ids.value(ordinal++);
        if (!id.isEmpty())
            out.append(_entity(QStringLiteral("custom_emoji"), i, 1, id));
    }
    return out;
}

void ComposerController::_send()
{
    FormattedTextController *c = composer();
    if (!c || !_screen->session())
        return;
    TavoSession *session = _screen->session();
    const qint64 chatId = _screen->chatId();
    const QString raw = c->text();
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return;
    // Entity offsets count from the untrimmed text, so the number of spaces trimmed() took from
    // the front is needed to shift them.
    int leading = 0;
    while (leading < raw.size() && raw[leading].isSpace())
        ++leading;
    QList<v1::Entity> formatting = trimmedEntities(c->entities(), leading, int(text.size()));
    const QStringList ids = _screen->customEmojiIds();

    // Zero stands for no message being edited, so this branch sends a new one.
    if (_screen->editingSeq() == 0) {
        QList<v1::Entity> added = session->buildMentionEntities(chatId, text);
        for (const v1::Entity &e : customEntitiesFromText(text, ids)) {
            // A placeholder whose id is unknown goes out as plain text, with no entity.
            if (!e.value().empty())
                added.append(e);
        }
        const QList<v1::Entity> entities = mergeEntities(added, formatting);
        const qint64 reply = _screen->replyToSeq();
        const QString id = session->enqueueMessage(chatId, text, v1::MESSAGE_KIND_TEXT,
                                                   reply > 0 ? std::optional<qint64>(reply) : std::nullopt, entities);
        // A message that could not be stored (a full disk) is shown as not saved; the text stays
        // here too, so nothing the user wrote rests on memory alone.
        if (!session->storeNow(id)) {
            _screen->_scrollDown();
            return;
        }
        c->clear();
        _screen->setCustomEmojiIds({});
        _screen->setReply(std::nullopt, std::nullopt);
        _screen->setMentionQuery(std::nullopt);
        _screen->_scrollDown();
        return;
    }

    // An edit: its mentions are made anew from the text; its own custom emoji travel in the
    // entity list, and emoji put in during the edit pair with the placeholders no entity covers.
    formatting.removeIf([](const v1::Entity &e) { return e.type() == "mention" || e.type() == "bot_command"; });
    QList<v1::Entity> added = session->buildMentionEntities(chatId, text);
    added.append(freeEmojiEntities(text, formatting, ids));
    const QList<v1::Entity> entities = mergeEntities(added, formatting);
    // The sequence number and the entities are copied before the composer is emptied; _saveEdit
    // needs them to save, and to put the edit back on failure.
    const qint64 seq = _screen->editingSeq();
    const QList<v1::Entity> composerEntities = c->entities();
    _screen->setEditingSeq(0);
    c->clear();
    _screen->setCustomEmojiIds({});
    _screen->setMentionQuery(std::nullopt);
    composerctl::composerFire(_saveEdit(seq, text, entities, raw, composerEntities, ids));
}

// Takes everything by value, because the caller's locals are gone once the coroutine suspends.
// After the wait it uses only these copies and the guarded pointers, no member of this object, so
// a failed edit returns to the screen it came from even if another is bound by then.
QCoro::Task<void> ComposerController::_saveEdit(qint64 seq, QString text, QList<v1::Entity> entities,
                                                QString composerText, QList<v1::Entity> composerEntities,
                                                QStringList ids)
{
    QPointer<ChatScreenController> screen(_screen);
    QPointer<TavoSession> session(_screen->session());
    const qint64 chatId = _screen->chatId();
    // Read before the first suspension and after _send has emptied the composer, so it marks the
    // state the save left behind.
    const quint64 revision = _screen->composer()->revision();
    QString failure;
    try {
        co_await session->editMessage(chatId, seq, text, entities);
        co_return;
    } catch (const std::exception &error) {
        failure = TavoSession::friendlyError(error);
    } catch (...) {
        failure = TavoSession::friendlyError(std::current_exception());
    }
    if (!screen)
        co_return;
    // The error is shown even when the edit can't be put back below.
    screen->setError(failure);
    // The edit comes back when the composer was left as the save left it.
    FormattedTextController *c = screen->composer();
    // All three must hold: a new draft, a changed revision or another edit begun meanwhile must
    // not be overwritten.
    if (c->text().isEmpty() && c->revision() == revision && screen->editingSeq() == 0) {
        // The untrimmed text is restored, since its entities and ids were taken with it. The ids
        // follow the content because the contentReplaced handler from setScreen empties them.
        c->setContent(composerText, composerEntities);
        screen->setCustomEmojiIds(ids);
        screen->setEditingSeq(seq);
    }
}

// ---- Formatting --------------------------------------------------------------------------------

void ComposerController::_applyFormat(const QString &type, int start, int end)
{
    FormattedTextController *c = composer();
    if (!c)
        return;
    // A selection made backwards arrives with its ends reversed.
    if (start > end)
        std::swap(start, end);
    c->setEntities(applyFormat(c->entities(), type, start, end));
}

// Accepts either direction but not an empty selection: in a text of 6 characters 5 and 2 pass, 3
// and 3 don't. An end equal to the text size is allowed, being the position after the last
// character.
bool ComposerController::formatSelectionValid(int start, int end) const
{
    FormattedTextController *c = composer();
    return c && start >= 0 && end >= 0 && start != end && std::max(start, end) <= c->text().size();
}

void ComposerController::_applyKeyboardFormat(const QString &type)
{
    FormattedTextController *c = composer();
    if (!c || !formatSelectionValid(c->selectionStart(), c->selectionEnd()))
        return;
    _applyFormat(type, c->selectionStart(), c->selectionEnd());
}

void ComposerController::_menuFormat(const QString &type, int start, int end)
{
    qInfo().noquote() << QStringLiteral("FMT: menu tap %1 %2..%3").arg(type).arg(start).arg(end);
    _applyFormat(type, start, end);
}

void ComposerController::_setLink(int start, int end, const QString &value)
{
    FormattedTextController *c = composer();
    if (!c || value.isEmpty())
        return;
    if (start > end)
        std::swap(start, end);
    const QString link = QStringLiteral("text_link");
    QList<v1::Entity> entities = applyFormat(c->entities(), link, start, end);
    // Any link on exactly this range is taken out, whatever the first applyFormat made of it, so
    // the last call adds the new value without meeting an old one there. The comparison needs the
    // ends already in order.
    entities.removeIf([&](const v1::Entity &e) {
        return e.type() == "text_link" && qint64(e.offset()) == start && qint64(e.length()) == end - start;
    });
    c->setEntities(applyFormat(entities, link, start, end, value));
}

QString ComposerController::_formatLabel(const QString &type)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("bold"), QStringLiteral("Жирный")},
        {QStringLiteral("italic"), QStringLiteral("Курсив")},
        {QStringLiteral("underline"), QStringLiteral("Подчёркнутый")},
        {QStringLiteral("strikethrough"), QStringLiteral("Зачёркнутый")},
        {QStringLiteral("code"), QStringLiteral("Моноширинный")},
        {QStringLiteral("spoiler"), QStringLiteral("Спойлер")},
        {QStringLiteral("text_link"), QStringLiteral("Ссылка")},
    };
    // An unknown type serves as its own label.
    return labels.value(type, type);
}

QString ComposerController::shortcutFormat(int key, int modifiers)
{
    // Other flags, such as the keypad's, are masked out, and the rest must match exactly:
    // Ctrl+Alt+B gives no format. An empty string means the key is not a format shortcut.
    const int mods = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_B:
            return QStringLiteral("bold");
        case Qt::Key_I:
            return QStringLiteral("italic");
        case Qt::Key_U:
            return QStringLiteral("underline");
        default:
            return QString();
        }
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (key) {
        case Qt::Key_X:
            return QStringLiteral("strikethrough");
        case Qt::Key_M:
            return QStringLiteral("code");
        case Qt::Key_P:
            return QStringLiteral("spoiler");
        default:
            return QString();
        }
    }
    return QString();
}

// ---- Bars, mode and record ---------------------------------------------------------------------

void ComposerController::_closeEdit()
{
    if (!_screen)
        return;
    // Abandons the edit without saving: the text in the input belongs to the edited message, so it
    // goes with it, ids included.
    _screen->setEditingSeq(0);
    _screen->composer()->clear();
    _screen->setCustomEmojiIds({});
}

void ComposerController::_closeReply()
{
    if (_screen)
        _screen->setReply(std::nullopt, std::nullopt);
}

void ComposerController::_switchRecordMode()
{
    // Any mode other than "circle" counts as voice and turns into "circle".
    if (_screen)
        _screen->setRecordMode(_screen->recordMode() == QLatin1String("circle") ? QStringLiteral("voice")
                                                                                 : QStringLiteral("circle"));
}

// ---- The custom-emoji panel --------------------------------------------------------------------

void ComposerController::_showEmojiPanel()
{
    // The loading state is announced before the load starts, because without a session _loadPanel
    // ends within the call and its empty state must come last.
    _panelState = PanelLoading;
    _panelSets.clear();
    Q_EMIT panelChanged();
    composerctl::composerFire(_loadPanel());
}

QCoro::Task<void> ComposerController::_loadPanel()
{
    QPointer<ComposerController> self(this);
    // Numbers the loads so that only the latest one counts: if the panel is opened twice, the
    // answer to request 1 finds _panelRequest at 2 and is dropped.
    const int request = ++_panelRequest;
    QPointer<TavoSession> session(_screen ? _screen->session() : nullptr);
    QVariantList sets;
    try {
        // Thrown to share the path of a failed request, which ends in an empty panel.
        if (!session)
            throw std::runtime_error("no session");
        const v1::EmojiSetList list = co_await session->listEmojiSetsForPanel();
        for (const v1::EmojiSet &set : list.sets()) {
            QStringList emoji;
            for (const v1::EmojiItem &item : set.items()) {
                // Items without a file id are left out; a set with none left still stays in the
                // list.
                if (!item.file_id().empty())
                    emoji.append(composerctl::qstr(item.file_id()));
            }
            sets.append(QVariantMap{{QStringLiteral("id"), qint64(set.id())},
                                    {QStringLiteral("name"), composerctl::qstr(set.name())},
                                    {QStringLiteral("emoji"), emoji}});
        }
    } catch (...) {
        // Sets gathered before a failure are dropped too, so the panel never shows a partial list.
        sets.clear();
    }
    // self is tested first, as the controller may have been destroyed during the wait and its
    // counter can't be read then.
    if (!self || request != self->_panelRequest)
        co_return;
    self->_panelSets = sets;
    self->_panelState = sets.isEmpty() ? PanelEmpty : PanelReady;
    Q_EMIT self->panelChanged();
}

} // namespace tavo
