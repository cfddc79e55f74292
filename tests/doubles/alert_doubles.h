// Doubles of the parties of the alert road: a requester of the alert request
// queue, a resolver's callback, a resolver, a user interface's IAlertAskAction
// with the cancel handles it gives, a should-show decision, decision makers,
// the user activities and the UI service-locator events. Each records what
// it was told, answers a chosen result and can run code during a call. Not
// part of the module object count; the test owns them (Release never
// deletes), so RefCount() shows the references others hold. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "contracts/ui/alerts.h"
#include "contracts/ui/ui_service_locator.h"
#include "contracts/ui/user_activities.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace ui_bridge::test {

template <class... I>
class Double : public oru::UncountedObjectImpl<I...> {
 public:
  using oru::UncountedObjectImpl<I...>::RefCount;

 protected:
  void DeleteThis() override {}
  mutable std::mutex m_mutex;
};

class RecordingCancellable final : public Double<ICancellable> {
 public:
  void Cancel() override { ++m_cancels; }
  uint32_t Cancels() const { return m_cancels.load(); }

 private:
  std::atomic<uint32_t> m_cancels{0};
};

// What the alert request queue's requester hears.
class RecordingRequester final : public Double<IAlertRequester> {
 public:
  explicit RecordingRequester(oru::result_t answer = 0) : m_answer(answer) {}

  oru::result_t OnRequestResolved(oru::result_t result, const oru::anydescrptr_holder_t<>& request) override {
    std::lock_guard lock(m_mutex);
    m_resolved.push_back(result);
    m_last_request = request;
    return m_answer;
  }
  void OnRequestRevoked(oru::result_t code) override {
    std::lock_guard lock(m_mutex);
    m_revoked.push_back(code);
  }

  std::vector<oru::result_t> Resolved() const {
    std::lock_guard lock(m_mutex);
    return m_resolved;
  }
  std::vector<oru::result_t> Revoked() const {
    std::lock_guard lock(m_mutex);
    return m_revoked;
  }
  oru::anydescrptr_holder_t<> LastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_last_request;
  }

 private:
  oru::result_t m_answer;
  std::vector<oru::result_t> m_resolved;
  std::vector<oru::result_t> m_revoked;
  oru::anydescrptr_holder_t<> m_last_request;
};

// A resolver's caller: results and pends in order.
class RecordingRequestCallback final : public Double<IAlertRequestCallback> {
 public:
  void OnResolved(oru::result_t result) override {
    std::lock_guard lock(m_mutex);
    m_resolved.push_back(result);
  }
  void OnPend(uint32_t duration_ms) override {
    std::lock_guard lock(m_mutex);
    m_pends.push_back(duration_ms);
  }
  std::vector<oru::result_t> Resolved() const {
    std::lock_guard lock(m_mutex);
    return m_resolved;
  }
  std::vector<uint32_t> Pends() const {
    std::lock_guard lock(m_mutex);
    return m_pends;
  }

 private:
  std::vector<oru::result_t> m_resolved;
  std::vector<uint32_t> m_pends;
};

// A resolver: keeps every callback it is given and answers `answer`; a
// failing answer can first be delivered through the callback (`during`).
class FakeResolver final : public Double<IAlertRequestResolver> {
 public:
  struct Call {
    std::u16string task;
    AlertRequestRef request;
    oru::objptr_t<IAlertRequestCallback> callback;
  };

