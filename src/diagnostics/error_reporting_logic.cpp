/*
 * Finds a product's crash dumps and traces, tells clients about them, and sends or saves the ones
 * they choose. Init comes first: it completes the settings and publishes a ready discovery object,
 * without which listings and sendings fail with kNotInitialised. A client asking for new reports
 * is queued until a schedule fires, and a task then answers the whole queue. A sending runs on its
 * own thread, which its control object stops and joins when released; the setup report is held by
 * the logic instead. State shared between threads is copied or swapped under the state lock, which
 * is released before waiting or calling a client.
 */
#include "diagnostics/error_reporting_logic.h"

#include <string>
#include <utility>

#include "common/environment_variables.h"
#include "common/json_helpers.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_environment.h"
#include "core/lifecycle/product_info.h"
#include "diagnostics/dump_names.h"
#include "diagnostics/error_report_sending.h"
#include "diagnostics/report_cleanup.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/registry_key.h"
#include "platform_utils/report_files.h"
#include "platform_utils/user_token.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/event.h"
#include "runtime/exception.h"
#include "runtime/json_storage.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"
#include "win32/files/files.h"
#include "win32/system/last_error.h"
#include "win32/files/move_file.h"
#include "win32/registry/registry.h"
#include "win32/processes/threads.h"

namespace error_reporting {

namespace {

using oru::detail::CheckLocation;
using oru::detail::HexValue32;

constexpr const char* kSource = kErrorReportingLogicSource;
constexpr const char* kNode = "ErrorReportingLogic";
constexpr const char* kLastShownName = "LastShownReportFilesDateTime";

// The three values are bit sets. kNewDumpTypes and kUnbudgetedTypes share no bit (0x83 & 0x18 is
// 0), so the two listings made from them in AnswerNewReports ask for different files. Both lie
// inside kAllReportTypes.
constexpr uint32_t kAllReportTypes = 0x9F;
constexpr uint32_t kNewDumpTypes = 0x83;
constexpr uint32_t kUnbudgetedTypes = 0x18;
// The high bit makes the value negative as a signed result, so the usual "rc < 0" tests see it as
// a failure.
constexpr oru::result_t kNotInitialised = static_cast<oru::result_t>(0x80000063);

// Location values reported together with kSource when a check fails. Some are shared:
// kSettingsLine stands for null settings, a missing discovery and a missing descriptor, and
// kSetupHeldLine for both tests of a setup report already held.
constexpr uint32_t kDelayedStartLine = 60;
constexpr uint32_t kGoingToStopLine = 61;
constexpr uint32_t kScheduleEventsLine = 62;
constexpr uint32_t kStorageLine = 70;
constexpr uint32_t kSettingsLine = 130;
constexpr uint32_t kAnswerLine = 260;
constexpr uint32_t kThreadStartLine = 330;
constexpr uint32_t kThreadJoinLine = 345;
constexpr uint32_t kMoveLine = 380;
constexpr uint32_t kSizeLine = 384;
constexpr uint32_t kSetupHeldLine = 400;

std::string Utf8(const oru::string16_t& text) { return text_utils::Utf16ToUtf8(text).c_str(); }

oru::string16_t Utf16(const char* text) { return text_utils::Utf8ToUtf16(oru::string8_t(text)); }

// The fields of the record under their names, for a host without the
// record's descriptor.
std::string DescribeSettings(const ErrorReportingSettings& s) {
  // Builds the text by hand, so a field added to ErrorReportingSettings has to be added here as
  // well. The two optional groups are left out of the text when they are not set.
  std::string text = "{productModules: [";
  for (size_t i = 0; i < s.productModules.size(); ++i) text += (i == 0 ? "" : ", ") + Utf8(s.productModules[i]);
  text += "]";
  if (s.filePrefixes.has_value) {
    text += ", filePrefixes: {logFilePrefix: " + Utf8(s.filePrefixes.value.logFilePrefix) +
            ", dumpFilePrefix: " + Utf8(s.filePrefixes.value.dumpFilePrefix) + "}";
  }
  if (s.reportFolders.has_value) {
    text += ", reportFolders: {reportsFolder: " + Utf8(s.reportFolders.value.reportsFolder) +
            ", minidumpFolder: " + Utf8(s.reportFolders.value.minidumpFolder) +
            ", systemDumpFile: " + Utf8(s.reportFolders.value.systemDumpFile) + "}";
  }
  text += ", traceFileChunkingSizeLimit: " + std::to_string(s.traceFileChunkingSizeLimit) +
          ", traceFileChunkSize: " + std::to_string(s.traceFileChunkSize) +
          ", tracesTotalSizeLimit: " + std::to_string(s.tracesTotalSizeLimit) + "}";
  return text;
}

oru::string16_t FullPath(const oru::string16_t& path) {
  char16_t buffer[1024];
  // GetFullPathNameW returns 0 on failure, and the needed size instead of the length when the
  // buffer is too small. In both cases the buffer holds no usable path, so the input is returned
  // unchanged.
  const ::win32::DWORD n = ::win32::GetFullPathNameW(path.c_str(), 1024, buffer, nullptr);
  if (n == 0 || n >= 1024) return path;
  return oru::string16_t(buffer);
}

bool IsLink(const oru::string16_t& path) {
  uint32_t attributes = 0;
  // A file whose attributes cannot be read counts as a link, so CheckedFiles drops it, for example
  // when it was deleted after the listing was made.
  if (oru::filesystem::GetFileAttributes(path, attributes) < 0) return true;
  return (attributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the thread acts for a client (an impersonation token).
bool HasClientIdentity() {
  ::win32::UserToken token;
  // A thread that is not impersonating has no token of its own, so opening one fails; the process
  // token is not used as a substitute.
  return token.OpenCurrentThreadToken() >= 0;
}

// The line each creation subscription's check names.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    if constexpr (std::is_same_v<E, bl_lib::IDelayedStartupEvents>) {
      oru::CheckResult(result, kSource, kDelayedStartLine);
    } else if constexpr (std::is_same_v<E, bl_lib::IProductGoingToStopEvents>) {
      oru::CheckResult(result, kSource, kGoingToStopLine);
    } else {
      // A subscription to any other event interface fails to compile here until it gets a location
      // value of its own.
      static_assert(std::is_same_v<E, bl::ISchedulerEvents>);
      oru::CheckResult(result, kSource, kScheduleEventsLine);
    }
  }
};

}  // namespace

