#include "network/net_detect_logic.h"

#include <type_traits>
#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/public/profile_structures.h"
#include "core/public/tm_interfaces.h"
#include "network/net_detect_impl.h"
#include "network/public/proxy_provider.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace network {

namespace {

using bl_lib::IDelayedStartupEvents;
using bl_lib::IProductGoingToStopEvents;

constexpr uint32_t kCreatorLine = 40;
constexpr uint32_t kDetectorLine = 120;
constexpr oru::result_t kNoServersSource = static_cast<oru::result_t>(0x80000042);
constexpr oru::result_t kNoProxy = 3;
constexpr oru::result_t kNoProxyProvider = 1;

// A refused subscription fails the creation, traced at the event's own line.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t r) {
    static_assert(std::is_same_v<E, IDelayedStartupEvents> || std::is_same_v<E, IProductGoingToStopEvents>);
    oru::CheckResult(r, kNetDetectLogicSource,
                     std::is_same_v<E, IDelayedStartupEvents> ? kCreatorLine : kCreatorLine + 1);
  }
};

// Wipes the plain copy of a password on every way out.
class PlainPassword {
 public:
  explicit PlainPassword(oru::string16_t* text) noexcept : m_text(text) {}
  ~PlainPassword() { WipeText(*m_text); }
  PlainPassword(const PlainPassword&) = delete;
  PlainPassword& operator=(const PlainPassword&) = delete;

 private:
  oru::string16_t* m_text;
};

void TraceCheck(oru::ITracer* tracer, const char* expression, oru::result_t result) {
  oru::detail::TraceFailedResult(tracer, {kNetDetectLogicSource, 0, expression, "ORU_SUCCEEDED(_result)"}, result);
}

}  // namespace

constinit const product_platform::LogicRegistration kNetDetectLogicRegistration =
    product_platform::DeclareLogic<NetDetectLogic, product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kNetDetectLogicClassId});

namespace {

// The run-as part of the task manager's "Updater" profile.
oru::result_t ReadUpdaterRunAs(oru::IServiceLocator* locator, UpdaterRunAs* run_as) {
  cProfileConfig config(cProfileConfig::kPartRunAs);
  const oru::result_t rc = belvok::CallTaskManager(locator, belvok::kTmOpGetProfileInfo,
                                                   reinterpret_cast<uintptr_t>("Updater"),
                                                   reinterpret_cast<uintptr_t>(&config));
  // The stored password leaves no copy on the framework's heap.
  const auto wipe = [&config] {
    if (config.runas.password.data != nullptr) {
      volatile char16_t* unit = config.runas.password.data;
      for (uint32_t i = 0; i < config.runas.password.length; ++i) unit[i] = 0;
    }
  };
  if (oru::Failed(rc)) {
    wipe();
    return rc;
  }
  run_as->enabled = config.runas.enabled != 0;
  const cStringObj& user = config.runas.userName;
  const cStringObj& password = config.runas.password;
  run_as->userName = user.data != nullptr ? oru::string16_t(user.data, user.length) : oru::string16_t();
  run_as->password = password.data != nullptr ? oru::string16_t(password.data, password.length) : oru::string16_t();
  wipe();
  return oru::sOk;
}

}  // namespace

NetDetectLogic::NetDetectLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "NetDetectLogic"),
      m_network_sinks(allocator()),
      m_internet_sinks(allocator()),
      m_run_as_query([this](UpdaterRunAs* run_as) { return ReadUpdaterRunAs(locator(), run_as); }) {}

NetDetectLogic::~NetDetectLogic() {
  std::lock_guard lock(m_lock);
  m_detector.reset();
}

void NetDetectLogic::AcquireDependencies() { HostFileController(); }

void NetDetectLogic::SetUpdaterRunAsQuery(UpdaterRunAsQuery query) {
  std::lock_guard lock(m_query_lock);
  m_run_as_query = std::move(query);
}

