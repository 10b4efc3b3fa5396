#include "screens/location/address_lookup.h"

namespace tavo {

AddressLookup::AddressLookup(QObject *parent) : QObject(parent) {}

void AddressLookup::maybeResolve(double latitude, double longitude)
{
    const QString key = GeoAddressResolver::_cacheKey(latitude, longitude);
    if (key == _key)
        return;
    _key = key;
    ++_requests;
    _run(this, latitude, longitude);
}

QCoro::Task<void> AddressLookup::_run(QPointer<AddressLookup> self, double latitude, double longitude)
{
    GeoAddressResolver resolver = self->_resolver;
    const std::optional<QString> address = co_await resolver.resolve(latitude, longitude);
    if (!self)
        co_return;
    self->_address = address;
    self->_failed = !address.has_value();
    self->_answered = true;
    Q_EMIT self->changed();
}

} // namespace tavo
