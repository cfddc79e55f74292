/*
 * Keeps the proxy settings, resolves the proxies for a target through the detector service, and
 * obtains proxy credentials from the settings or by prompting the active sessions. Settings come
 * in through InitSettings and SetSettings and reach the detector as a host record; changes made
 * here are saved through the service manager. Credentials requests gather in one queue while a
 * single series of prompts runs: an answer is verified, then completes the whole queue, leads to a
 * further prompt, or fails the requests. Prompt ends and cached answers are handled in tasks.
 * Where locks nest, the requests lock is taken first.
 */
#include "network/proxy_settings_provider.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ios>
#include <string>
#include <type_traits>
#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/public/bl_settings.h"
#include "core/public/service_manager.h"
#include "network/proxy_verifier.h"
#include "runtime/belvok_abi.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace network {

namespace {

using bl_lib::IDelayedStartupEvents;
using bl_lib::IProductGoingToStopEvents;
using network_state_provider::INetworkStateEvents;
using network_state_provider::INetworkStateEventsSubscription;
using network_services::ProxySettingsProviderSettings;

// Ends a credentials request that gets no answer: the product is stopping, the prompt was
// dismissed or dropped, or none could be shown.
constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
// For this long after a cancelled prompt no new one is shown; repeated cancels lengthen the time
// up to the maximum below.
constexpr uint32_t kFirstSuppressionMs = 3000;
constexpr uint32_t kMaxSuppressionMs = 30000;
// Prompting stops after this many answers without an accepted one, until the counters are reset.
constexpr uint32_t kUnconfirmedLimit = 3;
constexpr uint32_t kDetectorFlag = 1;
constexpr uint32_t kDetectorTimeoutMs = 30000;
constexpr uint32_t kHostInterval1 = 600000;
constexpr uint32_t kHostInterval2 = 600000;
constexpr uint32_t kHostInterval3 = 3000;
constexpr const char16_t* kProductProfile = u"Product";

// Base values for the position reported with a failure. Methods add small offsets to tell their
// steps apart, so the bases need room between them: the upgrade, for example, uses 300 to 313.
constexpr uint32_t kCreatorLine = 60;
constexpr uint32_t kResolveLine = 120;
constexpr uint32_t kDetectorLine = 140;
constexpr uint32_t kServiceManagerLine = 160;
constexpr uint32_t kSaveLine = 165;
constexpr uint32_t kCredentialsLine = 180;
constexpr uint32_t kApplyLine = 200;
constexpr uint32_t kInvalidateLine = 210;
constexpr uint32_t kRegistryLine = 240;
constexpr uint32_t kSaveAuthLine = 250;
constexpr uint32_t kUpgradeLine = 300;

// Lets a trace tell whether a value is present without writing the value, which matters for user
// names and passwords.
const char* Provided(const oru::string16_t& text) noexcept { return text.empty() ? "is empty" : "provided"; }
const char* YesNo(bool value) noexcept { return value ? "yes" : "no"; }

// The older framework's millisecond tick, else the host clock's.
uint32_t TickCount() noexcept {
  // The function is looked up at run time and may be absent. The result is an unsigned 32-bit
  // count of milliseconds that wraps after about 49.7 days, so callers must compare differences
  // and not absolute values.
  if (auto* tick = reinterpret_cast<belvok::ElapsedTimeFunction>(bv_oru::GetKernelFunction(belvok::kElapsedTimeValue))) {
    return tick();
  }
  return ::win32::GetTickCount();
}

// Folds a to z only; other letters, accented ones included, must match exactly, so the result does
// not depend on a locale.
char16_t UpperAscii(char16_t c) noexcept { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Folding keeps the length, so different sizes settle the answer at once and keep b[i] within
// range in the loop.
bool EqualsIgnoringAsciiCase(const oru::string16_t& a, const oru::string16_t& b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool ContainsIgnoringCase(const ServiceNameList& names, const char16_t* name) {
  const oru::string16_t wanted(name);
  return std::any_of(names.begin(), names.end(),
                     [&](const oru::string16_t& n) { return EqualsIgnoringAsciiCase(n, wanted); });
}

// A null pointer gives empty text whatever the length says; otherwise the length decides, not a
// terminator.
oru::string16_t TextOf(const cStringObj& text) {
  return text.data == nullptr ? oru::string16_t() : oru::string16_t(text.data, text.length);
}

// For callers that return the failure code instead of throwing it.
void TraceCheck(oru::ITracer* tracer, uint32_t line, const char* expression, oru::result_t rc) {
  oru::detail::TraceFailedResult(tracer,
                                 {kProxySettingsProviderSource, static_cast<int32_t>(line), expression,
                                  "ORU_SUCCEEDED(_result)"},
                                 rc);
}

// What a blocking request waits on: its end, without a time-out.
class CredentialsWaiter final : public oru::ObjectImpl<IProxyCredentialsCallback> {
 public:
  // The entry is borrowed: the blocked caller keeps it alive until Wait returns, and only a
  // success writes to it.
  explicit CredentialsWaiter(ProxyServerEntry* entry) : m_entry(entry) {}

  oru::result_t OnCompleted(const ProxyServerEntry& entry) override {
    std::lock_guard lock(m_mutex);
    *m_entry = entry;
    // The entry is filled before the end is signalled, both under the mutex, so the thread leaving
    // Wait sees it complete.
    Finish(oru::sOk);
    return oru::sOk;
  }
  oru::result_t OnFailed(oru::result_t code) override {
    std::lock_guard lock(m_mutex);
    Finish(code);
    return oru::sOk;
  }
  oru::result_t Wait() {
    std::unique_lock lock(m_mutex);
    // The condition covers an end that came before the wait began, as well as spurious wake-ups.
    m_ended.wait(lock, [&] { return m_done; });
    return m_result;
  }

 private:
  ~CredentialsWaiter() override = default;
  // Called with m_mutex held; the code has to be in place before m_done lets Wait read it.
  void Finish(oru::result_t code) {
    m_result = code;
    m_done = true;
    m_ended.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_ended;
  ProxyServerEntry* m_entry;
  oru::result_t m_result = oru::eUnexpected;
  bool m_done = false;
};

// One prompt, shared by every session that shows it: only its first end
// acts, and only while the provider lives.
class ProxyAskActionCallback final : public oru::ObjectImpl<IProxyAskActionCallback> {
 public:
  explicit ProxyAskActionCallback(product_platform::SelfPtr provider) : m_provider(std::move(provider)) {}

  void OnCompleted(const ProxyAskActionAnswer& answer) override {
    // The exchange lets exactly one of the three ends through, completed, cancelled or released,
    // even when two sessions answer at the same moment.
    if (m_answered.exchange(true)) return;
    if (const auto provider = m_provider.lock()) static_cast<ProxySettingsProvider&>(*provider).OnPromptCompleted(answer);
  }
  void OnCancelled() override {
    if (m_answered.exchange(true)) return;
    if (const auto provider = m_provider.lock()) static_cast<ProxySettingsProvider&>(*provider).OnPromptCancelled();
  }
  // A prompt no session took has no end to report.
  void Disarm() noexcept { m_answered.store(true); }

 private:
  // Dropping the last reference without an answer is an end too. Without this report the queued
  // requests would wait for a prompt that nobody can answer any more.
  ~ProxyAskActionCallback() override {
    if (m_answered.exchange(true)) return;
    if (const auto provider = m_provider.lock()) static_cast<ProxySettingsProvider&>(*provider).OnPromptReleased();
  }

  product_platform::SelfPtr m_provider;
  std::atomic<bool> m_answered{false};
};

// A refused subscription fails the creation, traced at the event's own line.
struct SubscriptionCheck {
  // Chosen at compile time from the event type. The static_assert in the last branch turns an
  // event added without a branch of its own into a compile error.
  template <class E>
  static constexpr uint32_t LineOf() {
    if constexpr (std::is_same_v<E, IAskActionAppearanceEvents>) {
      return kCreatorLine;
    } else if constexpr (std::is_same_v<E, IServiceConfigurationCustomizeEvents>) {
      return kCreatorLine + 1;
    } else if constexpr (std::is_same_v<E, IAskActionDefaultAnswerEvents>) {
      return kCreatorLine + 2;
    } else if constexpr (std::is_same_v<E, IDelayedStartupEvents>) {
      return kCreatorLine + 3;
    } else {
      static_assert(std::is_same_v<E, IProductGoingToStopEvents>);
      return kCreatorLine + 4;
    }
  }
  template <class E>
  static void CheckFor(oru::result_t r) {
    oru::CheckResult(r, kProxySettingsProviderSource, LineOf<E>());
  }
};

// Called only by the constructor, which stores the answer. It selects the rule by which
// GetCredentialsAsync uses cached credentials and whether it may prompt.
bool IsThisEdition(bl::ServiceContext& context) {
  oru::string16_t type;
  environment::ExpandVariable(context, &type, oru::string16_t(u"ProductType"), u"");
  return type == u"vant";
}

}  // namespace

// constinit makes this a compile-time constant, so it can be put on a list without depending on
// the order in which static objects of other sources are initialised.
constinit const product_platform::LogicRegistration kProxySettingsProviderRegistration = product_platform::DeclareLogic<
    ProxySettingsProvider,
    product_platform::Requires<bl_lib::IProductLifeCycleState, bl::IPersistentStorage, IUiServiceLocator>,
    product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kProxySettingsProviderClassId});

// The settings' descriptor, for lookups by serid.
[[maybe_unused]] const oru::SerDescriptorPublication kProxyInfoPublication(&ProxyInfo_SerObjTraits::descriptor);

ProxySettingsProvider::ProxySettingsProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "ProxyProvider"),
      m_this_edition(IsThisEdition(*this)),
      m_queue(std::make_shared<CredentialsRequestQueue>()),
      m_suppression(kFirstSuppressionMs) {
  // This subscription is made by hand and checked here, so a refusal fails the construction.
  oru::CheckResult(SubscribeThrough<product_platform::ISessionChangeEventsSubscription>(
                       ISessionChangeEvents::iid, product_platform::ISessionChangeEventsSubscription::iid,
                       static_cast<ISessionChangeEvents*>(this)),
                   kProxySettingsProviderSource, kCreatorLine - 1);
}

