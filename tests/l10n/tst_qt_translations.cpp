// Qt's own texts follow the program's language: the standard buttons of a QDialogButtonBox read
// in Russian with "ru" and in English with "en", from the start and after a switch at run time.

#include "l10n/l10n.h"
#include "l10n/qt_translations.h"
#include "support/test_main.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QtTest>

using namespace tavo;

class TestQtTranslations : public QObject {
    Q_OBJECT

private:
    static QString textOf(const QDialogButtonBox &box, QDialogButtonBox::StandardButton which)
    {
        return box.button(which)->text().remove(QLatin1Char('&'));
    }

private Q_SLOTS:
    void initTestCase()
    {
        setLocale(QStringLiteral("ru"));
        followLanguageInQtTexts();
        // A second call installs nothing more.
        followLanguageInQtTexts();
    }

    void standardButtons_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QDialogButtonBox::StandardButton>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("ru cancel") << "ru" << QDialogButtonBox::Cancel << "Отмена";
        QTest::newRow("ru save") << "ru" << QDialogButtonBox::Save << "Сохранить";
        QTest::newRow("ru no") << "ru" << QDialogButtonBox::No << "Нет";
        QTest::newRow("en cancel") << "en" << QDialogButtonBox::Cancel << "Cancel";
        QTest::newRow("en save") << "en" << QDialogButtonBox::Save << "Save";
        QTest::newRow("en no") << "en" << QDialogButtonBox::No << "No";
    }
    void standardButtons()
    {
        QFETCH(QString, code);
        QFETCH(QDialogButtonBox::StandardButton, which);
        QFETCH(QString, text);
        setLocale(code);
        const QDialogButtonBox box(which);
        QCOMPARE(textOf(box, which), text);
    }

    // A dialog already open follows the switch, both ways.
    void switchAtRunTime()
    {
        setLocale(QStringLiteral("ru"));
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        QCOMPARE(textOf(box, QDialogButtonBox::Cancel), QStringLiteral("Отмена"));
        setLocale(QStringLiteral("en"));
        QTRY_COMPARE(textOf(box, QDialogButtonBox::Cancel), QStringLiteral("Cancel"));
        setLocale(QStringLiteral("ru"));
        QTRY_COMPARE(textOf(box, QDialogButtonBox::Cancel), QStringLiteral("Отмена"));
    }
};

TAVO_TEST_MAIN(TestQtTranslations)
#include "tst_qt_translations.moc"
