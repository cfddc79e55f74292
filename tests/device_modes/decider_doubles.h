// Doubles around the gaming mode and the busy-user decider: user activities
// with scripted lists and a signal, a resource-saving task manager that
// journals its calls and keeps the force-run check, the decision-maker
// registries, the feature-usage statistics and alert postponement callbacks.
//
// Not reference counted; the test owns them. Thread-safe where the logics'
// threads reach them.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "contracts/ui/alerts.h"
#include "contracts/ui/ui_notifications.h"
#include "contracts/ui/user_activities.h"
#include "core/public/balloon_queue.h"
#include "device_modes/public/resource_saving_task_manager.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "statistics/public/feature_usage.h"

namespace device_modes::test {

// Activities per session; "any" answers every session's.
class ActivitiesDouble final : public oru::UncountedObjectImpl<IUserActivities, IUserActivitySubscription> {
 public:
  // One recorded UpdateImportantActivity call. Comparing by value lets a test write the expected
  // call as a literal.
  struct Update {
    GuiId session;
    uint32_t type;
    bool on;
    friend bool operator==(const Update&, const Update&) = default;
  };

  oru::result_t OnUserActivity(uint32_t, uint32_t, uint32_t) override { return oru::eNotImplemented; }
  oru::result_t GetLastUserActivityTime(uint64_t*) override { return oru::eNotImplemented; }
  oru::result_t IsUserActivityDetected() override { return oru::eNotImplemented; }
  // The call is recorded and nothing else: m_sessions stays as it is and no signal is raised, so
  // an update made by the code under test does not come back through GetImportantActivities.
  oru::result_t UpdateImportantActivity(uint32_t low, uint32_t high, uint32_t type, bool on) override {
    std::lock_guard lock(m_mutex);
    m_updates.push_back(Update{GuiId{low, high}, type, on});
    return oru::sOk;
  }
  oru::result_t EnableImportantActivityForProcess(uint32_t, uint32_t, uint32_t, const uint64_t*,
                                                  const CategoryId*) override {
    return oru::eNotImplemented;
  }
  oru::result_t HasAnyImportantActivity(uint32_t, uint32_t, bool*) override { return oru::eNotImplemented; }
  // Appends to the caller's list without clearing it. GuiId::Any() collects the activities of
  // every stored session in map order, another id those of its own entry. A session without an
  // entry adds nothing and still succeeds.
  oru::result_t GetImportantActivities(uint32_t low, uint32_t high, ImportantActivityList* out) override {
    {
      std::lock_guard lock(m_mutex);
      // A negative code set through Fail is returned by each query until Fail gets a non-negative
      // one, and the caller's list is left as it was.
      if (m_fail < 0) return m_fail;
      const GuiId session{low, high};
      for (const auto& [id, list] : m_sessions) {
        if (session != GuiId::Any() && id != session) continue;
        for (const ImportantActivity& a : list) out->push_back(a);
      }
    }
    // The hook runs after the lock is released, because it may call Set or Put, which lock m_mutex
    // themselves. The exchange empties the member before the call, so a query made from inside the
    // hook does not start it again.
    if (after_query) std::exchange(after_query, nullptr)();
    return oru::sOk;
  }
  // Run once, after the next answer.
  std::function<void()> after_query;
  void ConnectUserActivityDetected(boost::signals2::connection* out, UserActivityHandler,
                                   const boost::weak_ptr<void>&) override {
    *out = boost::signals2::connection();
  }
  // The slot tracks the given object: Boost.Signals2 keeps that object alive while the slot runs
  // and drops the slot once the object has expired.
  void ConnectImportantActivityChanged(boost::signals2::connection* out, ImportantActivityHandler handler,
                                       const boost::weak_ptr<void>& tracked) override {
    *out = m_changed.connect(decltype(m_changed)::slot_type(handler).track(tracked));
  }