// The descriptor tables give each field's name, type, offset and size, and SerEndField closes the
// list. A field missing from its table is unknown to the serializer. constinit makes the compiler
// reject a table that would need run-time initialisation, so they are usable before any dynamic
// initialiser runs.
constinit const oru::SerFieldDescriptor kErrorReportingFilePrefixesFields[] = {
    oru::SerField(oru::ser_type::kString16, "logFilePrefix", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingFilePrefixes, logFilePrefix)),
    oru::SerField(oru::ser_type::kString16, "dumpFilePrefix", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingFilePrefixes, dumpFilePrefix)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(ErrorReportingFilePrefixes, "ErrorReportingFilePrefixes", kErrorReportingFilePrefixesFields);

constinit const oru::SerFieldDescriptor kErrorReportingFoldersFields[] = {
    oru::SerField(oru::ser_type::kString16, "reportsFolder", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingFolders, reportsFolder)),
    oru::SerField(oru::ser_type::kString16, "minidumpFolder", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingFolders, minidumpFolder)),
    oru::SerField(oru::ser_type::kString16, "systemDumpFile", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingFolders, systemDumpFile)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(ErrorReportingFolders, "ErrorReportingFolders", kErrorReportingFoldersFields);

namespace {
// The settings table below stores the addresses of these two records, so they need static storage
// and must be declared before it.
constinit const oru::SerFieldDescriptor kFilePrefixesForm = oru::SerStructTypeRecord<ErrorReportingFilePrefixes>();
constinit const oru::SerFieldDescriptor kFoldersForm = oru::SerStructTypeRecord<ErrorReportingFolders>();
}  // namespace

// The two groups are marked kOptionalLast, matching the has_value flag each of them carries; the
// remaining fields are plain values or a vector.
constinit const oru::SerFieldDescriptor kErrorReportingSettingsFields[] = {
    oru::SerVectorField(oru::ser_type::kString16, "productModules", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(ErrorReportingSettings, productModules),
                        &oru::SerVectorHelperImpl<oru::vector_t<oru::string16_t>>::kHelper),
    oru::SerTypedField(kErrorReportingFilePrefixesId, "filePrefixes",
                       oru::ser_flags::kStructThroughTypeRecord | oru::ser_flags::kOptionalLast,
                       ORU_SER_OFFSET_SIZE(ErrorReportingSettings, filePrefixes), &kFilePrefixesForm),
    oru::SerTypedField(kErrorReportingFoldersId, "reportFolders",
                       oru::ser_flags::kStructThroughTypeRecord | oru::ser_flags::kOptionalLast,
                       ORU_SER_OFFSET_SIZE(ErrorReportingSettings, reportFolders), &kFoldersForm),
    oru::SerField(oru::ser_type::kUInt64, "traceFileChunkingSizeLimit", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingSettings, traceFileChunkingSizeLimit)),
    oru::SerField(oru::ser_type::kUInt64, "traceFileChunkSize", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingSettings, traceFileChunkSize)),
    oru::SerField(oru::ser_type::kUInt64, "tracesTotalSizeLimit", 0,
                  ORU_SER_OFFSET_SIZE(ErrorReportingSettings, tracesTotalSizeLimit)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(ErrorReportingSettings, "ErrorReportingSettings", kErrorReportingSettingsFields);

// The five required interfaces are the same ones AcquireDependencies fetches, so the two lists
// have to change together. SubscriptionCheck supplies the location reported when a creation
// subscription fails.
constinit const product_platform::LogicRegistration kErrorReportingLogicRegistration = product_platform::DeclareLogic<
    ErrorReportingLogic,
    product_platform::Requires<bl_lib::IProductLifeCycleState, bl::IScheduler, bl_lib::IBalloonSilentMode,
                               bl::IPersistentStorage, IProductHotfix>,
    product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kErrorReportingLogicClassId});

// A key that cannot be opened and a value that cannot be read both give an empty string, so the
// caller cannot tell a missing setting from an empty one.
oru::string16_t ReadCrashControlValue(const oru::string16_t& name) {
  platform_utils::ReadRegistryKey key;
  oru::string16_t value;
  if (key.Open(::win32::HKEY_LOCAL_MACHINE, Utf16(kCrashControlKey), ::win32::KEY_READ) < 0) return value;
  // Cleared on failure so that nothing a failed query may have left in the string reaches the
  // caller.
  if (key.QueryStringValue(name, &value, true) < 0) value.clear();
  return value;
}

