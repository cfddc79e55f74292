#include "updates/reboot_manager.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "common/environment_variables.h"
#include "contracts/ui/alerts.h"
#include "core/framework/logic_declaration.h"
#include "core/public/scheduler_record.h"
#include "core/scheduling/scheduler_time.h"
#include "platform_utils/machine_bound_name.h"
#include "runtime/boundary.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/permanent_events.h"
#include "win32/processes/system_modules.h"
#include "win32/registry/registry.h"
#include "win32/security/acl.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace updates {

namespace {

using oru::detail::CheckLocation;

constexpr uint32_t kRepeatSeconds = 60;
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kRestartAgainDelay = 60 * kUnitsPerSecond;
constexpr uint64_t kUnixEpochSeconds = 11'644'473'600;
constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kNotImplemented = static_cast<oru::result_t>(0x80000043);
constexpr int32_t kResolverLine = 397;
constexpr int32_t kRestartControlLine = 483;
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr char16_t kRequestTag[] = u"RebootProductRequestTag";
constexpr const char* kUpdateNeedReboot = "UpdateNeedReboot";
constexpr const char* kProductNeedRestart = "ProductNeedRestart";
constexpr win32::REGSAM kEnumerateSubKeys = 0x8;
constexpr win32::DWORD kEventAllAccess = 0x001F0003;
constexpr win32::DWORD kDeleteAccess = 0x00010000;

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// "0x" and the value's hexadecimal digits.
std::string HexText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// The question's completion: the answer record lives here while it is out.
class RestartQuestion final : public oru::ObjectImpl<IAlertRequestCallback> {
 public:
  explicit RestartQuestion(RebootManager* owner, product_platform::LogicBaseImpl* keep)
      : m_owner(owner), m_keep(keep) {
    m_keep->AddRef();
  }
  void OnResolved(oru::result_t result) override { m_owner->OnRestartAnswer(result, answer); }
  void OnPend(uint32_t) override {}

  RebootProductRequest answer;

 private:
  ~RestartQuestion() override { m_keep->Release(); }
  RebootManager* m_owner;
  product_platform::LogicBaseImpl* m_keep;
};

// The OS reboot question of RequestOsReboot: keeps what it needs of the
// logic, not the logic.
class OsRebootQuestion final : public oru::ObjectImpl<IAlertRequestCallback> {
 public:
  OsRebootQuestion(oru::ITracer* tracer, oru::IServiceLocator* locator, uint32_t value)
      : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
        m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
    answer.value = value;
  }
  void OnResolved(oru::result_t result) override {
    if (result == kCancelled || result == 1) {
      ORU_TRACE(m_tracer.get(), 700, << "Request to reboot OS has been cancelled");
      return;
    }
    if (result != 0 || answer.accepted == 0) return;
    ORU_TRACE(m_tracer.get(), 700, << "User accepted request to reboot OS");
    oru::objptr_t<IRestartControl> control;
    oru::result_t rc = m_locator->GetInterface(IRestartControl::iid, 0, control.put_void());
    if (oru::Succeeded(rc) && !control) rc = oru::eUnexpected;
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(m_tracer.get(),
                                     CheckLocation{kRebootManagerSource, kRestartControlLine,
                                                   "oru::GetInterface(GetServiceLocator(), restartControl.Ref())",
                                                   kSucceeded},
                                     rc);
      return;
    }
    control->RebootOs();
  }
  void OnPend(uint32_t) override {}

  RebootProductRequest answer;

 private:
  ~OsRebootQuestion() override = default;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
};

// The decimal seconds of %InstallDate%; false when it holds anything else.
bool ParseSeconds(const oru::string16_t& text, uint64_t* seconds) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  *seconds = value;
  return true;
}

struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kRebootManagerSource, 60); }
};

}  // namespace

constinit const product_platform::LogicRegistration kRebootManagerRegistration = product_platform::DeclareLogic<
    RebootManager, product_platform::Requires<bl::IScheduler, bl::IPersistentStorage, bl_lib::IProductState>,
    product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kRebootManagerClassId});

RebootManager::RebootManager(product_platform::LogicContext* context)
    : LogicImpl(context, "RebootManager"), m_listeners(allocator()) {}

void RebootManager::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_product_state);
  EnsureValues();
}

