// The desktop's opener: xdg-open through QProcess.

#include "screens/media/system_opener.h"

#include "media/recording_errors.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace tavo {

// Runs xdg-open as a child process and suspends the coroutine until it exits, and keeps the one
// replaceable opener that callers reach by reference.
QCoro::Task<int> openWithXdgOpen(QString path)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        throw PlatformUnsupportedError();
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    // The path is one argument, never read by a shell.
    process->setArguments({path});
    // With the null device on all three streams the child shares no terminal input or output with
    // the application.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!co_await qCoro(*process).waitForStarted())
        throw PlatformUnsupportedError();
    // A quick child may have exited already, and waiting for its finished signal then would never
    // end.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process.get(), &QProcess::finished);
    // After a crash the exit code means nothing, so -1 stands for it.
    co_return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

SystemOpener &systemOpener()
{
    static SystemOpener opener = openWithXdgOpen;
    return opener;
}

void setSystemOpener(SystemOpener opener)
{
    systemOpener() = opener ? std::move(opener) : SystemOpener(openWithXdgOpen);
}

} // namespace tavo
