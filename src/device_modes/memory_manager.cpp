#include "device_modes/memory_manager.h"

#include <string>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "device_modes/public/warm_up_services.h"
#include "platform_utils/public/signature_verifier.h"
#include "runtime/file_factory.h"
#include "platform_utils/win32_utils.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/last_error.h"
#include "win32/processes/system_modules.h"
#include "win32/security/token.h"
#include "win32/processes/working_set.h"

namespace device_modes {

namespace {

constexpr uint32_t kNtdllLine = 97;
constexpr uint32_t kSetSystemInformationLine = 98;
constexpr uint32_t kQueryInformationProcessLine = 99;
constexpr uint32_t kInterfaceLine = 105;
constexpr uint32_t kPowerLine = 111;
constexpr uint64_t kRecentWakeUp = 6'000'000'000;  // 10 minutes in 100-ns units
constexpr const char* kTrimmedTaskTypes[] = {"ods", "updater", "antimalware.patch_management.ProductDiscoveryTaskType",
                                             "UnwantedProductDiscoveryTaskType"};

const char* YesNo(bool value) { return value ? "yes" : "no"; }

bool SameText(const cStringObj& text, const char* ascii) {
  const std::string_view wanted(ascii);
  if (text.length != wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    char16_t c = text.data[i];
    char w = wanted[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (w >= 'A' && w <= 'Z') w = static_cast<char>(w + 32);
    if (c != static_cast<char16_t>(w)) return false;
  }
  return true;
}

template <class E>
void SubscribeOrTrace(product_platform::LogicBaseImpl* base, E* sink) {
  const oru::result_t rc = base->Subscribe<E>(sink);
  if (oru::Failed(rc)) {
    ORU_TRACE(base->tracer(), 300, << "Failed to subscribe events " << oru::detail::HexValue32(E::iid)
                                   << ", error = " << oru::detail::HexValue32(rc));
  }
}

template <class I>
oru::objptr_t<I> RequiredHostInterface(oru::IServiceLocator* locator) {
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(I::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::GetInterfaceException(I::iid, kMemoryManagerSource, kInterfaceLine, rc);
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

// The file-range pass's callbacks: nothing to do, nothing counted.
class NoOpFileRangeCallback final : public IFileRangeCallback {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    if (iid == 0 || iid == IFileRangeCallback::iid || iid == IFileRangeCallback::kSecondIid) {
      *out = static_cast<IFileRangeCallback*>(this);
      return oru::sOk;
    }
    *out = nullptr;
    return oru::eNoInterface;
  }
  oru::result_t OnProgress() override { return oru::sOk; }
};

// The helper is opened only from a known folder: a relative path would
// name whatever lies under that name in the working folder.
bool IsAbsolutePath(const oru::string16_t& path) {
  const bool drive = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
  // On this layer a Linux path is absolute as it stands.
  const bool linux_absolute = !path.empty() && path[0] == u'/';
  return drive || linux_absolute;
}

template <class I>
oru::objptr_t<I> AskService(oru::IServiceLocator* locator, oru::clsid_t clsid = 0) {
  void* raw = nullptr;
  if (locator == nullptr || oru::Failed(locator->GetInterface(I::iid, clsid, &raw))) return {};
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

}  // namespace

// What the host timer calls: one of the logic's timer operations. The logic
// cancels each and waits for it at prepare-to-stop.
class MemoryManager::Callback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  Callback(MemoryManager* owner, void (MemoryManager::*operation)()) : m_owner(owner), m_operation(operation) {}
  oru::result_t Run() override {
    try {
      (m_owner->*m_operation)();
    } catch (...) {
      m_owner->ManageCurrentException();
    }
    return oru::sOk;
  }

 private:
  ~Callback() override = default;
  MemoryManager* const m_owner;
  void (MemoryManager::*const m_operation)();
};

constinit const product_platform::LogicRegistration kMemoryManagerRegistration =
    product_platform::DeclareLogic<MemoryManager>({.clsid = kMemoryManagerClassId});

void MemoryManager::CompleteCreation() {
  SubscribeOrTrace<bl_lib::IDelayedStartupEvents>(this, this);
  SubscribeOrTrace<bl_lib::IProductGoingToStopEvents>(this, this);
  SubscribeOrTrace<ITmProfileStoppedEvents>(this, this);
}

MemoryManager::MemoryManager(product_platform::LogicContext* context) : LogicImpl(context, "memman") {
  const win32::HMODULE ntdll = win32::GetSystemModuleHandleW(u"ntdll.dll");
  if (ntdll == nullptr) {
    throw oru::CheckResultFailedException(kMemoryManagerSource, kNtdllLine,
                                          static_cast<oru::result_t>(win32::GetLastError()));
  }
  m_set_system_information =
      reinterpret_cast<ZwSetSystemInformationFn>(win32::GetSystemProcAddress(ntdll, "ZwSetSystemInformation"));
  if (m_set_system_information == nullptr) {
    throw oru::CheckResultFailedException(kMemoryManagerSource, kSetSystemInformationLine,
                                          static_cast<oru::result_t>(win32::GetLastError()));
  }
  m_query_information_process =
      reinterpret_cast<NtQueryInformationProcessFn>(win32::GetSystemProcAddress(ntdll, "NtQueryInformationProcess"));
  if (m_query_information_process == nullptr) {
    throw oru::CheckResultFailedException(kMemoryManagerSource, kQueryInformationProcessLine,
                                          static_cast<oru::result_t>(win32::GetLastError()));
  }
  static_cast<void>(win32_utils::EnablePrivilege(u"SeProfileSingleProcessPrivilege"));
  m_timer = RequiredHostInterface<ITimer>(locator());
  m_uptime = RequiredHostInterface<system_services::ISystemUptime>(locator());
  m_os_resumed.attach(new Callback(this, &MemoryManager::OnOsResumed));
  m_product_loaded.attach(new Callback(this, &MemoryManager::OnProductLoaded));
  m_task_finished.attach(new Callback(this, &MemoryManager::OnTaskFinishedOrBasesUpdated));
  m_periodic_trim.attach(new Callback(this, &MemoryManager::OnPeriodicTrim));
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(bl_lib::IPowerEvents::iid,
                                                                      bl_lib::IPowerEventsSubscription::iid,
                                                                      static_cast<bl_lib::IPowerEvents*>(this)),
                   kMemoryManagerSource, kPowerLine);
}

// The callbacks point back here: a timer armed without a prepare-to-stop
// after it must not outlive the logic.
MemoryManager::~MemoryManager() {
  if (!m_timer) return;
  for (oru::IRunnable* callback :
       {m_os_resumed.get(), m_product_loaded.get(), m_task_finished.get(), m_periodic_trim.get()}) {
    if (callback != nullptr) m_timer->CancelAndWait(callback);
  }
}

bool MemoryManager::IsStopping() const { return context()->core() != nullptr && context()->core()->IsStopping(); }

oru::result_t MemoryManager::PerformWarmup(bool do_warmup) {
  ORU_TRACE(tracer(), 700, << "PerformWarmup, doWarmup = " << YesNo(do_warmup));
  m_do_warmup = do_warmup;
  return oru::sOk;
}

oru::result_t MemoryManager::SetPeriodicTrimInterval(uint32_t interval_ms, bool force_trim) {
  ORU_TRACE(tracer(), 700, << "SetPeriodicTrimInterval, periodicTrimInterval = " << interval_ms
                           << ", forceTrim = " << YesNo(force_trim));
  m_periodic_trim_interval = interval_ms;
  m_force_trim = force_trim;
  return oru::sOk;
}

void MemoryManager::OnDelayedStartup() {
  ORU_TRACE(tracer(), 800, << "Initialize");
  const uint32_t interval = environment::GetVariableAsUIntByName(*this, "WorkingSetTrimmingInterval", 0);
  if (interval != 0) SetPeriodicTrimInterval(interval, true);
  if (IsStopping()) return;
  m_timer->Set(m_product_loaded.get(), kProductLoadDelay);
  ORU_TRACE(tracer(), 800, << "ChargeProductLoadTimer, delay = " << kProductLoadDelay);
}

oru::result_t MemoryManager::OnSystemWakedUp() {
  if (IsStopping()) return oru::sOk;
  m_timer->Set(m_os_resumed.get(), kOsResumeDelay);
  ORU_TRACE(tracer(), 800, << "ChargeOsResumeTimer, delay = " << kOsResumeDelay);
  return oru::sOk;
}

void MemoryManager::OnProductGoingToStop() {
  for (oru::IRunnable* callback :
       {m_os_resumed.get(), m_product_loaded.get(), m_task_finished.get(), m_periodic_trim.get()}) {
    m_timer->CancelAndWait(callback);
  }
}

void MemoryManager::OnTmMessage(cSerializable* task) {
  if (task == nullptr || !task->IsBasedOn(cProfileBase::eIID)) return;
  const cStringObj& type = static_cast<const cProfileBase*>(task)->sType;
  bool listed = false;
  for (const char* name : kTrimmedTaskTypes) listed = listed || SameText(type, name);
  if (listed) OnTaskFinishedOrBasesUpdated();
  if (SameText(type, "updater") && !IsStopping()) {
    m_timer->Set(m_task_finished.get(), kBasesUpdateDelay);
    ORU_TRACE(tracer(), 800, << "ChargeBasesUpdateTimer, delay =" << kBasesUpdateDelay);
  }
}

void MemoryManager::OnProductLoaded() {
  ORU_TRACE(tracer(), 800, << "OnProductLoaded");
  CarefulyTrimWorkingSet();
}

void MemoryManager::OnTaskFinishedOrBasesUpdated() {
  ORU_TRACE(tracer(), 800, << "OnTaskFinishedOrBasesUpdated");
  if (!WokeUpRecently()) TrimActivePages();
}

void MemoryManager::OnOsResumed() {
  ORU_TRACE(tracer(), 800, << "OnOsResumed");
  if (!m_do_warmup) return;
  oru::string16_t path;
  if (HelperPath(&path)) WarmUpHelperFile(path);
}

void MemoryManager::OnPeriodicTrim() {
  ORU_TRACE(tracer(), 800, << "OnPeriodicTrim");
  uint64_t size = 0;
  if (!WokeUpRecently() && GetCurrentWorkingSetSize(&size) && size > m_working_set_limit.load()) {
    TrimActivePages();
    return;
  }
  if (m_force_trim) TrimActivePages();
}

void MemoryManager::CarefulyTrimWorkingSet() {
  ORU_TRACE(tracer(), 700, << "CarefulyTrimWorkingSet");
  TrimActivePages();
  if (m_do_warmup) RollbackMostUsedActivePages();
  ExecuteAsync([this] { FlushModifiedPagesAsync(); });
}

void MemoryManager::FlushModifiedPagesAsync() {
  ORU_TRACE(tracer(), 800, << "FlushModifiedPagesAsync");
  ORU_TRACE(tracer(), 700, << "FlushModifiedPages");
  uint32_t command = win32::kMemoryFlushModifiedList;
  static_cast<void>(m_set_system_information(win32::kSystemMemoryListInformation, &command, sizeof command));
  if (!UpdateWorkingSetLimit()) return;
  if (!IsStopping()) {
    const uint32_t interval = m_periodic_trim_interval.load();
    m_timer->SetRepeated(m_periodic_trim.get(), interval);
    ORU_TRACE(tracer(), 800, << "ChargePeriodicTrimTimer, trimInterval = " << interval);
  }
  ORU_TRACE(tracer(), 800, << "ChargePeriodicTrimTimer");
}

void MemoryManager::TrimActivePages() {
  ORU_TRACE(tracer(), 700, << "TrimActivePages");
  static_cast<void>(
      win32::SetProcessWorkingSetSize(win32::GetCurrentProcess(), static_cast<size_t>(-1), static_cast<size_t>(-1)));
}

bool MemoryManager::UpdateWorkingSetLimit() {
  uint64_t size = 0;
  if (!GetCurrentWorkingSetSize(&size)) return false;
  const uint64_t limit = size * 7 / 5;
  m_working_set_limit = limit;
  ORU_TRACE(tracer(), 700, << "The limit for WS size is " << limit);
  return true;
}

bool MemoryManager::GetCurrentWorkingSetSize(uint64_t* size) {
  win32::VmCounters32 counters{};
  if (m_query_information_process(win32::GetCurrentProcess(), win32::kProcessVmCounters, &counters, sizeof counters,
                                  nullptr) < 0) {
    return false;
  }
  *size = counters.workingSetSize;
  ORU_TRACE(tracer(), 700, << "Current WS size is " << *size);
  return true;
}

bool MemoryManager::WokeUpRecently() {
  uint64_t uptime = 0;
  if (oru::Failed(m_uptime->GetUptimeFromWakeup(&uptime))) return false;
  return uptime < kRecentWakeUp;
}

void MemoryManager::RollbackMostUsedActivePages() {
  ORU_TRACE(tracer(), 700, << "RollbackMostUsedActivePages");
  oru::string16_t path;
  if (!HelperPath(&path)) return;
  WarmUpHelperFile(path);
  WarmUpPathObject(path);
  WarmUpSignatureCheck(path);
}

bool MemoryManager::HelperPath(oru::string16_t* path) {
  oru::string16_t folder;
  environment::ExpandString(*this, &folder, u"%ProductFolder%", u"");
  if (!IsAbsolutePath(folder)) {
    ORU_TRACE(tracer(), 500, << "No warm-up: the product folder is not known");
    return false;
  }
  *path = folder;
  const char16_t last = folder[folder.size() - 1];
  if (last != u'\\' && last != u'/') *path += u"\\";
  *path += u"mvdw.exe";
  return true;
}

// Each step ends quietly at its first missing service or failing call;
// what the services answer is not used.
void MemoryManager::WarmUpHelperFile(const oru::string16_t& path) {
  const auto files = AskService<oru::IFileFactory>(locator(), oru::IFileFactory::kClassId);
  if (!files) return;
  oru::objptr_t<oru::IIO> file;
  // Open-existing rather than open-always: a warm-up never creates the
  // helper where it is missing.
  if (oru::Failed(files->Open(path.c_str(), oru::IFileFactory::kRead, 1, 3, 0x80, file.put())) || !file) return;
  const auto scanner = AskService<IFileRangeService>(locator());
  if (!scanner) return;
  NoOpFileRangeCallback first;
  NoOpFileRangeCallback second;
  const oru::vector_t<oru::string16_t> names;
  FileRangeResult result;
  static_cast<void>(scanner->ProcessFile(file.get(), path.c_str(), path.c_str() + path.size(), -1, 0x2C, 3000, &names,
                                         &first, &second, &result));
}

void MemoryManager::WarmUpPathObject(const oru::string16_t& path) {
  const auto objects = AskService<IPathObjectService>(locator());
  if (!objects) return;
  oru::objptr_t<oru::IObject> object;
  if (oru::Failed(objects->GetPathObject(path.c_str(), object.put())) || !object) return;
  const auto processor = AskService<IPathObjectProcessor>(locator(), kPathObjectProcessorClassId);
  if (!processor) return;
  oru::objptr_t<oru::IObject> made;
  static_cast<void>(processor->Process(object.get(), made.put()));
}

void MemoryManager::WarmUpSignatureCheck(const oru::string16_t& path) {
  const auto verifier = AskService<ISignatureVerifier>(locator());
  if (!verifier) return;
  SignatureVerificationParams params;
  params.flags = 8;
  SignatureVerificationResult result;
  static_cast<void>(verifier->VerifySignatureByFilename(path.c_str(), params, &result));
}

}  // namespace device_modes