void RebootManager::EnsureValues() {
  std::call_once(m_values_made, [this] {
    bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage);
    if (storage == nullptr) throw oru::ResultCodeException(kRebootManagerSource, 70, oru::eUnexpected);
    m_reboot_request.Create(storage, "", "RebootRequestSchedule", kNoTime, tracer());
    m_need_reboot.Create(storage, "", "NeedReboot", false, tracer());
    m_reboots_since_install.Create(storage, "", "RebootsSinceInstall", uint32_t{0}, tracer());
    m_reboots_in_user_mode.Create(storage, "", "RebootsInUserMode", uint32_t{0}, tracer());
    m_first_start_in_user_mode.Create(storage, "", "FirstStartInUserMode", kNoTime, tracer());
    m_last_start.Create(storage, "", "LastStart", kNoTime, tracer());
  });
}

// ---- schedules, flags ----

bool RebootManager::ScheduleExists(uint32_t id, uint64_t* start_local) {
  bv_oru::ScheduleRecord record;
  if (oru::Failed(GetInterfaceLazy(m_scheduler)->GetSchedule(id, &record))) return false;
  if (start_local != nullptr) *start_local = record.start_time;
  return true;
}

void RebootManager::AddSchedule(uint32_t id, const char* name, uint64_t start) {
  bl::Schedule schedule(id, name);
  schedule.StartAt(start);
  if (schedule.record() != nullptr) schedule.record()->period_seconds = kRepeatSeconds;
  GetInterfaceLazy(m_scheduler)->Add(schedule);
}

void RebootManager::RemoveSchedule(uint32_t id) { GetInterfaceLazy(m_scheduler)->Remove(id); }

void RebootManager::SetStateFlag(const char* name) {
  try {
    bl::ProductStateWriterGuard writer(GetInterfaceLazy(m_product_state));
    writer->SetState(name, 1);
  } catch (...) {
    ManageCurrentException();
  }
}

// ---- IRestartListeners ----

oru::result_t RebootManager::Subscribe(IRestartListener* sink) { return m_listeners.Subscribe(sink); }

oru::result_t RebootManager::Unsubscribe(IRestartListener* sink) { return m_listeners.Unsubscribe(sink); }

