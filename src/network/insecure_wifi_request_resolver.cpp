#include "network/insecure_wifi_request_resolver.h"

#include <utility>

#include "network/wifi_network_settings_manager.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/trace_stream.h"

namespace network {

constinit const oru::SerFieldDescriptor kInsecureWiFiAnswerFields[] = {
    oru::SerField(oru::ser_type::kString16, "ssid", 0, ORU_SER_OFFSET_SIZE(InsecureWiFiAnswer, ssid)),
    oru::SerField(oru::ser_type::kUInt32, "decision", 0, ORU_SER_OFFSET_SIZE(InsecureWiFiAnswer, decision)),
    oru::SerField(oru::ser_type::kUInt32, "weakness", 0, ORU_SER_OFFSET_SIZE(InsecureWiFiAnswer, weakness)),
    oru::SerField(oru::ser_type::kBool, "remember", 0, ORU_SER_OFFSET_SIZE(InsecureWiFiAnswer, remember)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(InsecureWiFiAnswer, "InsecureWiFiAnswer", kInsecureWiFiAnswerFields);

namespace {
constexpr uint32_t kControllerLine = 21;
constexpr uint32_t kWeaknessLine = 38;
constexpr uint32_t kLocatorLine = 30;
}  // namespace

RequestCompleteCallback::RequestCompleteCallback(IInsecureWiFiRequestCallback* controller,
                                                 InsecureWiFiAnswer answer, WifiActionDecision decision)
    : m_answer(std::move(answer)), m_decision(std::move(decision)) {
  oru::Check(controller != nullptr, kRequestCompleteCallbackSource, kControllerLine);
  m_controller = oru::objptr_t<IInsecureWiFiRequestCallback>::share(controller);
}

void RequestCompleteCallback::OnResolved(oru::result_t status) {
  if (status != 0) return;
  m_controller->OnRequestComplete(m_answer, m_decision);
}

oru::objptr_t<InsecureWiFiRequestResolver> InsecureWiFiRequestResolver::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<InsecureWiFiRequestResolver>(new InsecureWiFiRequestResolver(locator));
}

InsecureWiFiRequestResolver::InsecureWiFiRequestResolver(oru::IServiceLocator* locator) {
  oru::Check(locator != nullptr, kInsecureWiFiRequestResolverSource, kLocatorLine);
  m_locator = oru::objptr_t<oru::IServiceLocator>::share(locator);
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  m_tracer = oru::objptr_t<oru::ITracer>(
      oru::detail::CreatePrefixTracer(tracer.get(), "[vpn.wifi_protection.request_resolver]"));
}

oru::result_t InsecureWiFiRequestResolver::SendRequest(const oru::string16_t& ssid,
                                                        const WifiActionDecision& decision,
                                                        IInsecureWiFiRequestCallback* callback,
                                                        ICancellable** handle) {
  oru::Check(decision.weakness.has_value(), kInsecureWiFiRequestResolverSource, kWeaknessLine);
  const WifiWeakness weakness = *decision.weakness;
  ORU_TRACE(m_tracer.get(), 700,
            << "Suggest VPN connection for insecure(" << WifiWeaknessText(weakness) << ") Wi-Fi network (" << ssid
            << ")");
  const oru::objptr_t<RequestCompleteCallback> completion(
      new RequestCompleteCallback(callback, InsecureWiFiAnswer{ssid, 0, weakness, false}, decision));
  const oru::objptr_t<IAlertRequestResolver> resolver =
      oru::GetInterfaceChecked<IAlertRequestResolver>(m_locator.get());
  const oru::objptr_t<oru::IAllocator> allocator = oru::GetInterfaceChecked<oru::IAllocator>(m_locator.get());
  const AlertRequestRef request{completion->answer(),
                                oru::SerObjTraits<InsecureWiFiAnswer>::eIID, allocator.get()};
  const TaskDescriptor task{oru::string16_t(u"InsecureWiFiRequestResolver"),
                            oru::string16_t(u"InsecureWiFiRequestResolver"), 0};
  const oru::result_t rc = resolver->ResolveAsync(task, request, completion.get(), handle);
  ORU_TRACE(m_tracer.get(), 700,
            << "Async request " << (rc == 0 ? "successfully" : "can't be ") << " charged: rc = "
            << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  return rc;
}

}  // namespace network