// Ends the requests still queued, so that their callbacks are not left without a result. The queue
// is a shared object because each request is given it as well.
ProxySettingsProvider::~ProxySettingsProvider() { m_queue->FailAll(kCancelled); }

// Results are not looked at here: SendPrompt and NeedAdjust test the pointers when they use them.
void ProxySettingsProvider::AcquireDependencies() {
  GetInterfaceLazy(m_ui_locators);
  GetInterfaceLazy(m_storage);
}

// Without a core the product counts as not stopping.
bool ProxySettingsProvider::IsStopping() { return context()->core() != nullptr && context()->core()->IsStopping(); }

// Creates the persistent flag on first use. Storage is required here: a null pointer fails the
// check.
bl::PersistentParam<bool>& ProxySettingsProvider::NeedAdjust() {
  std::lock_guard lock(m_param_lock);
  if (!m_param_made) {
    bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage);
    oru::Check(storage != nullptr, kProxySettingsProviderSource, kCreatorLine);
    m_need_adjust.Create(storage, "", "NeedAdjustUseDirectConnection", false, tracer());
    // Set only after Create has returned, so that a call that threw before this point is tried
    // again by the next one.
    m_param_made = true;
  }
  return m_need_adjust;
}

// ---- helpers over the host ----------------------------------------------------

oru::result_t ProxySettingsProvider::CryptPassword(uint32_t mode, oru::string16_t* text) {
  // Works on a copy and replaces the caller's text only on success. After a failure the caller
  // still holds its input unchanged and has to decide whether to wipe it.
  IPasswordCrypt* raw = nullptr;
  const oru::result_t got = oru::GetInterface<IPasswordCrypt>(locator(), &raw);
  if (got < 0 || raw == nullptr) {
    // Success together with a null pointer is turned into a failure, so callers can go by the sign
    // of the result alone.
    const oru::result_t rc = got < 0 ? got : oru::eNoInterface;
    TraceCheck(tracer(), kCredentialsLine, "GetInterface(GetServiceLocator(), passwordCrypt.Ref())", rc);
    return rc;
  }
  const oru::objptr_t<IPasswordCrypt> crypt(raw);
  oru::string16_t copy = *text;
  // Every mode other than decrypt is passed on as encrypt.
  const oru::result_t rc = crypt->Crypt(&copy, mode == crypt_mode::kDecrypt ? crypt_mode::kDecrypt : crypt_mode::kEncrypt);
  if (rc < 0) {
    WipeText(copy);
    TraceCheck(tracer(), kCredentialsLine + 1, "passwordCrypt->Crypt(passwd, cryptMode)", rc);
    return rc;
  }
  // Wiped before the assignment, which might otherwise release the old buffer with the password
  // still in it.
  WipeText(*text);
  *text = copy;
  WipeText(copy);
  return rc;
}

// Fetched on first use, then kept. The lookup runs outside the lock, so two threads may both
// fetch; the first to store wins, the other reference is dropped, and both return the same
// detector. A missing service throws, so callers never see null.
oru::objptr_t<IProxyDetector> ProxySettingsProvider::Detector() {
  {
    std::lock_guard lock(m_detector_lock);
    if (m_detector) return m_detector;
  }
  IProxyDetector* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<IProxyDetector>(locator(), &raw);
  // Takes ownership before the check, so a reference that came with a failure code is released as
  // well.
  oru::objptr_t<IProxyDetector> fetched(raw);
  if (rc < 0 || !fetched) {
    throw oru::CheckResultFailedException(kProxySettingsProviderSource, kDetectorLine, rc < 0 ? rc : oru::eNoInterface);
  }
  std::lock_guard lock(m_detector_lock);
  if (!m_detector) m_detector = std::move(fetched);
  return m_detector;
}

