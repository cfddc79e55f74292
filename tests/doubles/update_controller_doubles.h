// Doubles of what the update logics ask of the host and the other logics:
// the host's switches, the components updater's filters and categories, the
// product state flags (read side), and a subscription source of the host's
// updater. Not part of the module object count; the test owns them.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/lifecycle/product_state.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "updates/public/components_updater.h"
#include "updates/public/update_controller.h"

namespace oru::test {

class HostSwitchesDouble final : public UncountedObjectImpl<IHostSwitches> {
 public:
  result_t IsSet(const char* name, uint32_t length) override {
    std::lock_guard lock(m_mutex);
    m_asked.emplace_back(std::string(name), length);
    return m_set.count(name) != 0 ? 0 : 1;
  }
  void Set(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_set.insert(name);
  }
  std::vector<std::pair<std::string, uint32_t>> Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::set<std::string> m_set;
  std::vector<std::pair<std::string, uint32_t>> m_asked;
};

// Filters "suite=<suite>;start=<start type>"; every call recorded.
class FiltersProviderDouble final : public UncountedObjectImpl<IFiltersProvider> {
 public:
  result_t GetTaskFilters(categories_suite suite, uint32_t start_type, string16_t* filters) override {
    std::lock_guard lock(m_mutex);
    m_suites.push_back(static_cast<uint32_t>(suite));
    const std::string text =
        "suite=" + std::to_string(static_cast<uint32_t>(suite)) + ";start=" + std::to_string(static_cast<int32_t>(start_type));
    filters->clear();
    for (const char c : text) filters->push_back(static_cast<char16_t>(c));
    return sOk;
  }
  result_t GetServiceFilters(string16_t*) override { return sOk; }
  std::vector<uint32_t> Suites() const {
    std::lock_guard lock(m_mutex);
    return m_suites;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_suites;
};

// The categories of suite 1 as set; other suites give none.
class CategoriesProviderDouble final : public UncountedObjectImpl<IUpdateCategoriesProvider> {
 public:
  result_t GetCategories(categories_suite suite, bl_lib::Text16List* categories) override {
    std::lock_guard lock(m_mutex);
    if (suite != categories_suite::Used) return sOk;
    for (const std::u16string& name : m_used) categories->push_back(string16_t(name.data(), name.size()));
    return sOk;
  }
  void SetUsed(std::vector<std::u16string> used) {
    std::lock_guard lock(m_mutex);
    m_used = std::move(used);
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<std::u16string> m_used;
};

class ProductStateInfoDouble final : public UncountedObjectImpl<bl_lib::IProductStateInfo> {
 public:
  result_t GetStates(bl_lib::StateList&) override { return sOk; }
  result_t HasState(const char* name, bool* has) override {
    std::lock_guard lock(m_mutex);
    *has = m_states.count(name) != 0;
    return sOk;
  }
  void Set(const std::string& name, bool set) {
    std::lock_guard lock(m_mutex);
    if (set) {
      m_states.insert(name);
    } else {
      m_states.erase(name);
    }
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::set<std::string> m_states;
};

// A host subscription source (slot 3 Subscribe, slot 4 Unsubscribe) whose
// sinks the test calls; it can refuse subscriptions with a chosen code. A
// source with its own interface names it and the sink type its slots take.
template <iid_t Iid, class Source = product_platform::ISinkSubscription<Iid>, class Sink = IObject>
class SinkSourceDouble final : public UncountedObjectImpl<Source> {
 public:
  result_t Subscribe(Sink* sink) override {
    if (m_refusal < 0) return m_refusal;
    return m_sinks.Subscribe(sink);
  }
  result_t Unsubscribe(Sink* sink) override { return m_sinks.Unsubscribe(sink); }
  void Refuse(result_t code) { m_refusal = code; }
  template <class E>
  E* First() {
    const auto snapshot = m_sinks.TakeSnapshot();
    return snapshot.size() == 0 ? nullptr : static_cast<E*>(*snapshot.begin());
  }
  size_t Count() { return m_sinks.TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}

 private:
  product_platform::EventSinkList m_sinks;
  result_t m_refusal = sOk;
};

}  // namespace oru::test

namespace oru::test {

// The components updater's last-run categories, as set.
class LastCategoriesDouble final : public UncountedObjectImpl<IUpdateCategoriesExtension> {
 public:
  boost::signals2::connection ConnectStartTypeCategories(const StartTypeCategories&,
                                                         const boost::shared_ptr<void>&) override {
    return {};
  }
  boost::signals2::connection ConnectSuiteCategories(const SuiteCategories&, const boost::shared_ptr<void>&) override {
    return {};
  }
  bl_lib::Text16List GetLastCategories() override {
    std::lock_guard lock(m_mutex);
    bl_lib::Text16List list;
    for (const std::u16string& name : m_last) list.push_back(string16_t(name.data(), name.size()));
    return list;
  }
  void SetLast(std::vector<std::u16string> last) {
    std::lock_guard lock(m_mutex);
    m_last = std::move(last);
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<std::u16string> m_last;
};

// Records StartUpdater as "start <mode> <delay>", StopUpdaterTask as "stop".
class UpdateControllerDouble final : public UncountedObjectImpl<IUpdateController> {
 public:
  result_t StartUpdater(const updater_io_mode& mode, uint32_t delay) override {
    Add("start " + std::to_string(static_cast<uint32_t>(mode)) + " " + std::to_string(delay));
    if (m_on_start) m_on_start();
    return m_answer;
  }
  result_t StartUpdater(const updater_io_mode& mode) override { return StartUpdater(mode, 0xFFFFFFFFu); }
  result_t StopUpdaterTask() override {
    Add("stop");
    return m_answer;
  }
  void Answer(result_t answer) { m_answer = answer; }
  // Runs inside StartUpdater, as a task manager that preprocesses the start.
  void OnStart(std::function<void()> hook) { m_on_start = std::move(hook); }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 protected:
  void DeleteThis() override {}

 private:
  void Add(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::atomic<result_t> m_answer{sOk};
  std::function<void()> m_on_start;
};

}  // namespace oru::test
