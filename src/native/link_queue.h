#pragma once

// The links of one kind that the desktop hands to a screen (invites, profiles, QR sign-ins),
// handled one at a time: while one is handled (its question open, its page shown) a newer one
// waits, and a still newer one takes its place; once the handling ends, the one waiting goes
// next. However many links arrive, a screen shows one dialog of a kind at a time and keeps at
// most one link waiting. The open dialog is never swapped for another under the person's hand.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class LinkQueue {
public:
    // Handles one link; completes when its handling has ended. Reports its own failures. The
    // link is valid only during the call: a handler takes its own copy.
    using Handler = std::function<QCoro::Task<void>(const QString &)>;

    explicit LinkQueue(Handler handler);
    ~LinkQueue();
    LinkQueue(const LinkQueue &) = delete;
    LinkQueue &operator=(const LinkQueue &) = delete;

    // Handles `link` now when no other is being handled, else keeps it as the one waiting.
    void offer(QString link);
    bool busy() const { return _busy; }
    // The link waiting for its turn; none when nothing waits.
    const std::optional<QString> &waiting() const { return _waiting; }

private:
    // Handles `link`, then the one waiting, if any.
    QCoro::Task<void> _handle(QString link);
    void _handleNext();

    Handler _handler;
    bool _busy = false;
    std::optional<QString> _waiting;
    // False once this queue is gone; a handling that ends later touches nothing of it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