// --- one sending ---

// What the sending thread runs. The observer is let go of after the sender,
// so that its last reference of the run goes once nothing of it is left.
class ReportsSendingThread::Procedure final : public oru::win32::ThreadProcedure {
 public:
  Procedure(std::shared_ptr<ErrorReportsSender> sender, IReportsSendingObserver* observer)
      : m_observer(oru::objptr_t<IReportsSendingObserver>::share(observer)), m_sender(std::move(sender)) {}
  uint32_t Run() override {
    m_sender->Run();
    return 0;
  }
  // The destructor is private, so a Procedure has to live on the heap and ends through this call.
  void Destroy() override { delete this; }

 private:
  ~Procedure() = default;
  // Members are destroyed in reverse order of declaration, so m_observer has to stay above
  // m_sender for the sender to go first.
  oru::objptr_t<IReportsSendingObserver> m_observer;
  std::shared_ptr<ErrorReportsSender> m_sender;
};

// The sender is shared between this object and the Procedure, so it outlives whichever lets go
// first. When the thread does not start the constructor throws, and no control object comes into
// being.
ReportsSendingThread::ReportsSendingThread(oru::IServiceLocator* locator, IReportsSendingObserver* observer,
                                           IProductHotfix* hotfix, const ErrorReportsSenderSettings& settings)
    : m_sender(std::make_shared<ErrorReportsSender>(locator, observer, hotfix, settings)) {
  // A plain pointer for the sending thread's own use in StopAndJoin. It stays valid there because
  // the Procedure keeps its reference while Run is executing, and reading it does not need
  // m_mutex, unlike m_sender.
  m_running = m_sender.get();
  const oru::result_t rc = m_thread.Start(new Procedure(m_sender, observer));
  if (rc < 0) throw oru::CheckResultFailedException(kSource, kThreadStartLine, rc);
  m_thread_id.store(m_thread.id());
}

ReportsSendingThread::~ReportsSendingThread() {
  try {
    StopAndJoin();
  } catch (...) {
    // A join that failed leaves nothing more to do here.
  }
}

// Turns a failed join into its result code. Called on the sending thread, it returns success as
// soon as the stop is requested, while the run is still unwinding.
oru::result_t ReportsSendingThread::Stop() {
  try {
    StopAndJoin();
    return oru::sOk;
  } catch (const oru::ResultCodeException& e) {
    return e.result();
  }
}

void ReportsSendingThread::StopAndJoin() {
  // The sending thread cannot wait for itself, and a stopper elsewhere may
  // hold the lock while it waits for the run that is calling here.
  if (m_thread_id.load() == ::win32::GetCurrentThreadId()) {
    // This path just asks for the stop. The join is left to a later call from another thread, at
    // the latest the destructor's.
    m_running->RequestStop();
    return;
  }
  // The lock is held through the wait, so a second stopper returns only after the first has
  // finished. It then finds m_sender empty and has nothing to do.
  std::lock_guard lock(m_mutex);
  if (!m_sender) return;
  m_sender->Stop();
  const oru::result_t rc = oru::win32::Event::Wait(m_thread.handle());
  // Throwing here leaves the sender, the id and the handle in place, so a later Stop can try the
  // join again.
  if (rc < 0) throw oru::CheckResultFailedException(kSource, kThreadJoinLine, rc);
  // Windows may give the id to another thread after this one is gone. Were it kept, that thread
  // would be taken for the sending thread and its Stop would return without joining. Zero is not a
  // valid thread id, so it matches no caller.
  m_thread_id.store(0);
  m_thread.Close();
  m_sender.reset();
}

void SetupReportSending::Start(oru::IServiceLocator* locator, IProductHotfix* hotfix,
                               const ErrorReportsSenderSettings& settings) {
  // The sender is given the address of m_observer, a member of this object, so this object has to
  // outlive the sending; the destructor's Stop ensures that. If the thread cannot start, the
  // exception leaves m_sending as it was.
  oru::objptr_t<ReportsSendingThread> sending(new ReportsSendingThread(locator, &m_observer, hotfix, settings));
  std::lock_guard lock(m_mutex);
  m_sending = std::move(sending);
}

oru::result_t SetupReportSending::Stop() {
  oru::objptr_t<ReportsSendingThread> sending;
  {
    std::lock_guard lock(m_mutex);
    // Takes a reference under the lock and stops outside it, so m_mutex is not held while the
    // thread is being joined. The reference keeps the sending alive for that time.
    sending = m_sending;
  }
  return sending ? sending->Stop() : oru::sOk;
}

SetupReportSending::~SetupReportSending() {
  // The sender tells m_observer until it has stopped.
  Stop();
}

// --- the logic ---

ErrorReportingLogic::ErrorReportingLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "ErrorReportingLogic"), m_crash_sinks(allocator()) {
  // The storage is needed already here, to create the stored last-shown time, so its absence fails
  // the construction.
  bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage);
  if (storage == nullptr) throw oru::CheckFailedException(kSource, kStorageLine);
  // A temporary discovery with no settings, used just for its threshold. That threshold becomes
  // the default of the last-shown time, which decides which reports count as new before
  // MarkReportsShown has ever been called.
  ReportFileDiscovery defaults(*this, tracer());
  m_last_shown.Create(storage, kNode, kLastShownName, defaults.GetReportsThreshold(), tracer());
}

