// The host's cloud-network (DNX) client, as small as the business logic
// needs it: the current segment (IDnxSegmentProvider 0x4FB6DB3F; none
// unless the host's configuration names one), the segment switches
// (subscription 0x91882863, sinks told at slot 4 with the old and the new
// segment, each optional) and the network-settings notice
// (IDnxNetworkNotification 0xB93A0707, counted).
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "oru_host/framework/service_locator.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "statistics/public/dnx_client.h"

namespace oru_host {

class DnxClientHost final
    : public oru::UncountedObjectImpl<dnx::IDnxSegmentProvider, dnx::IDnxNetworkNotification,
                                      product_platform::SinkSubscriptionImpl<dnx::IDnxSegmentEventsSubscription>> {
 public:
  static oru::objptr_t<DnxClientHost> Create();

  // The configured segment, else 0x8000004C; a set failure first.
  oru::result_t GetCurrentSegment(dnx::DnxSegmentDescription* segment) override;
  oru::result_t Notify() override;

  // The segment the host's configuration names (none: the client knows none).
  void SetCurrentSegment(std::optional<dnx::DnxSegmentDescription> segment);
  // GetCurrentSegment answers `result` while it is negative.
  void FailCurrentSegment(oru::result_t result);
  // Tells every subscribed sink of a switch; the new side becomes current.
  void Switch(std::optional<dnx::DnxSegmentDescription> before, std::optional<dnx::DnxSegmentDescription> after);
  uint32_t Notifications() const noexcept { return m_notifications.load(); }
  uint32_t SegmentSinks() const { return static_cast<uint32_t>(sinks().TakeSnapshot().size()); }

 private:
  DnxClientHost() = default;
  ~DnxClientHost() override = default;

  mutable std::mutex m_mutex;
  std::optional<dnx::DnxSegmentDescription> m_current;
  oru::result_t m_failure = 0;
  std::atomic<uint32_t> m_notifications{0};
};

// Registers the client under its three ids: 0, or the first failure. `out`
// (when given) receives it.
oru::result_t RegisterDnxClient(ServiceLocator& locator, oru::objptr_t<DnxClientHost>* out = nullptr);

}  // namespace oru_host
