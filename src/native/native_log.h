#pragma once

// The console line of the desktop layer ("tavo.native: ...").

#include <QString>

#include <cstdio>

namespace tavo {

inline void nativeLog(const QString &line)
{
    std::fprintf(stderr, "tavo.native: %s\n", qPrintable(line));
}

} // namespace tavo
