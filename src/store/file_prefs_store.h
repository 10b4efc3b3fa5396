#pragma once

#include "store/prefs_store.h"

#include <QString>

#include <sys/types.h>

namespace tavo {

// The real preferences store: one JSON file, by default "$XDG_CONFIG_HOME/tavo/prefs.json"
// (~/.config/tavo when the variable is unset).
//
// Every value is stored with its type, so it reads back exactly:
//   {"version":1,"values":{"<key>":{"t":"s","v":"text"},          string (U+0000 kept)
//                          "<key>":{"t":"i","v":"-42"},           64-bit integer, in decimal text
//                          "<key>":{"t":"b","v":true},            boolean
//                          "<key>":{"t":"l","v":["a","b"]}}}      string list
// Keys are written sorted, so the file only changes where a value changed.
//
// Each change rewrites the file atomically (a temporary file renamed over the old one, mode
// 0600, folder 0700). Another process of the program (the quick-reply launch) may write the
// same file: a change is made under a lock file, after re-reading the file when it changed on
// disk, and reads pick up such changes too. A file that cannot be parsed is moved aside to
// "<file>.corrupt" and the store starts empty.
class FilePrefsStore : public MemoryPrefsStore {
public:
    explicit FilePrefsStore(QString path = defaultPath());

    static QString defaultPath();
    const QString &path() const { return _path; }

    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<bool> getBool(const QString &key) const override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    bool contains(const QString &key) const override;

    void setString(const QString &key, const QString &value) override;
    void setInt(const QString &key, qint64 value) override;
    void setBool(const QString &key, bool value) override;
    void setStringList(const QString &key, const QStringList &value) override;
    void remove(const QString &key) override;

protected:
    void changed() override;

private:
    struct FileStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        qint64 mtimeNs = -1;
        qint64 size = -1;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp stampOf(const QString &path);

    void refresh() const;      // re-reads the file when it changed on disk
    void loadFromDisk();       // replaces the values with the file's
    template <typename F>
    void mutate(F &&change);   // lock, refresh, change (which saves), unlock
    void save();

    QString _path;
    mutable FileStamp _stamp;
    bool _loading = false;
};

} // namespace tavo
