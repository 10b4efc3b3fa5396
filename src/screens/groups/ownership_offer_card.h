#pragma once

// The texts of the ownership offer card that the group and the channel settings screens show at
// their top: who offers the user the owner's rights and what becomes of that person afterwards.
// The card shows only an offer addressed to the signed-in account.

#include "store/model.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tavo {

struct OwnershipOfferTexts {
    QString title;
    QString text;
};

// None unless `offer` is addressed to `myId` (0: nobody signed in). The offering person is named
// from `members` (the display name, else "@" + username), "Участник" when not among them;
// `chatKind` ends the title: "группы" or "канала".
std::optional<OwnershipOfferTexts> ownershipOfferTexts(const std::optional<tavo::v1::OwnerTransferOffer> &offer,
                                                       qint64 myId,
                                                       const std::optional<QList<ChatMemberInfo>> &members,
                                                       const QString &chatKind);

// What the card depends on in the session: the chat's offer and who is signed in. The screens
// compare it on every session change and tell the view only when it moved.
QByteArray ownershipOfferKey(const std::optional<tavo::v1::OwnerTransferOffer> &offer, qint64 myId);

} // namespace tavo