// Does not touch m_settings: saving comes back through SetSettings, which stores the new values
// and pushes them to the detector. Call it without holding the settings lock. Failures are thrown.
void ProxySettingsProvider::SaveServiceSettings(const ProxyInfo& info) {
  IServiceManager* raw = nullptr;
  const oru::result_t got = oru::GetInterface<IServiceManager>(locator(), &raw);
  const oru::objptr_t<IServiceManager> manager(raw);
  if (got < 0 || !manager) {
    throw oru::CheckResultFailedException(kProxySettingsProviderSource, kServiceManagerLine,
                                          got < 0 ? got : oru::eNoInterface);
  }
  const oru::anydescrptr_holder_t<> holder(const_cast<ProxyInfo*>(&info), ProxyInfo_SerObjTraits::descriptor, nullptr);
  const oru::result_t rc = manager->SetServiceSettings(kProxySettingsProviderServiceName, &holder);
  if (rc < 0) {
    oru::string16_t message(u"Can't set service settings ");
    message += kProxySettingsProviderServiceName;
    throw oru::CheckResultFailedException(kProxySettingsProviderSource, kSaveLine, rc, message);
  }
}

// ---- settings ------------------------------------------------------------------

void ProxySettingsProvider::SetProxyInfo(const ProxyInfo& info, bool push) {
  ORU_TRACE(tracer(), 700,
            << "SetProxyInfo, useProxy: " << YesNo(info.useProxy) << ", useIEProxySettings: "
            << YesNo(info.useIEProxySettings) << ", user name " << Provided(info.userName) << ", password "
            << Provided(info.password) << ", host " << Provided(info.host) << ", bypass local addresses: "
            << YesNo(info.bypassLocalAddresses));
  // m_manual_server is a second copy of the address and credentials, used for the host record and
  // as the cache that GetCredentialsAsync answers from. The settings lock must be held here.
  m_manual_server.host = info.host;
  m_manual_server.port = info.port;
  // User name and password are taken only when the settings say that they are to be used. The
  // password stays encrypted in both copies; readers decrypt a copy of their own.
  if (info.useCredentials) {
    m_manual_server.userName = info.userName;
    m_manual_server.password = info.password;
  }
  m_manual_server.entryFlag = 1;
  m_settings = info;
  // Must follow both assignments, because the push builds its record from them at once.
  // InitSettings passes false and pushes nothing.
  if (push) PushHostSettings();
  // Forgets an earlier cancel, so that a prompt may follow the new settings without delay.
  ResetPromptTimeout();
}

void ProxySettingsProvider::AdjustForDirectConnection(ProxyInfo* info) {
  bl::PersistentParam<bool>& need = NeedAdjust();
  // The flag requests a single switch to a direct connection; when it is not set, the settings
  // pass through unchanged.
  if (!need.Get()) return;
  info->useProxy = false;
  info->useIEProxySettings = false;
  SaveServiceSettings(*info);
  // Cleared only after the save succeeded. If saving throws, the flag stays set and the next
  // InitSettings tries again.
  need.Set(false);
  ORU_TRACE(tracer(), 700, << "Proxy info adjusted - use direct connection");
}

// Returns false when the password could not be decrypted. The record is usable in that case too,
// only without credentials, so callers may ignore the result.
bool ProxySettingsProvider::FillHostSettings(ProxySettingsProviderSettings* record) {
  // SetSettings gets here through PushHostSettings with this lock already held, so the lock has to
  // be recursive.
  std::lock_guard lock(m_settings_lock);
  // useProxy is tested first: with it off the mode is none, even when the system settings flag is
  // on.
  record->proxyMode = !m_settings.useProxy                ? network_services::kProxyModeNone
                      : m_settings.useIEProxySettings ? network_services::kProxyModeSystem
                                                      : network_services::kProxyModeManual;
  record->manualProxy = ToEntry(m_manual_server);
  record->systemSettings = m_settings.useIEProxySettings;
  // The record states the opposite of the setting: bypassing local addresses means no proxy for
  // them.
  record->proxyForLocalAddresses = !m_settings.bypassLocalAddresses;
  record->interval1 = kHostInterval1;
  record->interval2 = kHostInterval2;
  record->interval3 = kHostInterval3;
  ProxyCredentials& credentials = record->manualProxy.credentials;
  if (credentials.password.empty()) return true;
  if (CryptPassword(crypt_mode::kDecrypt, &credentials.password) >= 0) return true;
  credentials.userName.clear();
  WipeText(credentials.password);
  credentials.password.clear();
  // The held copy is cleared along with the record's, so later requests do not try the unreadable
  // password again.
  m_manual_server.userName.clear();
  WipeText(m_manual_server.password);
  m_manual_server.password.clear();
  ORU_TRACE(tracer(), 300, << "Failed to decrypt password, resetting authentication");
  return false;
}

void ProxySettingsProvider::PushHostSettings() {
  ProxySettingsProviderSettings record;
  // Built on the calling thread and copied into the task. The detector therefore receives the
  // settings as they were at the time of the call, and the task needs no settings lock.
  FillHostSettings(&record);
  ExecuteAsync([this, record] {
    const oru::objptr_t<IProxyDetector> detector = Detector();
    oru::objptr_t<network_services::IProxyDetectorSettings> settings;
    const oru::result_t got =
        detector->QueryInterface(network_services::IProxyDetectorSettings::iid, settings.put_void());
    if (got < 0 || !settings) {
      throw oru::CheckResultFailedException(kProxySettingsProviderSource, kApplyLine, got < 0 ? got : oru::eNoInterface);
    }
    oru::CheckResult(settings->ApplySettings(record), kProxySettingsProviderSource, kApplyLine + 1);
  });
}

oru::result_t ProxySettingsProvider::InitSettings(const ProxyInfo* info) {
  // No settings is not an error; the provider keeps what it has.
  if (info == nullptr) return oru::sOk;
  try {
    ProxyInfo copy = *info;
    // Saving hands the settings back through SetSettings: done before the
    // settings lock is taken.
    AdjustForDirectConnection(&copy);
    std::lock_guard lock(m_settings_lock);
    SetProxyInfo(copy, false);
    return oru::sOk;
  } catch (...) {
    // Interface methods let no exception out; the handler turns it into the result code.
    return ManageCurrentException("InitSettings");
  }
}

oru::result_t ProxySettingsProvider::SetSettings(const ProxyInfo* info) {
  try {
    if (info != nullptr) {
      std::lock_guard lock(m_settings_lock);
      // Equal settings are not applied again, which spares the detector a push and keeps a running
      // prompt suppression in force.
      if (!(*info == m_settings)) {
        SetProxyInfo(*info, true);
        ORU_TRACE(tracer(), 700, << "Proxy settings has been changed");
      }
    }
    // Done even for null or unchanged settings: each call lifts the block that too many unaccepted
    // answers have put on prompting.
    ResetPromptShowCounters();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("SetSettings");
  }
}

