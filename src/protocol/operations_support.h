/*
 * Converts Qt values into the types protobuf messages hold, with toList going the other way. The
 * functions share no state and can be called in any order. Those that fill a repeated field append
 * to it, so elements already there stay in front.
 */
#pragma once

// Small builders shared by the typed operations (operations_*.cpp).

#include <google/protobuf/repeated_field.h>
#include <google/protobuf/timestamp.pb.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <string>

namespace tavo::ops {

inline std::string u8(const QString &text) { return text.toStdString(); }

// A fresh random version-4 UUID in its 36-character lower-case text form.
inline std::string freshUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// The time as a Timestamp (UTC, whole milliseconds; nanos never negative).
inline void setTime(google::protobuf::Timestamp *out, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    qint64 seconds = ms / 1000;
    qint64 rest = ms % 1000;
    // Division rounds toward zero, so times before 1970 need this borrow: -1 ms gives seconds 0
    // and rest -1, which become -1 and 999, stored as 999000000 nanos.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    out->set_seconds(seconds);
    out->set_nanos(int32_t(rest * 1000000));
}

inline void setTexts(google::protobuf::RepeatedPtrField<std::string> *out, const QStringList &texts)
{
    for (const QString &text : texts)
        out->Add(text.toStdString());
}

template <typename Message>
void setMessages(google::protobuf::RepeatedPtrField<Message> *out, const QList<Message> &items)
{
    for (const Message &item : items)
        *out->Add() = item;
}

template <typename Number, typename Item>
void setNumbers(google::protobuf::RepeatedField<Number> *out, const QList<Item> &items)
{
    for (const Item &item : items)
        out->Add(Number(item));
}

// Moves the messages out: the field keeps its size, but its elements must not be read for their
// old content afterwards.
template <typename Message>
QList<Message> toList(google::protobuf::RepeatedPtrField<Message> *items)
{
    QList<Message> out;
    out.reserve(items->size());
    for (Message &item : *items)
        out.append(std::move(item));
    return out;
}

} // namespace tavo::ops