IHostFileController* NetDetectLogic::HostFileController() {
  std::lock_guard lock(m_controller_lock);
  if (!m_controller_asked) {
    m_controller_asked = true;
    void* found = nullptr;
    GetOptionalInterface(IHostFileController::iid, &found);
    m_controller.attach(static_cast<IHostFileController*>(found));
  }
  return m_controller.get();
}

oru::objptr_t<NetDetectImpl> NetDetectLogic::GetDetector() {
  std::lock_guard lock(m_lock);
  if (context()->core() != nullptr && context()->core()->IsStopping()) return nullptr;
  if (m_detector) return m_detector;
  try {
    ORU_TRACE(tracer(), 700, << "create NetDetectImpl");
    oru::objptr_t<NetDetectImpl> made = NetDetectImpl::Create(locator(), tracer());
    ORU_TRACE(tracer(), 700, << "subscribe NetDetectStateEventsSubscription");
    oru::objptr_t<INetDetectStateEventsSubscription> subscription;
    oru::CheckResult(made->QueryInterface(INetDetectStateEventsSubscription::iid, subscription.put_void()),
                     kNetDetectLogicSource, kDetectorLine);
    INetDetectStateEvents* sink = this;
    const oru::result_t subscribed = subscription->Subscribe(sink);
    oru::objptr_t<INetDetectStateEventsSubscription> held = subscription;
    const oru::result_t recorded = RegisterSubscription(
        subscribed,
        [held, sink]() mutable -> oru::result_t {
          const oru::result_t rc = held->Unsubscribe(sink);
          held.reset();
          return rc;
        },
        INetDetectStateEvents::iid, nullptr, INetDetectStateEventsSubscription::iid);
    oru::CheckResult(recorded, kNetDetectLogicSource, kDetectorLine + 4);
    m_detector = std::move(made);
    ORU_TRACE(tracer(), 700, << "completed NetDetectImpl and NetDetectStateEventsSubscription");
    return m_detector;
  } catch (...) {
    ManageCurrentException("Failed to create network::INetDetect instance");
    return nullptr;
  }
}

oru::result_t NetDetectLogic::StartDetection(bool detect_internet) {
  const oru::objptr_t<NetDetectImpl> detector = GetDetector();
  if (!detector) return oru::sOk;
  const oru::result_t rc = detector->StartDetection(detect_internet);
  if (rc < 0) TraceCheck(tracer(), "m_netDetect->StartDetection(detectInternet)", rc);
  return rc;
}

oru::result_t NetDetectLogic::StopDetection(bool detect_internet) {
  const oru::objptr_t<NetDetectImpl> detector = GetDetector();
  if (!detector) return oru::sOk;
  const oru::result_t rc = detector->StopDetection(detect_internet);
  if (rc < 0) TraceCheck(tracer(), "m_netDetect->StopDetection(detectInternet)", rc);
  return rc;
}

oru::result_t NetDetectLogic::SubscribeNetworkState(oru::IObject* sink) {
  const oru::result_t rc = m_network_sinks.Subscribe(sink);
  if (rc < 0) {
    TraceCheck(tracer(), "NetworkStateEventsDispatcher::Subscribe(callback)", rc);
    return rc;
  }
  return StartDetection(false);
}

oru::result_t NetDetectLogic::UnsubscribeNetworkState(oru::IObject* sink) {
  const oru::result_t rc = m_network_sinks.Unsubscribe(sink);
  if (rc < 0) {
    TraceCheck(tracer(), "NetworkStateEventsDispatcher::Unsubscribe(callback)", rc);
    return rc;
  }
  return StopDetection(false);
}

oru::result_t NetDetectLogic::SubscribeInternetState(oru::IObject* sink) {
  const oru::result_t rc = m_internet_sinks.Subscribe(sink);
  if (rc < 0) {
    TraceCheck(tracer(), "InternetStateEventsDispatcher::Subscribe(callback)", rc);
    return rc;
  }
  return StartDetection(true);
}