// Hands out a copy taken under the lock. The password in it is still encrypted, and a null target
// is accepted and ignored.
oru::result_t ProxySettingsProvider::GetSettings(ProxyInfo* info) {
  if (info == nullptr) return oru::sOk;
  std::lock_guard lock(m_settings_lock);
  *info = m_settings;
  return oru::sOk;
}

oru::result_t ProxySettingsProvider::SetProxyCredentials(const oru::string16_t& userName,
                                                         const oru::string16_t& password) {
  try {
    // The password comes in as plain text; only its encrypted form goes into the settings.
    oru::string16_t encrypted = password;
    const oru::result_t crypted = CryptPassword(crypt_mode::kEncrypt, &encrypted);
    if (crypted < 0) {
      // After a failure this is still the plain password, because CryptPassword replaces the text
      // only on success.
      WipeText(encrypted);
      throw oru::CheckResultFailedException(kProxySettingsProviderSource, kCredentialsLine + 2, crypted);
    }
    ProxyInfo info;
    // The whole record is saved, so it starts from the current settings; otherwise the mode, host
    // and port would fall back to defaults.
    oru::CheckResult(GetSettings(&info), kProxySettingsProviderSource, kCredentialsLine + 3);
    info.userName = userName;
    info.password = encrypted;
    info.useCredentials = true;
    SaveServiceSettings(info);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("SetProxyCredentials");
  }
}

// ---- proxies ---------------------------------------------------------------------

oru::result_t ProxySettingsProvider::GetProxies(const ProxyTarget& target, uint32_t, ProxyServerList* proxies) {
  try {
    if (proxies == nullptr) return oru::eInvalidArgument;
    // Cleared first, so that each early success below returns an empty list, meaning no proxy.
    proxies->clear();
    {
      // Released before the detector is asked: that call is given 30000 ms, and settings changes
      // must not wait for it.
      std::lock_guard lock(m_settings_lock);
      if (!m_settings.useProxy) return oru::sOk;
    }
    if (target.host.empty()) {
      ORU_TRACE(tracer(), 800, << "Skip resolving proxy for empty host");
      return oru::sOk;
    }
    ORU_TRACE(tracer(), 700, << "Resolving proxy for \"" << target.host << "\"");
    // Host and port become one text: a host named proxy with port 8080 gives proxy:8080. Decimal
    // digits are ASCII, so widening each character is enough.
    oru::string16_t url = target.host;
    url += u":";
    for (const char c : std::to_string(target.port)) url += static_cast<char16_t>(c);
    ProxyServerEntryList entries;
    const oru::result_t rc = Detector()->GetProxies(url, kDetectorFlag, kDetectorTimeoutMs, &entries);
    if (rc < 0) throw oru::CheckResultFailedException(kProxySettingsProviderSource, kResolveLine, rc);
    for (const ProxyServerEntry& entry : entries) proxies->push_back(ToServer(entry));
    ORU_TRACE(tracer(), 700, << "Found proxies num: " << static_cast<uint32_t>(proxies->size()));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("GetProxies");
  }
}

oru::result_t ProxySettingsProvider::StoreSucceedProxyAuth(const ProxyTarget& target, const ProxyServer& server) {
  try {
    ORU_TRACE(tracer(), 700,
              << "StoreSucceedProxyAuth to host: " << target.host << ":" << static_cast<uint32_t>(target.port)
              << ", user name " << Provided(server.userName) << ", password " << Provided(server.password));
    return Detector()->StoreSucceedProxyAuth(target, ToEntry(server));
  } catch (...) {
    return ManageCurrentException("StoreSucceedProxyAuth");
  }
}

// The cache is a second interface of the detector object; a detector without it is reported as an
// error. The event handlers below call this too and drop the result, so a failure does not disturb
// them.
oru::result_t ProxySettingsProvider::InvalidateProxyDetectorCache() {
  try {
    ORU_TRACE(tracer(), 700, << "ProxyDetector: invalidate cache");
    const oru::objptr_t<IProxyDetector> detector = Detector();
    oru::objptr_t<network_services::IProxyDetectorCache> cache;
    const oru::result_t got = detector->QueryInterface(network_services::IProxyDetectorCache::iid, cache.put_void());
    if (got < 0 || !cache) {
      throw oru::CheckResultFailedException(kProxySettingsProviderSource, kInvalidateLine,
                                            got < 0 ? got : oru::eNoInterface);
    }
    const oru::result_t rc = cache->InvalidateCache();
    if (rc < 0) {
      TraceCheck(tracer(), kInvalidateLine + 1, "InvalidateProxyDetectorCache()", rc);
      return rc;
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("InvalidateProxyDetectorCache");
  }
}

// ---- events ---------------------------------------------------------------------

void ProxySettingsProvider::OnSessionChange(uint8_t code, uint64_t) {
  if (code == kSessionLogon) InvalidateProxyDetectorCache();
}

oru::result_t ProxySettingsProvider::OnStateChanged(uint32_t state) {
  bool invalidate = false;
  {
    std::lock_guard lock(m_network_lock);
    // A last state of 0 does not count as an earlier network. After 0, a detected state leaves the
    // cache alone; a second detected report in a row drops it.
    invalidate = m_last_network_state != 0 && state == network_state_provider::kStateDetected;
    m_last_network_state = state;
  }
  // Called after the lock is released, so the detector does not hold up further state reports.
  if (invalidate) InvalidateProxyDetectorCache();
  return oru::sOk;
}

// Leaves the flag as it was passed in for other actions, and for the proxy alert while the product
// is stopping.
void ProxySettingsProvider::AdjustAppearance(cSerializable*, uint32_t action_id, GuiId*, uint32_t* wait_for_ui) {
  if (action_id == kProxyAlertActionCode && wait_for_ui != nullptr && !IsStopping()) *wait_for_ui = 1;
}

bool ProxySettingsProvider::SetDefaultAnswer(uint32_t action_id, cSerializable*) {
  return action_id == kProxyAlertActionCode;
}

oru::result_t ProxySettingsProvider::OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                                            const oru::anydescrptr_holder_t<>* settings) {
  try {
    // The name is a half-open range without a terminator. A null start or a reversed range is
    // ignored, and so is the name of any other component.
    if (name_first == nullptr || name_last < name_first) return oru::sOk;
    const std::u16string_view name(name_first, static_cast<size_t>(name_last - name_first));
    if (name != network_services::kProxySettingsComponentName) return oru::sOk;
    ProxySettingsProviderSettings* record =
        settings != nullptr ? settings->get<ProxySettingsProviderSettings>() : nullptr;
    // Settings of another type are traced and left alone, and the call still succeeds, so
    // configuring the component goes on.
    if (record == nullptr) {
      const oru::detail::CheckLocation location{kProxySettingsProviderSource, static_cast<int32_t>(kApplyLine + 5),
                                                "settings.GetSerId() == ProxySettingsProviderSettings::eIID", "bool"};
      ORU_TRACE(tracer(), 300, << location << "result = false");
      return oru::sOk;
    }
    ORU_TRACE(tracer(), 700, << "Customizing settings for " << oru::string16_t(name_first, name_last));
    // Uses the same builder as PushHostSettings, so the component's configuration and the later
    // pushes agree.
    FillHostSettings(record);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("OnServiceConfiguration");
  }
}

