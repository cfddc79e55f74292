#include "updates/msp_watcher.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/profile_structures.h"
#include "core/public/query_profile_by_name.h"
#include "platform_utils/match_path_pattern.h"
#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "updates/public/update_history.h"
#include "win32/files/copy_file.h"
#include "win32/files/files.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/time_conversion.h"

namespace updates {

namespace {

constexpr const char* kNode = "MspWatcher";
constexpr uint32_t kPatchCodeLength = 38;
constexpr uint32_t kRevisionNumber = 9;
constexpr uint32_t kLogMode = 0x1FDF;
constexpr uint32_t kLogAppend = 1;
constexpr int32_t kVerifyLine = 226;

oru::string16_t W(const char* text) { return oru::string16_t(oru::text::Cast<oru::string16_t>(text)); }

bool IsPatchCode(const oru::string16_t& text) {
  return text.size() == kPatchCodeLength && text[0] == u'{' && text[kPatchCodeLength - 1] == u'}';
}

// `_wtoi` of each piece: leading digits, none giving 0.
std::vector<int64_t> SequenceNumbers(const oru::string16_t& sequence) {
  std::vector<int64_t> numbers(1, 0);
  bool digits = true;
  bool negative = false;
  bool started = false;
  for (const char16_t c : sequence) {
    if (c == u'.') {
      if (negative) numbers.back() = -numbers.back();
      numbers.push_back(0);
      digits = true;
      negative = false;
      started = false;
      continue;
    }
    if (!digits) continue;
    if (!started && (c == u' ' || c == u'\t')) continue;
    if (!started && (c == u'-' || c == u'+')) {
      negative = c == u'-';
      started = true;
      continue;
    }
    if (c >= u'0' && c <= u'9') {
      started = true;
      if (numbers.back() < (int64_t{1} << 40)) numbers.back() = numbers.back() * 10 + (c - u'0');
    } else {
      digits = false;
    }
  }
  if (negative) numbers.back() = -numbers.back();
  return numbers;
}

std::vector<oru::string16_t> Split(const oru::string16_t& text, char16_t separator) {
  std::vector<oru::string16_t> pieces(1);
  for (const char16_t c : text) {
    if (c == separator) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

bool IsUpdater(cSerializable* message, uint32_t* state) {
  if (message == nullptr || !message->IsBasedOn(cProfileBase::eIID)) return false;
  const auto* profile = static_cast<const cProfileBase*>(message);
  *state = profile->state;
  return bv_oru::QueryProfileByName(profile->sType, "updater");
}

}  // namespace

bool SequenceLess(const oru::string16_t& a, const oru::string16_t& b) {
  const std::vector<int64_t> x = SequenceNumbers(a);
  const std::vector<int64_t> y = SequenceNumbers(b);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

oru::string16_t PatchLogFileName(const oru::string16_t& type, const oru::string16_t& version, uint64_t now,
                                 uint32_t process_id, const oru::string16_t& package) {
  win32::SYSTEMTIME t{};
  const win32::FILETIME ft = win32::Uint64ToFileTime(now);
  win32::FileTimeToSystemTime(&ft, &t);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d_%02d.%02d_%u", t.wMonth - 1, t.wDay, t.wHour, t.wMinute, process_id);
  size_t start = 0;
  for (size_t i = 0; i < package.size(); ++i) {
    if (package[i] == u'\\' || package[i] == u'/') start = i + 1;
  }
  size_t end = package.size();
  for (size_t i = package.size(); i > start; --i) {
    if (package[i - 1] == u'.') {
      end = i - 1;
      break;
    }
  }
  oru::string16_t name = type;
  name += u".";
  name += version;
  name += u"_";
  name += W(stamp);
  name += u".apply_patches.";
  name += oru::string16_t(package.data() + start, end - start);
  name += u".log";
  return name;
}

MspWatcher::MspWatcher(product_platform::LogicContext* context) : LogicImpl(context, "MspWatcher") {
  bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage_slot);
  m_exclude.Create(storage, "", "ExcludePatches", oru::string16_t(), tracer());
  void* raw = nullptr;
  this->context()->core()->GetLogicInterface(IMsiApi::iid, &raw);
  m_msi.attach(static_cast<IMsiApi*>(raw));
  raw = nullptr;
  if (oru::Succeeded(locator()->GetInterface(IInstallerLock::iid, 0, &raw)) && raw != nullptr) {
    m_installer_lock.attach(static_cast<IInstallerLock*>(raw));
  }
  m_updater_postponed = false;
  LoadFamilies(storage);
}

MspWatcher::~MspWatcher() = default;

void MspWatcher::AcquireDependencies() {
  GetInterfaceLazy(m_storage_slot);
  GetInterfaceLazy(m_blocker);
  GetInterfaceLazy(m_hotfix);
  GetInterfaceLazy(m_reboots);
}

void MspWatcher::LoadFamilies(bl::IPersistentStorage* storage) {
  bl::PersistentParam<oru::string16_t> names;
  names.Create(storage, kNode, "PatchFamilies", oru::string16_t(), tracer());
  for (const oru::string16_t& name : Split(names.Get(), u';')) {
    if (name.empty()) break;
    bl::PersistentParam<oru::string16_t> value;
    value.Create(storage, kNode, oru::text::Utf16ToMultiByte(name).c_str(), oru::string16_t(), tracer());
    const std::vector<oru::string16_t> fields = Split(Expand(value.Get().c_str()), u';');
    PatchFamily family;
    family.name = name;
    family.product_code = fields[0];
    if (fields.size() > 1) family.folder = fields[1];
    if (fields.size() > 2) family.extra = fields[2];
    if (!family.folder.empty()) m_families.push_back(family);
  }
}

oru::string16_t MspWatcher::Expand(const char16_t* text) {
  oru::string16_t out;
  IEnvironment* environment = GetEnvironment();
  if (environment == nullptr || oru::Failed(environment->ExpandEnvironmentVars(text, &out))) return text;
  return out;
}

oru::result_t MspWatcher::Subscribe(IPatchPassSink* sink) { return m_pass_sinks.Subscribe(sink); }

oru::result_t MspWatcher::Unsubscribe(IPatchPassSink* sink) { return m_pass_sinks.Unsubscribe(sink); }

void MspWatcher::OnTaskState(cSerializable* message) {
  uint32_t state = 0;
  if (!IsUpdater(message, &state)) return;
  if (state == kTaskStateRunning && !m_updater_postponed) {
    GetInterfaceLazy(m_reboots)->PostponeReboot(true);
    m_updater_postponed = true;
  }
}

void MspWatcher::OnTaskFinished(cSerializable* message) {
  uint32_t state = 0;
  if (!IsUpdater(message, &state)) return;
  if (state == kTaskStateCompleted) StartPass();
  if (m_updater_postponed) {
    GetInterfaceLazy(m_reboots)->PostponeReboot(false);
    m_updater_postponed = false;
  }
}

void MspWatcher::StartPass() {
  if (m_pass_running.exchange(1) == 1) return;
  GetInterfaceLazy(m_reboots)->PostponeReboot(true);
  if (oru::Succeeded(ExecuteAsync([this]() { RunPass(); }))) return;
  // The core took no pass (no pool): nothing would withdraw the postponement
  // or let the next completed run start one.
  GetInterfaceLazy(m_reboots)->PostponeReboot(false);
  m_pass_running.store(0);
}

void MspWatcher::RunPass() {
  try {
    PassBody();
  } catch (...) {
    ManageCurrentException();
  }
  GetInterfaceLazy(m_reboots)->PostponeReboot(false);
  FireFinished();
  m_pass_running.store(0);
}

void MspWatcher::FireFinished() {
  const product_platform::EventSinkList::Snapshot sinks = m_pass_sinks.TakeSnapshot();
  for (oru::IObject* sink : sinks) {
    try {
      static_cast<IPatchPassSink*>(sink)->OnPassFinished();
    } catch (...) {
      ManageCurrentException();
    }
  }
}

void MspWatcher::PassBody() {
  oru::objptr_t<IInstallerLockHold> hold;
  if (m_installer_lock) {
    const oru::result_t rc = m_installer_lock->Acquire(hold.put());
    if (rc == kInstallerLockedByPatchManagement) {
      ORU_TRACE(tracer(), 700, << "Installer is locked by patch management component! Going to scan for msp next time.");
      return;
    }
    if (oru::Failed(rc)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", static_cast<uint32_t>(rc));
      throw oru::CheckResultFailedException(kMspWatcherSource, 150, rc,
                                            W("Failed to acquire installer lock: ") + W(hex));
    }
  }
  struct Unlock {
    IInstallerLockHold* hold;
    ~Unlock() {
      if (hold != nullptr) hold->Unlock();
    }
  } unlock{hold.get()};
  for (const PatchFamily& family : m_families) FamilyStep(family);
}

void MspWatcher::StopCheck() {
  if (context()->core()->IsStopping()) throw oru::RuntimeError(kMspWatcherSource, 170, u"The proccess is stopping.");
}

void MspWatcher::FamilyStep(const PatchFamily& family) {
  std::vector<MspPackage> packages = Discover(family);
  if (packages.empty()) {
    ORU_TRACE(tracer(), 700, << "No msp files found");
    return;
  }
  StopCheck();
  Exclude(packages);
  const auto last_installed = std::find_if(packages.rbegin(), packages.rend(),
                                           [](const MspPackage& p) { return p.installed; });
  if (last_installed != packages.rend()) packages.erase(packages.begin(), last_installed.base());
  if (packages.empty()) {
    ORU_TRACE(tracer(), 700, << "No pending patches found");
    return;
  }
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(IFileSignatureVerifier::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::GetInterfaceException(IFileSignatureVerifier::iid, kMspWatcherSource, 220, rc);
  const oru::objptr_t<IFileSignatureVerifier> verifier(static_cast<IFileSignatureVerifier*>(raw));
  // The file checked must be the file applied: each package is copied
  // where only the service writes, and the copy is checked and applied.
  const oru::string16_t stage = PrivateFolder(u"PatchStage");
  std::vector<MspPackage> verified;
  for (MspPackage& package : packages) {
    if (Stage(package, stage) && Verify(verifier.get(), package)) verified.push_back(package);
    StopCheck();
  }
  packages.swap(verified);
  if (packages.empty()) {
    ORU_TRACE(tracer(), 700, << "No pending patches found");
    return;
  }
  StopCheck();
  product_platform::IEventsDispatcher* events = m_install_events.Get(locator(), IPatchInstallEvents::iid);
  product_platform::FireEvent(events, &IPatchInstallEvents::OnInstallStarting, static_cast<uint32_t>(packages.size()));

  const oru::string16_t type = Expand(u"%ProductType%");
  oru::string16_t suffix;
  GetInterfaceLazy(m_hotfix)->GetHotfixNumber(suffix);
  const oru::string16_t version = Expand(u"%ProductVersion%") + suffix;
  oru::string16_t log_folder = PrivateFolder(u"Temp");
  if (!log_folder.empty() && log_folder[log_folder.size() - 1] != u'\\') log_folder += u"\\";

  oru::objptr_t<IShutdownBlockage> blockage;
  GetInterfaceLazy(m_blocker)->Block(blockage.put(), ShutdownBlockReason::UpdateProduct);
  uint32_t installed = 0;
  bool reboot_needed = false;
  for (const MspPackage& package : packages) {
    StopCheck();
    ORU_TRACE(tracer(), 700,
              << "Installing patch package " << package.package << " " << package.patch_code << " over "
              << m_last_applied);
    const oru::string16_t log = log_folder +
                                PatchLogFileName(type, version, win32::GetClock().SystemTimeAsFileTime(),
                                                 win32::GetCurrentProcessId(), package.package);
    const oru::result_t logged = m_msi->EnableLog(kLogMode, log, kLogAppend);
    if (oru::Failed(logged)) {
      ORU_TRACE(tracer(), 300, << "Failed to enable log: error " << oru::detail::HexValue32(logged));
    }
    oru::result_t result = m_msi->ApplyPatch(package.package, family.product_code, u"EXTERNAL_UI=1");
    const uint32_t error = m_msi->GetLastError();
    ORU_TRACE(tracer(), 700,
              << "Installation result: " << oru::detail::HexValue32(result) << "(msi:" << error << ")");
    // Applied, a reboot finishing it: a success for the sequence.
    if (error == 3010 || error == 1641) {
      result = oru::sOk;
      reboot_needed = true;
    }
    product_platform::FireEvent(events, &IPatchInstallEvents::OnPatchInstalled, package.package, package,
                                m_last_applied, result, error);
    if (oru::Failed(result)) break;
    ++installed;
    m_last_applied = package.patch_code;
  }
  blockage.reset();
  if (reboot_needed) {
    const uint64_t now = win32::GetClock().SystemTimeAsFileTime();
    GetInterfaceLazy(m_reboots)->SetOsRebootTime(&now);
  }
  StopCheck();
  product_platform::FireEvent(events, &IPatchInstallEvents::OnInstallFinished, installed);
}

oru::string16_t MspWatcher::PrivateFolder(const char16_t* name) {
  oru::string16_t folder = Expand(u"%DataFolder%");
  oru::filesystem::PathAppend(folder, name);
  win32::CreatePrivateDirectoryW(folder.c_str());
  return folder;
}

bool MspWatcher::Stage(MspPackage& package, const oru::string16_t& folder) {
  size_t start = 0;
  for (size_t i = 0; i < package.package.size(); ++i) {
    if (package.package[i] == u'\\' || package.package[i] == u'/') start = i + 1;
  }
  oru::string16_t copy = folder;
  oru::filesystem::PathAppend(copy, oru::string16_t(package.package.data() + start, package.package.size() - start).c_str());
  win32::DeleteFileW(copy.c_str());
  if (!win32::CopyFileW(package.package.c_str(), copy.c_str(), 1)) {
    ORU_TRACE(tracer(), 300, << "Failed to copy patch package " << package.package << ": error "
                             << win32::GetLastError());
    return false;
  }
  // The detached signature travels with its package.
  const oru::string16_t signature = package.package + u".p7s";
  const oru::string16_t signature_copy = copy + u".p7s";
  win32::DeleteFileW(signature_copy.c_str());
  win32::CopyFileW(signature.c_str(), signature_copy.c_str(), 1);
  package.package = copy;
  return true;
}

bool MspWatcher::Verify(IFileSignatureVerifier* verifier, const MspPackage& package) {
  SignatureVerificationParams params;
  SignatureVerificationResult result;
  const oru::result_t rc = verifier->VerifySignatureByFilename(package.package.c_str(), params, &result);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kMspWatcherSource, kVerifyLine, "rc = m_fsv->VerifySignatureByFilename(msp.package, params, result)", rc);
    return false;
  }
  ORU_TRACE(tracer(), 700, << "Verified signature for " << package.package);
  if (rc == 0) return true;
  if (rc == 1) {
    if ((result.flags & kSignedButUntrusted) != 0) {
      ORU_TRACE(tracer(), 300, << "Package " << package.package << " is signed but untrusted!");
    }
    if ((result.flags & kNoTrustedCertificate) != 0) {
      ORU_TRACE(tracer(), 300, << "Cretificate is not present or untrusted: " << result.text);
    }
  }
  return false;
}

std::vector<MspPackage> MspWatcher::Discover(const PatchFamily& family) {
  m_last_applied.clear();
  std::vector<MspPackage> found;
  oru::filesystem::FindState state;
  oru::result_t rc = oru::filesystem::FindFirst(state, family.folder);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kMspWatcherSource, 250, rc);
  bool listed = false;
  std::vector<oru::string16_t> applied;
  for (; rc == 0; rc = oru::filesystem::FindNextFile(state)) {
    const oru::string16_t name = state.GetFileName();
    if (!patch_watcher::MatchPathPattern(name, u"*.msp")) continue;
    oru::string16_t path = name;
    oru::filesystem::PathPrepend(path, family.folder.c_str());
    MspPackage record = Import(family, path);
    const bool is_found = !record.sequence.empty();
    if (is_found) {
      if (!listed) {
        listed = true;
        for (uint32_t index = 0;; ++index) {
          oru::string16_t code;
          if (m_msi->EnumPatches(family.product_code, index, code) != 0) break;
          applied.push_back(code);
          m_last_applied = code;
        }
      }
      record.installed = std::find(applied.begin(), applied.end(), record.patch_code) != applied.end();
      found.push_back(record);
    }
    ORU_TRACE(tracer(), 700,
              << (is_found ? "Found " : "Skipped ") << record.patch_code << ", " << record.sequence << ", "
              << record.package << ", " << record.local_package << ", "
              << (record.installed ? "installed" : "not installed"));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const MspPackage& a, const MspPackage& b) { return SequenceLess(a.sequence, b.sequence); });
  return found;
}

