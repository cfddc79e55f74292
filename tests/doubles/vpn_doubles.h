// Doubles of the VPN logics' neighbours: the VPN connection (its interface
// and its state subscription, firing on the caller's thread), the
// availability and region logics, the balloon queue and the product event
// publisher, each recording what it is asked. Not part of the module object
// count; the test owns them and Release never deletes them. Thread-safe.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/balloon_queue.h"
#include "core/public/vpn_connection.h"
#include "edition/public/user_activity_balloons.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "vpn/public/vpn_regions.h"

namespace vpn::test {

// Lets a test script the VPN connection and its neighbours, then compare what was asked of them as
// recorded values or text lines. The connection double stores requests and state under its mutex,
// and Fire pushes a new state to the subscribed sinks. The balloon queue and publisher doubles
// write to one shared NotificationJournal, which gives a single order over both. Results are
// public fields set ahead of the calls, and the helpers here turn strings and numbers into text
// that is easy to compare.
inline std::string Text(const oru::string8_t& text) { return std::string(text.c_str(), text.size()); }

// Whether a line at `level` of the setting's tracer holds `part` (logic
// tracers put their name in front).
template <class Setting>
bool Traced(const Setting& setting, uint32_t level, const std::string& part) {
  // The match is a substring search on lines whose level is exactly the one asked for, so a
  // message logged at 300 is not found when asking for 500.
  for (const auto& line : setting.tracer.Lines()) {
    if (line.level == level && line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

class VpnConnectionDouble final
    : public oru::UncountedObjectImpl<IVpnConnection,
                                      product_platform::SinkSubscriptionImpl<IVpnConnectionStateSubscription>> {
 public:
  oru::result_t InitiateConnection(const VpnConnectRequest& request) override {
    // The hook and the answer are copied under the lock and used after it is released. The mutex
    // is not recursive, so a hook that calls Fire, SetInfo or Requests would deadlock if it ran
    // inside the block. The request is already recorded when the hook runs, and a hook that
    // changes initiate_result affects the next call, not this one.
    std::function<void(const VpnConnectRequest&)> hook;
    oru::result_t answer;
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(request);
      m_calls.push_back("InitiateConnection");
      hook = on_initiate;
      answer = initiate_result;
    }
    if (hook) hook(request);
    return answer;
  }
  oru::result_t Disconnect(VpnActionReason reason) override {
    std::lock_guard lock(m_mutex);
    m_disconnects.push_back(reason);
    m_calls.push_back("Disconnect");
    return disconnect_result;
  }
  oru::result_t GetConnectionInfo(VpnConnectionInfo* info) override {
    std::lock_guard lock(m_mutex);
    // A negative code leaves the caller's record untouched. Other values count as success and come
    // back as sOk, so an info_result of 1 still fills the record.
    if (info_result < 0) return info_result;
    *info = m_info;
    return oru::sOk;
  }
  oru::result_t GetLastStateMessage(oru::string8_t* message) override {
    std::lock_guard lock(m_mutex);
    // Follows the same rule as GetConnectionInfo: the message is written unless message_result is
    // negative.
    if (message_result < 0) return message_result;
    *message = m_message;
    return oru::sOk;
  }

  // Sets the record the connection answers, then tells the subscribers.
  void Fire(VpnConnectionState previous, const VpnConnectionInfo& info) {
    // The record is stored before the sinks are told, so a sink that calls GetConnectionInfo from
    // OnStateChanged reads the new state. SetInfo has released the mutex by then, which is what
    // makes that call possible.
    SetInfo(info);
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      // The list holds plain IObject pointers, so the cast relies on each subscriber being an
      // IVpnConnectionStateEvents.
      static_cast<IVpnConnectionStateEvents*>(sink)->OnStateChanged(previous, info);
    }
  }
  void SetInfo(const VpnConnectionInfo& info) {
    std::lock_guard lock(m_mutex);
    m_info = info;
  }
  void SetMessage(const char* message) {
    std::lock_guard lock(m_mutex);
    m_message = message;
  }
  std::vector<VpnConnectRequest> Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::vector<VpnActionReason> Disconnects() const {
    std::lock_guard lock(m_mutex);
    return m_disconnects;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  uint32_t SinkCount() const { return sinks().TakeSnapshot().size(); }

  // Set before the calls they affect.
  oru::result_t initiate_result = 0;
  oru::result_t disconnect_result = 0;
  oru::result_t info_result = 0;
  oru::result_t message_result = 0;
  // Runs on the caller's thread inside InitiateConnection, before it returns, so a test can fire
  // state changes as part of connecting.
  std::function<void(const VpnConnectRequest&)> on_initiate;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  VpnConnectionInfo m_info;
  oru::string8_t m_message;
  std::vector<VpnConnectRequest> m_requests;
  std::vector<VpnActionReason> m_disconnects;
  std::vector<std::string> m_calls;
};

class AvailabilityDouble final : public oru::UncountedObjectImpl<IVpnAvailability> {
 public:
  oru::result_t GetAvailability(VpnAvailabilityRecord* info) override {
    std::lock_guard lock(m_mutex);
    // The record is copied for sOk alone; any other code, even a positive one, leaves the caller's
    // record as it was.
    if (answer == oru::sOk) *info = record;
    return answer;
  }
  oru::result_t CheckAvailability() override {
    std::lock_guard lock(m_mutex);
    // Counts calls whatever check_answer is, failures included.
    ++checks;
    return check_answer;
  }
  VpnAvailabilityRecord record;
  oru::result_t answer = 0;
  oru::result_t check_answer = 0;
  int checks = 0;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class RegionsDouble final : public oru::UncountedObjectImpl<IRegionsInfo> {
 public:
  oru::result_t SetUserSelectedRegion(const oru::string8_t&) override { return oru::eNotImplemented; }
  oru::result_t GetRegions(RegionList*) override { return oru::eNotImplemented; }
  oru::result_t GetUserSelectedAllowableRegion(oru::string8_t* region) override {
    std::lock_guard lock(m_mutex);
    if (answer < 0) return answer;
    *region = selected;
    return oru::sOk;
  }
  oru::string8_t selected;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

// One line per call: "publish <code> <payload serid> <argument> <tag>",
// "remove-published <tag>", "add <code> <payload serid> <displayType> <tag>
// <ttl> <mode>", "remove-queued <tag>", in call order over both doubles.
class NotificationJournal {
 public:
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  // Hands over the lines and empties the journal, so each Take returns what was added since the
  // previous one. The kept payloads are not cleared.
  std::vector<std::string> Take() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> taken;
    taken.swap(m_lines);
    return taken;
  }
  // Payloads are kept for add and publish calls but not for removals, so a payload's index can
  // differ from its line's index.
  void KeepPayload(const oru::anydescrptr_holder_t<>& payload) {
    std::lock_guard lock(m_mutex);
    m_payloads.push_back(payload);
  }
  std::vector<oru::anydescrptr_holder_t<>> Payloads() {
    std::lock_guard lock(m_mutex);
    return m_payloads;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::vector<oru::anydescrptr_holder_t<>> m_payloads;
};

// Uppercase digits without padding: 300 becomes "0x12C" and 0 becomes "0x0". The longest result,
// "0xFFFFFFFF", takes 11 characters with its terminator and fits the buffer.
inline std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

class BalloonQueueDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonQueue> {
 public:
  explicit BalloonQueueDouble(NotificationJournal& journal) : m_journal(journal) {}
  oru::result_t ShowBalloon(uint32_t, const oru::anydescrptr_holder_t<>&, oru::IObject*,
                            const bl_lib::ToastParams&) override {
    return oru::eNotImplemented;
  }
  oru::result_t AddBalloon(const bl_lib::BalloonInfo& balloon, oru::IObject* callback) override {
    // A payload without a descriptor is written as serid 0. With type 16, no descriptor, display
    // type 2, tag "vpn", time to live 60, mode 1 and a callback, the line reads "add 0x10 0x0 2
    // vpn 60 1 callback"; without a callback the last word is left out.
    const uint32_t serid = balloon.payload.descriptor() != nullptr ? balloon.payload.descriptor()->serid : 0;
    m_journal.Add("add " + Hex(balloon.notificationType) + " " + Hex(serid) + " " +
                  std::to_string(balloon.displayType) + " " + Text(balloon.toast.tag) + " " +
                  std::to_string(balloon.toast.timeToLive) + " " + std::to_string(balloon.toast.displayMode) +
                  (callback == nullptr ? "" : " callback"));
    m_journal.KeepPayload(balloon.payload);
    std::lock_guard lock(m_mutex);
    m_balloons.push_back(balloon);
    return oru::sOk;
  }
  oru::result_t RemoveByToastTag(const oru::string8_t& tag) override {
    // Only journals the request: balloons already added stay in Balloons.
    m_journal.Add("remove-queued " + Text(tag));
    return oru::sOk;
  }
  oru::result_t ClearAll() override { return oru::eNotImplemented; }
  boost::signals2::connection ConnectDropCheck(bl_lib::BalloonDropCheck, boost::weak_ptr<void>) override {
    // The slot is dropped and an empty connection returned, as in the other Connect methods, so
    // handlers registered here are not run.
    return {};
  }
  boost::signals2::connection ConnectMerge(bl_lib::BalloonMerge, boost::weak_ptr<void>) override { return {}; }
  boost::signals2::connection ConnectToastRemoval(bl_lib::BalloonToastRemoval, boost::weak_ptr<void>) override {
    return {};
  }
  boost::signals2::connection ConnectPopped(bl_lib::BalloonPopped, boost::weak_ptr<void>) override { return {}; }
  std::vector<bl_lib::BalloonInfo> Balloons() {
    std::lock_guard lock(m_mutex);
    return m_balloons;
  }

 protected:
  void DeleteThis() override {}

 private:
  // Held by reference, so the journal must outlive the double.
  NotificationJournal& m_journal;
  std::mutex m_mutex;
  std::vector<bl_lib::BalloonInfo> m_balloons;
};

class PublisherDouble final : public oru::UncountedObjectImpl<IUserActivityBalloons> {
 public:
  explicit PublisherDouble(NotificationJournal& journal) : m_journal(journal) {}
  oru::result_t PublishBalloon(uint32_t code, const oru::anydescrptr_holder_t<>& payload, uint32_t display_type,
                               const oru::string8_t& tag) override {
    // Uses the same serid rule as AddBalloon, so lines from both doubles can be compared directly.
    const uint32_t serid = payload.descriptor() != nullptr ? payload.descriptor()->serid : 0;
    m_journal.Add("publish " + Hex(code) + " " + Hex(serid) + " " + std::to_string(display_type) + " " + Text(tag));
    m_journal.KeepPayload(payload);
    return oru::sOk;
  }
  oru::result_t RemoveBalloons(const oru::string8_t& tag) override {
    m_journal.Add("remove-published " + Text(tag));
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  NotificationJournal& m_journal;
};

}  // namespace vpn::test