void ProxySettingsProvider::OnDelayedStartup() {
  const oru::result_t rc = SubscribeThrough<INetworkStateEventsSubscription>(
      INetworkStateEvents::iid, INetworkStateEventsSubscription::iid, static_cast<INetworkStateEvents*>(this));
  // Only traced, unlike the subscriptions checked at creation: without these events the provider
  // still works and merely misses the cache invalidation in OnStateChanged.
  if (rc < 0) {
    TraceCheck(tracer(), kCreatorLine + 10, "SubscribeTo<network_state_provider::INetworkStateEventsSubscription>()",
               rc);
  }
}

void ProxySettingsProvider::OnProductGoingToStop() {
  DisconnectAll();
  {
    std::lock_guard lock(m_logic_lock);
    // If IsInitMode has asked for the service before, its flag stays set; it then answers false
    // from here on and does not fetch the service again.
    m_life_cycle.reset();
  }
  // Keeps a new request from slipping in between cancelling the prompts and failing the queue.
  std::lock_guard requests(m_requests_lock);
  ORU_TRACE(tracer(), 700, << "Going to stop: cancel auth queue");
  CancelPrompts();
  FailRequests(kCancelled);
}

// ---- credentials requests ---------------------------------------------------------

oru::result_t ProxySettingsProvider::GetCredentialsAsync(uint32_t, const ProxyServerEntry& entry,
                                                         IProxyCredentialsCallback* callback,
                                                         IProxyCredentialsRequest** out) {
  ORU_TRACE(tracer(), 700,
            << "Async proxy credentials request, user name " << Provided(entry.credentials.userName) << ", password "
            << Provided(entry.credentials.password));
  // Refused before anything is queued, so the callback is not called for a request that returns a
  // failure here.
  if (IsStopping()) return kCancelled;
  if (callback == nullptr) return oru::eInvalidArgument;
  // Held to the end. The queue, m_prompt_count and m_prompt_request have to change together;
  // otherwise a prompt ending in between could leave the new request without an answer.
  std::lock_guard requests(m_requests_lock);
  ORU_TRACE(tracer(), 700,
            << "Add proxy settings request: cb = 0x" << std::hex << reinterpret_cast<uintptr_t>(callback) << std::dec);
  oru::objptr_t<CredentialsRequest> request;
  try {
    request = oru::objptr_t<CredentialsRequest>(new CredentialsRequest(m_queue, entry, callback));
    m_queue->Append(request);
    // Zero means that no series of prompts is running. Otherwise the request simply stays queued,
    // and the end of the running series answers it with the others.
    if (m_prompt_count == 0) {
      ProxyCredentials cached;
      oru::string16_t cached_host;
      {
        // Copied out, so that decryption and prompting run without this lock.
        std::lock_guard lock(m_settings_lock);
        cached.userName = m_manual_server.userName;
        cached.password = m_manual_server.password;
        cached_host = m_manual_server.host;
      }
      if (!cached.password.empty() && CryptPassword(crypt_mode::kDecrypt, &cached.password) < 0) {
        {
          std::lock_guard lock(m_settings_lock);
          m_manual_server.userName.clear();
          WipeText(m_manual_server.password);
          m_manual_server.password.clear();
        }
        // The local copy is emptied as well, so the choice below sees no cached credentials.
        cached.userName.clear();
        WipeText(cached.password);
        cached.password.clear();
        ORU_TRACE(tracer(), 300, << "Failed to decrypt password, resetting authentication");
        // The record is rebuilt without the dropped credentials and sent to the detector.
        PushHostSettings();
      }
      ORU_TRACE(tracer(), 700,
                << "Cached user name " << Provided(cached.userName) << ", settings password "
                << Provided(cached.password));
      bool from_cache = false;
      // In other editions nothing is asked: the cached credentials answer the request, or it is
      // cancelled when there is no cached user name.
      if (!m_this_edition) {
        if (cached.userName.empty()) {
          m_queue->Remove(request.get());
          return kCancelled;
        }
        from_cache = true;
      } else {
        // The cache helps only for the same host and only if it differs from what the caller
        // passed in. With user a and password x cached, a request carrying a and y is answered
        // with x, while one carrying a and x goes on to the prompt.
        from_cache = EqualsIgnoringAsciiCase(entry.host, cached_host) && !cached.userName.empty() &&
                     (cached.userName != entry.credentials.userName || cached.password != entry.credentials.password);
      }
      if (from_cache) {
        ORU_TRACE(tracer(), 700, << "Proxy credentials have been already provided");
        // Completed in a task, so the callback does not run inside this call, before the caller
        // has its handle and while the requests lock is held. The task's own reference keeps the
        // request alive.
        const oru::result_t planned = ExecuteAsync([this, request, cached] {
          ORU_TRACE(tracer(), 700, << "Proxy request completed from cache");
          m_queue->Complete(request.get(), cached.userName, cached.password);
        });
        if (oru::Failed(planned)) {
          // Nothing would answer it: it cannot be answered at once, so it
          // fails here, and a blocking caller does not wait for ever.
          m_queue->Remove(request.get());
          return kCancelled;
        }
      } else if (AskProxyCredentials(entry, proxy_request_hint::kFirst)) {
        // Starts the series at its first prompt. The entry is kept because CompletePrompt needs
        // its host and port to verify the answer.
        m_prompt_count = 1;
        m_prompt_request = entry;
      } else {
        // No prompt is open that could end this request, so it is taken back and the caller gets
        // the result at once.
        m_queue->Remove(request.get());
        return kCancelled;
      }
    }
  } catch (...) {
    // The caller receives a failure code and no handle, so a later end of the queue must not reach
    // its callback.
    if (request) m_queue->Remove(request.get());
    return ManageCurrentException("GetCredentialsAsync");
  }
  // detach passes the local reference on to the caller, who then has to release it.
  if (out != nullptr) *out = request.detach();
  return oru::sOk;
}

// The entry is both input and output and must not be null. The call blocks without a time limit,
// so it must not be made on a thread that the provider's tasks need in order to end the request.
oru::result_t ProxySettingsProvider::GetCredentials(uint32_t reserved, ProxyServerEntry* entry) {
  ORU_TRACE(tracer(), 700,
            << "Proxy credentials request, user name " << Provided(entry->credentials.userName) << ", password "
            << Provided(entry->credentials.password));
  if (IsStopping()) return kCancelled;
  const oru::objptr_t<CredentialsWaiter> waiter(new CredentialsWaiter(entry));
  oru::objptr_t<IProxyCredentialsRequest> handle;
  const oru::result_t rc = GetCredentialsAsync(reserved, *entry, waiter.get(), handle.put());
  // After any other code the request is no longer queued and its callback will not be called, so
  // waiting would never end.
  if (rc != oru::sOk) return rc;
  return waiter->Wait();
}

