/*
 * Publishes the Wi-Fi protection notices as balloons, each made of an event id, a serializable
 * payload and a toast tag. The field tables describe the payloads so that they can be cloned into
 * a generic holder. Each Notify method writes a trace, fills its payload and passes it to Publish,
 * which looks up the balloon publisher and throws if publishing fails. The locator and tracer set
 * up at construction are the state the methods share.
 */
#include "network/wifi_notification_publisher.h"

#include "edition/public/user_activity_balloons.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/trace_stream.h"

namespace network {

namespace {
// The optionalValue row below points to this record, so it needs static storage and has to be
// defined before the table.
constinit const oru::SerFieldDescriptor kOptionalUInt32Type =
    oru::SerOptionalTypeRecord<uint32_t>(oru::ser_type::kUInt32);
}  // namespace

// Each row gives a field's type, serialized name, offset and size, and the end row closes the
// table. A new payload member needs its own row ahead of that end row.
constinit const oru::SerFieldDescriptor kInsecureNetworkConnectedPayloadFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "first", 0, ORU_SER_OFFSET_SIZE(InsecureNetworkConnectedPayload, first)),
    oru::SerField(oru::ser_type::kUInt32, "second", 0, ORU_SER_OFFSET_SIZE(InsecureNetworkConnectedPayload, second)),
    oru::SerTypedField(oru::ser_type::kUInt32, "optionalValue", oru::ser_flags::kKindTyped,
                       ORU_SER_OFFSET_SIZE(InsecureNetworkConnectedPayload, optionalValue), &kOptionalUInt32Type),
    oru::SerField(oru::ser_type::kString16, "ssid", 0, ORU_SER_OFFSET_SIZE(InsecureNetworkConnectedPayload, ssid)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(InsecureNetworkConnectedPayload, "InsecureNetworkConnectedPayload",
                       kInsecureNetworkConnectedPayloadFields);

// The SSID is a 16-bit string and the region an 8-bit one, so the type codes must follow the
// struct's members. A mismatch would make the serializer misread the memory at that offset.
constinit const oru::SerFieldDescriptor kVpnEstablishedOnInsecureNetworkPayloadFields[] = {
    oru::SerField(oru::ser_type::kString16, "ssid", 0,
                  ORU_SER_OFFSET_SIZE(VpnEstablishedOnInsecureNetworkPayload, ssid)),
    oru::SerField(oru::ser_type::kString8, "region", 0,
                  ORU_SER_OFFSET_SIZE(VpnEstablishedOnInsecureNetworkPayload, region)),
    oru::SerField(oru::ser_type::kUInt32, "weakness", 0,
                  ORU_SER_OFFSET_SIZE(VpnEstablishedOnInsecureNetworkPayload, weakness)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnEstablishedOnInsecureNetworkPayload, "VpnEstablishedOnInsecureNetworkPayload",
                       kVpnEstablishedOnInsecureNetworkPayloadFields);

// Has no weakness row, unlike the insecure network payload, because this notice reports only where
// the VPN was established.
constinit const oru::SerFieldDescriptor kVpnEstablishedOnUserDefinedNetworkPayloadFields[] = {
    oru::SerField(oru::ser_type::kString16, "ssid", 0,
                  ORU_SER_OFFSET_SIZE(VpnEstablishedOnUserDefinedNetworkPayload, ssid)),
    oru::SerField(oru::ser_type::kString8, "region", 0,
                  ORU_SER_OFFSET_SIZE(VpnEstablishedOnUserDefinedNetworkPayload, region)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnEstablishedOnUserDefinedNetworkPayload, "VpnEstablishedOnUserDefinedNetworkPayload",
                       kVpnEstablishedOnUserDefinedNetworkPayloadFields);

constinit const oru::SerFieldDescriptor kVpnImpossiblePayloadFields[] = {
    oru::SerField(oru::ser_type::kString16, "ssid", 0, ORU_SER_OFFSET_SIZE(VpnImpossiblePayload, ssid)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnImpossiblePayload, "VpnImpossiblePayload", kVpnImpossiblePayloadFields);

namespace {
// Reported with the source name when a check fails: the first for a null locator, the second for a
// refused balloon.
constexpr uint32_t kLocatorLine = 24;
constexpr uint32_t kPublishLine = 31;
}  // namespace

// Returns the new object already held by a smart pointer. A null locator makes the constructor
// throw, so no half-built publisher reaches the caller.
oru::objptr_t<WifiNotificationPublisher> WifiNotificationPublisher::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<WifiNotificationPublisher>(new WifiNotificationPublisher(locator));
}

WifiNotificationPublisher::WifiNotificationPublisher(oru::IServiceLocator* locator) {
  // Has to precede the uses below, since the locator is kept and then queried for the tracer.
  oru::Check(locator != nullptr, kWifiNotificationPublisherSource, kLocatorLine);
  // Kept for the object's lifetime because Publish looks up its interfaces through it on every
  // call.
  m_locator = oru::objptr_t<oru::IServiceLocator>::share(locator);
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  m_tracer = oru::objptr_t<oru::ITracer>(
      oru::detail::CreatePrefixTracer(tracer.get(), "[vpn.wifi_protection.notifications]"));
}

// Defined here and not in a header, so it can be instantiated only by the methods of this source
// file. The balloon publisher is fetched per call and not cached. A missing interface or a failed
// result throws, and the Notify methods let that pass to their callers.
template <class T>
void WifiNotificationPublisher::Publish(uint32_t event, const T& payload, const char* toast_tag) {
  const oru::objptr_t<IUserActivityBalloons> publisher =
      oru::GetInterfaceChecked<IUserActivityBalloons>(m_locator.get());
  const oru::objptr_t<oru::IAllocator> allocator = oru::GetInterfaceChecked<oru::IAllocator>(m_locator.get());
  oru::anydescrptr_holder_t<> holder;
  // The payload is often a temporary of the calling method, so the holder gets its own copy, made
  // with the product's allocator.
  holder.clone_from(payload, allocator.get());
  const oru::result_t rc = publisher->PublishBalloon(event, holder, 1, oru::string8_t(toast_tag));
  oru::CheckResult(rc, kWifiNotificationPublisherSource, kPublishLine);
}

void WifiNotificationPublisher::NotifyInsecureNetworkConnected(const oru::string16_t& ssid) {
  ORU_TRACE(m_tracer.get(), 700, << "Notify insecure Wi-Fi network [" << ssid << "] connected");
  // Only the SSID is filled in; first, second and optionalValue keep the defaults of the struct.
  InsecureNetworkConnectedPayload payload;
  payload.ssid = ssid;
  // The one notice with the insecure Wi-Fi tag. The other three share the VPN connection tag.
  Publish(kInsecureNetworkConnectedEvent, payload, kInsecureWiFiToastTag);
}

void WifiNotificationPublisher::NotifyVpnEstablishedOnInsecureNetwork(const oru::string16_t& ssid,
                                                                      const oru::string8_t& region,
                                                                      WifiWeakness weakness) {
  ORU_TRACE(m_tracer.get(), 700, << "Notify VPN established on insecure Wi-Fi connected on [" << region << "]");
  // The braces fill the payload by position, so reordering the struct's members would break this
  // call. The trace above names only the region, while the payload also carries the SSID and
  // weakness.
  Publish(kVpnEstablishedOnInsecureNetworkEvent, VpnEstablishedOnInsecureNetworkPayload{ssid, region, weakness},
          kVpnConnectionToastTag);
}

// Uses its own event id, so receivers can tell this case from the insecure network one although
// both carry the same toast tag.
void WifiNotificationPublisher::NotifyVpnEstablishedOnUserDefinedNetwork(const oru::string16_t& ssid,
                                                                         const oru::string8_t& region) {
  ORU_TRACE(m_tracer.get(), 700, << "Notify VPN established on user defined Wi-Fi connected on [" << region << "]");
  Publish(kVpnEstablishedOnUserDefinedNetworkEvent, VpnEstablishedOnUserDefinedNetworkPayload{ssid, region},
          kVpnConnectionToastTag);
}

// Carries the SSID alone, as there is no region to report without a connection. Nothing here
// suppresses repeats: each call publishes again, so limiting them is up to the caller.
void WifiNotificationPublisher::NotifyVpnImpossible(const oru::string16_t& ssid) {
  ORU_TRACE(m_tracer.get(), 700, << "Notify impossibility vpn connection");
  Publish(kVpnImpossibleEvent, VpnImpossiblePayload{ssid}, kVpnConnectionToastTag);
}

}  // namespace network
