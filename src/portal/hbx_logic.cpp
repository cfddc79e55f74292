#include "portal/hbx_logic.h"

#include <cstring>
#include <string_view>

#include "common/environment_variables.h"
#include "core/components/test_environment_checker.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/impersonate_client.h"
#include "platform_utils/path_helpers.h"
#include "portal/public/portal_host_services.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/locale_parts_provider.h"

namespace hbx {

namespace {

constexpr uint32_t kTimerLine = 60;
constexpr uint32_t kAgentLine = 70;
constexpr uint32_t kAgentInitLine = 71;
constexpr uint32_t kApplicationIdLine = 80;
constexpr uint32_t kProductTypeLine = 90;
constexpr uint32_t kTaskSettingsLine = 110;
constexpr uint32_t kLocaleLine = 130;
constexpr uint32_t kTimerSetLine = 150;
constexpr uint32_t kHbxControlLine = 170;
constexpr uint32_t kStatusLine = 190;
constexpr uint32_t kCredentialsLine = 210;
constexpr uint32_t kSubscriptionLine = 40;
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";

struct ProductTypeRow {
  const char* text;
  uint32_t code;
};
// The agent's numbering, so the gaps stay.
constexpr ProductTypeRow kProductTypes[] = {
    {"wob", 27}, {"dru", 1}, {"hov", 0}, {"trq", 2}, {"vesk", 17}, {"qel", 18},
    {"lumo", 29}, {"pluxpc", 21}, {"pluxfs", 20}, {"vant", 28}, {"twq", 5},
};

// The built-in endpoints of one test mode; the DIS and device inventory URLs
// share one, so do the two realms.
struct Endpoints {
  const char16_t* identity;
  const char16_t* dis;
  const char16_t* portal;
  const char* realm;
};
constexpr Endpoints kTestEndpoints{u"https://identity.test.portal.invalid/", u"https://dis.test.portal.invalid/",
                                   u"https://my.test.portal.invalid/", "test.portal.invalid"};
constexpr Endpoints kBetaEndpoints{u"https://identity.beta.portal.invalid/", u"https://dis.beta.portal.invalid/",
                                   u"https://my.beta.portal.invalid/", "beta.portal.invalid"};

void TraceFailedCheck(oru::ITracer* tracer, uint32_t line, const char* expression, oru::result_t rc) {
  oru::detail::TraceFailedResult(
      tracer, oru::detail::CheckLocation{kHbxLogicSource, static_cast<int32_t>(line), expression, kSucceeded}, rc);
}

bool IsHttpsUrl(const oru::string16_t& text) {
  constexpr std::u16string_view kScheme = u"https://";
  if (text.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char16_t c = text[static_cast<uint32_t>(i)];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// What the timer runs; it reaches the logic only while the logic lives.
class ConnectionTimeoutRunnable final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit ConnectionTimeoutRunnable(product_platform::SelfPtr logic) : m_logic(std::move(logic)) {}

  oru::result_t Run() override {
    try {
      if (const auto logic = m_logic.lock()) static_cast<HbxLogic*>(logic.get())->OnConnectionTimeout();
    } catch (...) {
    }
    return oru::sOk;
  }

 private:
  ~ConnectionTimeoutRunnable() override = default;

  product_platform::SelfPtr m_logic;
};

class SyncReadLock {
 public:
  explicit SyncReadLock(bl_lib::IProductSyncData* data) : m_data(data) { m_data->Lock(false); }
  ~SyncReadLock() { m_data->Unlock(); }
  SyncReadLock(const SyncReadLock&) = delete;
  SyncReadLock& operator=(const SyncReadLock&) = delete;

 private:
  bl_lib::IProductSyncData* m_data;
};

}  // namespace

constinit const product_platform::LogicRegistration kHbxLogicRegistration = product_platform::DeclareLogic<
    HbxLogic,
    product_platform::Requires<edition::ICustomBuildInfoProvider, IHbxAutomaticRegistrationNotifications,
                               IMyAccountInfoProvider>,
    product_platform::MayUse<edition::IProductLocaleProvider>>({.clsid = kHbxLogicClassId});

uint32_t ProductTypeCode(const oru::string8_t& type) {
  for (const ProductTypeRow& row : kProductTypes) {
    if (std::strcmp(row.text, type.c_str()) == 0) return row.code;
  }
  throw oru::CheckResultFailedException(kHbxLogicSource, kProductTypeLine, oru::eNotFound);
}

HbxLogic::HbxLogic(product_platform::LogicContext* context) : LogicImpl(context, "HbxLogic") {
  const oru::result_t rc = locator()->GetInterface(ITimer::iid, 0, m_timer.put_void());
  if (rc < 0 || !m_timer) {
    throw oru::CheckResultFailedException(kHbxLogicSource, kTimerLine, rc < 0 ? rc : oru::eNoInterface);
  }
  m_timer_callback = oru::objptr_t<oru::IRunnable>(new ConnectionTimeoutRunnable(GetSelfPtr()));

  const oru::result_t account = SubscribeThrough<IHbxAccountEventSubscription>(
      IHbxAccountEvents::iid, IHbxAccountEventSubscription::iid, static_cast<IHbxAccountEvents*>(this));
  if (oru::Failed(account)) {
    ORU_TRACE(tracer(), 300, << "Failed to subscribe to HBX account status events, rc = "
                             << oru::detail::HexValue32(static_cast<uint32_t>(account)));
  }
  SubscribeThrough<IHbxOwnerIdEventSubscription>(IHbxOwnerIdEvents::iid, IHbxOwnerIdEventSubscription::iid,
                                                 static_cast<IHbxOwnerIdEvents*>(this));
  oru::CheckResult(SubscribeThrough<IHbxInfrastructureEventSubscription>(
                       IHbxInfrastructureEvents::iid, IHbxInfrastructureEventSubscription::iid,
                       static_cast<IHbxInfrastructureEvents*>(this)),
                   kHbxLogicSource, kSubscriptionLine);
  oru::CheckResult(SubscribeThrough<IHbxConnectionStatusEventSubscription>(
                       IHbxConnectionStatusEvents::iid, IHbxConnectionStatusEventSubscription::iid,
                       static_cast<IHbxConnectionStatusEvents*>(this)),
                   kHbxLogicSource, kSubscriptionLine + 1);
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(bl_lib::IPowerEvents::iid,
                                                                      bl_lib::IPowerEventsSubscription::iid,
                                                                      static_cast<bl_lib::IPowerEvents*>(this)),
                   kHbxLogicSource, kSubscriptionLine + 2);
}

HbxLogic::~HbxLogic() {
  if (m_timer && m_timer_callback) m_timer->CancelAndWait(m_timer_callback.get());
}

void HbxLogic::AcquireDependencies() {
  BuildInfo();
  Notifications();
  AccountInfo();
  LocaleProvider();
}

// --- the agent ---

oru::objptr_t<IHbxClient> HbxLogic::Agent() {
  if (context()->core()->IsStopping()) return {};
  std::lock_guard lock(m_agent_lock);
  if (!m_agent) {
    oru::objptr_t<IHbxClient> agent;
    oru::result_t rc = locator()->GetInterface(IHbxClient::iid, 0, agent.put_void());
    if (rc >= 0 && !agent) rc = oru::eNoInterface;
    if (rc < 0) throw oru::CheckResultFailedException(kHbxLogicSource, kAgentLine, rc);
    oru::CheckResult(agent->Initialize(), kHbxLogicSource, kAgentInitLine);
    m_agent = agent;
  }
  return m_agent;
}

template <class F>
oru::result_t HbxLogic::Forward(const char* context, F&& call) {
  return oru::CallAtBoundary(tracer(), context, [&] {
    const oru::objptr_t<IHbxClient> agent = Agent();
    if (!agent) return oru::MakeResult(0x8000006A);
    return call(*agent);
  });
}

oru::result_t HbxLogic::GetConnectionStatus(uint32_t* status) {
  return Forward("GetConnectionStatus: ", [&](IHbxClient& agent) { return agent.GetConnectionStatus(status); });
}

oru::result_t HbxLogic::QueryAccount(uint32_t* first, uint32_t* second) {
  return Forward("QueryAccount: ", [&](IHbxClient& agent) { return agent.QueryAccount(first, second); });
}

oru::result_t HbxLogic::GetHbxOwnerId(oru::string16_t* owner_id) {
  return Forward("GetHbxOwnerId: ", [&](IHbxClient& agent) { return agent.GetHbxOwnerId(owner_id); });
}

oru::result_t HbxLogic::GetUserId(oru::string8_t* user_id) {
  return Forward("GetUserId: ", [&](IHbxClient& agent) { return agent.GetUserId(user_id); });
}

oru::result_t HbxLogic::Refresh() {
  return Forward("Refresh: ", [&](IHbxClient& agent) { return agent.Refresh(); });
}

void HbxLogic::OnProductGoingToStop() {
  std::lock_guard lock(m_agent_lock);
  m_agent.reset();
}

void HbxLogic::OnTracesEnabled() {
  uint32_t status = 0;
  const oru::result_t rc = GetConnectionStatus(&status);
  if (oru::Failed(rc)) {
    TraceFailedCheck(tracer(), kStatusLine, "GetConnectionStatus(status)", rc);
    return;
  }
  ORU_TRACE(tracer(), 700, << "Hbx connection state: " << status);
}

// --- other products' credentials ---

oru::result_t HbxLogic::GetOtherProductCredentials(CredentialPairList* credentials) {
  return oru::CallAtBoundary(tracer(), "GetOtherProductCredentials: ", [&] {
    if (credentials == nullptr) return oru::eInvalidArgument;
    // Other products' logins are for the product itself, never for a
    // client the calling thread acts for.
    if (halcor_common::system_api_utils::IsThreadImpersonating()) {
      ORU_TRACE(tracer(), 300, << "GetOtherProductCredentials: refused to an impersonating caller");
      return oru::eAccessDenied;
    }
    const oru::objptr_t<ICredentialStore> store = oru::GetInterfaceChecked<ICredentialStore>(locator());
    if (!store) throw oru::GetInterfaceException(ICredentialStore::iid, kHbxLogicSource, kCredentialsLine,
                                                 oru::eNoInterface);
    StoredCredentialList entries;
    oru::CheckResult(store->GetAllEntries(&entries), kHbxLogicSource, kCredentialsLine + 1);
    for (const StoredCredential& entry : entries) {
      if (entry.kind == 5) credentials->push_back(CredentialPair(entry.text16, entry.text8));
    }
    return oru::sOk;
  });
}

// --- service id and interproduct settings ---

oru::result_t HbxLogic::GetServiceId(oru::string16_t* id) {
  return oru::CallAtBoundary(tracer(), "GetServiceId: ", [&] {
    if (id == nullptr) return oru::eInvalidArgument;
    oru::string8_t type;
    environment::ExpandNarrowString(*this, &type, "%ProductType%", "");
    const uint32_t code = ProductTypeCode(type);
    id->clear();
    const std::string digits = std::to_string(code);
    for (const char c : digits) id->push_back(static_cast<char16_t>(c));
    return oru::sOk;
  });
}

oru::result_t HbxLogic::AddCredentialsSource(uint32_t service) {
  return oru::CallAtBoundary(tracer(), "AddCredentialsSource: ", [&] {
    ORU_TRACE(tracer(), 700, << "hbx registration from other product: will try credentials from " << service);
    std::lock_guard lock(state_lock());
    m_credential_sources.push_back(service);
    return oru::sOk;
  });
}

oru::result_t HbxLogic::SetAutoRegisterCredentials(bool enabled) {
  m_auto_register_credentials.store(enabled);
  return oru::sOk;
}

oru::result_t HbxLogic::GetCredentialsSources(bl_lib::IdList& sources) {
  return oru::CallAtBoundary(tracer(), "GetCredentialsSources: ", [&] {
    std::lock_guard lock(state_lock());
    sources = m_credential_sources;
    return oru::sOk;
  });
}

oru::result_t HbxLogic::GetTestUrlsMode(oru::string8_t& mode) {
  return oru::CallAtBoundary(tracer(), "GetTestUrlsMode: ", [&] {
    std::lock_guard lock(state_lock());
    mode = m_test_urls_mode;
    return oru::sOk;
  });
}

// --- the agent's settings ---

oru::result_t HbxLogic::OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                               const oru::anydescrptr_holder_t<>* settings) {
  if (name_first == nullptr || name_last < name_first ||
      std::u16string_view(name_first, static_cast<size_t>(name_last - name_first)) != kAgentTaskName) {
    // Another task's settings: left to the other subscribers.
    return product_platform::kEventNotHandled;
  }
  try {
    const oru::SerObjDescriptor* d = settings != nullptr ? settings->descriptor() : nullptr;
    if (settings == nullptr || settings->empty() || d == nullptr ||
        d->serid != oru::SerObjTraits<facade::TrqFacadeParameters>::eIID) {
      const oru::detail::CheckLocation location{
          kHbxLogicSource, static_cast<int32_t>(kTaskSettingsLine),
          "settings.IsValid() && settings.GetSerId() == (static_cast<oru::types::serid_t>(oru::SerObjId_Unqualified<"
          "hbx::facade::TrqFacadeParameters>::eIID))",
          "bool"};
      ORU_TRACE(tracer(), 300, << location << "result = false");
      return oru::sOk;
    }
    UpdateHbxServiceSettings(*static_cast<facade::TrqFacadeParameters*>(settings->value()));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("UpdateHbxServiceSettings: ");
  }
}

