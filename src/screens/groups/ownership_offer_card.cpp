// The ownership offer card's texts, shared by the group and the channel settings screens.

#include "screens/groups/ownership_offer_card.h"

#include "text/shown_text.h"

#include "contracts/chat.pb.h"

namespace tavo {

std::optional<OwnershipOfferTexts> ownershipOfferTexts(const std::optional<v1::OwnerTransferOffer> &offer, qint64 myId,
                                                       const std::optional<QList<ChatMemberInfo>> &members,
                                                       const QString &chatKind)
{
    // The zero check comes first because an unset `to_account` reads as 0 and would otherwise
    // match a signed-out user.
    if (!offer || myId == 0 || offer->to_account() != myId)
        return std::nullopt;
    // This fallback stays both when the member list is not there yet and when the offering account
    // is missing from it.
    QString name = QStringLiteral("Участник");
    if (members)
        for (const ChatMemberInfo &member : *members)
            if (member.accountId == offer->from_account()) {
                name = shownPersonName(member.displayName, member.username, QStringLiteral("@"));
                break;
            }
    // The name appears in both texts, and `stay_admin` only picks the role the offering person
    // keeps after acceptance.
    return OwnershipOfferTexts{
        name + QStringLiteral(" предлагает вам права создателя ") + chatKind,
        QStringLiteral("До вашего решения владелец прежний. После принятия ") + name + QStringLiteral(" останется ")
            + (offer->stay_admin() ? QStringLiteral("администратором") : QStringLiteral("участником"))
            + QStringLiteral(".")};
}

QByteArray ownershipOfferKey(const std::optional<v1::OwnerTransferOffer> &offer, qint64 myId)
{
    // For account 7 the key is "7" without an offer and "7:" plus the serialized bytes with one,
    // so an offer appearing, changing or vanishing, or another account signing in, alters it.
    QByteArray key = QByteArray::number(myId);
    if (offer)
        key += ':' + QByteArray::fromStdString(offer->SerializeAsString());
    return key;
}

} // namespace tavo
