#pragma once

// Opening a local file with the desktop's application: "xdg-open" with the file's path as its
// one argument, run without a shell. The answer is its exit status (0: done). A desktop without
// xdg-open fails with PlatformUnsupportedError. Tests put in their own opener.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace tavo {

using SystemOpener = std::function<QCoro::Task<int>(QString path)>;

// The opener in use: xdg-open unless a test set another (an empty one restores xdg-open).
SystemOpener &systemOpener();
void setSystemOpener(SystemOpener opener);

// Runs xdg-open on `path` and waits for it to exit.
QCoro::Task<int> openWithXdgOpen(QString path);

} // namespace tavo
