// What the host's cloud-network (DNX) client and the business logic see of
// each other: the client's participation, background-activity and update
// target questions, the acceptance events it subscribes to, its objects
// cache, and the configuration structure the product customizes for it.
//
// The client is the only caller of the interfaces the business logic serves
// here; the business logic calls none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "device_modes/public/power_modes.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace dnx {

// The service name under which the client gets its configuration.
inline constexpr const char16_t* kDnxClientServiceName = u"DNX-client";
// The agreement that stands for taking part in the cloud network.
inline constexpr const char* kDnxAgreementId = "Dnx";

struct IDnxParticipation : oru::IObject {
  static constexpr oru::iid_t iid = 0xDD58002D;

  // Records the acceptance of "Dnx" as given.
  virtual oru::result_t SetParticipant(bool is_participant) = 0;  // slot 3
  virtual bool IsNotAccepted() = 0;                               // slot 4

 protected:
  ~IDnxParticipation() = default;
};

struct IDnxBackgroundActivityState : oru::IObject {
  static constexpr oru::iid_t iid = 0x26248558;

  virtual bool IsSuspended() = 0;  // slot 3

 protected:
  ~IDnxBackgroundActivityState() = default;
};

struct IDnxUpdateTargetProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xE6358E60;

  virtual oru::result_t Reserved3() = 0;  // slot 3: 0x80000043
  virtual oru::result_t Reserved4() = 0;  // slot 4: 0x80000043
  // 0 with a non-zero target, else 0x8000004B with 0.
  virtual oru::result_t GetUpdateTarget(uint32_t* target) = 0;  // slot 5

 protected:
  ~IDnxUpdateTargetProvider() = default;
};

// A subscriber's sink: every change of the "Dnx" acceptance.
struct IDnxAcceptanceEvents : oru::IObject {
  virtual oru::result_t OnDnxAcceptanceChanged(bool accepted) = 0;  // slot 3

 protected:
  ~IDnxAcceptanceEvents() = default;
};

struct IDnxAcceptanceSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x5ABE561A;

  // `sink` is an IDnxAcceptanceEvents.
  virtual oru::result_t Subscribe(oru::IObject* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(oru::IObject* sink) = 0;  // slot 4: 0x8000004C when not subscribed

 protected:
  ~IDnxAcceptanceSubscription() = default;
};

// The client's configuration as the product customizes it; the client owns
// the rest of it.
inline constexpr oru::types::serid_t kDnxClientConfigurationSerId = 0x19D93583;
struct DnxClientConfiguration {
  uint32_t version = 0;
  uint32_t flags = 0;
  uint64_t reserved = 0;
  oru::string16_t productHotfix;  // the text the product puts in
};
ORU_SER_OBJECT(DnxClientConfiguration, kDnxClientConfigurationSerId);

inline constexpr oru::SerFieldDescriptor kDnxClientConfigurationFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "version", 0, ORU_SER_OFFSET_SIZE(DnxClientConfiguration, version)),
    oru::SerField(oru::ser_type::kUInt32, "flags", 0, ORU_SER_OFFSET_SIZE(DnxClientConfiguration, flags)),
    oru::SerField(oru::ser_type::kUInt64, "reserved", 0, ORU_SER_OFFSET_SIZE(DnxClientConfiguration, reserved)),
    oru::SerField(oru::ser_type::kString16, "productHotfix", 0,
                  ORU_SER_OFFSET_SIZE(DnxClientConfiguration, productHotfix)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kDnxClientConfigurationDescriptor{
    kDnxClientConfigurationSerId, "DnxClientConfiguration", static_cast<uint32_t>(sizeof(DnxClientConfiguration)),
    kDnxClientConfigurationFields, &oru::SerObjDescriptorImpl<DnxClientConfiguration>::kOperations};
inline constinit const oru::SerObjDescriptor* const DnxClientConfiguration_SerObjTraits::descriptor =
    &kDnxClientConfigurationDescriptor;

// Suspending and resuming the client's background activity (power modes).
using IDnxBackgroundActivityControl = ::IDnxInfoProvider;
// The client's notice that the network settings may have changed.
using IDnxNetworkNotification = ::IDnxNotifier;

// --- the objects cache the client keeps its entries in ---

// Keys and values are byte ranges [begin, end); times to live whole seconds.
struct IDnxObjectsCache : oru::IObject {
  static constexpr oru::iid_t iid = 0xFD330CCE;

  virtual oru::result_t Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                            const uint8_t* value_end, const uint32_t& seconds) = 0;  // slot 3
  // 0x49 (a success) for an expired entry; 0x8000004C for none.
  virtual oru::result_t Get(const uint8_t* key_begin, const uint8_t* key_end,
                            oru::types::vector_t<uint8_t>* value) = 0;                     // slot 4
  virtual oru::result_t Delete(const uint8_t* key_begin, const uint8_t* key_end) = 0;  // slot 5

 protected:
  ~IDnxObjectsCache() = default;
};

struct IDnxObjectsCacheEx : oru::IObject {
  static constexpr oru::iid_t iid = 0x605283F3;

  virtual oru::result_t Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                            const uint8_t* value_end, uint32_t seconds) = 0;  // slot 3
  // The remaining whole seconds; 0 and 0x49 for an expired entry.
  virtual oru::result_t GetWithTimeToLive(const uint8_t* key_begin, const uint8_t* key_end,
                                          oru::types::vector_t<uint8_t>* value, uint32_t* seconds) = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5: 0x80000043

 protected:
  ~IDnxObjectsCacheEx() = default;
};

// An expired entry: a success code.
inline constexpr oru::result_t kDnxEntryExpired = 0x49;

// --- the segment of the cloud network the computer is served from ---

