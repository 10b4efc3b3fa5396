#pragma once

// Media a client sends in a test: a file's bytes, and one message with an attachment sent and
// stored by the server before the test goes on.

#include "contracts/model.pb.h"
#include "session/session.h"
#include "support/wait_task.h"
#include "support/wait_until.h"

#include <QFile>
#include <QList>
#include <QTest>

// The bytes of the file at `path`; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a sent file declares beside its bytes.
struct SentMediaShape {
    qint32 width = 0;
    qint32 height = 0;
    qint32 durationMs = 0;
    QList<quint32> waveform;
};

// Uploads the file from `session`, sends it as a message of `kind` with `caption`, and waits up to
// 10 s until the server has stored it; false when it did not get there.
inline bool sendMediaMessage(tavo::TavoSession &session, qint64 chatId, const QByteArray &bytes, const QString &mime,
                             const QString &name, tavo::v1::MessageKind kind, const QString &caption,
                             const SentMediaShape &shape = {})
{
    const tavo::v1::Attachment attachment = waitTask(session.uploadMedia(
        chatId, bytes, mime, name, shape.width, shape.height, shape.durationMs, shape.waveform));
    session.enqueueMessage(chatId, caption, kind, std::nullopt, {}, attachment);
    return tavo::test::waitUntil([&] {
        const auto entries = session.messagesOf(chatId);
        return !entries.isEmpty() && entries.last().seq.has_value();
    }, 10000);
}