  oru::result_t Resolve() override { return oru::eNotImplemented; }
  oru::result_t ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request,
                             IAlertRequestCallback* callback, ICancellable** cancel) override {
    if (cancel != nullptr) *cancel = nullptr;
    std::function<void(Call&)> during;
    oru::result_t answer;
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({std::u16string(task.first.begin(), task.first.end()), request,
                         oru::objptr_t<IAlertRequestCallback>::share(callback)});
      during = m_during;
      answer = m_answer;
    }
    if (during) {
      Call call{std::u16string(task.first.begin(), task.first.end()), request,
                oru::objptr_t<IAlertRequestCallback>::share(callback)};
      during(call);
    }
    return answer;
  }

  void SetAnswer(oru::result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  void SetDuring(std::function<void(Call&)> during) {
    std::lock_guard lock(m_mutex);
    m_during = std::move(during);
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void DropCallbacks() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 private:
  oru::result_t m_answer = 0;
  std::function<void(Call&)> m_during;
  std::vector<Call> m_calls;
};

// A user interface's IAlertAskAction: answers `answer`; on 0 it keeps the
// answer adapter and hands out a cancel handle of its own.
class FakeAskAction final : public Double<IAlertAskAction> {
 public:
  struct Call {
    std::u16string task;
    oru::types::serid_t serid;
    oru::objptr_t<IAlertAskActionCallback> callback;
  };

  oru::result_t AskActionAsync(const TaskDescriptor& task, const oru::anydescrptr_holder_t<>& request,
                               IAlertAskActionCallback* callback, ICancellable** cancel) override {
    std::lock_guard lock(m_mutex);
    Call call{std::u16string(task.first.begin(), task.first.end()),
              request.descriptor() != nullptr ? request.descriptor()->serid : 0, nullptr};
    if (m_answer == 0) {
      call.callback = oru::objptr_t<IAlertAskActionCallback>::share(callback);
      handle.AddRef();
      *cancel = &handle;
    }
    m_calls.push_back(std::move(call));
    return m_answer;
  }

  void SetAnswer(oru::result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Lets go of every kept adapter (as a user interface that closes).
  void DropCallbacks() {
    std::vector<Call> calls;
    std::lock_guard lock(m_mutex);
    calls.swap(m_calls);
  }

  RecordingCancellable handle;

 private:
  oru::result_t m_answer = 0;
  std::vector<Call> m_calls;
};

// The should-show decision: answers `answer`, recording the tasks.
class FakeShowDecision final : public Double<IShouldShowAlert> {
 public:
  oru::result_t ShouldShowAlert(const TaskDescriptor* task, const AlertRequestView*, IAlertPostponeObserver*) override {
    std::lock_guard lock(m_mutex);
    m_tasks.emplace_back(task->first.begin(), task->first.end());
    return m_answer;
  }
  void SetAnswer(oru::result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  std::vector<std::u16string> Tasks() const {
    std::lock_guard lock(m_mutex);
    return m_tasks;
  }

 private:
  oru::result_t m_answer = 0;
  std::vector<std::u16string> m_tasks;
};

// A decision maker: Decide and DecideForAskAction answer their set values;
// Postpone answers `postpone` (and keeps the callback while it does).
class FakeDecisionMaker final : public Double<IAlertShowDecisionMaker> {
 public:
  explicit FakeDecisionMaker(uint32_t decision = kAlertMakerNoOpinion) : m_decision(decision) {}

  oru::result_t Decide(uint32_t* result, const TaskDescriptor*, const AlertRequestView*) override {
    ++m_decides;
    *result = m_decision.load();
    return oru::sOk;
  }
  oru::result_t DecideForAskAction(uint32_t* result, uint32_t, cSerializable*) override {
    ++m_vetoes;
    *result = m_decision.load();
    return oru::sOk;
  }
  bool Postpone(const TaskDescriptor*, const AlertRequestView*, IAlertPostponeCallback* callback) override {
    std::function<void()> during;
    bool postpone;
    {
      std::lock_guard lock(m_mutex);
      ++m_postpones;
      postpone = m_postpone_times > 0;
      if (postpone) {
        --m_postpone_times;
        m_kept.push_back(oru::objptr_t<IAlertPostponeCallback>::share(callback));
      }
      during = m_during_postpone;
    }
    if (during) during();
    return postpone;
  }

  void SetDecision(uint32_t decision) { m_decision = decision; }
  // The next `times` Postpone calls postpone.
  void PostponeTimes(uint32_t times) {
    std::lock_guard lock(m_mutex);
    m_postpone_times = times;
  }
  void SetDuringPostpone(std::function<void()> during) {
    std::lock_guard lock(m_mutex);
    m_during_postpone = std::move(during);
  }
  // Resumes (or, with `drop`, lets go without resuming) every kept callback.
  void ResumeAll(bool drop = false) {
    std::vector<oru::objptr_t<IAlertPostponeCallback>> kept;
    {
      std::lock_guard lock(m_mutex);
      kept.swap(m_kept);
    }
    if (!drop) {
      for (const auto& callback : kept) callback->Resume();
    }
  }
  size_t Kept() const {
    std::lock_guard lock(m_mutex);
    return m_kept.size();
  }
  uint32_t Decides() const { return m_decides.load(); }
  uint32_t Vetoes() const { return m_vetoes.load(); }
  uint32_t Postpones() const {
    std::lock_guard lock(m_mutex);
    return m_postpones;
  }

 private:
  std::atomic<uint32_t> m_decision;
  std::atomic<uint32_t> m_decides{0};
  std::atomic<uint32_t> m_vetoes{0};
  uint32_t m_postpones = 0;
  uint32_t m_postpone_times = 0;
  std::function<void()> m_during_postpone;
  std::vector<oru::objptr_t<IAlertPostponeCallback>> m_kept;
};

class RecordingUserActivities final : public Double<IUserActivities> {
 public:
  struct Call {
    uint32_t low;
    uint32_t high;
    uint32_t kind;
    bool active;
    friend bool operator==(const Call&, const Call&) = default;
  };

  oru::result_t OnUserActivity(uint32_t, uint32_t, uint32_t) override { return oru::eNotImplemented; }
  oru::result_t GetLastUserActivityTime(uint64_t*) override { return oru::eNotImplemented; }
  oru::result_t IsUserActivityDetected() override { return oru::eNotImplemented; }
  oru::result_t EnableImportantActivityForProcess(uint32_t, uint32_t, uint32_t, const uint64_t*,
                                                  const CategoryId*) override {
    return oru::eNotImplemented;
  }
  oru::result_t HasAnyImportantActivity(uint32_t, uint32_t, bool*) override { return oru::eNotImplemented; }
  oru::result_t GetImportantActivities(uint32_t, uint32_t, ImportantActivityList*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UpdateImportantActivity(uint32_t low, uint32_t high, uint32_t kind, bool active) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({low, high, kind, active});
    return oru::sOk;
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 private:
  std::vector<Call> m_calls;
};

// A subscriber of the UI service-locator registry: "+<session>" for a
// registration, "-<session>" for an unregistration, in order.
class RecordingLocatorEvents final : public Double<IUiServiceLocatorEvents> {
 public:
  void OnServiceLocatorRegistered(GuiId session) override { Add('+', session); }
  void OnServiceLocatorUnregistered(GuiId session) override { Add('-', session); }
  std::vector<std::string> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  oru::IObject* AsSink() { return static_cast<IUiServiceLocatorEvents*>(this); }

 private:
  // Appended to the sign, not `"+" + GuiIdToString(...)`: GCC 12 at -O3 takes
  // that for an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  void Add(char sign, GuiId session) {
    std::string event(1, sign);
    event += GuiIdToString(session);
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
  }
  std::vector<std::string> m_events;
};

}  // namespace ui_bridge::test
