// Doubles around the balloon and UI notification queues: a sink
// subscription that keeps its sinks, the UI sessions provider, the
// notification settings, the host's uptimes, and the clients' sinks.
//
// Not reference counted; the test owns them. Thread-safe where the queue's
// threads reach them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "contracts/ui/ui_notifications.h"
#include "core/public/balloon_queue.h"
#include "core/public/ui_sessions.h"
#include "runtime/basic_string.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/vector.h"
#include "ui_bridge/public/notification_settings.h"

namespace ui_bridge::test {

// Keeps the subscribed sinks; `fail` makes Subscribe answer it.
template <class Subscription>
class SubscriptionDouble final : public oru::UncountedObjectImpl<Subscription> {
 public:
  // Only a negative `fail` refuses the sink, so a positive result code set there still stores it
  // and answers sOk. The pointer is kept as given, with no reference taken here, and a sink
  // subscribed twice is stored twice.
  oru::result_t Subscribe(oru::IObject* sink) override {
    std::lock_guard lock(m_mutex);
    if (fail < 0) return fail;
    m_sinks.push_back(sink);
    return oru::sOk;
  }
  // Takes out one entry, the earliest match, so a sink subscribed twice needs two calls before it
  // is gone.
  oru::result_t Unsubscribe(oru::IObject* sink) override {
    std::lock_guard lock(m_mutex);
    const auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it == m_sinks.end()) return oru::eNotFound;
    m_sinks.erase(it);
    return oru::sOk;
  }
  // Hands out a copy made under the lock, so a test can walk the list while other threads
  // subscribe. The pointers in it are still the callers' own.
  std::vector<oru::IObject*> Sinks() const {
    std::lock_guard lock(m_mutex);
    return m_sinks;
  }
  // The first sink as the events interface E.
  template <class E>
  E* First() const {
    std::lock_guard lock(m_mutex);
    // The cast is unchecked: E has to be the interface whose pointer was passed to Subscribe. With
    // no sink yet the answer is null.
    return m_sinks.empty() ? nullptr : static_cast<E*>(m_sinks.front());
  }
  // A public field that a test writes without the lock, so set it before other threads can reach
  // Subscribe.
  oru::result_t fail = 0;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<oru::IObject*> m_sinks;
};

// Reports the sessions a test has added with List, in the order they were added.
class SessionsDouble final : public oru::UncountedObjectImpl<product_platform::IUiSessionsProvider> {
 public:
  oru::result_t GetUiSessions(oru::types::vector_t<UiSessionInfo>* sessions) override {
    std::lock_guard lock(m_mutex);
    // Clearing first makes the answer replace whatever the caller's vector held, so a reused
    // vector does not gather duplicates.
    sessions->clear();
    for (const UiSessionInfo& s : listed) sessions->push_back(s);
    return oru::sOk;
  }
  void List(uint64_t gui) {
    std::lock_guard lock(m_mutex);
    UiSessionInfo info;
    // The process id follows from the GUI id, so a test can work out one from the other: List(5)
    // gives process 1005.
    info.processId = 1000 + static_cast<uint32_t>(gui);
    info.guiId = GuiId::FromValue(gui);
    listed.push_back(info);
  }
  std::vector<UiSessionInfo> listed;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

// Tray and sound switches per id (default on), failures per id, and one
// settings value for every id.
class SettingsDouble final : public oru::UncountedObjectImpl<INotificationSettingsProvider, INotificationSettings> {
 public:
  // The same object answers for every key. Keys are recorded as signed numbers, so 0xFFFFFFFF
  // shows up in `keys` as -1.
  INotificationSettings* GetNotificationSettings(uint32_t key) override {
    std::lock_guard lock(m_mutex);
    keys.push_back(static_cast<int32_t>(key));
    // The pointer goes out with a reference added, which the caller is expected to release.
    AddRef();
    return this;
  }
  oru::result_t SetVisibility(uint32_t, uint32_t, bool) override { return oru::eNotImplemented; }
  oru::result_t IsEnabled(uint32_t id, uint32_t kind, bool* enabled) override {
    std::lock_guard lock(m_mutex);
    // Failure is looked up before the switches, so a failing id answers eNotFound whatever its
    // switches say, and `enabled` is left untouched.
    if (failing.count(id) != 0) return oru::eNotFound;
    // Every kind other than kNotificationTray is looked up among the sound switches.
    const std::set<uint32_t>& off = kind == kNotificationTray ? tray_off : sound_off;
    *enabled = off.count(id) == 0;
    return oru::sOk;
  }
  oru::result_t GetNotificationValue(uint32_t, uint32_t* result) override {
    *result = value;
    return oru::sOk;
  }
  // The set holds the ids that are off, so switching on means erasing; for an id that was not off
  // this changes nothing.
  void SetTray(uint32_t id, bool on) {
    std::lock_guard lock(m_mutex);
    if (on) {
      tray_off.erase(id);
    } else {
      tray_off.insert(id);
    }
  }
  void SetFailing(uint32_t id) {
    std::lock_guard lock(m_mutex);
    failing.insert(id);
  }
  std::set<uint32_t> tray_off;
  std::set<uint32_t> sound_off;
  std::set<uint32_t> failing;
  std::vector<int32_t> keys;
  uint32_t value = 7;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class UptimeDouble final : public oru::UncountedObjectImpl<system_services::ISystemUptime> {
 public:
  oru::result_t GetUptimeFromFullBoot(uint64_t* uptime) override {
    *uptime = boot;
    // The value is written even when the call fails, so a caller that ignores the result picks up
    // the configured number.
    return fail_boot ? oru::eUnexpected : oru::sOk;
  }
  oru::result_t GetUptimeFromWakeup(uint64_t* uptime) override {
    *uptime = wakeup;
    return fail_wakeup ? oru::eUnexpected : oru::sOk;
  }
  uint64_t boot = 0;
  uint64_t wakeup = 0;
  bool fail_boot = false;
  bool fail_wakeup = false;

 protected:
  void DeleteThis() override {}
};

// A balloon client's sink.
class BalloonClientDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonSourceEvents> {
 public:
  oru::result_t OnBalloonsAvailable() override {
    // The counter is atomic, so it needs no lock here and a test may read it directly while
    // notifications arrive.
    ++available;
    return oru::sOk;
  }
  oru::result_t OnToastsRemoved(const oru::string8_t& tag) override {
    std::lock_guard lock(m_mutex);
    removed.push_back(tag.c_str());
    return oru::sOk;
  }
  std::vector<std::string> Removed() const {
    std::lock_guard lock(m_mutex);
    return removed;
  }
  std::atomic<uint32_t> available{0};

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> removed;
};

}  // namespace ui_bridge::test
