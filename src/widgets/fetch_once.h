#pragma once

// The one request for a file that a view's state makes: once the view is complete and has a
// session, it asks for the file id once; a new file id asks again, nothing else does (no
// retries). An answer for an older file id, or one that comes after the state is gone, is
// dropped. The avatar picture (ui/group_avatar.h) and the emoji thumbnail's file
// (widgets/custom_emoji_text.h) keep their properties and signals; this holds their request.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

namespace tavo {

template <typename T>
class FetchOnce {
public:
    using Fetcher = std::function<QCoro::Task<T>(QObject *session, QString fileId)>;
    enum class EmptyId { skip, ask };

    // `owner` holds this object and outlives nothing it asks for; `fetcher` is asked on every
    // request (so a test may swap what it returns); `answered` gets the answer to the file id
    // asked for last, or none when the request failed.
    FetchOnce(QObject *owner, EmptyId emptyId, std::function<Fetcher &()> fetcher,
              std::function<void(std::optional<T>)> answered)
        : _owner(owner), _emptyId(emptyId), _fetcher(std::move(fetcher)), _answered(std::move(answered))
    {
    }

    QObject *session() const { return _session; }
    // False when it is the session already set.
    bool setSession(QObject *session)
    {
        if (_session == session)
            return false;
        _session = session;
        return true;
    }
    QString fileId() const { return _fileId; }
    // False when it is the file id already set.
    bool setFileId(const QString &fileId)
    {
        if (_fileId == fileId)
            return false;
        _fileId = fileId;
        return true;
    }
    bool complete() const { return _complete; }
    void setComplete() { _complete = true; }
    std::optional<QString> requested() const { return _requested; }

    // Asks for the file id when the view is complete, has a session and has not asked for this
    // id yet, calling `asking` first (the request is then already named by requested()); true
    // when it asked.
    bool load(const std::function<void()> &asking = {})
    {
        if (!_complete || !_session || _requested == _fileId || (_emptyId == EmptyId::skip && _fileId.isEmpty()))
            return false;
        _requested = _fileId;
        if (asking)
            asking();
        _fetch(_fileId);
        return true;
    }

private:
    QCoro::Task<void> _fetch(QString fileId)
    {
        QPointer<QObject> owner(_owner);
        std::optional<T> answer;
        try {
            answer = co_await _fetcher()(_session.data(), fileId);
        } catch (...) {
            answer.reset();
        }
        // This object lives inside its owner: the owner gone, so is this.
        if (!owner || _requested != fileId)
            co_return;
        _answered(std::move(answer));
    }

    QObject *_owner;
    EmptyId _emptyId;
    std::function<Fetcher &()> _fetcher;
    std::function<void(std::optional<T>)> _answered;
    QPointer<QObject> _session;
    QString _fileId;
    bool _complete = false;
    std::optional<QString> _requested;
};

} // namespace tavo
