#pragma once

// The address of a shown point, as the location bubble and the map viewer keep it: a point is
// sent to the geocoder only when its four-decimal cell differs from the last one sent; until the
// answer comes the previous address stays; the answer that arrives last wins. An answer that
// comes after the owner is gone is dropped (the lookup goes with its owner).

#include "session/geo_address_resolver.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tavo {

class AddressLookup : public QObject {
    Q_OBJECT

public:
    explicit AddressLookup(QObject *parent = nullptr);

    // Starts a resolution when the point's cell is a new one.
    void maybeResolve(double latitude, double longitude);

    std::optional<QString> address() const { return _address; }
    bool failed() const { return _failed; }
    // A cell was sent and nothing has answered yet for any cell.
    bool firstPending() const { return !_key.isEmpty() && !_answered; }
    QString key() const { return _key; }
    int requests() const { return _requests; }

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> _run(QPointer<AddressLookup> self, double latitude, double longitude);

    GeoAddressResolver _resolver;
    QString _key;
    std::optional<QString> _address;
    bool _failed = false;
    bool _answered = false;
    int _requests = 0;
};

} // namespace tavo
