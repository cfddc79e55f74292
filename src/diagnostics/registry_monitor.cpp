/*
 * Serves registry observers from one thread that repeats three steps: PrepareWaitList sweeps
 * deleted records and arms the others, DispatchEvent blocks on their events, and the chosen
 * entry's callback runs. Other threads steer it through the locked map, a record's deleted flag
 * and two events: the update event makes it rebuild its list, the shutdown event ends the loop.
 * AddObserver and DeleteObserverAndWait therefore change the state first and signal afterwards.
 * The lock is not held while the thread waits or runs a callback. An exception that reaches
 * MonitoringRoutine ends the service of every observer.
 */
#include "diagnostics/registry_monitor.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"

namespace registry_monitor {
namespace {

constexpr const char* kSource = "halcor_common/components/registry_monitor/source/registry_monitor_impl";
constexpr const char* kContext = "regmon\t";

#define REGMON_TRACE(level, method, writes) \
  ORU_TRACE(tracer(), level, << "regmon\t[registry_monitor::RegistryMonitor::" method "] " writes)

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

void Check(bool condition, uint32_t line, const std::string& message = std::string()) {
  if (!condition) throw oru::CheckFailedException(kSource, line, oru::text::Cast<oru::string16_t>(message.c_str()));
}

// Win32's answer for a failed SetEvent, as a result code.
void CheckSet(::win32::HANDLE event, uint32_t line) {
  if (::win32::SetEvent(event) == ::win32::kFalse) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, line, ::win32::GetLastError());
  }
}

uint64_t HandleValue(::win32::HANDLE handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace

RegistryMonitor::RegistryMonitor(oru::IServiceLocator* locator, detail::IWinRegistryWrapper* wrapper)
    : LocatorObjectImpl(locator), m_wrapper(oru::objptr_t<detail::IWinRegistryWrapper>::share(wrapper)) {
  // Create takes true for auto reset. The shutdown event is manual reset and stays signalled, so
  // ShutdownSignalled can poll it repeatedly; the update event is reset by the wait that takes it,
  // or the loop would spin. The thread starts last because it uses both at once.
  CheckResult(m_shutdownEvent.Create(false), __LINE__);
  CheckResult(m_updateEvent.Create(true), __LINE__);
  CheckResult(m_thread.Start(new oru::win32::MemberThreadProcedure<RegistryMonitor, &RegistryMonitor::MonitoringRoutine>(this)),
              __LINE__);
}

RegistryMonitor::~RegistryMonitor() {
  Shutdown();
  REGMON_TRACE(700, "~RegistryMonitor", << "Registry monitor destroyed");
  m_records.clear();
  m_updateEvent.Close();
  m_shutdownEvent.Close();
  if (m_thread.handle() != nullptr) {
    oru::win32::Event::Wait(m_thread.handle());
    m_thread.Close();
  }
  m_wrapper.reset();
}

bool RegistryMonitor::ShutdownSignalled() const {
  return ::win32::WaitForSingleObjectEx(m_shutdownEvent.get(), 0, ::win32::kFalse) == ::win32::WAIT_OBJECT_0;
}

// A call that finds the event set returns 0 at once, without waiting for the thread; otherwise it
// signals and waits for the thread to end. A running callback is not interrupted, so the wait
// lasts at least as long as it does.
oru::result_t RegistryMonitor::Shutdown() {
  if (ShutdownSignalled()) return 0;
  REGMON_TRACE(700, "Shutdown", << "Set shutdown event");
  ::win32::SetEvent(m_shutdownEvent.get());
  if (m_thread.handle() != nullptr) oru::win32::Event::Wait(m_thread.handle());
  return 0;
}

std::unique_ptr<detail::key_observer::IKeyObserver> RegistryMonitor::MakeKeyObserver(
    const RegistryObserverParams& params) const {
  switch (params.keyOperationMode) {
    case KeyOperationMode::Create:
      return std::make_unique<detail::key_observer::CreateKeyObserver>(params, m_wrapper.get());
    case KeyOperationMode::Open:
      return std::make_unique<detail::key_observer::OpenKeyObserver>(params, m_wrapper.get());
    case KeyOperationMode::NonExistent:
      return std::make_unique<detail::key_observer::NonExistentKeyObserver>(params, m_wrapper.get());
  }
  // Reached by a mode that no case handles, such as a value cast from an integer; Check throws, so
  // the null below is never returned.
  Check(false, __LINE__,
        "Invalid KeyOperationMode value: " + std::to_string(static_cast<uint32_t>(params.keyOperationMode)));
  return nullptr;
}

oru::result_t RegistryMonitor::AddObserver(const RegistryObserverParams& params, uint32_t* observer_id) {
  try {
    auto record = std::make_shared<detail::RegistryObserver>();
    CheckResult(record->notificationEvent.Create(true), __LINE__);
    CheckResult(record->deletedEvent.Create(false), __LINE__);
    record->keyObserver = MakeKeyObserver(params);
    // Runs before the record enters the map, so a failure leaves nothing behind and the thread
    // never sees a half-made observer.
    record->keyObserver->Initialize();
    uint32_t id = 0;
    {
      std::lock_guard hold(m_lock);
      // One wait covers every observer: a further one would end the thread's
      // service of all of them.
      if (m_records.size() >= kMaxObservers) {
        REGMON_TRACE(300, "AddObserver",
                     << "Observer limit reached, " << kMaxObservers << " observers are monitored already: '"
                     << params.path << "'");
        return static_cast<oru::result_t>(0x80000041);
      }
      // Ids are unique among living records; 0 is never one.
      do {
        // After 0xFFFFFFFF the counter wraps to 0, which is skipped, and ids still in use are
        // passed over: with 1 and 2 living, the first id after the wrap is 3.
        id = ++m_lastId;
      } while (id == 0 || m_records.count(id) != 0);
      m_records.emplace(id, record);
      // Stored under the lock that PrepareWaitList also needs, so the caller has its id before the
      // thread can arm the observer or run its callback.
      if (observer_id != nullptr) *observer_id = id;
    }
    REGMON_TRACE(700, "AddObserver",
                 << "New observer was added with registry path: '" << params.path << "' with id: 0x" << std::hex
                 << id);
    ::win32::SetEvent(m_updateEvent.get());
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kContext);
  }
}

