#pragma once

// Fails a test on every QML warning: TypeError, ReferenceError, "Cannot call ...", binding
// loops, failed imports, console.warn, and any other warning that names a QML file or comes from
// the QML engine. A message handler records them and passes every message on to the handler it
// replaced. A warning that arrives while a test function runs (init and cleanup included) fails
// that function at once; one that arrives outside fails the run through `failOnLeftovers()`.
//
// C++ tests install it after QtTest has started logging (initTestCase or init), so that QtTest's
// own handler is the one it passes on to. Quick tests call `watchQuickTest(engine)` from their
// setup's qmlEngineAvailable instead (see there). A test that provokes a warning on purpose
// declares it with `expect()` (QTest::ignoreMessage alone does not reach this handler).

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMutex>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace QmlWarnings {

namespace detail {
inline QtMessageHandler previous = nullptr;
inline QMutex mutex;
inline QStringList leftovers;
inline QList<QRegularExpression> expected;
// The engine's last warning, already reported through its signal; its printed copy is skipped.
inline QString lastFromEngine;
inline thread_local bool inHandler = false;

inline bool isExpected(const QString &message)
{
    QMutexLocker lock(&mutex);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (message.contains(expected.at(i))) {
            expected.removeAt(i);
            return true;
        }
    }
    return false;
}

// Fails the running test function, or keeps the warning for failOnLeftovers().
inline void report(const QString &message, const char *file, int line)
{
    const bool uiThread = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    if (uiThread && QTest::currentTestFunction()) {
        const QByteArray text = "QML warning: " + message.toUtf8();
        QTest::qFail(text.constData(), file ? file : __FILE__, file ? line : __LINE__);
        return;
    }
    QMutexLocker lock(&mutex);
    leftovers.append(message);
}
} // namespace detail

inline bool isQmlWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtWarningMsg && type != QtCriticalMsg)
        return false;
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category == QLatin1String("qml") || category == QLatin1String("js")
        || category.startsWith(QLatin1String("qt.qml")) || category.startsWith(QLatin1String("qt.quick")))
        return true;
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    if (file.startsWith(QLatin1String("qrc:")) || file.endsWith(QLatin1String(".qml")))
        return true;
    static const QRegularExpression marks(QStringLiteral(
        R"((qrc:/|\.qml\b|TypeError|ReferenceError|SyntaxError|RangeError|Cannot call|Cannot read property|)"
        R"(Binding loop|is not installed|is not a type|Cannot assign|Unable to assign|Could not convert))"));
    return message.contains(marks);
}

inline void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (detail::inHandler) {
        // The handler passed on to came back here (QtTest's, once it has stopped logging).
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    detail::inHandler = true;
    if (detail::previous)
        detail::previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    detail::inHandler = false;

    if (!isQmlWarning(type, context, message))
        return;
    if (!detail::lastFromEngine.isEmpty() && message == detail::lastFromEngine) {
        detail::lastFromEngine.clear();
        return;
    }
    if (detail::isExpected(message))
        return;
    detail::report(message, context.file, context.line);
}

// Puts the handler on top of the one in place now (once per process, or again when another
// handler has been put over it since).
inline void install()
{
    const QtMessageHandler top = qInstallMessageHandler(handler);
    if (top != handler)
        detail::previous = top;
}

// For a Quick test's setup, from qmlEngineAvailable. QtQuickTest starts QtTest's logging, with
// its message handler over this one, only when the first TestCase runs. So the engine's own
// warnings (binding and handler errors, binding loops, failed imports) are taken from its signal,
// which does not depend on the order of the handlers; and at every QML test function the handler
// goes back on top, for the rest (console.warn and the like).
inline void watchQuickTest(QQmlEngine *engine)
{
    install();
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            const QString text = error.toString();
            detail::lastFromEngine = text;
            if (!detail::isExpected(text))
                detail::report(text, error.url().toString().toUtf8().constData(), error.line());
        }
    });
    // Each TestCase's results object names every test function as it begins. The view that
    // shows the test file exists once the event loop first turns; the objects, once it is loaded.
    QTimer::singleShot(0, engine, [engine] {
        // A relay with a slot: the results object's signal is known by name only.
        auto *relay = new QAction(engine);
        QObject::connect(relay, &QAction::triggered, relay, [] { install(); });
        const QMetaMethod trigger = relay->metaObject()->method(relay->metaObject()->indexOfSlot("trigger()"));
        const auto hook = [relay, trigger](QObject *root) {
            for (QObject *object : root->findChildren<QObject *>()) {
                const int signal = object->metaObject()->indexOfSignal("functionNameChanged()");
                if (signal >= 0 && qstrcmp(object->metaObject()->className(), "QuickTestResult") == 0)
                    QObject::connect(object, object->metaObject()->method(signal), relay, trigger);
            }
        };
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *view = qobject_cast<QQuickView *>(window);
            if (!view || view->engine() != engine)
                continue;
            if (view->status() == QQuickView::Ready && view->rootObject())
                hook(view->rootObject());
            else
                QObject::connect(view, &QQuickView::statusChanged, relay, [view, hook](QQuickView::Status status) {
                    if (status == QQuickView::Ready && view->rootObject())
                        hook(view->rootObject());
                });
        }
    });
}

// The next warning that matches `pattern` is expected and fails nothing.
inline void expect(const QRegularExpression &pattern)
{
    QMutexLocker lock(&detail::mutex);
    detail::expected.append(pattern);
}

// The warnings that arrived outside a test function since the last call.
inline QStringList take()
{
    QMutexLocker lock(&detail::mutex);
    return std::exchange(detail::leftovers, {});
}

// Fails the current test (or the run, between tests) when warnings arrived outside a test function.
inline void failOnLeftovers()
{
    const QStringList left = take();
    if (!left.isEmpty()) {
        const QByteArray text = "QML warnings outside a test function:\n" + left.join(QLatin1Char('\n')).toUtf8();
        QTest::qFail(text.constData(), __FILE__, __LINE__);
    }
}

} // namespace QmlWarnings