  // Sets the session's activities and signals the change.
  void Set(GuiId session, std::vector<ImportantActivity> activities) {
    // The list is stored, and the lock released, before the signal goes out. A handler that
    // queries from within the signal therefore sees the new list and does not block. The flag is
    // false exactly when the list is empty.
    Put(session, activities);
    m_changed(session, !activities.empty());
  }
  // The same without the signal.
  void Put(GuiId session, const std::vector<ImportantActivity>& activities) {
    {
      std::lock_guard lock(m_mutex);
      // An empty list removes the entry, so the map holds just the sessions that have activities.
      if (activities.empty()) {
        m_sessions.erase(session);
      } else {
        m_sessions[session] = activities;
      }
    }
  }
  void Fail(oru::result_t code) {
    std::lock_guard lock(m_mutex);
    m_fail = code;
  }
  std::vector<Update> Updates() const {
    std::lock_guard lock(m_mutex);
    return m_updates;
  }
  // Counts the connected slots, which lets a test see whether a logic has connected or let go of
  // its subscription.
  size_t Slots() const { return m_changed.num_slots(); }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<GuiId, std::vector<ImportantActivity>> m_sessions;
  std::vector<Update> m_updates;
  oru::result_t m_fail = oru::sOk;
  boost::signals2::signal<void(const GuiId&, bool)> m_changed;
};

// The category argument goes into byte 15 alone, which is enough to make categories differ from
// one another in a test.
inline ImportantActivity Activity(uint32_t type, const char16_t* path = u"", const char16_t* name = u"",
                                  uint8_t category = 0) {
  ImportantActivity a;
  a.type = type;
  a.application.path = oru::string16_t(path);
  a.application.name = oru::string16_t(name);
  a.category[15] = category;
  return a;
}

// Journals "EnableMode <mode>", "DisableMode <mode>" and
// "SetModeSuppressions <mode> <types> <reason>"; the force-run check is
// asked through ForceRun.
class TaskManagerDouble final : public oru::UncountedObjectImpl<IResourceSavingTaskManager>,
                                IResourceSavingModes,
                                IResourceSavingTaskTypes {
 public:
  oru::result_t SetTaskSuppressState(const oru::string8_t&, TaskSuppressState) override { return oru::sOk; }
  void ConnectForceRunCheck(boost::signals2::connection* out, ForceRunHandler handler,
                            const boost::weak_ptr<void>& tracked) override {
    *out = m_force.connect(decltype(m_force)::slot_type(handler).track(tracked));
  }
  // The handler is dropped and the caller gets an empty connection, on which disconnecting does
  // nothing.
  void ConnectTaskSuppressed(boost::signals2::connection* out, TaskSuppressedHandler,
                             const boost::weak_ptr<void>&) override {
    *out = boost::signals2::connection();
  }
  IResourceSavingModes* Modes() override { return this; }
  // The modes and the task types are answered by this object itself, but scheduled names have no
  // implementation here, so code that asks for them gets null.
  IResourceSavingScheduledNames* ScheduledNames() override { return nullptr; }
  IResourceSavingTaskTypes* TaskTypes() override { return this; }

  void Reserved() override {}
  void EnableMode(const oru::string8_t& mode) override { Record(std::string("EnableMode ") + mode.c_str()); }
  void DisableMode(const oru::string8_t& mode) override { Record(std::string("DisableMode ") + mode.c_str()); }
  // Writes one line, for example "SetModeSuppressions ModeId_GamingMode [updater] a191000a". An
  // empty list gives "[]". An entry's type is the one field that reaches the journal, so a test
  // cannot see the others there.
  void SetModeSuppressions(const oru::string8_t& mode, const TaskTypeModeEntryList& entries,
                           int32_t reason) override {
    std::string types = "[";
    // Two appends, not `(sep) + std::string(...)`, which GCC 12 at -O3 takes for
    // an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    for (const TaskTypeModeEntry& e : entries) {
      // A size above 1 means that something already follows the opening bracket, so a comma is due
      // before the next type.
      if (types.size() > 1) types += ',';
      types += e.type.c_str();
    }
    char code[16];
    // The cast prints a negative result as its 32-bit pattern, such as 80000051. Eight digits and
    // the terminator take 9 of the 16 bytes.
    std::snprintf(code, sizeof code, "%08x", static_cast<uint32_t>(reason));
    Record(std::string("SetModeSuppressions ") + mode.c_str() + " " + types + "] " + code);
  }
  void SuppressScheduledTaskTypes(const oru::string8_t&, const TaskTypeSuppressionList&, int32_t) override {}
  void GetScheduledTaskTypesToSuppress(const oru::string8_t&, TaskTypeSuppressionList&) override {}
  void SuppressManualTaskTypes(const oru::string8_t&, const TaskTypeSuppressionList&, int32_t) override {}
  void GetManualTaskTypesToSuppress(const oru::string8_t&, TaskTypeSuppressionList&) override {}
  void SuppressServiceTaskTypes(const oru::string8_t&, const TaskTypeSuppressionList&, int32_t) override {}
  void GetServiceTaskTypesToSuppress(const oru::string8_t&, TaskTypeSuppressionList&) override {}
  std::set<oru::string8_t> GetSuppressingModes(const oru::string8_t&, const oru::string8_t&, uint32_t) override {
    return {};
  }

