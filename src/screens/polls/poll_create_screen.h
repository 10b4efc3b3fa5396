#pragma once

// The poll create page's controller: the question, the option rows (2 to 10) with their quiz
// marks, the four switches and the duration. The draft may be sent when the trimmed question
// has 1 to 256 UTF-16 code units; the trimmed non-empty options are 2 to 10, pairwise distinct
// and each at most 100 long; and a quiz marks at least one row that is sent: a mark on a row
// left empty goes with that row, so it cannot be a quiz's only right answer.
//
// Quiz on turns multiple off (multiple cannot change while quiz is on); quiz off clears the marks.

#include "screens/polls/draft_page.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

struct PollSettings;

class PollCreateScreenController : public DraftPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY draftChanged)
    Q_PROPERTY(bool anonymous READ anonymous WRITE setAnonymous NOTIFY draftChanged)
    Q_PROPERTY(bool multiple READ multiple WRITE setMultiple NOTIFY draftChanged)
    Q_PROPERTY(bool suggest READ suggest WRITE setSuggest NOTIFY draftChanged)
    Q_PROPERTY(bool quiz READ quiz WRITE setQuiz NOTIFY draftChanged)
    // Seconds; 0 for no duration.
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY draftChanged)
    Q_PROPERTY(bool canAddOption READ canAddOption NOTIFY draftChanged)
    Q_PROPERTY(bool canRemoveOption READ canRemoveOption NOTIFY draftChanged)

public:
    static constexpr int kQuestionMax = 256;
    static constexpr int kOptionMax = 100;
    static constexpr int kMinOptions = 2;
    static constexpr int kMaxOptions = 10;

    explicit PollCreateScreenController(QObject *parent = nullptr);

    QString question() const { return _question; }
    void setQuestion(const QString &question);
    bool anonymous() const { return _anonymous; }
    void setAnonymous(bool on);
    bool multiple() const { return _multiple; }
    void setMultiple(bool on);
    bool suggest() const { return _suggest; }
    void setSuggest(bool on);
    bool quiz() const { return _quiz; }
    void setQuiz(bool on);
    int duration() const { return _duration.value_or(0); }
    void setDuration(int seconds);
    bool canAddOption() const { return rows()->count() < kMaxOptions; }
    bool canRemoveOption() const { return rows()->count() > kMinOptions; }

    bool canSend() const override;
    // The settings the draft would be sent with.
    PollSettings settings() const;

    Q_INVOKABLE void addOption();
    Q_INVOKABLE void removeOption(int row);
    Q_INVOKABLE void toggleCorrect(int row);

protected:
    QCoro::Task<void> _create(TavoSession &session) const override;

private:
    QString _question;
    bool _anonymous = false;
    bool _multiple = false;
    bool _suggest = false;
    bool _quiz = false;
    std::optional<int> _duration;
};

} // namespace tavo