oru::result_t RegistryMonitor::DeleteObserverAndWait(const uint32_t* observer_id) {
  try {
    Check(observer_id != nullptr, __LINE__);
    const uint32_t id = *observer_id;
    // This reference keeps the record and its deletedEvent handle alive during the wait, after the
    // thread has erased the map's own.
    std::shared_ptr<detail::RegistryObserver> record;
    {
      std::lock_guard hold(m_lock);
      auto found = m_records.find(id);
      if (found == m_records.end()) throw std::out_of_range("invalid map<K, T> key");
      record = found->second;
    }
    Check(record != nullptr, __LINE__);
    // The flag goes up before the event, so the sweep that the event causes sees it. Two callers
    // deleting the same id at once are both released, as deletedEvent is manual reset; a caller
    // that comes after the sweep fails in the lookup.
    record->deleted.exchange(1);
    ::win32::SetEvent(m_updateEvent.get());
    // Only the monitoring thread lets go of a record; once it has ended, the
    // record is let go of here.
    const ::win32::HANDLE handles[] = {record->deletedEvent.get(), m_thread.handle()};
    const ::win32::DWORD waited = ::win32::WaitForMultipleObjects(2, handles, ::win32::kFalse, ::win32::INFINITE);
    if (waited == ::win32::WAIT_FAILED) {
      throw oru::CheckResultFailedException::FromWindowsError(kSource, __LINE__, ::win32::GetLastError());
    }
    // Index 1 is the thread's handle. When both are signalled the wait reports the lower index, so
    // this branch means the thread ended without sweeping the record.
    if (waited != ::win32::WAIT_OBJECT_0) {
      std::lock_guard hold(m_lock);
      m_records.erase(id);
    }
    REGMON_TRACE(700, "DeleteObserverAndWait", << "Observer with id: 0x" << std::hex << id << " has been deleted");
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kContext);
  }
}

uint32_t RegistryMonitor::MonitoringRoutine() {
  try {
    // The callbacks are empty because waking is all these two events do: the next pass reads the
    // changed state or leaves the loop.
    const std::vector<WaitEntry> fixed = {{m_shutdownEvent.get(), [] {}}, {m_updateEvent.get(), [] {}}};
    REGMON_TRACE(700, "MonitoringRoutine", << "The monitoring thread started successfully");
    std::vector<WaitEntry> wait_list;
    while (!ShutdownSignalled()) {
      PrepareWaitList(wait_list, fixed);
      const WaitEntry& entry = DispatchEvent(wait_list);
      entry.callback();
    }
    REGMON_TRACE(700, "MonitoringRoutine", << "The monitoring thread stopped successfully");
  } catch (const std::exception&) {
    oru::ManageException(tracer(), kContext);
  }
  return 0;
}

void RegistryMonitor::PrepareWaitList(std::vector<WaitEntry>& wait_list, const std::vector<WaitEntry>& fixed) {
  std::lock_guard hold(m_lock);
  UpdateEventsList();
  wait_list.clear();
  wait_list.reserve(m_records.size() + fixed.size());
  for (const auto& [id, record] : m_records) {
    // The entry shares the record, so the handle in the list stays valid until the next rebuild
    // even if the map lets the record go.
    auto held = record;
    const uint32_t record_id = id;
    wait_list.push_back({record->notificationEvent.get(), [this, record_id, held] {
                           InvokeRegistryObserverCallback(record_id, held);
                         }});
  }
  // The wait reports the lowest signalled index, so observers are served before the fixed events
  // and, among themselves, in order of id. Events not reported stay signalled for the next passes.
  wait_list.insert(wait_list.end(), fixed.begin(), fixed.end());
}

