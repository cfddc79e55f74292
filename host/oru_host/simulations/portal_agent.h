// The portal agent as the host offers it: a simulation of the component that
// holds the product's registration in the portal account (no portal protocol
// is spoken). It keeps a state {connection status 0/3/4, anonymous state,
// owner id, user id}; production starts at status 0. The two registrations
// record their arguments and, after the scripted delay on the clock installed
// at the first of them,
// reach status 4 with the scripted owner id, report the scripted registration
// failure, or do nothing, as scripted; Unregister reaches status 0 likewise.
// Every call is recorded and can be made to fail on demand.
//
// Its events go to the sinks of five sources (one per events interface,
// HostEventSource-like: slot 3 adds, slot 4 drops), in order, on the agent's
// own thread.
//
// Host object: not part of the module object count. Thread-safe; a sink may
// call the agent back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/framework/timer.h"
#include "portal/public/portal_agent.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

using HbxConnectionStatusSource = HostEventSource<hbx::IHbxConnectionStatusEventSubscription>;
using HbxAccountEventsSource = HostEventSource<hbx::IHbxAccountEventSubscription>;
using HbxInfrastructureSource = HostEventSource<hbx::IHbxInfrastructureEventSubscription>;
using HbxOwnerIdSource = HostEventSource<hbx::IHbxOwnerIdEventSubscription>;
using HbxConnectionErrorSource = HostEventSource<hbx::IHbxConnectionErrorEventSubscription>;

// What a registration (or the removal) leads to.
struct PortalAgentScript {
  enum class Outcome { kConnect, kFail, kNothing };
  uint32_t delay_ms = 0;
  Outcome outcome = Outcome::kConnect;
  std::u16string owner_id = u"owner@example.invalid";
  int32_t failure = static_cast<int32_t>(0xA2CE0004);
};

class PortalAgent final
    : public oru::UncountedObjectImpl<hbx::IHbxClient, hbx::IHbxControl, hbx::IHbxClientInfoProvider> {
 public:
  static oru::objptr_t<PortalAgent> Create();

  // IHbxClient; slots outside 3–7, 9, 15, 16, 20, 23 and 27 answer 0x80000043.
  oru::result_t GetConnectionStatus(uint32_t* status) override;
  oru::result_t QueryAccount(uint32_t* first, uint32_t* second) override;
  oru::result_t GetHbxOwnerId(oru::string16_t* owner_id) override;
  oru::result_t GetUserId(oru::string8_t* user_id) override;
  oru::result_t Refresh() override;
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t GetAnonymousState(uint32_t* state) override;
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t RegisterByToken(const oru::string16_t& user_name, const oru::string8_t& token) override;
  oru::result_t RegisterByOneTimePassword(const oru::string16_t& user_name, const oru::string8_t& user_id,
                                          const oru::string8_t& password) override;
  oru::result_t Reserved17() override { return oru::eNotImplemented; }
  oru::result_t Reserved18() override { return oru::eNotImplemented; }
  oru::result_t Reserved19() override { return oru::eNotImplemented; }
  oru::result_t Unregister() override;
  oru::result_t Reserved21() override { return oru::eNotImplemented; }
  oru::result_t Reserved22() override { return oru::eNotImplemented; }
  oru::result_t CancelConnection() override;
  oru::result_t Reserved24() override { return oru::eNotImplemented; }
  oru::result_t Reserved25() override { return oru::eNotImplemented; }
  oru::result_t Reserved26() override { return oru::eNotImplemented; }
  oru::result_t Initialize() override;
  // IHbxControl
  oru::result_t Resume() override;
  oru::result_t Pause() override;

  // --- for the host and tests ---

  // The calls so far, each as its name followed by its arguments (" a b").
  std::vector<std::string> Calls() const;
  // The named call (as recorded, without arguments) answers `result` from
  // now on; 0 makes it succeed again.
  void FailCall(const std::string& name, oru::result_t result);
  void SetScript(const PortalAgentScript& script);
  // Sets the state at once and tells the sinks what changed.
  void SetStatus(uint32_t status);
  void SetOwnerId(const std::u16string& owner_id);
  void SetAnonymousState(uint32_t state);
  void SetUserId(const std::string& user_id);
  void ReportInfrastructureUnavailable();
  void ReportConnectionError(int32_t code);
  // Tells the account sinks that a registration failed.
  void ReportRegistrationFailed(int32_t code);
  // Returns once every event queued before the call went out.
  void WaitEventsDelivered();
  // Runs `work` on the agent's thread after the events queued before it;
  // the agent's other components call back their clients this way.
  void RunOnAgentThread(std::function<void()> work) { Queue(std::move(work)); }

  HbxConnectionStatusSource* status_source() const { return m_status_source.get(); }
  HbxAccountEventsSource* account_source() const { return m_account_source.get(); }
  HbxInfrastructureSource* infrastructure_source() const { return m_infrastructure_source.get(); }
  HbxOwnerIdSource* owner_source() const { return m_owner_source.get(); }
  HbxConnectionErrorSource* error_source() const { return m_error_source.get(); }

 private:
  PortalAgent();
  ~PortalAgent() override;

  // Records the call; its failure when one was asked for.
  oru::result_t Record(const std::string& name, const std::string& arguments = std::string());
  void StartOutcome(bool registration);
  void Queue(std::function<void()> event);
  void EventLoop();

  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::map<std::string, oru::result_t> m_failures;
  PortalAgentScript m_script;
  uint32_t m_status = hbx::kStatusNotRegistered;
  uint32_t m_anonymous_state = hbx::kAnonymousRegistration;
  std::u16string m_owner_id;
  std::string m_user_id;
  bool m_paused = false;

  oru::objptr_t<HbxConnectionStatusSource> m_status_source;
  oru::objptr_t<HbxAccountEventsSource> m_account_source;
  oru::objptr_t<HbxInfrastructureSource> m_infrastructure_source;
  oru::objptr_t<HbxOwnerIdSource> m_owner_source;
  oru::objptr_t<HbxConnectionErrorSource> m_error_source;

  // The timer of the scripted outcomes, made on first need.
  oru::objptr_t<Timer> OutcomeTimer(bool make);

  std::mutex m_timer_mutex;
  oru::objptr_t<Timer> m_timer;
  oru::objptr_t<oru::IRunnable> m_outcome;
  bool m_pending_registration = false;

  std::mutex m_queue_mutex;
  std::condition_variable m_queue_changed;
  std::deque<std::function<void()>> m_queue;
  uint64_t m_queued = 0;
  uint64_t m_delivered = 0;
  bool m_stopping = false;
  std::thread m_thread;

  friend class PortalAgentOutcome;
};

// Registers the agent under 0x6A96C307, 0x6813CE54 and 0xCC2552BB and its
// five subscription interfaces. 0, or the first registration's failure;
// `out` (when given) receives the agent.
oru::result_t RegisterPortalAgent(ServiceLocator& locator, oru::objptr_t<PortalAgent>* out = nullptr);

}  // namespace oru_host
