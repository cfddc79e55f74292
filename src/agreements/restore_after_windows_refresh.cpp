/*
 * Keeps a small XML copy of the user's consents in the data folder and, after Windows was
 * refreshed, reapplies the copy left in the old Windows folder. Acceptance changes and the
 * install, migration and OS upgrade events each rewrite the copy from the current state. Restore
 * looks for the old copy at the same path below the old Windows folder, checks who could have
 * written it, and goes on only when the OS version matches. It then restores the secure storage
 * entries, tells the connected callbacks, and sets the EULA and dnx states, in that order. The
 * list of secure storage keys must be set before Restore runs and is guarded by its own lock.
 */
#include "agreements/restore_after_windows_refresh.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "common/agreements.h"
#include "common/environment_variables.h"
#include "common/sysinfo.h"
#include "contracts/acceptance/acceptance_subscription.h"
#include "contracts/storage/packed_storage.h"
#include "core/framework/logic_declaration.h"
#include "core/public/secure_storage_interfaces.h"
#include "platform_utils/win32_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/files/file_trust.h"
#include "win32/files/files.h"

namespace agreements {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

}  // namespace

namespace {

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr const char16_t* kSettingsFileName = u"last_settings.xml";

// Identifies the failed check in the exceptions and traces below. The values count up from 60, so
// kFactoryLine is 61 and kDnxLine 71; an entry inserted in the middle shifts those after it.
enum Line : uint32_t {
  kVersionLine = 60,
  kFactoryLine,
  kSerializerLine,
  kCreateLine,
  kSerializeLine,
  kFlushLine,
  kPathLine,
  kOpenLine,
  kReadLine,
  kSecureStorageLine,
  kSecureRestoreLine,
  kDnxLine,
};

// Success with a null pointer is turned into eUnexpected, so the exception carries a failure code
// in either case.
const win32::RTL_OSVERSIONINFOEXW& OsVersionOrThrow() {
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  const oru::result_t rc = sysinfo::GetOsVersionInfoCached(&version);
  if (rc < 0 || version == nullptr)
    throw oru::CheckResultFailedException(kRestoreAfterWindowsRefreshSource, kVersionLine, rc < 0 ? rc : oru::eUnexpected);
  return *version;
}

// Success without a pointer counts as eUnexpected, so callers use the result without a null check.
// The holder adopts the raw pointer from GetInterface.
template <class I>
oru::objptr_t<I> PlatformInterface(oru::IServiceLocator* locator, uint32_t line) {
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(I::iid, 0, &raw);
  if (rc >= 0 && raw == nullptr) rc = oru::eUnexpected;
  if (rc < 0) throw oru::CheckResultFailedException(kRestoreAfterWindowsRefreshSource, line, rc);
  oru::objptr_t<I> held;
  held.attach(static_cast<I*>(raw));
  return held;
}

// Throws on negative codes only; sFalse and other positive codes pass. Callers that need an object
// therefore test the pointer as well.
void Check(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kRestoreAfterWindowsRefreshSource, line, rc);
}

// Whether the old settings file may be believed: the file itself, and each
// folder from `old_windows` down to the one that holds it.
bool OldSettingsTrusted(const oru::string16_t& old_windows, const oru::string16_t& file) {
  if (win32::CheckTrustedFile(file.c_str()) != 0) return false;
  const std::u16string_view path(file.data(), file.size());
  // Each path below the old Windows folder names a folder (or the file)
  // whose holder is checked: the old Windows folder first.
  for (size_t at = old_windows.size(); at <= path.size();) {
    // Searching from at + 1 skips the separator found last time; from at, the loop would stand
    // still. With C:\Windows.old and C:\Windows.old\ProgramData\A\last_settings.xml, the checked
    // paths are C:\Windows.old\ProgramData, then that with \A, then the whole file path, where the
    // loop ends.
    const size_t next = path.find_first_of(u"\\/", at + 1);
    const size_t end = next == std::u16string_view::npos ? path.size() : next;
    const std::u16string below(path.substr(0, end));
    if (win32::CheckTrustedFolder(below.c_str()) != 0) return false;
    if (next == std::u16string_view::npos) break;
    at = next;
  }
  return true;
}

