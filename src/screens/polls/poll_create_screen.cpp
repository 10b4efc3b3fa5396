/*
 * Keeps a poll's draft and turns it into one request. Setters store a changed value and emit
 * draftChanged, the one signal that all properties declared here share. canSend() judges the
 * trimmed question and the rows' sentTexts(), the same values _create() passes on, so blank rows
 * and outer spaces count in neither. Quiz and multiple are never on together.
 */
#include "screens/polls/poll_create_screen.h"

#include "screens/polls/attempt.h"
#include "session/session.h"

#include <QSet>

namespace tavo {

PollCreateScreenController::PollCreateScreenController(QObject *parent) : DraftPageController(kMinOptions, parent) {}

void PollCreateScreenController::setQuestion(const QString &question)
{
    if (question == _question)
        return;
    _question = question;
    Q_EMIT draftChanged();
}

void PollCreateScreenController::setAnonymous(bool on)
{
    if (on == _anonymous)
        return;
    _anonymous = on;
    Q_EMIT draftChanged();
}

void PollCreateScreenController::setMultiple(bool on)
{
    // During a quiz, turning multiple on is refused without a signal.
    if (on == _multiple || (on && _quiz))
        return;
    _multiple = on;
    Q_EMIT draftChanged();
}

void PollCreateScreenController::setSuggest(bool on)
{
    if (on == _suggest)
        return;
    _suggest = on;
    Q_EMIT draftChanged();
}

void PollCreateScreenController::setQuiz(bool on)
{
    if (on == _quiz)
        return;
    _quiz = on;
    // The field is written directly, so the one signal below covers both switches.
    if (on)
        _multiple = false;
    else
        rows()->clearMarks();
    Q_EMIT draftChanged();
}

void PollCreateScreenController::setDuration(int seconds)
{
    // Zero and negative values both mean no duration, so going from 0 to -5 is no change.
    const std::optional<int> next = seconds > 0 ? std::optional<int>(seconds) : std::nullopt;
    if (next == _duration)
        return;
    _duration = next;
    Q_EMIT draftChanged();
}

bool PollCreateScreenController::canSend() const
{
    if (!trimmedLengthIn(_question, 1, kQuestionMax))
        return false;
    // Three rows with one blank give two options, which is enough.
    const QStringList options = rows()->sentTexts();
    if (options.size() < kMinOptions || options.size() > kMaxOptions)
        return false;
    // A set drops duplicates: "Yes" and " Yes " trim to one entry against two options, so the
    // draft fails. Case counts, so "yes" and "Yes" may stand together.
    if (QSet<QString>(options.begin(), options.end()).size() != options.size())
        return false;
    for (const QString &option : options) {
        if (option.size() > kOptionMax)
            return false;
    }
    return !_quiz || rows()->anyMarkSent();
}

PollSettings PollCreateScreenController::settings() const
{
    PollSettings settings;
    settings.anonymous = _anonymous;
    settings.multiple = _multiple;
    settings.quiz = _quiz;
    settings.suggestOptions = _suggest;
    // Marks are positions within sentTexts(), so they fit only the options read from the same
    // rows.
    if (_quiz)
        settings.correctOptions = rows()->sentMarks();
    if (_duration)
        settings.durationSeconds = *_duration;
    return settings;
}

void PollCreateScreenController::addOption()
{
    // The limit counts rows, blank ones included, unlike canSend().
    if (canAddOption())
        rows()->append();
}

void PollCreateScreenController::removeOption(int row)
{
    if (canRemoveOption())
        rows()->remove(row);
}

void PollCreateScreenController::toggleCorrect(int row)
{
    // A row out of range reads as unmarked, and setMarked() then ignores it.
    if (_quiz)
        rows()->setMarked(row, !rows()->marked(row));
}

QCoro::Task<void> PollCreateScreenController::_create(TavoSession &session) const
{
    // Question, options and settings are all read within this one call, so later edits cannot
    // shift the marks against the options.
    return discard(session.createPoll(chatId(), _question.trimmed(), rows()->sentTexts(), settings()));
}

} // namespace tavo