// The returned pointers are dropped: the calls are made for the members they fill. A missing
// interface is not reported here, so code that can do without one tests for null, as CheckNewDumps
// does.
void ErrorReportingLogic::AcquireDependencies() {
  GetInterfaceLazy(m_life_cycle);
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_silent_mode);
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_hotfix);
}

std::shared_ptr<ReportFileDiscovery> ErrorReportingLogic::Discovery() const {
  // Returns a counted copy, so a caller can go on using its discovery after a second Init has put
  // another in its place.
  std::lock_guard lock(state_lock());
  return m_discovery;
}

// The throwing form, for code that runs inside a task and has no result to return. Entry points
// call Discovery and return kNotInitialised themselves.
std::shared_ptr<ReportFileDiscovery> ErrorReportingLogic::RequireDiscovery() const {
  std::shared_ptr<ReportFileDiscovery> discovery = Discovery();
  if (!discovery) throw oru::CheckResultFailedException(kSource, kSettingsLine, kNotInitialised);
  return discovery;
}

ErrorReportingSettings ErrorReportingLogic::settings() const {
  std::lock_guard lock(state_lock());
  return m_settings;
}

oru::result_t ErrorReportingLogic::Init(const ErrorReportingSettings* settings) {
  try {
    if (settings == nullptr) {
      ORU_TRACE(tracer(), 300, << (CheckLocation{kSource, kSettingsLine, "settings", "bool"}) << "result = false");
      return oru::eInvalidArgument;
    }
    // Defaults are filled into a copy, so the caller's record stays untouched.
    ErrorReportingSettings copy = *settings;
    const platform::ProductInfo& info = platform::ProductInfo::GetInstance();
    const platform::ProductEnvironment environment(info);
    // Defaults apply to a whole group, not to single fields: a caller who passes filePrefixes with
    // an empty dumpFilePrefix keeps it empty. The same holds for reportFolders below.
    if (!copy.filePrefixes.has_value) {
      copy.filePrefixes.value.logFilePrefix = environment.GetProductType();
      copy.filePrefixes.value.dumpFilePrefix = GetDumpPrefix(info);
      copy.filePrefixes.has_value = true;
    }
    if (!copy.reportFolders.has_value) {
      environment.GetTraceFolder(&copy.reportFolders.value.reportsFolder);
      copy.reportFolders.value.minidumpFolder = ReadCrashControlValue(oru::string16_t(u"MinidumpDir"));
      copy.reportFolders.value.systemDumpFile = ReadCrashControlValue(oru::string16_t(u"DumpFile"));
      copy.reportFolders.has_value = true;
    }
    {
      // From here settings() already returns the completed record, with the reports folder still
      // as it was given. The second store below replaces it with the absolute one.
      std::lock_guard lock(state_lock());
      m_settings = copy;
    }
    oru::string16_t& folder = copy.reportFolders.value.reportsFolder;
    error_report::MakeAbsoluteFolder(folder);

    DiscoverySettings found;
    found.logFilePrefix = copy.filePrefixes.value.logFilePrefix;
    found.dumpFilePrefix = copy.filePrefixes.value.dumpFilePrefix;
    found.reportsFolder = folder;
    found.minidumpFolder = copy.reportFolders.value.minidumpFolder;
    found.systemDumpFile = copy.reportFolders.value.systemDumpFile;
    found.productModules = copy.productModules;
    auto discovery = std::make_shared<ReportFileDiscovery>(*this, tracer());
    // Initialised before it is published and outside the lock, so other threads never get a
    // half-built discovery. If this throws, m_discovery keeps its former value.
    discovery->Init(found, GetDumpPrefix(info));
    {
      std::lock_guard lock(state_lock());
      m_settings = copy;
      m_discovery = std::move(discovery);
    }

    std::string text;
    // The text serves the trace alone. If the descriptor is missing or serializing fails, the
    // hand-made description is used and Init still succeeds.
    try {
      const oru::SerObjDescriptor* descriptor = nullptr;
      oru::FindDescriptorBySerId(locator(), kErrorReportingSettingsId, &descriptor);
      if (descriptor == nullptr) throw oru::CheckFailedException(kSource, kSettingsLine);
      const oru::anydescrptr_holder_t<> described(&copy, descriptor, nullptr);
      oru::JsonStorageOptions options;
      options.word0 = 4;
      options.word1 = 4;
      options.flag = 1;
      oru::string8_t json;
      dnx_tools::SerializeToJsonText(locator(), described, options, &json);
      text = json.c_str();
    } catch (...) {
      text = DescribeSettings(copy);
    }
    ORU_TRACE(tracer(), 700, << "Constructed with settings: " << text);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

bl::IPersistentStorage* ErrorReportingLogic::Storage() { return GetInterfaceLazy(m_storage); }

// --- new reports ---

oru::result_t ErrorReportingLogic::CheckNewDumps(IReportsCallback* callback) {
  try {
    if (callback == nullptr) return oru::eInvalidArgument;
    if (!Discovery()) return kNotInitialised;
    bl_lib::IProductLifeCycleState* life_cycle = GetInterfaceLazy(m_life_cycle);
    bl_lib::IBalloonSilentMode* silent = GetInterfaceLazy(m_silent_mode);
    if ((life_cycle != nullptr && life_cycle->IsInitMode()) || (silent != nullptr && silent->IsSilent())) {
      ORU_TRACE(tracer(), 700, << "Skip check");
      return oru::sFalse;
    }
    {
      std::lock_guard lock(state_lock());
      // Queued before the schedule is added, so that a schedule firing at once already finds the
      // client. The counted reference keeps the callback alive until AnswerNewReports has dealt
      // with it.
      m_waiting.push_back(oru::objptr_t<IReportsCallback>::share(callback));
    }
    ORU_TRACE(tracer(), 700, << "Waiting for internet available...");
    bl::Schedule schedule(kCheckNewDumpsScheduleId, kCheckNewDumpsScheduleName);
    schedule.StartAfter(0).WaitForInternet();
    return GetInterfaceLazy(m_scheduler)->Add(schedule);
  } catch (...) {
    return ManageCurrentException();
  }
}

// Receives both schedules of this logic and ignores other ids. Exceptions end here and are not
// passed on to the scheduler.
void ErrorReportingLogic::OnSchedule(uint32_t id) {
  try {
    if (id == kCheckNewDumpsScheduleId) {
      ORU_TRACE(tracer(), 700, << "Internet available, checking for new dumps...");
      // The enumeration and the client calls are handed to a task instead of being done directly
      // in the scheduler's call.
      ExecuteAsync([this] { AnswerNewReports(); });
    } else if (id == kRemoveOldReportFilesScheduleId) {
      ORU_TRACE(tracer(), 700, << "Remove old dumps and traces by schedule...");
      const std::shared_ptr<ReportFileDiscovery> discovery = Discovery();
      if (!discovery) {
        ORU_TRACE(tracer(), 500, << "Not initialised, nothing removed");
        return;
      }
      // The local shared pointer keeps the discovery alive for the whole cleanup, even if Init
      // replaces it meanwhile.
      ReportCleanup(*this, tracer(), *discovery).RunScheduledCleanup();
    }
  } catch (...) {
    ManageCurrentException();
  }
}

void ErrorReportingLogic::AnswerNewReports() {
  std::vector<oru::objptr_t<IReportsCallback>> callbacks;
  {
    std::lock_guard lock(state_lock());
    // The swap takes the whole queue at once, so each client is handled by one run, and one that
    // registers later waits for the next. With the lock released, a callback may call back into
    // this object without blocking on it.
    callbacks.swap(m_waiting);
  }
  try {
    ORU_TRACE(tracer(), 700, << "Need to respond to " << static_cast<uint32_t>(callbacks.size()) << " callbacks");
    const std::shared_ptr<ReportFileDiscovery> discovery = RequireDiscovery();
    // Read once, so the dumps, the traces and the unbudgeted files are all picked against the same
    // moment.
    const uint64_t since = m_last_shown.Get();
    oru::vector_t<ReportFileInfo> found = discovery->EnumerateReportFiles(kNewDumpTypes, since);
    // Without new dumps the run ends here: traces alone are not reported, and the queued callbacks
    // are released without a call.
    if (found.empty()) {
      ORU_TRACE(tracer(), 700, << "No dumps found");
      return;
    }
    oru::vector_t<ReportFileToSend> dumps;
    for (const ReportFileInfo& info : found) dumps.push_back(discovery->MakeReportFileToSend(info, false));
    // Crash events are raised for every dump found, before the size limit is applied, so a dump
    // that is later skipped as too large has still been announced.
    for (const ReportFileToSend& dump : dumps) {
      OnCrashFound(dump.info.type == report_file_type::Bsod, dump.info.path, dump.dumpTime);
    }
    oru::vector_t<ReportFileToSend> traces;
    for (const ReportFileInfo& info : discovery->EnumerateReportFiles(report_file_type::Trace, since)) {
      traces.push_back(discovery->MakeReportFileToSend(info, false));
    }
    SelectRelatedDumps(DumpNameSummary(dumps), traces);
    // Traces are appended after the dumps, so dumps get the first claim on the size limit.
    for (const ReportFileToSend& trace : traces) found.push_back(trace.info);

    oru::vector_t<ReportFileInfo> selection;
    uint64_t total = 0;
    for (const ReportFileInfo& info : found) {
      // A file that does not fit is skipped, but smaller ones after it may still get in. With a
      // limit of 100, sizes 60, 50 and 30 give: 60 taken, 50 skipped since 110 is too much, 30
      // taken for a total of 90. Testing the single size first keeps the sum from overflowing, as
      // both terms are then below the limit. Reaching the limit exactly counts as too much.
      if (info.estimatedPackedSize < kNewReportsBudget && total + info.estimatedPackedSize < kNewReportsBudget) {
        selection.push_back(info);
        total += info.estimatedPackedSize;
      } else {
        ORU_TRACE(tracer(), 700, << info.path << " skipped because already collected info exceeds limits");
      }
    }
    // These types are added whatever their size and do not count towards the total.
    for (ReportFileInfo& info : discovery->EnumerateReportFiles(kUnbudgetedTypes, since)) {
      selection.push_back(std::move(info));
    }
    // One client failing does not keep the others from their answer.
    for (const oru::objptr_t<IReportsCallback>& callback : callbacks) {
      // Replaced by the callback's result, or by the code of the exception it threw. Either kind
      // of failure is just traced.
      oru::result_t rc = oru::eUnexpected;
      try {
        rc = callback->OnReports(kNewReportsAnswer, selection);
      } catch (...) {
        rc = ManageCurrentException();
      }
      if (rc < 0) {
        ORU_TRACE(tracer(), 300,
                  << (CheckLocation{kSource, kAnswerLine, "callback->OnReports(0, selection)", "ORU_SUCCEEDED(_result)"})
                  << "result = " << oru::detail::MakeResultFormatter(rc));
      }
    }
  } catch (...) {
    ManageCurrentException();
  }
}

// Checks the arguments at once and lists the files in a task. Success means the listing was
// accepted; the files arrive later through the callback. Unlike the answer for new reports, the
// age limit is the discovery's threshold, not the last-shown time, so reports already shown are
// listed again.
oru::result_t ErrorReportingLogic::PlanListing(IReportsCallback* callback, uint32_t types, uint32_t answer_kind) {
  try {
    if (callback == nullptr) return oru::eInvalidArgument;
    if (!Discovery()) return kNotInitialised;
    oru::objptr_t<IReportsCallback> held = oru::objptr_t<IReportsCallback>::share(callback);
    // A listing the core cannot take is refused here: the callback would
    // never hear.
    const oru::result_t planned = ExecuteAsync([this, held, types, answer_kind] {
      // Fetched again when the task runs, because Init may have replaced the discovery since the
      // call was accepted.
      const std::shared_ptr<ReportFileDiscovery> discovery = RequireDiscovery();
      const oru::vector_t<ReportFileInfo> files =
          discovery->EnumerateReportFiles(types, discovery->GetReportsThreshold());
      static_cast<void>(held->OnReports(answer_kind, files));
    });
    // Any success code of the scheduling becomes plain sOk, so clients see one success value.
    return oru::Failed(planned) ? planned : oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ErrorReportingLogic::GetAllReports(IReportsCallback* callback) {
  return PlanListing(callback, kAllReportTypes, kAllReportsAnswer);
}

oru::result_t ErrorReportingLogic::GetLogs(IReportsCallback* callback) {
  return PlanListing(callback, report_file_type::Trace, kLogsAnswer);
}

oru::result_t ErrorReportingLogic::MarkReportsShown() {
  ::win32::FILETIME now{};
  ::win32::GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 0x100000005, in 100-nanosecond units of UTC. The next check for new
  // reports uses this as its lower limit.
  return m_last_shown.Set((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

oru::result_t ErrorReportingLogic::RemoveAllReports() {
  try {
    const std::shared_ptr<ReportFileDiscovery> discovery = Discovery();
    if (!discovery) return kNotInitialised;
    return ReportCleanup(*this, tracer(), *discovery).RemoveAllReports();
  } catch (...) {
    return ManageCurrentException();
  }
}

void ErrorReportingLogic::OnDelayedStartup() {
  try {
    // ReportCleanup needs a discovery, but here it only registers the schedule, so one without
    // settings will do and Init need not have run. The cleanup itself happens in OnSchedule with
    // the published discovery.
    ReportFileDiscovery none(*this, tracer());
    ReportCleanup(*this, tracer(), none).ScheduleReportCleanup(*GetInterfaceLazy(m_scheduler));
  } catch (...) {
    ManageCurrentException();
  }
}

// --- sendings ---

oru::vector_t<ReportFileInfo> ErrorReportingLogic::CheckedFiles(ReportFileDiscovery& discovery,
                                                                const ReportSendRequest& request) {
  // All types and a start time of 0, so a client can also send a report older than the threshold
  // used for listings. The request is matched against this list, and a path that is not in it is
  // dropped.
  const oru::vector_t<ReportFileInfo> listed = discovery.EnumerateReportFiles(kAllReportTypes, 0);
  oru::vector_t<ReportFileInfo> accepted;
  for (const ReportFileInfo& asked : request.files) {
    // Brings the path to its full form before comparing: "C:\Logs\old\..\a.log" becomes
    // "C:\Logs\a.log" and so matches the listed file.
    const oru::string16_t path = FullPath(asked.path);
    const ReportFileInfo* match = nullptr;
    for (const ReportFileInfo& file : listed) {
      if (error_report::PathsEqual(file.path, path)) {
        match = &file;
        break;
      }
    }
    if (match == nullptr || IsLink(match->path)) {
      ORU_TRACE(tracer(), 500, << asked.path << " is not a report file, dropped");
      continue;
    }
    bool twice = false;
    // Compares the matched paths, not the requested ones, so two spellings of the same file are
    // accepted once.
    for (const ReportFileInfo& kept : accepted) twice = twice || error_report::PathsEqual(kept.path, match->path);
    if (twice) continue;
    if (asked.type != match->type) {
      ORU_TRACE(tracer(), 700, << asked.path << " is of type " << match->type << ", not " << asked.type);
    }
    // The discovery's own record is kept, so type and size come from the listing and not from the
    // client. A differing type is traced above but does not reject the file.
    accepted.push_back(*match);
  }
  return accepted;
}

ErrorReportsSenderSettings ErrorReportingLogic::BuildSenderJob(ReportFileDiscovery& discovery,
                                                               const oru::vector_t<ReportFileInfo>& files,
                                                               const ReportSendRequest& request, int32_t send_type) {
  // One copy taken under the lock, so both chunking values come from the same Init.
  const ErrorReportingSettings current = settings();
  ErrorReportsSenderSettings job;
  job.sendType = send_type;
  job.shouldSendSystemInfo = request.shouldSendSystemInfo;
  // Archives are removed when the variable is not set, because the default is 1. Any value other
  // than 1 keeps them.
  job.removeCreatedArchives = environment::GetVariableAsUIntByName(*this, "RemoveCreatedReportArchives", 1) == 1;
  // Taken from the discovery, whose folder Init has made absolute.
  job.dumpsFolder = discovery.settings().reportsFolder;
  job.traceFileChunkingSizeLimit = current.traceFileChunkingSizeLimit;
  job.traceFileChunkSize = current.traceFileChunkSize;
  for (const ReportFileInfo& info : files) job.files.push_back(discovery.MakeReportFileToSend(info, true));
  job.problemDescription = request.problemDescription;
  return job;
}

ErrorReportsSenderSettings ErrorReportingLogic::BuildBetaFeedbackJob(ReportFileDiscovery& discovery,
                                                                     const ReportSendRequest& request) {
  // Beta feedback uses send type 3 whether it is sent or saved, and is the one job built here that
  // carries a limit on the total size of traces.
  ErrorReportsSenderSettings job = BuildSenderJob(discovery, CheckedFiles(discovery, request), request, 3);
  job.tracesTotalSizeLimit = settings().tracesTotalSizeLimit;
  // For beta feedback the request's tracesUrl and srfNumber are read as the problem's type and
  // title. They do not go into the job fields of the same names.
  job.problemType = request.tracesUrl;
  job.problemTitle = request.srfNumber;
  return job;
}

oru::result_t ErrorReportingLogic::StartSending(IReportsSendingObserver* observer,
                                                const ErrorReportsSenderSettings& settings,
                                                IReportsSendingControl** control) {
  oru::objptr_t<ReportsSendingThread> sending(
      new ReportsSendingThread(locator(), observer, GetInterfaceLazy(m_hotfix), settings));
  // The interface handed out holds its own reference, and the local one ends with this method.
  // From then on the caller's control owns the sending: releasing it stops and joins the thread.
  // If the interface is not available, the sending is stopped before the error is returned.
  return sending->QueryInterface(IReportsSendingControl::iid, reinterpret_cast<void**>(control));
}

// Common path of the five public send and save calls. A file_name means the report is saved under
// that name instead of being sent, and operation is used just in the trace.
oru::result_t ErrorReportingLogic::Send(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                        int32_t send_type, const oru::string16_t* file_name, bool beta_feedback,
                                        IReportsSendingControl** control, const char* operation) {
  try {
    if (control == nullptr) return oru::eInvalidArgument;
    *control = nullptr;
    const std::shared_ptr<ReportFileDiscovery> discovery = Discovery();
    if (!discovery) return kNotInitialised;
    // The name and the client's identity are checked before any files are listed or a thread is
    // started, so a refused save has done no work.
    if (file_name != nullptr) {
      if (file_name->empty()) return oru::eInvalidArgument;
      if (!HasClientIdentity()) {
        ORU_TRACE(tracer(), 300, << operation << ": no client identity on this thread, nothing saved");
        return oru::eAccessDenied;
      }
    }
    ErrorReportsSenderSettings job =
        beta_feedback ? BuildBetaFeedbackJob(*discovery, request)
                      : BuildSenderJob(*discovery, CheckedFiles(*discovery, request), request, send_type);
    if (file_name != nullptr) job.reportsFileName = *file_name;
    // For technical support the configured address takes precedence, and the request's own is used
    // when the variable expands to nothing.
    if (send_type == 1) {
      oru::string8_t url;
      environment::ExpandNarrowString(*this, &url, "%TechnicalSupportUploadUrl%", "");
      job.tracesUrl = url.empty() ? request.tracesUrl : url;
      job.srfNumber = request.srfNumber;
    }
    // Set for a sending only; a saved beta report leaves the upload address empty.
    if (beta_feedback && file_name == nullptr) {
      oru::string16_t url;
      environment::ExpandVariable(*this, &url, oru::string16_t(u"BetaFeedbackUploadUrl"), u"");
      job.betaFeedbackUploadUrl = text_utils::Utf16ToUtf8(url);
    }
    return StartSending(observer, job, control);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ErrorReportingLogic::SendReports(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                               IReportsSendingControl** control) {
  return Send(observer, request, kSendToDumpServerByKind, nullptr, false, control, "SendReports");
}

oru::result_t ErrorReportingLogic::SendToTechnicalSupport(IReportsSendingObserver* observer,
                                                          const ReportSendRequest& request,
                                                          IReportsSendingControl** control) {
  return Send(observer, request, 1, nullptr, false, control, "SendToTechnicalSupport");
}

oru::result_t ErrorReportingLogic::SaveReports(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                               const oru::string16_t& file_name, IReportsSendingControl** control) {
  return Send(observer, request, 0, &file_name, false, control, "SaveReports");
}

oru::result_t ErrorReportingLogic::SendBetaFeedback(IReportsSendingObserver* observer,
                                                    const ReportSendRequest& request,
                                                    IReportsSendingControl** control) {
  return Send(observer, request, 3, nullptr, true, control, "SendBetaFeedback");
}

// Differs from SendBetaFeedback just by the file name, which makes Send require a client identity
// and leave out the upload address.
oru::result_t ErrorReportingLogic::SaveBetaFeedback(IReportsSendingObserver* observer,
                                                    const ReportSendRequest& request,
                                                    const oru::string16_t& file_name,
                                                    IReportsSendingControl** control) {
  return Send(observer, request, 3, &file_name, true, control, "SaveBetaFeedback");
}

// --- the setup error report ---

oru::string16_t ErrorReportingLogic::MakeSetupLogPath(const oru::string16_t& reports_folder, const char16_t* kind,
                                                      const char16_t* suffix) const {
  const platform::ProductEnvironment environment(platform::ProductInfo::GetInstance());
  // The kind and suffix are joined with a dot, for example "TFUINST.SYSINFO.TXT", and
  // MakeTraceFileName builds the full file name around it.
  oru::string16_t name(kind);
  name.push_back(u'.');
  name.append(suffix);
  const oru::string16_t file = environment.MakeTraceFileName(environment.GetProductType(), name);
  oru::string16_t path(reports_folder);
  const char16_t* first = file.c_str();
  // Keeps just the last component of the generated name, so the log lands in the given reports
  // folder whatever folder the name came with.
  oru::filesystem::PathAppend(path, oru::filesystem::FindFileName(first, first + file.size()));
  return path;
}

oru::result_t ErrorReportingLogic::SendSetupErrorReport(bool is_cleanup, const oru::string16_t& primary_log,
                                                        const oru::string16_t& secondary_log) {
  try {
    const std::shared_ptr<ReportFileDiscovery> discovery = Discovery();
    if (!discovery) return kNotInitialised;
    // Checked before the logs move, so that a refused report leaves them
    // where the caller has them.
    {
      std::lock_guard lock(state_lock());
      // One setup report is held at a time. It stays held after its sending has finished, until
      // OnProductGoingToStop takes it, so a second call before then fails.
      if (m_setup_sending) throw oru::CheckFailedException(kSource, kSetupHeldLine);
    }
    const char16_t* kind = is_cleanup ? u"TFUCLEAN" : u"TFUINST";
    const uint32_t type = is_cleanup ? report_file_type::TfuClean : report_file_type::TfuInstall;
    // A reference into the discovery's settings, valid because the local shared pointer keeps the
    // discovery alive.
    const oru::string16_t& folder = discovery->settings().reportsFolder;
    const std::pair<const oru::string16_t*, oru::string16_t> pairs[] = {
        {&primary_log, MakeSetupLogPath(folder, kind, u"INST.MINI.INSTLOG")},
        {&secondary_log, MakeSetupLogPath(folder, kind, u"SYSINFO.TXT")}};
    ReportSendRequest request;
    for (const auto& [source, target] : pairs) {
      // An empty path means that log does not exist; the other one is still sent.
      if (source->empty()) continue;
      // MoveFileW does not overwrite an existing target, so a name already taken makes the call
      // fail. GetLastError has to be read straight away, before another system call can change it.
      if (!::win32::MoveFileW(source->c_str(), target.c_str())) {
        throw oru::CheckResultFailedException::FromWindowsError(kSource, kMoveLine, ::win32::GetLastError());
      }
      ReportFileInfo info;
      info.type = type;
      info.path = target;
      // Measured at the target, since the source path no longer exists after the move.
      oru::CheckResult(oru::filesystem::GetFileSize(target, info.size), kSource, kSizeLine);
      info.estimatedPackedSize = EstimatePackedSize(type, info.size);
      request.files.push_back(std::move(info));
    }
    // The files go in without CheckedFiles, because their paths, types and sizes were set just
    // above and not by a client.
    const ErrorReportsSenderSettings job = BuildSenderJob(*discovery, request.files, request, kSendToDumpServerByKind);
    oru::objptr_t<SetupReportSending> sending(new SetupReportSending());
    sending->Start(locator(), GetInterfaceLazy(m_hotfix), job);
    {
      std::lock_guard lock(state_lock());
      // Tested again because the lock was released while the logs were moved and the thread
      // started, and another call may have stored its sending meanwhile. The later one is stopped
      // outside the lock and reported as a failure.
      if (!m_setup_sending) {
        m_setup_sending = sending;
        return oru::sOk;
      }
    }
    sending.reset();  // stops it
    throw oru::CheckFailedException(kSource, kSetupHeldLine);
  } catch (...) {
    return ManageCurrentException();
  }
}

void ErrorReportingLogic::OnProductGoingToStop() {
  oru::objptr_t<SetupReportSending> sending;
  {
    std::lock_guard lock(state_lock());
    // Taken out under the lock and stopped after it is released, since Stop waits for the sending
    // thread.
    sending = std::move(m_setup_sending);
  }
  if (sending) sending->Stop();
}

// --- crashes ---

oru::result_t ErrorReportingLogic::OnCrashFound(bool system_dump, const oru::string16_t& dump_path,
                                                const uint64_t& creation_time) {
  try {
    oru::string16_t first;
    oru::string16_t second;
    if (!system_dump) {
      // The statistics file sits beside the dump with ".stat" added to the full name, so "a.dmp"
      // has "a.dmp.stat". If it cannot be loaded no event is raised, and the call still succeeds.
      oru::string16_t statistics(dump_path);
      statistics.append(u".stat");
      if (!LoadCrashStatistics(tracer(), statistics, first, second)) return oru::sOk;
    }
    // For a system dump no statistics are read, so subscribers get two empty strings along with
    // the flag and the time.
    product_platform::FireEvent(m_crash_sinks, &ICrashEvents::OnCrash, first, second, system_dump, creation_time);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ErrorReportingLogic::Subscribe(oru::IObject* sink) { return m_crash_sinks.Subscribe(sink); }

oru::result_t ErrorReportingLogic::Unsubscribe(oru::IObject* sink) { return m_crash_sinks.Unsubscribe(sink); }

}  // namespace error_reporting