oru::result_t NetDetectLogic::UnsubscribeInternetState(oru::IObject* sink) {
  const oru::result_t rc = m_internet_sinks.Unsubscribe(sink);
  if (rc < 0) {
    TraceCheck(tracer(), "InternetStateEventsDispatcher::Unsubscribe(callback)", rc);
    return rc;
  }
  return StopDetection(true);
}

void NetDetectLogic::Tell(const product_platform::EventSinkList& list, uint32_t state, bool internet) {
  // Each listener on its own: one that throws is traced, and the others
  // still hear the state.
  if (internet) {
    product_platform::CallEachSink<network_state_provider::IInternetStateEvents>(
        list, tracer(), "OnStateChanged: ", [state](auto* sink) { sink->OnStateChanged(state); });
  } else {
    product_platform::CallEachSink<network_state_provider::INetworkStateEvents>(
        list, tracer(), "OnStateChanged: ", [state](auto* sink) { sink->OnStateChanged(state); });
  }
}

oru::result_t NetDetectLogic::OnNetDetectStatusChanged(uint32_t status) {
  ORU_TRACE(tracer(), 700, << "OnNetDetectStatusChanged " << status);
  switch (status) {
    case kInternetLost:
      ORU_TRACE(tracer(), 700, << "OnInternetLost");
      Tell(m_internet_sinks, network_state_provider::kStateLost, true);
      break;
    case kInternetDetected:
      ORU_TRACE(tracer(), 700, << "OnInternetDetected");
      Tell(m_internet_sinks, network_state_provider::kStateDetected, true);
      break;
    case kNetworkLost:
      ORU_TRACE(tracer(), 700, << "OnNetworkLost");
      Tell(m_network_sinks, network_state_provider::kStateLost, false);
      break;
    case kNetworkDetected:
      ORU_TRACE(tracer(), 700, << "OnNetworkDetected");
      Tell(m_network_sinks, network_state_provider::kStateDetected, false);
      break;
    default:
      break;
  }
  return oru::sOk;
}

oru::result_t NetDetectLogic::OnConfigurationChanged(const NetworkAdapterList*) {
  ORU_TRACE(tracer(), 700, << "Network configuration changed");
  return StartDetection(true);
}

void NetDetectLogic::OnDelayedStartup() {
  const oru::result_t rc = SubscribeThrough<INetworkInfoProviderEventsSubscription>(
      INetworkInfoProviderEvents::iid, INetworkInfoProviderEventsSubscription::iid,
      static_cast<INetworkInfoProviderEvents*>(this));
  if (rc < 0) {
    ORU_TRACE(tracer(), 500,
              << "Cannot subscribe to INetworkInfoProviderEventsSubscription, rc =" << oru::detail::HexValue32(rc));
  }
}

void NetDetectLogic::OnProductGoingToStop() {
  DisconnectAll();
  oru::objptr_t<NetDetectImpl> detector;
  {
    std::lock_guard lock(m_lock);
    detector = std::move(m_detector);
  }
  // Ended here, outside the lock, before the reference goes: a listener's
  // call on the detection thread may hold the detector for a moment, and
  // were its release the last, the end would wait on that very thread.
  if (detector) detector->Finish();
  detector.reset();
}

oru::result_t NetDetectLogic::ResolveProxy(ProxyQuery* query) {
  try {
    IProxyProvider* raw = nullptr;
    const oru::result_t got = oru::GetInterface<IProxyProvider>(locator(), &raw);
    if (got < 0 || raw == nullptr) {
      ORU_TRACE(tracer(), 300,
                << "Failed to query proxy settings provider interface, err = " << oru::detail::HexValue32(got));
      return kNoProxyProvider;
    }
    const oru::objptr_t<IProxyProvider> provider(raw);
    ProxyTarget target;
    target.host = oru::text::NarrowToWide(query->url.c_str(), static_cast<uint32_t>(query->url.size()));
    ProxyServerList proxies;
    const oru::result_t rc = provider->GetProxies(target, 1, &proxies);
    if (rc < 0) {
      ORU_TRACE(tracer(), 300,
                << "Failed to resolve proxy for address " << query->url << ", err = " << oru::detail::HexValue32(rc));
      return rc;
    }
    if (rc != 0) return rc;
    query->address = oru::string8_t();
    if (proxies.empty()) {
      ORU_TRACE(tracer(), 800, << "Proxy is not used");
      return kNoProxy;
    }
    query->address = oru::text::Utf16ToMultiByte(proxies.front().host);
    query->port = proxies.front().port;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("ResolveProxy");
  }
}