// Each creation subscription names its own line in the failure it throws.
struct SubscriptionCheck {
  // An event type other than the two named falls to 32, so one added later needs its own branch to
  // be told apart.
  template <class E>
  static void CheckFor(oru::result_t r) {
    constexpr uint32_t kLine = std::is_same_v<E, IPostInstallEvents>   ? 30
                               : std::is_same_v<E, IPostMigrateEvents> ? 31
                                                                       : 32;
    oru::CheckResult(r, kRestoreAfterWindowsRefreshSource, kLine);
  }
};

}  // namespace

// One installation writes these names and a later one reads them, so both must agree on them.
constinit const oru::SerFieldDescriptor kRestorableSettingsFields[] = {
    oru::SerField(oru::ser_type::kBool, "useDnx", 0, ORU_SER_OFFSET_SIZE(RestorableSettings, useDnx)),
    oru::SerField(oru::ser_type::kString8, "versionOfAcceptedEula", 0,
                  ORU_SER_OFFSET_SIZE(RestorableSettings, versionOfAcceptedEula)),
    oru::SerField(oru::ser_type::kUInt32, "osMajorVersion", 0, ORU_SER_OFFSET_SIZE(RestorableSettings, osMajorVersion)),
    oru::SerField(oru::ser_type::kUInt32, "osMinorVersion", 0, ORU_SER_OFFSET_SIZE(RestorableSettings, osMinorVersion)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(RestorableSettings, "RestorableSettings", kRestorableSettingsFields);

constinit const product_platform::LogicRegistration kRestoreAfterWindowsRefreshRegistration =
    product_platform::DeclareLogic<RestoreAfterWindowsRefresh,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kRestoreAfterWindowsRefreshClassId});

// The result of subscribing is not checked here but handed to RegisterSubscription along with the
// unsubscriber.
RestoreAfterWindowsRefresh::RestoreAfterWindowsRefresh(product_platform::LogicContext* context)
    : LogicImpl(context, "RestoreAfterWindowsRefresh") {
  AcceptanceSubscription subscription = SubscribeToAcceptanceChanges(locator(), this);
  RegisterSubscription(subscription.result, std::move(subscription.unsubscriber), IAcceptanceFactChangedEvent::iid,
                       nullptr, IAgreementChangedEventsSubscription::iid);
}


// The callback is skipped and its connection dropped once the tracked object is gone. An empty
// `tracked` counts as gone already, so such a callback would not run.
boost::signals2::connection RestoreAfterWindowsRefresh::ConnectRestored(std::function<void()> callback,
                                                                        boost::weak_ptr<void> tracked) {
  boost::signals2::signal<void()>::slot_type slot(std::move(callback));
  slot.track(tracked);
  return m_restored.connect(slot);
}

// Takes the list by swapping: the caller's `keys` is empty afterwards.
void RestoreAfterWindowsRefresh::SetSecureStorageKeys(RestoreList& keys) {
  std::lock_guard lock(m_keys_lock);
  m_keys.clear();
  m_keys.swap(keys);
}

// Returns a copy, so the lock is not held while the entries are restored.
RestoreList RestoreAfterWindowsRefresh::Keys() const {
  std::lock_guard lock(m_keys_lock);
  return m_keys;
}

// Other agreements are not part of the copy and are ignored. The fact's own decision is not used,
// since saving reads both states again; a withdrawal is therefore recorded just like an
// acceptance.
oru::result_t RestoreAfterWindowsRefresh::OnAcceptanceFactChanged(const AcceptanceFact& fact) {
  const std::string_view id = fact.agreementId.view();
  if (id == kDnxStatementName || id == kEulaAgreementName) SaveRestorableSettings();
  return oru::sOk;
}
void RestoreAfterWindowsRefresh::OnPostInstall(uint32_t) { SaveRestorableSettings(); }
void RestoreAfterWindowsRefresh::OnPostMigrate() { SaveRestorableSettings(); }
// Also brings the recorded OS version up to date; with the old one left in the copy, a later
// refresh would find a mismatch and discard it.
void RestoreAfterWindowsRefresh::OnPostOsUpgrade() { SaveRestorableSettings(); }