oru::result_t ProxySettingsProvider::RequestCredentials(ProxyServer* server) {
  if (server == nullptr) return oru::eInvalidArgument;
  ProxyServerEntry entry = ToEntry(*server);
  // After a failure the waiter has not written the entry, so the server gets back the values it
  // came with.
  const oru::result_t rc = GetCredentials(0, &entry);
  *server = ToServer(entry);
  return rc;
}

oru::result_t ProxySettingsProvider::ResetPromptTimeout() {
  std::lock_guard lock(m_prompt_time_lock);
  // Zero stands for no cancel: AskProxyCredentials then does not suppress, and the next cancel
  // starts again with the shortest time.
  m_last_cancel = 0;
  m_suppression = kFirstSuppressionMs;
  return oru::sOk;
}

bool ProxySettingsProvider::IsInitMode() {
  std::lock_guard lock(m_logic_lock);
  // The service is asked for once, and the flag is set before the attempt. If the service is
  // missing, later calls answer false without another lookup.
  if (!m_life_cycle_asked) {
    m_life_cycle_asked = true;
    void* raw = nullptr;
    GetOptionalInterface(bl_lib::IProductLifeCycleState::iid, &raw);
    // attach takes over the reference already obtained and does not add another.
    m_life_cycle.attach(static_cast<bl_lib::IProductLifeCycleState*>(raw));
  }
  return m_life_cycle && m_life_cycle->IsInitMode();
}

// Returns true only when at least one session took the prompt. Both callers hold the requests
// lock; the locks taken for the checks are released one by one, so none of them is held while the
// sessions are called. A failing session lookup throws.
bool ProxySettingsProvider::AskProxyCredentials(const ProxyServerEntry& entry, uint32_t hint) {
  if (entry.host.empty()) return false;
  {
    std::lock_guard lock(m_settings_lock);
    if (!m_settings.useProxy) return false;
  }
  {
    std::lock_guard lock(m_counter_lock);
    // Set after three unaccepted answers without a reset between them; an accepted answer or a
    // SetSettings call clears it.
    if (m_annoying) {
      ORU_TRACE(tracer(), 700, << "Proxy credentials request is canceled as annoying");
      return false;
    }
  }
  if (IsStopping()) {
    ORU_TRACE(tracer(), 700, << "Product is going to stop so operation is canceled");
    return false;
  }
  {
    std::lock_guard lock(m_prompt_time_lock);
    // The unsigned difference stays right when the tick wraps: a cancel at 0xFFFFFF00 and a tick
    // of 0x00000100 differ by 0x200, or 512 ms, which is still below 3000.
    if (m_last_cancel != 0 && TickCount() - m_last_cancel < m_suppression) {
      ORU_TRACE(tracer(), 700, << "Proxy credentials request is canceled due to prompt timeout");
      return false;
    }
  }
  if (IsInitMode()) {
    ORU_TRACE(tracer(), 700, << "Proxy credentials request is canceled in init mode");
    return false;
  }
  // Every active session sees the prompt: the stored password stays here.
  ProxyAskActionParams params;
  params.requestHint = hint;
  params.host = entry.host;
  params.port = entry.port;
  params.userName = entry.credentials.userName;
  ORU_TRACE(tracer(), 700, << "Asking proxy credentials. Request hint: " << hint);
  return SendPrompt(params);
}

bool ProxySettingsProvider::SendPrompt(const ProxyAskActionParams& params) {
  IUiServiceLocator* registry = GetInterfaceLazy(m_ui_locators);
  if (registry == nullptr) return false;
  oru::vector_t<oru::objptr_t<oru::IObject>> gathered;
  const oru::result_t rc = registry->GetActiveInterfaces(IProxyAskAction::iid, 0, &gathered);
  // Having no session that can ask is a normal outcome and means no prompt; other failures are
  // thrown.
  if (rc == oru::eNotFound || (rc >= 0 && gathered.empty())) return false;
  if (rc < 0) throw oru::CheckResultFailedException(kProxySettingsProviderSource, kRegistryLine, rc);
  const oru::objptr_t<ProxyAskActionCallback> callback(new ProxyAskActionCallback(GetSelfPtr()));
  std::vector<oru::objptr_t<IProxyAskActionRequest>> kept;
  {
    // Held across the Ask calls and the move into m_prompts, so CancelPrompts cannot run in
    // between and miss a prompt that was just taken.
    std::lock_guard lock(m_ask_lock);
    for (const oru::objptr_t<oru::IObject>& object : gathered) {
      oru::objptr_t<IProxyAskAction> action;
      // An object without this interface is passed over, so the other sessions still get the
      // prompt.
      if (object->QueryInterface(IProxyAskAction::iid, action.put_void()) < 0 || !action) continue;
      oru::objptr_t<IProxyAskActionRequest> handle;
      const oru::result_t asked = action->Ask(params, callback.get(), handle.put());
      ORU_TRACE(tracer(), 700, << "Proxy settings ask action request: rc = " << oru::detail::MakeResultFormatter(asked));
      // A prompt counts only if it comes with a handle, since without one it could not be
      // cancelled later.
      if (asked == oru::sOk && handle) kept.push_back(std::move(handle));
    }
    for (oru::objptr_t<IProxyAskActionRequest>& handle : kept) m_prompts.push_back(std::move(handle));
  }
  // Otherwise the callback's destructor would report a release and fail the requests, although the
  // caller already deals with the false result.
  if (kept.empty()) callback->Disarm();
  return !kept.empty();
}

void ProxySettingsProvider::CancelPrompts() {
  std::vector<oru::objptr_t<IProxyAskActionRequest>> prompts;
  {
    std::lock_guard lock(m_ask_lock);
    // The swap lets Cancel run without the lock and leaves the list empty, so a handle is not
    // cancelled twice.
    prompts.swap(m_prompts);
  }
  for (const oru::objptr_t<IProxyAskActionRequest>& prompt : prompts) prompt->Cancel();
}

void ProxySettingsProvider::FailRequests(oru::result_t code) {
  ORU_TRACE(tracer(), 700, << "Cancel requests: rc = " << oru::detail::MakeResultFormatter(code));
  m_queue->FailAll(code);
}

void ProxySettingsProvider::OnPromptCompleted(const ProxyAskActionAnswer& answer) {
  ORU_TRACE(tracer(), 700, << "Proxy credentials ask action is completed");
  // The answer is copied into the task because the reference need not outlive this call, and the
  // session does not have to wait for the verification.
  ExecuteAsync([this, answer] { CompletePrompt(answer); });
}

