#pragma once

#include <QString>

#include <cstdio>

namespace tavo {

// One line of the call layer's diagnostics on stderr. Callers keep secrets out of `line`.
inline void callLog(const QString &line)
{
    std::fprintf(stderr, "tavo.calls: %s\n", qPrintable(line));
}

} // namespace tavo