// Segment kinds: none known, the global segment, a national one.
inline constexpr uint32_t kDnxSegmentUndefined = 0;
inline constexpr uint32_t kDnxSegmentGlobal = 1;
inline constexpr uint32_t kDnxSegmentNational = 2;

// Kind 2 with a name: the computer is in that national segment and the user
// is being asked; kind 1 with an empty name: no national segment needs the
// user any more. Subscription 0xE411337C.
struct IDnxSegmentSwitchedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x9822F476;

  virtual oru::result_t OnDnxSegmentSwitched(uint32_t kind, const oru::string8_t& name) = 0;  // slot 3

 protected:
  ~IDnxSegmentSwitchedEvents() = default;
};

// The user accepted a segment.
struct IDnxSegmentAcceptance : oru::IObject {
  static constexpr oru::iid_t iid = 0xAD95B0C3;

  virtual oru::result_t AcceptSegment(uint32_t kind, const oru::string8_t& name) = 0;  // slot 3

 protected:
  ~IDnxSegmentAcceptance() = default;
};

// A user interface reports the user's acceptance from the notification.
struct IDnxSegmentAcceptedNotification : oru::IObject {
  static constexpr oru::iid_t iid = 0x04B16AEB;

  virtual oru::result_t OnSegmentAccepted(uint32_t kind, const oru::string8_t& name) = 0;  // slot 3

 protected:
  ~IDnxSegmentAcceptedNotification() = default;
};

// The data of the notification a user interface shows for a national
// segment.
inline constexpr oru::types::serid_t kSwitchedDnxSegmentNotificationDataSerId = 0x06535790;
struct SwitchedDnxSegmentNotificationData {
  uint32_t segmentKind = kDnxSegmentNational;
  oru::string8_t segmentName;
};
ORU_SER_OBJECT(SwitchedDnxSegmentNotificationData, kSwitchedDnxSegmentNotificationDataSerId);

inline constexpr oru::SerFieldDescriptor kSwitchedDnxSegmentNotificationDataFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "segmentKind", 0,
                  ORU_SER_OFFSET_SIZE(SwitchedDnxSegmentNotificationData, segmentKind)),
    oru::SerField(oru::ser_type::kString8, "segmentName", 0,
                  ORU_SER_OFFSET_SIZE(SwitchedDnxSegmentNotificationData, segmentName)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kSwitchedDnxSegmentNotificationDataDescriptor{
    kSwitchedDnxSegmentNotificationDataSerId, "SwitchedDnxSegmentNotificationData",
    static_cast<uint32_t>(sizeof(SwitchedDnxSegmentNotificationData)), kSwitchedDnxSegmentNotificationDataFields,
    &oru::SerObjDescriptorImpl<SwitchedDnxSegmentNotificationData>::kOperations};
inline constinit const oru::SerObjDescriptor* const SwitchedDnxSegmentNotificationData_SerObjTraits::descriptor =
    &kSwitchedDnxSegmentNotificationDataDescriptor;

// --- what the client tells of its segments ---

// A segment as the client describes it: with the notification flag set it
// is a national segment, else the global one.
struct DnxSegmentDescription {
  oru::string8_t name;
  bool notification = false;
};

// A switch; either side may be unknown.
struct DnxSegmentSwitch {
  std::optional<DnxSegmentDescription> oldSegment;
  std::optional<DnxSegmentDescription> newSegment;
};

struct IDnxSegmentProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x4FB6DB3F;

  // The segment the client is in now; a failure when it knows none.
  virtual oru::result_t GetCurrentSegment(DnxSegmentDescription* segment) = 0;  // slot 3

 protected:
  ~IDnxSegmentProvider() = default;
};

// The client's segment events (subscription 0x91882863).
struct IDnxSegmentEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x0E4635D7;

  virtual oru::result_t Reserved3() = 0;                                      // slot 3: 0x80000043
  virtual oru::result_t OnSegmentSwitched(const DnxSegmentSwitch& change) = 0;  // slot 4

 protected:
  ~IDnxSegmentEvents() = default;
};

struct IDnxSegmentEventsSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x91882863;

  virtual oru::result_t Subscribe(oru::IObject* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(oru::IObject* sink) = 0;  // slot 4

 protected:
  ~IDnxSegmentEventsSubscription() = default;
};

// The data of the alert that asks the user to accept a national segment.
inline constexpr oru::types::serid_t kSwitchedDnxSegmentRequestSerId = 0xED691832;
struct SwitchedDnxSegmentRequest {
  uint32_t segmentKind = kDnxSegmentNational;
  oru::string8_t segmentName;
};
ORU_SER_OBJECT(SwitchedDnxSegmentRequest, kSwitchedDnxSegmentRequestSerId);

inline constexpr oru::SerFieldDescriptor kSwitchedDnxSegmentRequestFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "segmentKind", 0, ORU_SER_OFFSET_SIZE(SwitchedDnxSegmentRequest, segmentKind)),
    oru::SerField(oru::ser_type::kString8, "segmentName", 0, ORU_SER_OFFSET_SIZE(SwitchedDnxSegmentRequest, segmentName)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kSwitchedDnxSegmentRequestDescriptor{
    kSwitchedDnxSegmentRequestSerId, "SwitchedDnxSegmentRequest",
    static_cast<uint32_t>(sizeof(SwitchedDnxSegmentRequest)), kSwitchedDnxSegmentRequestFields,
    &oru::SerObjDescriptorImpl<SwitchedDnxSegmentRequest>::kOperations};
inline constinit const oru::SerObjDescriptor* const SwitchedDnxSegmentRequest_SerObjTraits::descriptor =
    &kSwitchedDnxSegmentRequestDescriptor;

}  // namespace dnx