void ProxySettingsProvider::OnPromptCancelled() {
  ORU_TRACE(tracer(), 700, << "Proxy credentials ask action is cancelled");
  ExecuteAsync([this] {
    std::lock_guard requests(m_requests_lock);
    {
      std::lock_guard lock(m_prompt_time_lock);
      // Without a reset in between, successive cancels give 3000, 9000 and 27000 ms, then
      // min(81000, 30000) = 30000. The cap also keeps the product far from overflowing.
      m_suppression = m_last_cancel == 0 ? kFirstSuppressionMs : std::min(m_suppression * 3, kMaxSuppressionMs);
      // Set after the line above, which needs the old value to recognise the first cancel.
      m_last_cancel = TickCount();
    }
    FailRequests(kCancelled);
    CancelPrompts();
    // Ends the series, so a later request may start a new one once the suppression time has
    // passed.
    m_prompt_count = 0;
  });
}

// Ends the requests as a cancel does but starts no suppression time, since nobody declined the
// prompt.
void ProxySettingsProvider::OnPromptReleased() {
  ORU_TRACE(tracer(), 700, << "Proxy credentials ask action is released");
  ExecuteAsync([this] {
    std::lock_guard requests(m_requests_lock);
    FailRequests(kCancelled);
    CancelPrompts();
    m_prompt_count = 0;
  });
}

void ProxySettingsProvider::CompletePrompt(const ProxyAskActionAnswer& answer) {
  ProxyServerEntry copy;
  {
    // The lock is held only for the copy and taken again after the verification, which may take
    // long. Requests arriving meanwhile find a non-zero prompt count and join the queue.
    std::lock_guard requests(m_requests_lock);
    copy = m_prompt_request;
  }
  copy.credentials.userName = answer.userName;
  copy.credentials.password = answer.password;
  // The answer's password arrives encrypted. The copy is decrypted for the verification and the
  // callbacks, while the received form is the one that gets saved.
  if (!copy.credentials.password.empty()) CryptPassword(crypt_mode::kDecrypt, &copy.credentials.password);
  // An answer is the opposite of a cancel, so earlier cancels no longer delay prompts.
  ResetPromptTimeout();
  const uint32_t verdict = VerifyCredentials(copy, answer.password, answer.save);
  // Only an incorrect password or a locked account calls for another prompt. Accepted and
  // unconfirmed answers both give kFirst, which below means that the answer is used.
  const uint32_t hint = verdict == proxy_verdict::kIncorrect ? proxy_request_hint::kIncorrect
                        : verdict == proxy_verdict::kLocked  ? proxy_request_hint::kLocked
                                                             : proxy_request_hint::kFirst;
  std::lock_guard requests(m_requests_lock);
  // Other sessions may still show the answered prompt; it has to go before a new one appears.
  CancelPrompts();
  // The count now stands for the prompt that would come next. Past the limit the latest answer is
  // handed out, even a rejected one, instead of asking again.
  ++m_prompt_count;
  if (hint == proxy_request_hint::kFirst || m_prompt_count > kMaxPromptsPerSeries) {
    ORU_TRACE(tracer(), 700, << "Complete requests");
    m_queue->CompleteAll(copy.credentials.userName, copy.credentials.password);
    m_prompt_count = 0;
    return;
  }
  // Stays false if asking throws, so the requests are failed below and do not wait for a prompt
  // that was never shown.
  bool asked = false;
  try {
    // Passes on the entry with the new answer, so the next prompt starts with the user name just
    // entered.
    asked = AskProxyCredentials(copy, hint);
  } catch (...) {
    ManageCurrentException("AskProxyCredentials");
  }
  if (!asked) {
    FailRequests(kCancelled);
    m_prompt_count = 0;
  }
}

// The entry carries the decrypted password for the check; received_password is the encrypted form
// and the only one saved. The returned verdict decides whether CompletePrompt asks again.
uint32_t ProxySettingsProvider::VerifyCredentials(const ProxyServerEntry& entry,
                                                  const oru::string16_t& received_password, bool save) {
  ORU_TRACE(tracer(), 700, << "Should save proxy settings: " << YesNo(save));
  enum class Outcome { kValid, kRejected, kUnconfirmed } outcome = Outcome::kValid;
  uint32_t verdict = proxy_verdict::kAccepted;
  // Without a host there is nothing to check against, and the credentials count as accepted.
  if (!entry.host.empty()) {
    // A verification that could not run, or failed, confirms nothing.
    try {
      uint32_t verified = proxy_verdict::kOther;
      const oru::objptr_t<ProxyVerifier> verifier = ProxyVerifier::Create(locator());
      const oru::result_t rc = verifier->Verify(entry.host, entry.port, entry.credentials.userName,
                                                entry.credentials.password, &verified);
      verdict = rc < 0 ? proxy_verdict::kOther : verified;
    } catch (...) {
      ManageCurrentException("ProxyVerifier::Verify");
      verdict = proxy_verdict::kOther;
    }
    switch (verdict) {
      case proxy_verdict::kIncorrect:
        ORU_TRACE(tracer(), 700, << "Incorrect credentials");
        outcome = Outcome::kRejected;
        break;
      case proxy_verdict::kLocked:
        ORU_TRACE(tracer(), 700, << "Account is locked");
        outcome = Outcome::kRejected;
        break;
      case proxy_verdict::kAccepted:
        break;
      default:
        ORU_TRACE(tracer(), 700, << "Unknown error, but credentials are probably valid");
        outcome = Outcome::kUnconfirmed;
        // Folds verdicts not handled above into one value, so the caller needs to know only the
        // named ones.
        verdict = proxy_verdict::kOther;
        break;
    }
  }
  ORU_TRACE(tracer(), 700,
            << "Proxy credentials are provided, user name " << Provided(entry.credentials.userName) << ", password "
            << Provided(entry.credentials.password));
  // An unconfirmed answer counts towards the prompt limit just as a rejected one does; only an
  // accepted one clears the count.
  if (outcome == Outcome::kValid) {
    ResetPromptShowCounters();
  } else {
    SaveIdenticalProxyCredsPromptCount();
  }
  // Unconfirmed credentials are saved too, because the check may have failed for reasons other
  // than the credentials; rejected ones are not.
  if (save && outcome != Outcome::kRejected) {
    try {
      SaveAuthenticationParameters(entry.credentials.userName, received_password, entry.host, entry.port);
    } catch (...) {
      // A failed save does not change the verdict, so the waiting requests still get the
      // credentials.
      ManageCurrentException("SaveAuthenticationParameters");
    }
  }
  return verdict;
}

void ProxySettingsProvider::SaveAuthenticationParameters(const oru::string16_t& userName,
                                                         const oru::string16_t& password, const oru::string16_t& host,
                                                         uint16_t port) {
  ORU_TRACE(tracer(), 700, << "Save authentication parameters and proxy address " << Provided(host));
  ProxyInfo info;
  // Starts from the current settings, so the mode flags survive the save. The password passed in
  // must already be encrypted, as it is stored unchanged.
  oru::CheckResult(GetSettings(&info), kProxySettingsProviderSource, kSaveAuthLine);
  info.host = host;
  info.port = port;
  info.userName = userName;
  info.password = password;
  info.useCredentials = true;
  SaveServiceSettings(info);
}

void ProxySettingsProvider::ResetPromptShowCounters() {
  std::lock_guard lock(m_counter_lock);
  ORU_TRACE(tracer(), 700, << "Reset prompt show counters");
  m_unconfirmed = 0;
  m_annoying = false;
}

