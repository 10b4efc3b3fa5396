// The add-members sheet's controller with fake lookup and add callbacks: what a search looks up
// and shows, picking, commits where each username is added, refused (false) or fails, the short
// texts of add failures, and what the opener gets back when the sheet closes or is dismissed.

#include "screens/groups/add_members_sheet.h"

#include "protocol/errors.h"

#include "contracts/model.pb.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavo;
namespace v1 = tavo::v1;

namespace {

using Answers = QHash<QString, QString>;

// The people the fake lookup knows, by username.
v1::Account account(qint64 id, const QString &username, const QString &displayName)
{
    v1::Account a;
    a.set_id(id);
    a.set_username(username.toStdString());
    // Bob is given an empty name, which makes the sheet fall back to his username as the title.
    a.set_display_name(displayName.toStdString());
    return a;
}

// Plays the server's part for the sheet. lookup() and add() note the name before they answer, so a
// call that ends in a failure is still on record. The callbacks hold a pointer to this object, so
// it must be alive whenever the sheet calls them.
struct Fakes {
    QStringList lookedUp;
    QStringList addsAsked;
    // How each username's add answers: "true", "false" or the text of a failure.
    QHash<QString, QString> addAnswers;
    // The list from the latest closing. It is also empty before the first closing, which is why
    // closings is counted beside it.
    QStringList closedWith;
    int closings = 0;

    // A static coroutine with its inputs as parameters: they are copied into the coroutine's frame
    // and stay valid after a suspension, while the captures of a lambda coroutine would depend on
    // the lambda object still existing.
    static QCoro::Task<v1::Account> lookup(Fakes *f, QString name)
    {
        f->lookedUp.append(name);
        static const QHash<QString, v1::Account> known{
            {QStringLiteral("ann"), account(1, QStringLiteral("ann"), QStringLiteral("Анна"))},
            {QStringLiteral("bob"), account(2, QStringLiteral("bob"), QString())},
            {QStringLiteral("cid"), account(3, QStringLiteral("cid"), QStringLiteral("Сид"))},
        };
        // Thrown inside a coroutine, so the failure reaches the sheet when it awaits the task, not
        // at the call.
        if (!known.contains(name))
            throw TavoApiError(v1::ERROR_CODE_NOT_FOUND, QStringLiteral("no such user"));
        co_return known.value(name);
    }
    static QCoro::Task<bool> add(Fakes *f, QString name)
    {
        f->addsAsked.append(name);
        // A username without an entry is added successfully, so a test lists just the exceptions.
        const QString answer = f->addAnswers.value(name, QStringLiteral("true"));
        if (answer == QLatin1String("true") || answer == QLatin1String("false"))
            co_return answer == QLatin1String("true");
        if (answer == QLatin1String("state"))
            throw TavoStateError(QStringLiteral("нет соединения"));
        // Splits at the first colon: the part before it is the numeric error code, and everything
        // after it is the message, later colons included.
        throw TavoApiError(v1::ErrorCode(answer.section(QLatin1Char(':'), 0, 0).toInt()), answer.section(QLatin1Char(':'), 1));
    }

    void begin(AddMembersSheetController &sheet)
    {
        // These lambdas are plain functions that forward to the static coroutines and return their
        // tasks.
        sheet.begin([this](QString name) { return lookup(this, name); }, [this](QString name) { return add(this, name); },
                    [this](QStringList added) {
                        ++closings;
                        closedWith = added;
                    });
    }
};

// Selects the people one by one through the search and "Выбрать".
void select(AddMembersSheetController &sheet, const QStringList &names)
{
    for (const QString &name : names) {
        sheet.setQuery(name);
        sheet._search();
        // pick() takes the person found, so the search has to finish first. A timeout here returns
        // from this helper alone; the calling test records the failure and runs on.
        QTRY_VERIFY(!sheet.searching());
        sheet.pick();
    }
}

} // namespace

class TestAddMembersSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void search_data()
    {
        // These people go through the same fake lookup, so their names come first in the expected
        // lookedUp.
        QTest::addColumn<QStringList>("selectedFirst");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("lookedUp");
        QTest::addColumn<QString>("foundTitle"); // empty: nothing found
        QTest::addColumn<QString>("error");

        // Once the at-sign is taken off nothing is left, so there is neither a lookup nor an
        // error.
        QTest::newRow("an at-sign alone") << QStringList() << "@" << QStringList() << "" << "";
        QTest::newRow("spaces alone") << QStringList() << "   " << QStringList() << "" << "";
        QTest::newRow("@bob: looked up without the at-sign") << QStringList() << " @bob " << QStringList{"bob"} << "bob" << "";
        QTest::newRow("display name shown") << QStringList() << "ann" << QStringList{"ann"} << "Анна" << "";
        // The first "ann" comes from selecting her, the second from the typed search: a duplicate
        // is recognised after the lookup, not before it.
        QTest::newRow("already selected") << QStringList{"ann"} << "@ann" << QStringList{"ann", "ann"} << "" << "уже выбран";
        QTest::newRow("lookup failure") << QStringList() << "nobody" << QStringList{"nobody"} << "" << "не найден";
    }
    void search()
    {
        QFETCH(QStringList, selectedFirst);
        QFETCH(QString, typed);
        QFETCH(QStringList, lookedUp);
        QFETCH(QString, foundTitle);
        QFETCH(QString, error);

        AddMembersSheetController sheet;
        Fakes fakes;
        fakes.begin(sheet);
        select(sheet, selectedFirst);
        sheet.setQuery(typed);
        sheet._search();
        QTRY_VERIFY(!sheet.searching());
        QCOMPARE(fakes.lookedUp, lookedUp);
        QCOMPARE(sheet.hasFound(), !foundTitle.isEmpty());
        QCOMPARE(sheet.foundTitle(), foundTitle);
        QCOMPARE(sheet.errorText(), error);
        QCOMPARE(sheet.query(), typed); // the field keeps its text
        if (!foundTitle.isEmpty()) {
            // The subtitle is the username even where the title is a display name.
            QCOMPARE(sheet.foundSubtitle(), QStringLiteral("@") + lookedUp.last());
            // The letter comes from the username too: "ann" gives a Latin A, while "Анна" would
            // give the Cyrillic letter that looks the same.
            QCOMPARE(sheet.foundLetter(), lookedUp.last().left(1).toUpper());
            sheet.pick();
            QVERIFY(!sheet.hasFound());
            QCOMPARE(sheet.query(), QString());
            QCOMPARE(sheet.chips().last(), QStringLiteral("@") + lookedUp.last());
        }
    }

    void commit_data()
    {
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QStringList>("left");     // still selected afterwards
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QStringList>("result");   // given to the opener when closed

        // Written as code, colon, message, the form that add() takes apart again.
        const QString forbidden = QString::number(v1::ERROR_CODE_FORBIDDEN) + QStringLiteral(":not allowed");
        const QString exists = QString::number(v1::ERROR_CODE_CONFLICT) + QStringLiteral(":уже в группе");
        // With nobody left selected the button's label loses its count.
        QTest::newRow("all added") << Answers() << QStringList() << "" << "Добавить" << true << QStringList{"ann", "bob", "cid"};
        // Ann and cid were added, yet the result is empty because a failure keeps the sheet open
        // and the opener has not been told anything.
        QTest::newRow("the second refused with FORBIDDEN")
            << Answers{{"bob", forbidden}} << QStringList{"bob"} << "@bob: нет прав" << "Добавить (1)" << false << QStringList();
        // An answer of false is not a failure: the sheet closes without an error, and bob is
        // missing from the result while still selected.
        QTest::newRow("false keeps the person, no failure closes")
            << Answers{{"bob", "false"}} << QStringList{"bob"} << "" << "Добавить (1)" << true << QStringList{"ann", "cid"};
        // Cid's refusal shows up just in the selection and the count of 2; bob, between the two
        // failures, is added.
        QTest::newRow("only the first failure is reported")
            << Answers{{"ann", exists}, {"cid", forbidden}} << QStringList{"ann", "cid"} << "@ann: уже участник"
            << "Добавить (2)" << false << QStringList();
        // This failure carries no server code, so the general text is used.
        QTest::newRow("a state error") << Answers{{"cid", "state"}} << QStringList{"cid"} << "@cid: не добавлен"
                                       << "Добавить (1)" << false << QStringList();
    }
    void commit()
    {
        // A QHash with two type arguments has a comma that would break this macro, hence the
        // alias.
        QFETCH(Answers, answers);
        QFETCH(QStringList, left);
        QFETCH(QString, error);
        QFETCH(QString, label);
        QFETCH(bool, closed);
        QFETCH(QStringList, result);

        AddMembersSheetController sheet;
        QSignalSpy closeRequests(&sheet, &AddMembersSheetController::closeRequested);
        Fakes fakes;
        fakes.addAnswers = answers;
        fakes.begin(sheet);
        QCOMPARE(sheet.commitLabel(), QStringLiteral("Добавить"));
        QVERIFY(!sheet.commitEnabled());
        select(sheet, {"ann", "bob", "cid"});
        QCOMPARE(sheet.commitLabel(), QStringLiteral("Добавить (3)"));
        sheet._commit();
        QTRY_VERIFY(!sheet.committing());
        QCOMPARE(fakes.addsAsked, (QStringList{"ann", "bob", "cid"})); // one after another, in order
        QCOMPARE(sheet.selectedUsernames(), left);
        QCOMPARE(sheet.errorText(), error);
        QCOMPARE(sheet.commitLabel(), label);
        // The signal asks the view to close and the callback informs the opener; a commit that
        // closes triggers both exactly once.
        QCOMPARE(closeRequests.size(), closed ? 1 : 0);
        QCOMPARE(fakes.closings, closed ? 1 : 0);
        if (closed)
            QCOMPARE(fakes.closedWith, result);
    }

    void dismissalAfterPartialCommit()
    {
        // The people added before the failure reach the opener even though the sheet was
        // dismissed, so its member list does not miss them.
        AddMembersSheetController sheet;
        Fakes fakes;
        // The refusal falls in the middle, so the result must gather people from before and after
        // it.
        fakes.addAnswers.insert(QStringLiteral("bob"), QString::number(v1::ERROR_CODE_FORBIDDEN) + QStringLiteral(":no"));
        fakes.begin(sheet);
        select(sheet, {"ann", "bob", "cid"});
        sheet._commit();
        QTRY_VERIFY(!sheet.committing());
        QCOMPARE(fakes.closings, 0);
        sheet.dismiss();
        QCOMPARE(fakes.closings, 1);
        QCOMPARE(fakes.closedWith, (QStringList{"ann", "cid"}));
        sheet.dismiss(); // the view's own closing after that changes nothing
        QCOMPARE(fakes.closings, 1);

        // A new opening starts empty.
        Fakes second;
        // The same controller is used again, still holding bob as selected and his error until
        // begin() clears them.
        second.begin(sheet);
        QVERIFY(sheet.chips().isEmpty());
        QCOMPARE(sheet.errorText(), QString());
        sheet.dismiss();
        QCOMPARE(second.closedWith, QStringList());
    }

    void errorText_data()
    {
        // The shortening works on the failure's text, not on the exception, so the rows pass
        // strings.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shortText");
        QTest::newRow("FORBIDDEN") << TavoApiError(v1::ERROR_CODE_FORBIDDEN, "not allowed").text() << "нет прав";
        QTest::newRow("NOT_FOUND") << TavoApiError(v1::ERROR_CODE_NOT_FOUND, "no user").text() << "не найден";
        // No rule matches this one, so it gets the general text.
        QTest::newRow("INTERNAL") << TavoApiError(v1::ERROR_CODE_INTERNAL, "boom").text() << "не добавлен";
        QTest::newRow("ALREADY_EXISTS") << QStringLiteral("[ALREADY_EXISTS] member") << "уже участник";
        // The word in the message outweighs the code: FORBIDDEN alone would give "нет прав".
        QTest::newRow("уже under another code") << TavoApiError(v1::ERROR_CODE_FORBIDDEN, "уже в группе").text() << "уже участник";
        QTest::newRow("a state error") << TavoStateError("нет соединения").text() << "не добавлен";
        // The bare word is enough, without a code in brackets.
        QTest::newRow("PERMISSION in the text") << QStringLiteral("PERMISSION denied") << "нет прав";
    }
    void errorText()
    {
        QFETCH(QString, failure);
        QFETCH(QString, shortText);
        QCOMPARE(AddMembersSheetController::_errorText(failure), shortText);
    }
};

// The .moc include after this line supplies the meta-object code for a Q_OBJECT class declared in
// a .cpp file; QTest finds the slots through it.
TAVO_TEST_GUILESS_MAIN(TestAddMembersSheet)
#include "tst_add_members_sheet.moc"