MspPackage MspWatcher::Import(const PatchFamily& family, const oru::string16_t& path) {
  MspPackage record;
  record.package = path;
  try {
    oru::objptr_t<IMsiDatabase> database;
    m_msi->OpenDatabase(database.put(), path, kMsiPatchFileMode);
    oru::objptr_t<IMsiSummaryInfo> info;
    database->OpenSummaryInfo(info.put());
    const oru::string16_t revision = info->GetString(kRevisionNumber);
    if (revision.size() < kPatchCodeLength || revision[0] != u'{' || revision[kPatchCodeLength - 1] != u'}') {
      throw oru::CheckFailedException(kMspWatcherSource, 300,
                                      W("Invalid RevisionNumber \"") + revision + W("\" for ") + path);
    }
    record.patch_code = oru::string16_t(revision.data(), kPatchCodeLength);
    record.local_package = m_msi->GetPatchInfo(record.patch_code, u"LocalPackage");
    oru::string16_t query = u"SELECT Sequence FROM MsiPatchSequence WHERE PatchFamily=?";
    if (!family.product_code.empty()) query += u" AND ProductCode=?";
    oru::objptr_t<IMsiView> view;
    database->OpenView(query, view.put());
    oru::objptr_t<IMsiRecord> parameters;
    m_msi->CreateRecord(parameters.put(), 2);
    parameters->SetString(1, family.name);
    parameters->SetString(2, family.product_code);
    view->Execute(parameters.get());
    oru::objptr_t<IMsiRecord> row;
    if (view->Fetch(row.put())) record.sequence = row->GetString(1);
  } catch (...) {
    const std::string context =
        "Failed to import msp image \"" + std::string(oru::text::Utf16ToMultiByte(path).c_str()) + "\": ";
    oru::ManageException(tracer(), context.c_str());
  }
  return record;
}

