#include "agreements/statistic_send_task.h"

#include <atomic>
#include <thread>

#include "agreements/agreements_text.h"
#include "core/public/agreements_manager.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace licensing::agreements {

namespace {

constexpr const char* kSource = "statistic_send_task.cpp";
constexpr uint32_t kDelayMilliseconds = 100;
constexpr oru::result_t kInvalidState = oru::MakeResult(0x8000006A);

struct Address {
  const void* pointer;
};
oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, Address a) noexcept {
  return s << "0x" << std::hex << reinterpret_cast<uintptr_t>(a.pointer) << std::dec;
}

}  // namespace

// The timer's runnable. The task is reached through a pointer the task
// clears when it goes; the task waits (or, from the callback's own thread,
// cannot be running) before it clears it.
class StatisticSendTask::Callback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit Callback(StatisticSendTask* task) noexcept : m_task(task) {}

  oru::result_t Run() override {
    m_running_thread.store(std::this_thread::get_id());
    StatisticSendTask* task = m_task.load();
    // The task may be gone when this returns; this object is not.
    if (task != nullptr) task->TimerCallback();
    m_running_thread.store(std::thread::id());
    return oru::sOk;
  }
  void Detach() noexcept { m_task.store(nullptr); }
  bool RunningHere() const noexcept { return m_running_thread.load() == std::this_thread::get_id(); }

 private:
  ~Callback() override = default;

  std::atomic<StatisticSendTask*> m_task;
  std::atomic<std::thread::id> m_running_thread{};
};

StatisticSendTask::StatisticSendTask(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_callback(new Callback(this)) {
  ITimer* timer = nullptr;
  const oru::result_t rc = oru::GetInterface<ITimer>(locator, &timer);
  m_timer.attach(timer);
  if (rc < 0 || !m_timer) {
    m_callback->Detach();
    throw oru::CheckResultFailedException(kSource, __LINE__, rc < 0 ? rc : oru::eNoInterface,
                                          u"Failed to obtain the timer interface");
  }
  AGR_TRACE(tracer(), 700, << "Agreement statistic send task created at address " << Address{this});
}

StatisticSendTask::~StatisticSendTask() {
  Stop();
  m_callback->Detach();
  oru::objptr_t<IComponentTaskCompletionSink> sink;
  {
    std::lock_guard lock(m_lock);
    sink.swap(m_sink);
  }
}

oru::result_t StatisticSendTask::Start(const oru::anydescrptr_holder_t<>*, IComponentTaskCompletionSink* sink) {
  AGR_TRACE(tracer(), 700, << "licensing::agreements::StatisticSendTask::Start " << Address{this});
  oru::objptr_t<IComponentTaskCompletionSink> replaced = oru::objptr_t<IComponentTaskCompletionSink>::share(sink);
  std::lock_guard lock(m_lock);
  m_sink.swap(replaced);
  if (m_stopped) return kInvalidState;
  return m_timer->Set(m_callback.get(), kDelayMilliseconds);
}

oru::result_t StatisticSendTask::Stop() {
  AGR_TRACE(tracer(), 700, << "licensing::agreements::StatisticSendTask::Stop " << Address{this});
  {
    std::lock_guard lock(m_lock);
    m_stopped = true;
  }
  // From inside the callback the call in progress is this very one.
  if (m_callback->RunningHere()) {
    m_timer->Cancel(m_callback.get());
  } else {
    m_timer->CancelAndWait(m_callback.get());
  }
  return oru::sOk;
}

oru::result_t StatisticSendTask::Reserved5() { return oru::eNotImplemented; }
oru::result_t StatisticSendTask::Reserved6() { return oru::eNotImplemented; }

void StatisticSendTask::TimerCallback() {
  AGR_TRACE(tracer(), 700, << "licensing::agreements::StatisticSendTask::TimerCallback " << Address{this});
  const oru::result_t result =
      AgreementsBoundary(tracer(), "licensing::agreements::StatisticSendTask::TimerCallback", [&] {
        IAgreementsManager* raw = nullptr;
        const oru::result_t got = oru::GetInterface<IAgreementsManager>(services().locator(), &raw);
        const oru::objptr_t<IAgreementsManager> manager(raw);
        if (got < 0 || !manager) {
          throw oru::CheckResultFailedException(kSource, __LINE__, got < 0 ? got : oru::eNoInterface,
                                                u"Failed to get AgreementsManager");
        }
        oru::objptr_t<IAgreementsStatisticsSender> sender;
        const oru::result_t asked = manager->QueryInterface(IAgreementsStatisticsSender::iid, sender.put_void());
        if (asked < 0 || !sender) {
          throw oru::CheckResultFailedException(kSource, __LINE__, asked < 0 ? asked : oru::eNoInterface,
                                                u"Failed to get AgreementsManager");
        }
        return sender->SendAgreementsStatistics();
      });
  oru::objptr_t<IComponentTaskCompletionSink> sink;
  {
    std::lock_guard lock(m_lock);
    sink = m_sink;
  }
  if (!sink) return;
  // The sink may drop the task's last reference: nothing of the task is
  // touched after this call.
  ComponentTaskCompletion completion;
  completion.result = result;
  sink->OnTaskCompleted(completion);
}

}  // namespace licensing::agreements