oru::result_t RebootManager::NotifyRestartListeners() {
  try {
    const product_platform::EventSinkList::Snapshot snapshot = m_listeners.TakeSnapshot();
    for (oru::IObject* sink : snapshot) static_cast<IRestartListener*>(sink)->OnRestartRequired();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// ---- IRebootManagerSetup ----

void RebootManager::SetServiceRestartMode(const uint32_t* mode) {
  if (mode != nullptr) m_mode = *mode;
}

// ---- IRebootManager ----

void RebootManager::SetOsRebootTime(const uint64_t* time) {
  try {
    if (time == nullptr) return;
    const uint64_t t = *time;
    EnsureValues();
    ORU_TRACE(tracer(), 700, << "Set OS reboot time: " << oru::datetime::ForTrace(t) << ", " << m_postpone.load());
    if (m_postpone.load() == 0 && NowUtc() >= t) {
      m_reboot_request.Set(t);
      OsRebootDue();
      return;
    }
    // The schedule keeps its first run in local time: the request is
    // compared in the same base.
    uint64_t existing = 0;
    if (ScheduleExists(kOsRebootScheduleId, &existing) && existing <= bv_oru::UtcToBelvokLocal(t)) return;
    AddSchedule(kOsRebootScheduleId, "OS Reboot", t);
    m_reboot_request.Set(t);
    ORU_TRACE(tracer(), 700, << "Reboot request is scheduled");
  } catch (...) {
    ManageCurrentException();
  }
}

void RebootManager::OsRebootDue() {
  ORU_TRACE(tracer(), 700, << "Need reboot after update");
  RemoveSchedule(kOsRebootScheduleId);
  SetStateFlag(kUpdateNeedReboot);
}

oru::result_t RebootManager::SetServiceRestartTime(const uint64_t* time) {
  try {
    if (time == nullptr) return oru::eInvalidArgument;
    ORU_TRACE(tracer(), 700,
              << "Set service restart time: " << oru::datetime::ForTrace(*time) << ", " << m_postpone.load());
    if (IsServiceRestartScheduled()) return oru::sOk;
    AddSchedule(kServiceRestartScheduleId, "BL service reboot", *time);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t RebootManager::SetSilentServiceRestartTime(const uint64_t* time) { return SetServiceRestartTime(time); }

bool RebootManager::IsServiceRestartScheduled() {
  try {
    return ScheduleExists(kServiceRestartScheduleId) || ScheduleExists(kForcedServiceRestartScheduleId);
  } catch (...) {
    ManageCurrentException();
    return false;
  }
}

oru::result_t RebootManager::SetServiceRestartActivity(const uint32_t* activity) {
  if (activity == nullptr) return oru::eInvalidArgument;
  const uint32_t a = *activity;
  ORU_TRACE(tracer(), 700, << "Set reboot service activity to " << (a == 1 ? "Allow" : "None"));
  m_activity = a;
  if (a == 1 && m_pending.exchange(false)) {
    const uint64_t at = NowUtc() + kRestartAgainDelay;
    return SetServiceRestartTime(&at);
  }
  return static_cast<oru::result_t>(a);
}

void RebootManager::PostponeReboot(bool postpone) {
  if (postpone) {
    m_postpone.fetch_add(1);
  } else {
    uint32_t count = m_postpone.load();
    while (count > 0 && !m_postpone.compare_exchange_weak(count, count - 1)) {
    }
  }
  ORU_TRACE(tracer(), 700, << "Postpone reboot: " << YesNo(postpone) << ", " << m_postpone.load());
}

void RebootManager::SetRebootPendingKeyName(const char* name) {
  std::lock_guard lock(m_key_lock);
  m_reboot_pending_key = name != nullptr ? name : "";
}

std::string RebootManager::RebootPendingKeyName() const {
  std::lock_guard lock(m_key_lock);
  return m_reboot_pending_key;
}

bool RebootManager::IsOsRebootRequested() {
  try {
    EnsureValues();
    return m_reboot_request.Get() != kNoTime;
  } catch (...) {
    ManageCurrentException();
    return false;
  }
}

oru::result_t RebootManager::RequestOsReboot(uint32_t argument, uint32_t value) {
  const oru::objptr_t<OsRebootQuestion> question(new OsRebootQuestion(tracer(), locator(), value));
  IAlertRequestResolver* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(IAlertRequestResolver::iid, 0, reinterpret_cast<void**>(&raw));
  const oru::objptr_t<IAlertRequestResolver> resolver(oru::Succeeded(rc) ? raw : nullptr);
  if (oru::Failed(rc) || !resolver) {
    throw oru::GetInterfaceException(IAlertRequestResolver::iid, kRebootManagerSource, 470,
                                     oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  TaskDescriptor task{kRequestTag, kRequestTag, argument};
  AlertRequestRef request{&question->answer, kRebootProductRequestSerId, allocator()};
  oru::objptr_t<ICancellable> cancel;
  return resolver->ResolveAsync(task, request, question.get(), cancel.put());
}

// ---- schedules fired ----

void RebootManager::OnSchedule(uint32_t id) {
  try {
    if (m_postpone.load() > 0) return;
    if (id == kOsRebootScheduleId) {
      OsRebootDue();
    } else if (id == kServiceRestartScheduleId) {
      ServiceRestart(m_mode.load());
    } else if (id == kForcedServiceRestartScheduleId) {
      ServiceRestart(0);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

bool RebootManager::RestartServiceNow() {
  oru::objptr_t<IRestartControl> control;
  const oru::result_t rc = locator()->GetInterface(IRestartControl::iid, 0, control.put_void());
  if (oru::Failed(rc) || !control) return false;
  return oru::Succeeded(control->RestartService());
}

void RebootManager::ServiceRestart(uint32_t mode) {
  if (m_activity.load() == 0) {
    ORU_TRACE(tracer(), 700, << "Suppress restart the service");
    RemoveSchedule(kServiceRestartScheduleId);
    m_pending = true;
    return;
  }
  ORU_TRACE(tracer(), 700, << "Trying to reboot service...");
  if (bl_lib::IProductSyncData* sync = GetInterfaceLazy(m_sync_data)) {
    sync->Lock(false);
    const bool updating = sync->GetData()->updaterRunning;
    sync->Unlock();
    if (updating) {
      ORU_TRACE(tracer(), 700, << "Wait until update in progress");
      return;
    }
  }
  bool accepted = false;
  if (mode == 1) {
    if (m_asking.load()) return;  // the question is still out
    oru::objptr_t<IAlertRequestResolver> resolver;
    const oru::result_t rc = locator()->GetInterface(IAlertRequestResolver::iid, 0, resolver.put_void());
    if (oru::Failed(rc) || !resolver) {
      oru::detail::TraceFailedResult(tracer(),
                                     CheckLocation{kRebootManagerSource, kResolverLine,
                                                   "oru::GetInterface(GetServiceLocator(), requestResolver.Ref())",
                                                   kSucceeded},
                                     oru::Failed(rc) ? rc : oru::eUnexpected);
      return;
    }
    const oru::result_t asked = resolver->Resolve();
    if (asked == kNotImplemented) {
      // No synchronous question here: ask once asynchronously; the answer
      // finishes the restart (OnRestartAnswer).
      const oru::objptr_t<RestartQuestion> question(new RestartQuestion(this, this));
      TaskDescriptor task{kRequestTag, kRequestTag, 0};
      AlertRequestRef request{&question->answer, kRebootProductRequestSerId, allocator()};
      oru::objptr_t<ICancellable> cancel;
      m_asking = true;
      if (oru::Failed(resolver->ResolveAsync(task, request, question.get(), cancel.put()))) {
        m_asking = false;
        ORU_TRACE(tracer(), 700, << "Skip user notification");
      }
      return;
    }
    // The synchronous question leaves its record as it was: not accepted.
    if (oru::Failed(asked)) {
      ORU_TRACE(tracer(), 700, << "Skip user notification");
      return;
    }
  }
  RemoveSchedule(kServiceRestartScheduleId);
  if ((accepted || mode == 0) && RestartServiceNow()) return;
  SetStateFlag(kProductNeedRestart);
}

void RebootManager::OnRestartAnswer(oru::result_t result, const RebootProductRequest& answer) {
  try {
    m_asking = false;
    if (result != 0 || answer.skipped != 0) {
      // Cancelled, failed or not shown to the user: the next firing asks
      // again.
      ORU_TRACE(tracer(), 700, << "Skip user notification");
      return;
    }
    RemoveSchedule(kServiceRestartScheduleId);
    if (answer.accepted != 0 && RestartServiceNow()) return;
    SetStateFlag(kProductNeedRestart);
  } catch (...) {
    ManageCurrentException();
  }
}

// ---- start-up ----

void RebootManager::OnProductStarted(bool first_in_session) {
  try {
    EnsureValues();
    const uint64_t stored = m_reboot_request.Get();
    if (stored == kNoTime) return;
    if (first_in_session) {
      m_reboot_request.Set(kNoTime);
    } else {
      SetOsRebootTime(&stored);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

// ---- IRebootCounters ----

void RebootManager::DetectStart(bool* after_reboot_out, uint32_t* start_kind_out) {
  EnsureValues();
  const uint64_t now = NowUtc();
  uint64_t previous = kNoTime;
  {
    bl::IPersistentValue* last = m_last_start.value();
    last->Lock();
    previous = m_last_start.Get();
    m_last_start.Set(now);
    last->Unlock();
  }
  const uint64_t os_start = now - win32::GetTickCount64() * 10'000;
  ORU_TRACE(tracer(), 700, << "Current time is " << oru::datetime::ForTrace(now));
  ORU_TRACE(tracer(), 700, << "Last start time is " << oru::datetime::ForTrace(previous));
  ORU_TRACE(tracer(), 700, << "OS start time is " << oru::datetime::ForTrace(os_start));
  bool was_running = false;
  uint32_t atom_result = 0;
  CheckSessionAtom(&was_running, &atom_result);
  ORU_TRACE(tracer(), 700,
            << "Service was running in this session: " << YesNo(was_running) << ", set atom result: "
            << HexText(atom_result));
  bool after_reboot = false;
  if (previous == kNoTime) {
    oru::string16_t install_text;
    environment::ExpandVariable(*this, &install_text, u"InstallDate", u"");
    uint64_t seconds = 0;
    if (!install_text.empty() && !ParseSeconds(install_text, &seconds)) {
      // Not a date: taken as none rather than failing the product's start.
      ORU_TRACE(tracer(), 300, << "Install date is not a decimal number: " << install_text);
    } else if (!install_text.empty()) {
      const uint64_t install_time = (seconds + kUnixEpochSeconds) * kUnitsPerSecond;
      ORU_TRACE(tracer(), 700, << "Install time is " << oru::datetime::ForTrace(install_time));
      after_reboot = os_start > install_time && !was_running;
      if (after_reboot) ORU_TRACE(tracer(), 700, << "Start after reboot after install");
    }
  } else {
    after_reboot = os_start > previous && !was_running;
    if (after_reboot) ORU_TRACE(tracer(), 700, << "Start after reboot");
  }
  uint32_t reboots = 0;
  {
    bl::IPersistentValue* counter = m_reboots_since_install.value();
    counter->Lock();
    reboots = m_reboots_since_install.Get();
    if (after_reboot) m_reboots_since_install.Set(++reboots);
    counter->Unlock();
  }
  const uint32_t kind = previous == kNoTime ? kStartKindFirstStart
                        : after_reboot      ? kStartKindAfterReboot
                                            : kStartKindServiceRestart;
  if (after_reboot_out != nullptr) *after_reboot_out = after_reboot;
  if (start_kind_out != nullptr) *start_kind_out = kind;
  ORU_TRACE(tracer(), 700, << "There were " << reboots << " reboots since install");

  if (!m_need_reboot.Get()) return;
  if (kind == kStartKindAfterReboot || (kind == kStartKindFirstStart && reboots > 0)) {
    ORU_TRACE(tracer(), 700, << "Reboot mark is set, resetting reboot mark");
    m_need_reboot.Set(false);
    DeleteRebootPendingKey();
  } else {
    ORU_TRACE(tracer(), 700, << "Reboot mark is set, product still needs reboot");
    SetStateFlag(kUpdateNeedReboot);
  }
}

void RebootManager::DeleteRebootPendingKey() {
  const std::string name = RebootPendingKeyName();
  if (name.empty()) return;
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, "Software\\MorvaneLab", 0, kEnumerateSubKeys, &key) != 0) return;
  win32::RegDeleteKeyA(key, platform_utils::MachineBoundName(name).c_str());
  win32::RegCloseKey(key);
}

void RebootManager::CheckSessionAtom(bool* was_running, uint32_t* atom_result) {
  oru::string16_t product_type;
  environment::ExpandVariable(*this, &product_type, u"ProductType", u"");
  oru::string16_t text = product_type;
  text.append(u"21.3");
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  const oru::string16_t name = platform_utils::MachineBoundName(text);
  oru::string16_t global(u"Global\\");
  global.append(name);
  if (win32::HANDLE opened = win32::OpenEventW(win32::READ_CONTROL, win32::kFalse, global.c_str())) {
    win32::CloseHandle(opened);
    *was_running = true;
    *atom_result = 0;
    return;
  }
  *was_running = false;
  *atom_result = 0;

  win32::HANDLE token = nullptr;
  if (!win32::OpenProcessToken(win32::GetCurrentProcess(), win32::TOKEN_ADJUST_PRIVILEGES | win32::TOKEN_QUERY,
                               &token)) {
    *atom_result = win32::GetLastError();
    return;
  }
  struct TokenCloser {
    win32::HANDLE handle;
    ~TokenCloser() { win32::CloseHandle(handle); }
  } closer{token};
  win32::HMODULE ntdll = win32::GetSystemModuleHandleW(u"ntdll.dll");
  win32::FARPROC proc = ntdll != nullptr ? win32::GetSystemProcAddress(ntdll, "NtCreateEvent") : nullptr;
  if (proc == nullptr) {
    *atom_result = win32::GetLastError();
    return;
  }
  const auto create = reinterpret_cast<decltype(&win32::NtCreateEvent)>(proc);

  win32::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  if (!win32::LookupPrivilegeValueW(nullptr, u"SeCreatePermanentPrivilege", &privileges.Privileges[0].Luid)) {
    *atom_result = win32::GetLastError();
    return;
  }
  privileges.Privileges[0].Attributes = win32::SE_PRIVILEGE_ENABLED;
  if (!win32::AdjustTokenPrivileges(token, win32::kFalse, &privileges, sizeof privileges, nullptr, nullptr) ||
      win32::GetLastError() != 0) {
    *atom_result = win32::GetLastError();
    return;
  }
  struct PrivilegeDropper {
    win32::HANDLE token;
    win32::TOKEN_PRIVILEGES privileges;
    ~PrivilegeDropper() {
      privileges.Privileges[0].Attributes = 0;
      win32::AdjustTokenPrivileges(token, win32::kFalse, &privileges, sizeof privileges, nullptr, nullptr);
    }
  } dropper{token, privileges};

  alignas(8) uint8_t world[win32::SECURITY_MAX_SID_SIZE] = {};
  win32::DWORD world_size = sizeof world;
  if (!win32::CreateWellKnownSid(win32::WinWorldSid, nullptr, world, &world_size)) {
    *atom_result = win32::GetLastError();
    return;
  }
  alignas(8) uint8_t acl_bytes[128] = {};
  auto* acl = reinterpret_cast<win32::ACL*>(acl_bytes);
  win32::SECURITY_DESCRIPTOR descriptor{};
  if (!win32::InitializeAcl(acl, sizeof acl_bytes, 2) ||
      !win32::AddAccessAllowedAce(acl, 2, win32::READ_CONTROL, world) ||
      !win32::AddAccessDeniedAce(acl, 2, kDeleteAccess, world) ||
      !win32::InitializeSecurityDescriptor(&descriptor, win32::SECURITY_DESCRIPTOR_REVISION) ||
      !win32::SetSecurityDescriptorDacl(&descriptor, win32::kTrue, acl, win32::kFalse)) {
    *atom_result = win32::GetLastError();
    return;
  }
  std::u16string kernel_name(u"\\BaseNamedObjects\\");
  kernel_name.append(name.c_str());
  if (kernel_name.size() > win32::kMaxPermanentEventName) kernel_name.resize(win32::kMaxPermanentEventName);
  win32::UNICODE_STRING unicode{static_cast<win32::USHORT>(kernel_name.size() * 2),
                                static_cast<win32::USHORT>(kernel_name.size() * 2), kernel_name.data()};
  win32::OBJECT_ATTRIBUTES attributes{sizeof(win32::OBJECT_ATTRIBUTES), nullptr, &unicode, win32::OBJ_PERMANENT,
                                      &descriptor, nullptr};
  win32::HANDLE event = nullptr;
  const win32::NTSTATUS status = create(&event, kEventAllAccess, &attributes, win32::NotificationEvent, 1);
  if (status != 0) {
    *atom_result = static_cast<uint32_t>(status);
    return;
  }
  win32::CloseHandle(event);
}

uint32_t RebootManager::GetRebootsSinceInstall() {
  EnsureValues();
  return m_reboots_since_install.Get();
}

oru::result_t RebootManager::SetRebootsSinceInstall(uint32_t value) {
  try {
    EnsureValues();
    return m_reboots_since_install.Set(value);
  } catch (...) {
    return ManageCurrentException();
  }
}

uint32_t RebootManager::GetRebootsInUserMode() {
  EnsureValues();
  return m_reboots_in_user_mode.Get();
}

oru::result_t RebootManager::SetRebootsInUserMode(uint32_t value) {
  try {
    EnsureValues();
    return m_reboots_in_user_mode.Set(value);
  } catch (...) {
    return ManageCurrentException();
  }
}

uint32_t RebootManager::IncrementRebootsInUserMode() {
  EnsureValues();
  bl::IPersistentValue* value = m_reboots_in_user_mode.value();
  value->Lock();
  const uint32_t next = m_reboots_in_user_mode.Get() + 1;
  m_reboots_in_user_mode.Set(next);
  value->Unlock();
  return next;
}

uint64_t* RebootManager::GetFirstStartInUserMode(uint64_t* out) {
  EnsureValues();
  if (out != nullptr) *out = m_first_start_in_user_mode.Get();
  return out;
}

oru::result_t RebootManager::SetFirstStartInUserMode(const uint64_t* value) {
  try {
    if (value == nullptr) return oru::eInvalidArgument;
    EnsureValues();
    return m_first_start_in_user_mode.Set(*value);
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace updates
