// The host services behind the judgement of wireless networks, as
// simulations that tests (or the host program, with nothing scripted) drive:
// - the wireless-connection monitor (subscription 0x34C630BF, events
//   0x685437F9): joining, leaving and moving networks changes the connected
//   list (IWlanConnections kind 2 of WlanNetworkSources) and tells the sinks;
// - the network category provider (0x23A10E5A, a category per adapter) with
//   its change events (0xAC638BDD through 0x1564F779);
// - the cloud network's status (0x45416D49, sinks 0x3FAA4FFA) with a live
//   subscriber count;
// - the cloud reputation service (0xC04869DC): per SSID a scripted answer
//   or error, given at once, on another thread (the process's pool), after
//   a delay on the installed clock, or never; the operation's waits run on that clock.
//   Unscripted SSIDs get the error 0x80000043 at once.
//
// Each can be made to fail on demand. Events are told on the caller's
// thread. Host objects: not part of the module object count. Thread-safe;
// no call into a sink or callback is made under a lock of these objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/public/wlan_host_services.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/network/wlan_sources.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/processes/threads.h"

namespace oru_host {

class WlanConnectionMonitor final : public oru::UncountedObjectImpl<network::IWlanConnectionEventsSubscription> {
 public:
  static oru::objptr_t<WlanConnectionMonitor> Create(oru::objptr_t<WlanNetworkSources> sources);

  // The next subscriptions answer `result` while it is negative.
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;
  void FailSubscribe(oru::result_t result);
  uint32_t Subscribers() const { return m_sinks.TakeSnapshot().size(); }

  // The record (flags: connected, comparable access point) joins the list,
  // replacing the entry of the same adapter; the sinks get it. Answers how
  // many sinks were told.
  uint32_t Join(network::WlanConnectionRecord record);
  // The adapter's entry leaves the list; the sinks get it, flagged
  // disconnected.
  uint32_t Leave(const network::WlanConnectionRecord& record);
  // The record as it is, to every sink; the list is left alone.
  uint32_t Signal(const network::WlanConnectionRecord& record);

 private:
  explicit WlanConnectionMonitor(oru::objptr_t<WlanNetworkSources> sources) : m_sources(std::move(sources)) {}
  ~WlanConnectionMonitor() override = default;

  product_platform::EventSinkList m_sinks;
  oru::objptr_t<WlanNetworkSources> m_sources;
  mutable std::mutex m_mutex;
  std::vector<network::WlanConnectionRecord> m_connected;
  oru::result_t m_subscribe_failure = 0;
};

class NetworkCategoryHost final
    : public oru::UncountedObjectImpl<network_services::INetworkCategoryProvider,
                                      network_services::INetworkCategoryEventsSubscription> {
 public:
  static oru::objptr_t<NetworkCategoryHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  // The adapter's category; 0x8000004C for an adapter never set, the set
  // failure first.
  oru::result_t GetNetworkCategoryByAdapterId(const network::AdapterGuid& adapter, uint32_t& category) override;
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // Sets the category; with `notify` the sinks are told. Answers how many.
  uint32_t SetCategory(const network::AdapterGuid& adapter, uint32_t category, bool notify = true);
  void FailCategory(oru::result_t result);
  // 0x80000042 plays a system that tells no changes.
  void FailSubscribe(oru::result_t result);
  uint32_t Subscribers() const { return m_sinks.TakeSnapshot().size(); }
  uint32_t CategoryCalls() const;

 private:
  NetworkCategoryHost() = default;
  ~NetworkCategoryHost() override = default;

  product_platform::EventSinkList m_sinks;
  mutable std::mutex m_mutex;
  std::map<std::string, uint32_t> m_categories;  // by the GUID's 16 bytes
  oru::result_t m_category_failure = 0;
  oru::result_t m_subscribe_failure = 0;
  uint32_t m_category_calls = 0;
};

class DnxStatusHost final : public oru::UncountedObjectImpl<network::IDnxStatusProvider> {
 public:
  static oru::objptr_t<DnxStatusHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Subscribe(network::IDnxStatusEvents* sink) override;
  oru::result_t Unsubscribe(network::IDnxStatusEvents* sink) override;

  void FailSubscribe(oru::result_t result);
  // Sinks subscribed now.
  uint32_t Subscribers() const { return m_sinks.TakeSnapshot().size(); }
  uint32_t SubscribeCalls() const;
  // Tells every sink; answers how many.
  uint32_t SetAvailable(bool available);

 private:
  DnxStatusHost() = default;
  ~DnxStatusHost() override = default;

  product_platform::EventSinkList m_sinks;
  mutable std::mutex m_mutex;
  oru::result_t m_subscribe_failure = 0;
  uint32_t m_subscribe_calls = 0;
};

// How the reputation service answers one SSID.
struct ReputationScript {
  enum class Timing { kAtOnce, kOwnThread, kAfterDelay, kNever };
  Timing timing = Timing::kAtOnce;
  uint32_t delayMs = 0;  // kAfterDelay, on the installed clock
  // Negative: OnError with it; else OnResult with the response.
  oru::result_t error = 0;
  network::NetworkReputationResponse response;
  // The operation does not end when cancelled (a service that hangs).
  bool ignoresCancel = false;
};

class NetworkReputationHost final : public oru::UncountedObjectImpl<network::INetworkReputationService> {
 public:
  static oru::objptr_t<NetworkReputationHost> Create();

  oru::result_t RequestReputation(const network::NetworkReputationRequest& request, uint32_t kind,
                                  network::INetworkReputationCallback* callback,
                                  network::INetworkReputationOperation** operation) override;

  // By the SSID's bytes.
  void Script(const std::string& ssid, ReputationScript script);
  // RequestReputation answers `result` while it is negative.
  void FailRequests(oru::result_t result);
  std::vector<network::NetworkReputationRequest> Requests() const;
  uint32_t Cancels() const;
  // Waits for the answers under way (on the process's pool); the pending
  // delayed and never-ending requests end unanswered.
  void Shutdown();

  struct Pending;

 private:
  NetworkReputationHost() = default;
  ~NetworkReputationHost() override;

  mutable std::mutex m_mutex;
  std::map<std::string, ReputationScript> m_scripts;
  std::vector<network::NetworkReputationRequest> m_requests;
  std::vector<std::shared_ptr<Pending>> m_pending;
  std::vector<win32::PooledWork> m_work;  // answers off the caller's thread
  std::shared_ptr<std::atomic<uint32_t>> m_cancels = std::make_shared<std::atomic<uint32_t>>(0);
  oru::result_t m_failure = 0;
};

struct WlanJudgementServices {
  oru::objptr_t<WlanConnectionMonitor> monitor;
  oru::objptr_t<NetworkCategoryHost> categories;
  oru::objptr_t<DnxStatusHost> dnx_status;
  oru::objptr_t<NetworkReputationHost> reputation;
};

// Registers the four under their ids, the monitor over `sources`: 0, or the
// first failure. `out` (when given) receives them.
oru::result_t RegisterWlanJudgementServices(ServiceLocator& locator, oru::objptr_t<WlanNetworkSources> sources,
                                            WlanJudgementServices* out = nullptr);

}  // namespace oru_host