void RegistryMonitor::UpdateEventsList() {
  for (auto it = m_records.begin(); it != m_records.end();) {
    const std::shared_ptr<detail::RegistryObserver>& record = it->second;
    Check(record != nullptr, __LINE__);
    if (record->deleted.load() == 0 && !record->keyObserver->IsNotificationOn()) {
      try {
        record->keyObserver->TurnOnNotification(record->notificationEvent.get());
      } catch (const std::exception&) {
        // An observer that cannot be armed is dropped in this same pass; a later
        // DeleteObserverAndWait for its id then fails in the lookup.
        record->deleted.exchange(1);
        REGMON_TRACE(300, "UpdateEventsList",
                     << "Error was occurred on setting event for '" << record->keyObserver->GetPath()
                     << "', this key isn't initialized properly");
        oru::ManageException(tracer(), kContext);
      }
    }
    if (record->deleted.load() != 0) {
      const ::win32::HANDLE deleted_event = record->deletedEvent.get();
      auto keep = record;  // the event outlives the map's reference
      it = m_records.erase(it);
      CheckSet(deleted_event, __LINE__);
      continue;
    }
    ++it;
  }
}

const RegistryMonitor::WaitEntry& RegistryMonitor::DispatchEvent(const std::vector<WaitEntry>& wait_list) {
  std::vector<::win32::HANDLE> handles;
  handles.reserve(wait_list.size());
  for (const WaitEntry& entry : wait_list) handles.push_back(entry.event);
  REGMON_TRACE(800, "DispatchEvent", << "Starting waiting for events, amount of handles: " << handles.size());
  Check(handles.size() <= 64, __LINE__);
  const ::win32::DWORD result = ::win32::WaitForMultipleObjects(static_cast<::win32::DWORD>(handles.size()), handles.data(),
                                                       ::win32::kFalse, ::win32::INFINITE);
  REGMON_TRACE(800, "DispatchEvent", << "WaitForMultipleObjects result: " << result);
  Check(result != ::win32::WAIT_FAILED, __LINE__);
  // Guards against results that are no index into the list, such as WAIT_ABANDONED_0, which is
  // 128. The returned reference points into wait_list, so the list must stay unchanged until the
  // callback has returned.
  if (result >= wait_list.size()) throw std::out_of_range("invalid vector<T> subscript");
  return wait_list[result];
}

void RegistryMonitor::InvokeRegistryObserverCallback(uint32_t id,
                                                     const std::shared_ptr<detail::RegistryObserver>& record) {
  REGMON_TRACE(700, "InvokeRegistryObserverCallback",
               << "Callback with id: 0x" << std::hex << id << " has been invoked, event handler: '0x"
               << HandleValue(record->notificationEvent.get()) << "'");
  if (ShutdownSignalled()) {
    REGMON_TRACE(500, "InvokeRegistryObserverCallback",
                 << "Shutdown is in progress, skip processing callback 0x" << std::hex << id);
    return;
  }
  // Once past this check, a deletion waits for the callback to finish, because the record is swept
  // only on the thread's next pass.
  if (record->deleted.load() != 0) {
    REGMON_TRACE(500, "InvokeRegistryObserverCallback",
                 << "Record is marked as deleted, skip processing callback 0x" << std::hex << id);
    return;
  }
  const std::string& path = record->keyObserver->GetPath();
  // Armed again before the callback, so that its own changes are seen.
  try {
    record->keyObserver->TurnOnNotification(record->notificationEvent.get());
  } catch (const std::exception&) {
    REGMON_TRACE(300, "InvokeRegistryObserverCallback",
                 << "Error was occurred on setting event for '" << path << "', this key is not being monitored anymore");
    oru::ManageException(tracer(), kContext);
  }
  REGMON_TRACE(700, "InvokeRegistryObserverCallback",
               << "Data in the registry '" << path << "' has been modified. Try to execute a callback.");
  // A std::exception from a callback is traced and goes no further, so the other observers are
  // still served.
  try {
    record->keyObserver->ExecuteCallback();
  } catch (const std::exception&) {
    REGMON_TRACE(300, "InvokeRegistryObserverCallback", << "Exception was occurred in a callback for " << path);
    oru::ManageException(tracer(), kContext);
  }
  REGMON_TRACE(700, "InvokeRegistryObserverCallback",
               << "Callback (id: 0x" << std::hex << id << ") has been successfully processed");
}

}  // namespace registry_monitor