// Counts each answer that was not accepted, whether or not the credentials repeat. With the limit
// of 3, the third one blocks further prompts.
void ProxySettingsProvider::SaveIdenticalProxyCredsPromptCount() {
  ORU_TRACE(tracer(), 700, << "SaveIdenticalProxyCredsPromptCount");
  std::lock_guard lock(m_counter_lock);
  ++m_unconfirmed;
  if (m_unconfirmed >= kUnconfirmedLimit) m_annoying = true;
}

// ---- upgrade ------------------------------------------------------------------

oru::result_t ProxySettingsProvider::Upgrade(uint32_t, IUpgradeSettingsSource* previous,
                                             IUpgradeSettingsSource* installation, IUpgradeSettingsTarget* target) {
  try {
    return DoUpgrade(previous, installation, target);
  } catch (...) {
    return ManageCurrentException("bl::ProxySettingsProvider::Upgrade failed: ");
  }
}

// Settings of this service in the previous installation take precedence. Failing that, the proxy
// part of the older product profile is translated. With neither, nothing is written and the
// upgrade still succeeds. Failed steps throw, and Upgrade turns that into a result code.
oru::result_t ProxySettingsProvider::DoUpgrade(IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                                               IUpgradeSettingsTarget* target) {
  oru::Check(previous != nullptr && installation != nullptr && target != nullptr, kProxySettingsProviderSource,
             kUpgradeLine);
  ServiceNameList previous_services;
  oru::CheckResult(previous->GetServiceNames(&previous_services), kProxySettingsProviderSource, kUpgradeLine + 1);
  oru::objptr_t<IUpgradeProfilesSource> profiles;
  if (previous->QueryInterface(IUpgradeProfilesSource::iid, profiles.put_void()) < 0 || !profiles) {
    throw oru::BadQueryInterfaceException(kProxySettingsProviderSource, kUpgradeLine + 2, IUpgradeProfilesSource::iid);
  }
  ServiceNameList previous_profiles;
  oru::CheckResult(profiles->GetProfileNames(&previous_profiles), kProxySettingsProviderSource, kUpgradeLine + 3);
  ServiceNameList installation_services;
  oru::CheckResult(installation->GetServiceNames(&installation_services), kProxySettingsProviderSource,
                   kUpgradeLine + 4);
  // The new installation has to know this service before anything is carried over to it.
  oru::Check(ContainsIgnoringCase(installation_services, kProxySettingsProviderServiceName),
             kProxySettingsProviderSource, kUpgradeLine + 5);
  const oru::string16_t name(kProxySettingsProviderServiceName);

  // A password only the older form of ours reads is kept in the current
  // form, so the credentials survive the upgrade.
  const auto carry_password = [this](oru::string16_t* password) {
    if (password->empty()) return;
    // Crypt rewrites its argument, so the test runs on a copy and the password itself stays as it
    // was.
    oru::string16_t probe = *password;
    IPasswordCrypt* raw = nullptr;
    if (oru::GetInterface<IPasswordCrypt>(locator(), &raw) < 0 || raw == nullptr) return;
    const oru::objptr_t<IPasswordCrypt> crypt(raw);
    const bool current = crypt->Crypt(&probe, crypt_mode::kDecrypt) >= 0;
    WipeText(probe);
    // The current form can read it, so converting it again would only damage it.
    if (current) return;
    oru::string16_t plain = *password;
    // Both steps have to succeed before the password is replaced; otherwise it stays as it came,
    // and the other settings are still carried over.
    if (crypt->LegacyCryptoHelperCryptPassword(&plain, crypt_mode::kDecrypt) >= 0 &&
        crypt->Crypt(&plain, crypt_mode::kEncrypt) >= 0) {
      *password = plain;
    }
    WipeText(plain);
  };

  if (ContainsIgnoringCase(previous_services, kProxySettingsProviderServiceName)) {
    ORU_TRACE(tracer(), 700, << "Upgrade from previous ORU version");
    oru::anydescrptr_holder_t<> held;
    oru::CheckResult(previous->GetServiceSettings(name, &held), kProxySettingsProviderSource, kUpgradeLine + 6);
    // Points into the holder, so the converted password is part of what the target receives below.
    // It is null when the holder has another type.
    ProxyInfo* info = held.get<ProxyInfo>();
    oru::Check(info != nullptr, kProxySettingsProviderSource, kUpgradeLine + 6);
    carry_password(&info->password);
    oru::CheckResult(target->SetServiceSettings(name, held), kProxySettingsProviderSource, kUpgradeLine + 7);
    // The running provider takes the settings over as well, but only after the target has accepted
    // them.
    oru::CheckResult(SetSettings(info), kProxySettingsProviderSource, kUpgradeLine + 8);
    return oru::sOk;
  }
  if (ContainsIgnoringCase(previous_profiles, kProductProfile)) {
    ORU_TRACE(tracer(), 700, << "Upgrade from Belvok to ORU");
    bv_oru::SerializablePtr product;
    oru::CheckResult(profiles->GetProfileSettings(oru::string16_t(kProductProfile), &product),
                     kProxySettingsProviderSource, kUpgradeLine + 9);
    // The static_cast below checks nothing itself, so the type has to be established here.
    oru::Check(product && product->IsBasedOn(cBLBaseSettings::eIID), kProxySettingsProviderSource, kUpgradeLine + 10);
    // Refers into product, which must stay alive until the fields are copied.
    const cProxySettings& old = static_cast<const cBLBaseSettings&>(*product.get()).proxy;
    oru::anydescrptr_holder_t<> held;
    // The installation's own settings are the starting point, so fields that the older record does
    // not supply keep their values.
    oru::CheckResult(installation->GetServiceSettings(name, &held), kProxySettingsProviderSource, kUpgradeLine + 11);
    ProxyInfo* info = held.get<ProxyInfo>();
    oru::Check(info != nullptr, kProxySettingsProviderSource, kUpgradeLine + 11);
    // The older flags are numbers; any value other than zero counts as true.
    info->useProxy = old.useProxy != 0;
    info->useIEProxySettings = old.useSystemProxySettings != 0;
    info->bypassLocalAddresses = old.bypassLocalAddresses != 0;
    info->host = TextOf(old.host);
    // Keeps the low 16 bits, the range of a port number: 8080 stays 8080.
    info->port = static_cast<uint16_t>(old.port & 0xFFFF);
    info->userName = TextOf(old.userName);
    info->password = TextOf(old.password);
    // Has to come before the target receives the holder, because it may replace the password with
    // its current form.
    carry_password(&info->password);
    info->useCredentials = old.useCredentials != 0;
    oru::CheckResult(target->SetServiceSettings(name, held), kProxySettingsProviderSource, kUpgradeLine + 12);
    oru::CheckResult(SetSettings(info), kProxySettingsProviderSource, kUpgradeLine + 13);
    return oru::sOk;
  }
  return oru::sOk;
}

}  // namespace network
