#include "portal/hbx_status.h"

#include <mutex>

#include "core/framework/logic_declaration.h"
#include "ipm/public/content_records.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"

namespace hbx {

namespace {

// The content-updates subscription is recorded under this events id.
constexpr oru::iid_t kContentUpdatesEvents = 0xF8F56BF1;

constexpr const char* kStatusValueName = "HbxStatus";
constexpr uint32_t kStatusLine = 80;
constexpr uint32_t kContentLine = 101;
constexpr uint32_t kWriteLine = 60;

const char* EnabledText(bool on) { return on ? "enabled" : "disabled"; }

// The switch in a content holder; absent content is off, another kind of
// content an error.
bool SwitchOf(const oru::anydescrptr_holder_t<>* content) {
  if (content == nullptr || content->empty()) return false;
  const oru::SerObjDescriptor* d = content->descriptor();
  if (d == nullptr || d->serid != ipm::serids::kPortalSwitch) {
    throw oru::CheckResultFailedException(kHbxStatusSource, kContentLine, oru::eUnexpected);
  }
  return static_cast<const ipm::PortalSwitch*>(content->value())->enable;
}

}  // namespace

constinit const product_platform::LogicRegistration kHbxStatusRegistration = product_platform::DeclareLogic<
    HbxStatus, product_platform::Requires<bl::IPersistentStorage>,
    product_platform::AlsoListed<product_platform::listing::kReceived, product_platform::Id<kContentUpdatesEvents>>>(
    {.clsid = kHbxStatusClassId});

uint32_t PortalStatusOf(uint32_t agent_status, bool switch_on) noexcept {
  if (agent_status == kStatusNotConnected || agent_status == kStatusConnected) return kPortalStatusRegistered;
  return switch_on ? kPortalStatusOffered : kPortalStatusOff;
}

HbxStatus::HbxStatus(product_platform::LogicContext* context) : LogicImpl(context, "HbxStatus") {}

void HbxStatus::AcquireDependencies() { Stored(); }

bl::PersistentParam<uint32_t>& HbxStatus::Stored() {
  std::lock_guard lock(state_lock());
  if (!m_stored_made) {
    m_stored.Create(GetInterfaceLazy(m_storage), "", kStatusValueName, 0u, tracer());
    m_stored_made = true;
  }
  return m_stored;
}

oru::result_t HbxStatus::GetHbxStatus(uint32_t* status) {
  return oru::CallAtBoundary(tracer(), "GetHbxStatus: ", [&] {
    if (status == nullptr) return oru::eInvalidArgument;
    *status = Stored().Get();
    return oru::sOk;
  });
}

oru::result_t HbxStatus::Subscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Subscribe: ", [&] { return m_sinks.Subscribe(sink); });
}

oru::result_t HbxStatus::Unsubscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Unsubscribe: ", [&] { return m_sinks.Unsubscribe(sink); });
}

bool HbxStatus::SwitchState() {
  oru::objptr_t<ipm::IIPMService> service;
  if (locator()->GetInterface(ipm::IIPMService::iid, 0, service.put_void()) < 0 || !service) return false;
  oru::anydescrptr_holder_t<> content;
  if (service->GetContent(ipm::serids::kPortalSwitch, nullptr, &content, nullptr) != oru::sOk) return false;
  const oru::SerObjDescriptor* d = content.descriptor();
  if (content.empty() || d == nullptr || d->serid != ipm::serids::kPortalSwitch) return false;
  return static_cast<const ipm::PortalSwitch*>(content.value())->enable;
}

uint32_t HbxStatus::AgentStatus() {
  const oru::objptr_t<IHbxClient> agent = oru::GetInterfaceChecked<IHbxClient>(locator());
  if (!agent) throw oru::GetInterfaceException(IHbxClient::iid, kHbxStatusSource, kStatusLine, oru::eNoInterface);
  uint32_t status = 0;
  oru::CheckResult(agent->GetConnectionStatus(&status), kHbxStatusSource, kStatusLine);
  return status;
}

void HbxStatus::Update(uint32_t agent_status, bool switch_on) {
  const uint32_t status = PortalStatusOf(agent_status, switch_on);
  product_platform::EventSinkList::Snapshot snapshot;
  {
    std::lock_guard lock(state_lock());
    bl::PersistentParam<uint32_t>& stored = Stored();
    const uint32_t old = stored.Get();
    // Only a write that changed the stored value is news: the subscribers
    // hear what GetHbxStatus answers.
    const oru::result_t rc = old == status ? oru::sFalse : stored.Set(status);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kHbxStatusSource, static_cast<int32_t>(kWriteLine),
                                             "m_status.Set(status)", rc);
    }
    if (rc != oru::sOk) {
      ORU_TRACE(tracer(), 700, << "Status is not changed: " << status << " (HBX client connection status="
                               << agent_status << "; HBX is " << EnabledText(switch_on) << " by IPM)");
      return;
    }
    ORU_TRACE(tracer(), 700, << "Status changed from " << old << " to " << status << " (HBX client connection status="
                             << agent_status << "; HBX is " << EnabledText(switch_on) << " by IPM)");
    snapshot = m_sinks.TakeSnapshot();
  }
  for (oru::IObject* sink : snapshot) {
    try {
      static_cast<IHbxStatusEvents*>(sink)->OnHbxStatusChanged(status);
    } catch (...) {
      ManageCurrentException("OnHbxStatusChanged: ");
    }
  }
}

oru::result_t HbxStatus::OnConnectionStatusChanged(const uint32_t& status) {
  return oru::CallAtBoundary(tracer(), "OnConnectionStatusChanged: ", [&] {
    Update(status, SwitchState());
    return oru::sOk;
  });
}

oru::result_t HbxStatus::OnContentUpdated(const oru::anydescrptr_holder_t<>& object, bool) {
  return oru::CallAtBoundary(tracer(), "OnContentUpdated: ", [&] {
    const uint32_t agent_status = AgentStatus();
    Update(agent_status, SwitchOf(&object));
    return oru::sOk;
  });
}

oru::result_t HbxStatus::OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>&) {
  return oru::sOk;
}

void HbxStatus::OnDelayedStartup() {
  SubscribeThrough<IHbxConnectionStatusEventSubscription>(IHbxConnectionStatusEvents::iid,
                                                          IHbxConnectionStatusEventSubscription::iid,
                                                          static_cast<IHbxConnectionStatusEvents*>(this));
  oru::objptr_t<ipm::IIPMService> service;
  if (locator()->GetInterface(ipm::IIPMService::iid, 0, service.put_void()) >= 0 && service) {
    auto* subscriber = static_cast<ipm::IContentUpdatesSubscriber*>(this);
    const oru::result_t rc = service->SubscribeToContentUpdates(ipm::serids::kPortalSwitch, nullptr, subscriber);
    oru::objptr_t<ipm::IIPMService> held = service;
    RegisterSubscription(
        rc,
        [held, subscriber]() mutable {
          const oru::result_t answer = held->UnsubscribeFromContentUpdates(subscriber);
          held.reset();
          return answer;
        },
        kContentUpdatesEvents, nullptr, 0);
  }
  Update(AgentStatus(), SwitchState());
}

}  // namespace hbx