  // The connected checks' answer, false without one.
  bool ForceRun(const char* type, const char* name) {
    // The signal's default combiner calls the connected slots and returns the last one's answer in
    // an optional, which is empty when nothing is connected.
    const auto answer = m_force(oru::string8_t(type), oru::string8_t(name));
    return answer.value_or(false);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Lets a test drop the calls made during the start, so that later expectations list just the
  // calls of the step under test.
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 protected:
  void DeleteThis() override {}

 private:
  void Record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  boost::signals2::signal<bool(const oru::string8_t&, const oru::string8_t&)> m_force;
};

// A registry that keeps its makers and, for each, subscribes its own "ask
// again" sink to the maker's list; counts the calls of that sink.
template <class Registry, class Maker, class MakerEvents>
class RegistryDouble final : public oru::UncountedObjectImpl<Registry> {
 public:
  // m_makers and m_events run in parallel: index i in both belongs to one registration. A null
  // subscription still gets its place, which keeps the two aligned. Subscribe is called with the
  // lock held, so it must not call back into this registry.
  oru::result_t AddDecisionMaker(Maker* maker, bl_lib::IDecisionMakerEventsSubscription* events) override {
    std::lock_guard lock(m_mutex);
    m_makers.push_back(oru::objptr_t<Maker>::share(maker));
    m_events.push_back(oru::objptr_t<bl_lib::IDecisionMakerEventsSubscription>::share(events));
    if (events != nullptr) events->Subscribe(&m_sink);
    return oru::sOk;
  }
  oru::result_t RemoveDecisionMaker(Maker* maker) override {
    std::lock_guard lock(m_mutex);
    // Removes the first match and returns at once, so the index is not used after the erase. A
    // maker added twice needs two removals. An unknown maker gives eNotFound and leaves the
    // counter alone.
    for (size_t i = 0; i < m_makers.size(); ++i) {
      if (m_makers[i].get() != maker) continue;
      // The sink is taken off while m_events still holds the subscription; erasing first could
      // drop the last reference to it.
      if (m_events[i]) m_events[i]->Unsubscribe(&m_sink);
      m_makers.erase(m_makers.begin() + i);
      m_events.erase(m_events.begin() + i);
      ++removed;
      return oru::sOk;
    }
    return oru::eNotFound;
  }
  // Hands out a plain pointer that the caller does not own, to be used while the maker is still
  // registered. It is null before the first registration and after the last removal.
  Maker* First() const {
    std::lock_guard lock(m_mutex);
    return m_makers.empty() ? nullptr : m_makers.front().get();
  }
  bl_lib::IDecisionMakerEventsSubscription* FirstEvents() const {
    std::lock_guard lock(m_mutex);
    return m_events.empty() ? nullptr : m_events.front().get();
  }
  // Journals into `journal` when given.
  void JournalInto(std::vector<std::string>* journal, std::string name) {
    m_sink.journal = journal;
    m_sink.name = std::move(name);
  }
  uint32_t AskedAgain() const { return m_sink.calls; }
  uint32_t removed = 0;

 protected:
  void DeleteThis() override {}

