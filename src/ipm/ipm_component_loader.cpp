#include "ipm/ipm_component_loader.h"

#include <string_view>
#include <utility>

#include "common/agreements.h"
#include "core/framework/logic_declaration.h"
#include "ipm/public/ipm_settings.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

constexpr const char* kSource = "ipm/ipm_component_loader";
constexpr oru::result_t kNotReady = oru::MakeResult(0x80000063);

oru::result_t TraceFailed(oru::ITracer* tracer, oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(tracer, kSource, line, expression, rc);
  return rc;
}

}  // namespace

constinit const product_platform::LogicRegistration kIpmComponentLoaderRegistration = product_platform::DeclareLogic<
    IpmComponentLoader, product_platform::Requires<IFilteringParamsControl, IStaticContentLoader, IContentStatusSink>>(
    {.clsid = kIpmComponentLoaderClassId});

IpmComponentLoader::IpmComponentLoader(product_platform::LogicContext* context)
    : LogicImpl(context, "IpmComponentLoader"), m_layout(context->locator()) {}

void IpmComponentLoader::AcquireDependencies() {
  GetInterfaceLazy(m_params);
  GetInterfaceLazy(m_static_content);
  GetInterfaceLazy(m_status_sink);
}

bool IpmComponentLoader::IsStopping() const {
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

oru::result_t IpmComponentLoader::GetService(IIpmComponent** component) {
  if (component == nullptr) return oru::eInvalidArgument;
  return TryInitializeIpmComponent(component);
}

oru::result_t IpmComponentLoader::GetParamsManager(IParamsManager** manager) {
  if (manager == nullptr) return oru::eInvalidArgument;
  const oru::result_t rc = TryInitializeIpmComponent(nullptr);
  if (rc < 0) return TraceFailed(tracer(), rc, __LINE__, "TryInitializeIpmComponent()");
  oru::objptr_t<IParamsManager> found;
  const oru::result_t asked = oru::GetInterface(locator(), found.put());
  if (asked < 0 || !found) {
    return TraceFailed(tracer(), asked < 0 ? asked : oru::eUnexpected, __LINE__,
                       "oru::GetInterface(GetServiceLocator(), paramsManager)");
  }
  if (*manager != nullptr) (*manager)->Release();
  *manager = found.detach();
  return 0;
}

oru::result_t IpmComponentLoader::TryInitializeIpmComponent(IIpmComponent** out) {
  try {
    std::lock_guard lock(state_lock());
    if (IsStopping()) {
      ORU_TRACE(tracer(), 700, << "We are going to stop");
      return kNotReady;
    }
    if (!agreements::IsAgreementAccepted(locator(), oru::string8_t(agreements::kEulaAgreementName))) {
      ORU_TRACE(tracer(), 700, << "Eula is not accepted");
      Deinitialize(true);
      return kNotReady;
    }
    Initialize(out);
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

void IpmComponentLoader::Initialize(IIpmComponent** out) {
  if (!m_component) {
    ORU_TRACE(tracer(), 700, << "Trying to initialize");
    IFilteringParamsControl* params = GetInterfaceLazy(m_params);
    static_cast<void>(params->SubscribeToChanges());
    GetInterfaceLazy(m_static_content)->Load();
    oru::objptr_t<IIpmComponent> component;
    const oru::result_t rc = oru::GetInterface(locator(), component.put());
    if (rc < 0 || !component) {
      params->UnsubscribeFromChanges();
      throw oru::CheckResultFailedException(kSource, __LINE__, rc < 0 ? rc : oru::eUnexpected);
    }
    m_component = std::move(component);
    PostStatus(true);
    oru::objptr_t<IAgreementChangedEventsSubscription> subscription;
    oru::result_t subscribed = oru::GetInterface(locator(), subscription.put());
    IAcceptanceFactChangedEvent* sink = this;
    if (subscribed >= 0 && subscription) subscribed = subscription->Subscribe(sink);
    if (subscribed >= 0 && subscription) {
      subscribed = RegisterSubscription(
          subscribed,
          [subscription, sink]() mutable -> oru::result_t {
            const oru::result_t unsubscribed = subscription->Unsubscribe(sink);
            subscription.reset();
            return unsubscribed;
          },
          IAcceptanceFactChangedEvent::iid, nullptr, IAgreementChangedEventsSubscription::iid);
    }
    if (subscribed < 0) ORU_TRACE(tracer(), 500, << "Subscription to IAcceptanceFactChangedEvent failed");
    ORU_TRACE(tracer(), 700, << "Service successfully initialized");
  }
  if (out != nullptr) {
    IIpmComponent* found = nullptr;
    oru::CheckResult(m_component->QueryInterface(IIpmComponent::iid, reinterpret_cast<void**>(&found)), kSource,
                     __LINE__);
    if (*out != nullptr) (*out)->Release();
    *out = found;
  }
  uint32_t seen = 1;
  if (m_delayed_start_seen.compare_exchange_strong(seen, 0)) GetInterfaceLazy(m_params)->InvalidateAll();
}

void IpmComponentLoader::Deinitialize(bool notify) {
  if (!m_component) return;
  ORU_TRACE(tracer(), 700, << "Trying to deinitialize");
  m_component.reset();
  GetInterfaceLazy(m_params)->UnsubscribeFromChanges();
  if (IsSubscribed(IAcceptanceFactChangedEvent::iid)) {
    static_cast<void>(UnsubscribeEvents(IAcceptanceFactChangedEvent::iid));
  }
  if (notify) PostStatus(false);
  ORU_TRACE(tracer(), 700, << "Service successfully deinitialized");
}

void IpmComponentLoader::PostStatus(bool isAvailable) {
  IContentStatusSink* sink = GetInterfaceLazy(m_status_sink);
  static_cast<void>(PostTask([sink, isAvailable]() { sink->NotifyContentStatus(isAvailable); },
                             "NotifySubscribersAboutContentStatusTask"));
}

oru::result_t IpmComponentLoader::OnAcceptanceFactChanged(const AcceptanceFact& fact) {
  if (std::string_view(fact.agreementId.c_str()) != agreements::kEulaAgreementName) return 0;
  ORU_TRACE(tracer(), 700, << "Eula accepted: " << (fact.accepted ? "yes" : "no"));
  static_cast<void>(PostTask([this]() { static_cast<void>(TryInitializeIpmComponent(nullptr)); }));
  return 0;
}

void IpmComponentLoader::OnDelayedStartup() {
  m_delayed_start_seen.exchange(1);
  static_cast<void>(PostTask([this]() { static_cast<void>(TryInitializeIpmComponent(nullptr)); }));
}

void IpmComponentLoader::OnProductGoingToStop() {
  try {
    std::lock_guard lock(state_lock());
    Deinitialize(false);
  } catch (...) {
    static_cast<void>(ManageCurrentException());
  }
}

oru::result_t IpmComponentLoader::OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                                         const oru::anydescrptr_holder_t<>* settings) {
  if (name_first == nullptr || name_last < name_first) return 0;
  if (std::u16string_view(name_first, static_cast<size_t>(name_last - name_first)) !=
      std::u16string_view(in_product_marketing::kIpmServiceTaskName)) {
    return 0;
  }
  auto* ipm = settings != nullptr ? settings->get<in_product_marketing::IpmSettings>() : nullptr;
  if (ipm == nullptr) {
    oru::detail::TraceFailedResult(
        tracer(),
        oru::detail::CheckLocation{
            kSource, __LINE__,
            "settings.IsValid() && settings.GetSerId() == "
            "(static_cast<oru::types::serid_t>(oru::SerObjId_Unqualified<in_product_marketing::IpmSettings>::eIID))",
            ""},
        oru::eUnexpected);
    return 0;
  }
  ipm->customFolder = m_layout.GetCustomFolder();
  ipm->switch4 = false;
  return 0;
}

}  // namespace ipm