// A data folder C:\Data gives C:\Data\last_settings.xml; a separator already at the end is not
// doubled.
oru::string16_t RestoreAfterWindowsRefresh::CurrentSettingsPath() {
  oru::string16_t path = environment::ExpandStringFromHolder(*this, u"%DataFolder%", oru::string16_t());
  if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) path.push_back(u'\\');
  path.append(kSettingsFileName);
  return path;
}

oru::string8_t RestoreAfterWindowsRefresh::ProductVersion() {
  const oru::string16_t version =
      environment::ExpandStringFromHolder(*this, u"%ProductVersion%", oru::text::MultiByteToUtf16(oru::string8_t(kDefaultProductVersion)));
  return oru::text::Utf16ToMultiByte(version.data(), version.data() + version.size());
}

void RestoreAfterWindowsRefresh::SaveRestorableSettings() {
  try {
    RestorableSettings settings;
    settings.useDnx = IsAgreementAccepted(locator(), oru::string8_t(kDnxStatementName));
    // Without acceptance the version stays empty, which RestoreFrom reads as nothing to restore
    // for the EULA.
    if (IsAgreementAccepted(locator(), oru::string8_t(kEulaAgreementName))) settings.versionOfAcceptedEula = ProductVersion();
    const win32::RTL_OSVERSIONINFOEXW& version = OsVersionOrThrow();
    settings.osMajorVersion = version.dwMajorVersion;
    settings.osMinorVersion = version.dwMinorVersion;

    const auto factory = PlatformInterface<IXmlStorageFactory>(locator(), kFactoryLine);
    const auto serializer = PlatformInterface<IStructureSerializer>(locator(), kSerializerLine);
    const oru::string16_t path = CurrentSettingsPath();
    oru::objptr_t<oru::IStorage> storage;
    Check(factory->CreateXmlStorageFromFile(path.c_str(), IXmlStorageFactory::kWrite, storage.put()), kCreateLine);
    if (!storage) Check(oru::eUnexpected, kCreateLine);
    Check(serializer->Serialize(storage.get(), &settings, oru::SerObjDescriptorImpl<RestorableSettings>::GetDescriptor()),
          kSerializeLine);
    // The success trace waits for the flush, as a failed write may show up only here.
    Check(storage->Flush(), kFlushLine);
    ORU_TRACE(tracer(), 700, << "Restorable settings have been saved.");
  } catch (...) {
    ManageCurrentException();
  }
}