oru::result_t NetDetectLogic::GetServers(TextList8* servers) {
  try {
    IHostFileController* controller = HostFileController();
    if (controller == nullptr) return kNoServersSource;
    TextList16 urls;
    const oru::result_t rc = controller->GetUpdaterMVUrls(&urls);
    if (rc < 0) return rc;
    TextList8 converted;
    for (const oru::string16_t& url : urls) converted.push_back(oru::text::Utf16ToMultiByte(url));
    servers->clear();
    for (const oru::string8_t& url : converted) servers->push_back(url);
    return 1;
  } catch (...) {
    return ManageCurrentException("GetServers");
  }
}

void NetDetectLogic::Impersonate() {
  try {
    ITokenProvider* raw_provider = nullptr;
    const oru::result_t got = oru::GetInterface<ITokenProvider>(locator(), &raw_provider);
    if (got < 0 || raw_provider == nullptr) {
      TraceCheck(tracer(), "oru::GetInterface(GetServiceLocator(), tokenProvider.Ref())", got < 0 ? got : oru::eUnexpected);
      return;
    }
    const oru::objptr_t<ITokenProvider> provider(raw_provider);
    UpdaterRunAs run_as;
    PlainPassword wipe_stored(&run_as.password);
    oru::result_t queried = oru::eNotImplemented;
    {
      std::lock_guard lock(m_query_lock);
      if (m_run_as_query) queried = m_run_as_query(&run_as);
    }
    oru::objptr_t<IUserToken> token;
    if (queried < 0 || !run_as.enabled) {
      const oru::result_t rc = provider->CreateUserToken(token.put());
      if (rc < 0 || !token) {
        TraceCheck(tracer(), "tokenProvider->CreateUserToken(impersonationToken.Ref())", rc < 0 ? rc : oru::eUnexpected);
        return;
      }
    } else {
      ORU_TRACE(tracer(), 700, << "Impersonating netdetect as " << run_as.userName);
      IPasswordCrypt* raw_crypt = nullptr;
      const oru::result_t got_crypt = oru::GetInterface<IPasswordCrypt>(locator(), &raw_crypt);
      if (got_crypt < 0 || raw_crypt == nullptr) {
        TraceCheck(tracer(), "GetInterface(GetServiceLocator(), passwordCrypt.Ref())",
                   got_crypt < 0 ? got_crypt : oru::eUnexpected);
        return;
      }
      const oru::objptr_t<IPasswordCrypt> crypt(raw_crypt);
      oru::string16_t password = run_as.password;
      PlainPassword wipe_plain(&password);
      const oru::result_t decrypted = crypt->LegacyCryptoHelperCryptPassword(&password, crypt_mode::kDecrypt);
      if (decrypted < 0) {
        TraceCheck(tracer(),
                   "passwordCrypt->LegacyCryptoHelperCryptPassword(password, "
                   "product_platform::secure::crypt_mode::Decrypt)",
                   decrypted);
        return;
      }
      const oru::result_t rc = provider->CreateThisUserToken(run_as.userName, password, token.put());
      if (rc < 0 || !token) {
        TraceCheck(tracer(), "tokenProvider->CreateThisUserToken(userName, password, impersonationToken.Ref())",
                   rc < 0 ? rc : oru::eUnexpected);
        return;
      }
    }
    const oru::result_t rc = token->Impersonate();
    if (rc < 0) {
      TraceCheck(tracer(), "impersonationToken->Impersonate()", rc);
      return;
    }
    ORU_TRACE(tracer(), 700, << "Impersonation on user succeed");
  } catch (...) {
    ManageCurrentException("Impersonate");
  }
}

}  // namespace network