void HbxLogic::UpdateHbxServiceSettings(facade::TrqFacadeParameters& settings) {
  ORU_TRACE(tracer(), 700, << "UpdateHbxServiceSettings: trying to update settings");
  oru::CheckResult(BuildInfo()->GetApplicationId(&settings.applicationId), kHbxLogicSource, kApplicationIdLine);
  oru::string8_t type;
  environment::ExpandNarrowString(*this, &type, "%ProductType%", "");
  settings.productType = ProductTypeCode(type);
  settings.agentFlag = true;
  settings.dataFile = DataFilePath();
  settings.locale = LocaleText();
  settings.registerWithOtherProductsCredentials = m_auto_register_credentials.load();

  const oru::string8_t mode = UseTestUrls();
  if (mode != "0") {
    const bool test_mode = mode == "2";
    {
      std::lock_guard lock(state_lock());
      m_test_urls_mode = test_mode ? "2" : "1";
    }
    ApplyTestEndpoints(settings, test_mode);
  }
  ORU_TRACE(tracer(), 700, << "UpdateHbxServiceSettings: hbx settings have been updated");
}

oru::string16_t HbxLogic::DataFilePath() {
  oru::string16_t path;
  environment::ExpandString(*this, &path, u"%HbxSharedData%", u"");
  if (!path.empty() && path[path.size() - 1] != u'\\' && path[path.size() - 1] != u'/') path.push_back(u'\\');
  path.append(kAgentDataFileName);
  oru::filesystem::NormalizePath(path);

  const char16_t* begin = path.c_str();
  const char16_t* slash = nullptr;
  for (const char16_t* p = begin; *p != 0; ++p) {
    if (*p == u'\\') slash = p;
  }
  if (slash != nullptr) {
    const oru::string16_t folder(begin, static_cast<uint32_t>(slash - begin));
    uint32_t attributes = 0;
    const oru::result_t query = folder.empty() ? oru::sOk : oru::filesystem::GetFileAttributes(folder, attributes);
    if (query == oru::eFileNotFound || query == oru::MakeResult(0x80010103)) {
      oru::string16_t extended;
      oru::result_t rc = oru::filesystem::TryMakeExtendedLengthPath(folder, extended);
      if (rc >= 0) rc = oru::filesystem::CreateDirectoryRecursive(extended);
      ORU_TRACE(tracer(), 700, << "bl\thbx storage folder path = " << folder << " not exist, create result = "
                               << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
    }
  }
  return path;
}

oru::string8_t HbxLogic::ProductLocale() {
  edition::IProductLocaleProvider* provider = LocaleProvider();
  if (provider == nullptr) {
    oru::string8_t text;
    environment::ExpandNarrowString(*this, &text, "%Localization%", "en-US");
    return text;
  }
  oru::string8_t text;
  const oru::result_t rc = provider->GetLocale(&text);
  if (oru::Failed(rc)) {
    TraceFailedCheck(tracer(), kLocaleLine, "localeProvider->GetLocale(localization)", rc);
    return oru::string8_t("en-US");
  }
  return text;
}

oru::string8_t HbxLogic::LocaleText() {
  const oru::string8_t text = ProductLocale();
  oru::string8_t language;
  oru::string8_t script;
  oru::string8_t region;
  oru::string8_t customization;
  if (!common::SplitLocalization(text, &language, &script, &region, &customization)) {
    ORU_TRACE(tracer(), 300, << "Localization split is failed, localization:" << text);
    return text;
  }
  if (language.empty()) {
    ORU_TRACE(tracer(), 300, << "Localization error, language is empty");
    return text;
  }
  if (region.empty()) {
    oru::objptr_t<IRegionDetector> detector;
    if (locator()->GetInterface(IRegionDetector::iid, 0, detector.put_void()) >= 0 && detector) {
      const oru::result_t rc = detector->GetRegion(&region);
      if (oru::Failed(rc)) {
        region.clear();
        ORU_TRACE(tracer(), 500, << "MacosRegionDetector returned error: "
                                 << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
      }
    }
    if (region.empty()) {
      ORU_TRACE(tracer(), 300, << "Localization error, region is empty");
      return language;
    }
  }
  oru::string8_t locale = language;
  locale.push_back('-');
  locale.append(region);
  ORU_TRACE(tracer(), 700, << "Product locale: " << locale);
  return locale;
}

oru::string8_t HbxLogic::UseTestUrls() {
  oru::string8_t mode;
  environment::ExpandNarrowString(*this, &mode, "%HbxUseTestUrls%", "0");
  if (mode == "0") return mode;
  // The portal's test and beta services are for the maker's test machines
  // only; elsewhere the product stays on the real portal.
  oru::objptr_t<ITestEnvChecker> checker;
  const oru::result_t rc = locator()->GetInterface(ITestEnvChecker::iid, 0, checker.put_void());
  if (rc < 0 || !checker || checker->IsCertHolderValid() != oru::sOk) {
    ORU_TRACE(tracer(), 500, << "HbxUseTestUrls=" << mode << " ignored outside the test environment");
    return oru::string8_t("0");
  }
  return mode;
}

void HbxLogic::ApplyTestEndpoints(facade::TrqFacadeParameters& settings, bool test_mode) {
  const Endpoints& defaults = test_mode ? kTestEndpoints : kBetaEndpoints;
  // An override is taken only as an https URL.
  const auto url = [this](const char16_t* variable, const char16_t* fallback) {
    oru::string16_t value;
    environment::ExpandString(*this, &value, variable, fallback);
    return IsHttpsUrl(value) ? value : oru::string16_t(fallback);
  };
  const auto text = [this](const char* variable, const char* fallback) {
    oru::string8_t value;
    environment::ExpandNarrowString(*this, &value, variable, fallback);
    return value;
  };
  oru::string16_t captcha(defaults.identity);
  captcha.append(u"captcha");
  settings.identityServiceUrl = url(u"%HbxZygUrl%", defaults.identity);
  settings.disUrl = url(u"%HbxDisUrl%", defaults.dis);
  settings.deviceInventoryUrl = url(u"%HbxDevInventoryUrl%", defaults.dis);
  settings.portalUrl = url(u"%HbxPortalUrl%", defaults.portal);
  settings.identityRealm = text("%HbxZygRealm%", defaults.realm);
  settings.webPortalRealm = text("%HbxWebPortalRealm%", defaults.realm);
  settings.captchaServiceUrl = url(u"%HbxCaptchaService%", captcha.c_str());
}

// --- connection status and the hour without connection ---

oru::result_t HbxLogic::OnConnectionStatusChanged(const uint32_t& status) {
  return oru::CallAtBoundary(tracer(), "OnConnectionStatusChanged: ", [&] {
    ORU_TRACE(tracer(), 700, << "OnConnectionStatusChanged: " << status);
    switch (status) {
      case kStatusNotRegistered:
        m_timer->Cancel(m_timer_callback.get());
        break;
      case kStatusNotConnected:
        m_infrastructure_unavailable.exchange(0);
        if (m_paused.load() != 1) {
          const oru::result_t rc = m_timer->Set(m_timer_callback.get(), kHbxConnectionTimeoutDuration);
          if (oru::Failed(rc)) {
            TraceFailedCheck(tracer(), kTimerSetLine, "m_timer->Set(m_timerCallback, HbxConnectionTimeoutDuration)", rc);
          }
        }
        break;
      case kStatusConnected: {
        oru::string16_t owner;
        if (oru::Succeeded(GetHbxOwnerId(&owner)) && !owner.empty()) AccountInfo()->SetMyAccountLogin(owner);
        m_timer->Cancel(m_timer_callback.get());
        break;
      }
      default:
        break;
    }
    return oru::sOk;
  });
}

bool HbxLogic::SettingsHaveProxy() {
  bl_lib::IProductSyncData* data = GetInterfaceLazy(m_sync_data);
  SyncReadLock lock(data);
  const bl_lib::SettingsHolder* holder = data->GetData()->settingsHolder;
  return holder != nullptr && holder->settings != nullptr && holder->settings->hasProxy != 0;
}

void HbxLogic::OnConnectionTimeout() {
  try {
    const oru::objptr_t<IProxyDetector> resolver = oru::GetInterfaceChecked<IProxyDetector>(locator());
    if (!resolver) throw oru::GetInterfaceException(IProxyDetector::iid, kHbxLogicSource, kTimerLine, oru::eNoInterface);
    ProxyEntryList proxies;
    const oru::result_t rc =
        resolver->GetProxies(oru::string16_t(kProxyCheckHost), 1, kProxyResolveTimeoutMs, &proxies);
    bool verdict = true;
    if (oru::Succeeded(rc) && proxies.empty()) {
      verdict = SettingsHaveProxy();
      ORU_TRACE(tracer(), 700, << "No proxy resolved, has proxy in product settings: " << (verdict ? 1u : 0u));
    }
    if (verdict && m_infrastructure_unavailable.load() == 0) {
      ORU_TRACE(tracer(), 500, << "Can not connect to QPT possibly because of proxy (resolving result="
                               << oru::detail::HexValue32(static_cast<uint32_t>(rc))
                               << "); showing notification to user");
      Notifications()->NotifyConnectionFailed(oru::eUnspecified);
    }
  } catch (...) {
    ManageCurrentException("OnConnectionTimeout: ");
  }
}

oru::result_t HbxLogic::OnHbxInfrastructureUnavailable() {
  ORU_TRACE(tracer(), 700, << "OnHbxInfrastructureUnavailable");
  m_infrastructure_unavailable.exchange(1);
  return oru::sOk;
}

oru::result_t HbxLogic::OnOwnerIdChanged(const oru::string16_t& owner_id) {
  return oru::CallAtBoundary(tracer(), "OnOwnerIdChanged: ", [&] {
    ORU_TRACE(tracer(), 700, << "Hbx owner id changed");
    return AccountInfo()->SetMyAccountLogin(owner_id);
  });
}

// --- connected standby ---

oru::result_t HbxLogic::OnSystemSuspending() {
  oru::CallAtBoundary(tracer(), "OnSystemSuspending: ", [&] {
    if (!IsFinalizing()) PostTask([this] { PauseTask(1); }, "HbxPause");
    return oru::sOk;
  });
  return oru::sOk;
}

oru::result_t HbxLogic::OnSystemWakedUp() {
  oru::CallAtBoundary(tracer(), "OnSystemWakedUp: ", [&] {
    if (!IsFinalizing()) PostTask([this] { PauseTask(0); }, "HbxResume");
    return oru::sOk;
  });
  return oru::sOk;
}

void HbxLogic::PauseTask(uint32_t mode) {
  oru::objptr_t<IHbxControl> control;
  oru::result_t rc = locator()->GetInterface(IHbxControl::iid, 0, control.put_void());
  if (rc >= 0 && !control) rc = oru::eNoInterface;
  if (rc < 0) {
    TraceFailedCheck(tracer(), kHbxControlLine, "oru::GetInterface(GetServiceLocator(), hbxControl.Ref())", rc);
    ORU_TRACE(tracer(), 300, << "Can't get IHbxControl interface");
    return;
  }
  if (mode == 0) {
    m_paused.exchange(0);
    m_timer->Cancel(m_timer_callback.get());
    rc = control->Resume();
  } else {
    m_paused.exchange(1);
    rc = control->Pause();
    m_timer->Cancel(m_timer_callback.get());
  }
  if (oru::Succeeded(rc)) {
    ORU_TRACE(tracer(), 700, << "HBX has been successfully " << (mode == 1 ? "paused" : "resumed"));
  } else {
    ORU_TRACE(tracer(), 700, << "Failed processing hbx, mode(" << (mode == 1 ? "pause" : "resume")
                             << ") res=" << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  }
}

}  // namespace hbx