// Returns sFalse when there is nothing to do: the OS version is unknown or too old, or there is no
// old Windows folder. Failures thrown further down become the result of ManageCurrentException.
oru::result_t RestoreAfterWindowsRefresh::Restore() {
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  if (sysinfo::GetOsVersionInfoCached(&version) < 0 || version == nullptr) return oru::sFalse;
  const uint32_t major = version->dwMajorVersion;
  const uint32_t minor = version->dwMinorVersion;
  // Passes Windows 8 (6.2) and later: 6.1 is turned away, 6.3 passes by its minor number and 10.0
  // by its major.
  if (!(major > 6 || (major == 6 && minor >= 2))) return oru::sFalse;
  ORU_TRACE(tracer(), 700, << "Restoring...");
  try {
    const oru::string16_t old_windows = win32_utils::GetWindowsOldPath();
    if (win32::GetFileAttributesW(old_windows.c_str()) == win32::INVALID_FILE_ATTRIBUTES) {
      ORU_TRACE(tracer(), 700, << "Old settings are not found");
      return oru::sFalse;
    }
    return RestoreFrom(old_windows);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t RestoreAfterWindowsRefresh::RestoreFrom(const oru::string16_t& old_windows) {
  const win32::RTL_OSVERSIONINFOEXW& running = OsVersionOrThrow();
  ORU_TRACE(tracer(), 700, << "Windows old path = " << old_windows);
  const oru::string16_t current = CurrentSettingsPath();
  ORU_TRACE(tracer(), 700, << "Storage path = " << current);
  if (current.size() <= 2) throw oru::CheckFailedException(kRestoreAfterWindowsRefreshSource, kPathLine);
  oru::string16_t old_path = old_windows;
  // Drops the drive, two characters, and keeps the rest: C:\Data\last_settings.xml with
  // C:\Windows.old becomes C:\Windows.old\Data\last_settings.xml.
  old_path.append(current.data() + 2, current.size() - 2);

  // Consent is granted from this file: one planted by another account
  // must change nothing.
  if (win32::GetFileAttributesW(old_path.c_str()) != win32::INVALID_FILE_ATTRIBUTES &&
      !OldSettingsTrusted(old_windows, old_path)) {
    ORU_TRACE(tracer(), 300, << "Old settings are not trusted");
    return oru::eAccessDenied;
  }

  RestorableSettings settings;
  {
    // The inner scope releases the storage before the file may be deleted below, as an open file
    // can block its deletion.
    const auto factory = PlatformInterface<IXmlStorageFactory>(locator(), kFactoryLine);
    const auto serializer = PlatformInterface<IStructureSerializer>(locator(), kSerializerLine);
    oru::objptr_t<oru::IStorage> storage;
    // A missing file skips the trust check above and gets as far as this call.
    Check(factory->CreateXmlStorageFromFile(old_path.c_str(), IXmlStorageFactory::kReadOnly, storage.put()), kOpenLine);
    if (!storage) Check(oru::eUnexpected, kOpenLine);
    const oru::anydescrptr_holder_t<> target(&settings, oru::SerObjDescriptorImpl<RestorableSettings>::GetDescriptor(),
                                             nullptr);
    Check(serializer->Deserialize(&target, storage.get()), kReadLine);
  }

  // A different version means an upgrade and not a refresh: the old copy is removed, nothing is
  // restored and the result is still success. Only major and minor count, so Windows 10 and 11,
  // both 10.0, are equal here.
  if (settings.osMajorVersion != running.dwMajorVersion || settings.osMinorVersion != running.dwMinorVersion) {
    win32::DeleteFileW(old_path.c_str());
    return oru::sOk;
  }

  // The list may be replaced meanwhile: this run restores what it held now.
  const RestoreList keys = Keys();
  // With no keys, the connected callbacks are not told either. This step precedes the consents, so
  // a failure here leaves both of them untouched.
  if (!keys.empty()) {
    const auto storage = oru::GetInterfaceChecked<ISecureStorage>(locator());
    oru::objptr_t<ISecureStorageRestore> restore;
    if (storage->QueryInterface(ISecureStorageRestore::iid, restore.put_void()) < 0 || !restore)
      throw oru::BadQueryInterfaceException(kRestoreAfterWindowsRefreshSource, kSecureStorageLine,
                                            ISecureStorageRestore::iid);
    // Stricter than Check: any result but 0 throws, positive codes included.
    const oru::result_t restored = restore->RestoreEntries(keys);
    if (restored != 0)
      throw oru::CheckResultFailedException(kRestoreAfterWindowsRefreshSource, kSecureRestoreLine, restored);
    // Runs the callbacks on this thread; an exception from one leaves this method before the
    // consents are set.
    m_restored();
  }

  // Has its own handler so that a failure with the EULA does not keep the dnx state below from
  // being restored.
  try {
    const oru::string8_t product_version = ProductVersion();
    // Acceptance carries over to the same product version only: a stored 1.0 does nothing for a
    // running 1.1. The test for empty keeps an unknown product version from matching a copy saved
    // without acceptance.
    if (!product_version.empty() && product_version.view() == settings.versionOfAcceptedEula.view()) {
      SetAgreementAccepted(locator(), oru::string8_t(kEulaAgreementName), true);
      ORU_TRACE(tracer(), 700, << "eula state has been restored.");
    } else {
      ORU_TRACE(tracer(), 700, << "eula state has not been found for current version.");
    }
  } catch (...) {
    ManageCurrentException();
  }

  // Unlike the EULA, which is only ever set to accepted here, a stored refusal is applied too. A
  // failure is traced and returned instead of thrown.
  const oru::result_t dnx = SetDnxAccepted(locator(), settings.useDnx);
  if (dnx < 0) {
    oru::detail::TraceFailedResult(
        tracer(),
        oru::detail::CheckLocation{kRestoreAfterWindowsRefreshSource, kDnxLine,
                                   "SetDnxAccepted(GetServiceLocator(), settings.useDnx)", kSucceeded},
        dnx);
    return dnx;
  }
  ORU_TRACE(tracer(), 700, << "dnx state has been restored.");
  return oru::sOk;
}

}  // namespace agreements