 private:
  // Calls are counted with or without a journal. The object is a member of the registry, so its
  // DeleteThis does nothing.
  struct AskAgain final : oru::UncountedObjectImpl<MakerEvents> {
    oru::result_t OnDecisionChanged() override {
      ++calls;
      if (journal != nullptr) journal->push_back(name);
      return oru::sOk;
    }
    void DeleteThis() override {}
    std::atomic<uint32_t> calls{0};
    std::vector<std::string>* journal = nullptr;
    std::string name;
  };
  mutable std::mutex m_mutex;
  std::vector<oru::objptr_t<Maker>> m_makers;
  std::vector<oru::objptr_t<bl_lib::IDecisionMakerEventsSubscription>> m_events;
  AskAgain m_sink;
};

using BalloonRegistryDouble = RegistryDouble<bl_lib::IBalloonShowDecisionMakerRegistry,
                                             bl_lib::IBalloonShowDecisionMaker, bl_lib::IBalloonShowDecisionMakerEvents>;
using UiNotificationRegistryDouble =
    RegistryDouble<bl_lib::IUINotificationShowDecisionMakerRegistry, bl_lib::IUINotificationShowDecisionMaker,
                   bl_lib::IUINotificationShowDecisionMakerEvents>;

// The feature-usage statistics with one structured control that journals
// "<source>/<action>" and "finish", keeping each action's details.
class FeatureUsageDouble final
    : public oru::UncountedObjectImpl<statistics::feature_usage::IFeatureUsageStatistics,
                                      statistics::feature_usage::IStructuredFeatureUsageControl> {
 public:
  oru::result_t CreateControl(const oru::string16_t&, statistics::feature_usage::IFeatureUsageControl**) override {
    return oru::eNotImplemented;
  }
  oru::result_t CreateProtectionUsageControl(statistics::feature_usage::IUiStatisticsControl**) override {
    return oru::eNotImplemented;
  }
  oru::result_t CreateStructuredFeatureUsageControl(
      const std::u16string& feature, statistics::feature_usage::IStructuredFeatureUsageControl** control) override {
    std::lock_guard lock(m_mutex);
    // The name is noted before the failure check, so refused requests are listed too. Each UTF-16
    // unit is narrowed to a char, which keeps plain ASCII names intact.
    features.push_back(std::string(feature.begin(), feature.end()));
    if (create_result < 0) return create_result;
    // The caller receives a reference of its own and will release it, so one is added here for the
    // pointer handed out.
    AddRef();
    *control = this;
    return oru::sOk;
  }
  // The call is noted even when add_result is a failure. The details grow together with the
  // journal here, while Finish adds to the journal alone. After "activated", "finish", "activated"
  // the second details are at index 1, not 2.
  oru::result_t AddData(const oru::string16_t& source, const oru::string16_t& action,
                        const oru::anydescrptr_holder_t<>& data) override {
    std::lock_guard lock(m_mutex);
    const std::u16string s(source.c_str()), a(action.c_str());
    journal.push_back(std::string(s.begin(), s.end()) + "/" + std::string(a.begin(), a.end()));
    details.push_back(data);
    return add_result;
  }
  oru::result_t Finish() override {
    std::lock_guard lock(m_mutex);
    journal.push_back("finish");
    return oru::sOk;
  }
  std::vector<std::string> Journal() const {
    std::lock_guard lock(m_mutex);
    return journal;
  }
  // The index counts AddData calls, not journal lines. An index past the end gives null.
  template <class T>
  const T* Details(size_t i) const {
    std::lock_guard lock(m_mutex);
    return i < details.size() ? details[i].get<T>() : nullptr;
  }

  // These are open to the tests for setting results and for direct reads, which take no lock. Use
  // Journal() where another thread may still be adding.
  std::vector<std::string> features;
  std::vector<std::string> journal;
  std::vector<oru::anydescrptr_holder_t<>> details;
  oru::result_t create_result = oru::sOk;
  oru::result_t add_result = oru::sOk;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
};

// A postponed alert's callback: journals its name when resumed.
class ResumeDouble final : public oru::UncountedObjectImpl<IAlertPostponeCallback> {
 public:
  // Keeps the pointer without owning the vector, so the vector has to outlive this object. Several
  // callbacks and a registry's sink can share one vector, which then shows the order in which they
  // were called.
  ResumeDouble(std::vector<std::string>* journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
  void Resume() override { m_journal->push_back(m_name); }

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>* m_journal;
  std::string m_name;
};

}  // namespace device_modes::test