void MspWatcher::Exclude(std::vector<MspPackage>& packages) {
  const oru::string16_t list = m_exclude.Get();
  if (list.empty()) {
    ORU_TRACE(tracer(), 800, << "ExcludePatches list is empty");
    return;
  }
  for (size_t at = 0; at < list.size(); at += kPatchCodeLength) {
    const oru::string16_t piece(list.data() + at, std::min<size_t>(kPatchCodeLength, list.size() - at));
    if (!IsPatchCode(piece)) throw oru::CheckFailedException(kMspWatcherSource, 320);
    const auto it = std::find_if(packages.begin(), packages.end(),
                                 [&](const MspPackage& p) { return p.patch_code == piece; });
    if (it != packages.end()) {
      ORU_TRACE(tracer(), 700, << "Excluding patch " << piece);
      packages.erase(it);
    }
  }
}

void MspWatcher::CompleteCreation() {
  bl_lib::CheckCreation(LogicBaseImpl::Subscribe<ITmProfileMessageEvents>(&m_state_sink));
  bl_lib::CheckCreation(LogicBaseImpl::Subscribe<ITmProfileStoppedEvents>(&m_finished_sink));
}

constinit const product_platform::LogicRegistration kMspWatcherRegistration = product_platform::DeclareLogic<
    MspWatcher,
    product_platform::Requires<bl::IPersistentStorage, IMsiApi, IShutdownBlocker, IProductHotfix, IRebootManager>,
    product_platform::Fires<IPatchInstallEvents>,
    product_platform::AlsoListed<product_platform::listing::kSubscribed, ITmProfileMessageEvents,
                                 ITmProfileStoppedEvents>>({.clsid = kMspWatcherClassId});

}  // namespace updates
