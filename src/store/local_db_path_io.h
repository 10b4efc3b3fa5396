#pragma once

#include "store/private_files.h"

#include <QString>

namespace tavo {

// The application data directory (QStandardPaths::AppDataLocation), made private: created when
// missing, and an existing one tightened, to mode 0700. Empty when the platform cannot give it
// (no application name, no home) or it cannot be made private.
QString appSupportDir();

// The database file of an account: "tavo-" + id + ".db" in the application data directory, or in
// the private temporary folder (privateTempDir, private_files.h) when there is none. Throws
// LocalDbError when neither can be had.
QString localDbFileName(qint64 accountId);

} // namespace tavo
