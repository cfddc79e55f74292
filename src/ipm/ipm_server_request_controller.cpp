#include "ipm/ipm_server_request_controller.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "ipm/public/ipm_settings.h"
#include "platform_utils/url_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/ipm_server_request_controller";

constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint32_t kDefaultPeriodSeconds = 10800;
constexpr uint32_t kDefaultStartupDelaySeconds = 1800;

std::string SeridText(oru::types::serid_t serid) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(serid));
  return text;
}

}  // namespace

constinit const product_platform::LogicRegistration kIpmServerRequestControllerRegistration =
    product_platform::DeclareLogic<
        IpmServerRequestController,
        product_platform::Requires<bl::IScheduler, ICostAwareNetworking, IIpmComponentProvider>>(
        {.clsid = kIpmServerRequestControllerClassId});

// --- ContentUpdateRequest ---

ContentUpdateRequest::ContentUpdateRequest(product_platform::SelfPtr controller, IpmServerRequestController* owner)
    : m_controller(std::move(controller)), m_owner(owner) {}

oru::result_t ContentUpdateRequest::OnResponse(oru::result_t rc, uint32_t secondsTillNextRequest) {
  if (const auto alive = m_controller.lock()) m_owner->OnResponseReceived(rc, secondsTillNextRequest, this);
  return 0;
}

// --- IpmServerRequestController ---

IpmServerRequestController::IpmServerRequestController(product_platform::LogicContext* context)
    : LogicImpl(context, "IpmServerRequestController"), m_subscribers(allocator()) {}

void IpmServerRequestController::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_networking);
  GetInterfaceLazy(m_component_provider);
}

oru::result_t IpmServerRequestController::GetContentUpdateStatus(ContentUpdateStatus* status) {
  if (status == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_requests);
  *status = m_status;
  return 0;
}

oru::result_t IpmServerRequestController::Subscribe(oru::IObject* sink) { return m_subscribers.Subscribe(sink); }

oru::result_t IpmServerRequestController::Unsubscribe(oru::IObject* sink) { return m_subscribers.Unsubscribe(sink); }

oru::result_t IpmServerRequestController::UpdateContent(oru::types::serid_t serid) {
  try {
    InitNetworkCostWatch();
    ORU_TRACE(tracer(), 700, << "Update content call, id: " << SeridText(serid));
    if (!IsUpdateAllowed()) {
      ORU_TRACE(tracer(), 700, << "Content updates disabled");
      return 1;
    }
    oru::objptr_t<IIpmComponent> service;
    oru::CheckResult(GetInterfaceLazy(m_component_provider)->GetService(service.put()), kSource, __LINE__);
    oru::Check(service.get() != nullptr, kSource, __LINE__);
    return StartUpdate(service.get(), serid);
  } catch (...) {
    return ManageCurrentException();
  }
}

bool IpmServerRequestController::IsUpdateAllowed() {
  if (m_insecure_index.load() != 0) {
    ORU_TRACE(tracer(), 700, << "Non-secure protocol used");
    return false;
  }
  if (m_network_suspended.load() != 0) {
    ORU_TRACE(tracer(), 700, << "Network activity isn't allowed due to paid network");
    return false;
  }
  return true;
}

oru::result_t IpmServerRequestController::StartUpdate(IIpmComponent* service, oru::types::serid_t serid) {
  oru::types::vector_t<oru::types::serid_t> types;
  if (serid != 0) {
    ORU_TRACE(tracer(), 700, << "ContentTypeId to update: " << SeridText(serid));
    types.push_back(serid);
  }
  const oru::objptr_t<ContentUpdateRequest> request(new ContentUpdateRequest(GetSelfPtr(), this));
  {
    std::lock_guard lock(m_requests);
    m_pending.push_back(request);
    SetStatus(kUpdating);
  }
  uint32_t handle = 0;
  const oru::result_t rc = service->UpdateContent(0, types, request.get(), &handle);
  ORU_TRACE(tracer(), 700,
            << "Update start, rc: " << oru::detail::HexValue32{rc} << ", callback: 0x" << std::hex
            << reinterpret_cast<uintptr_t>(request.get()) << std::dec);
  if (rc < 0) {
    std::lock_guard lock(m_requests);
    RemoveRequest(request.get());
    // Other updates still running keep the status at Updating: answering
    // held requests now would hand out content that is about to change.
    SetStatus(m_pending.empty() ? kUpToDate : kUpdating);
  }
  return rc;
}

void IpmServerRequestController::OnResponseReceived(oru::result_t rc, uint32_t seconds, ContentUpdateRequest* request) {
  try {
    ORU_TRACE(tracer(), 700,
              << "Response received, rc: " << oru::detail::HexValue32{rc} << ", secondsTillNextRequest: " << seconds);
    {
      std::lock_guard lock(m_requests);
      RemoveRequest(request);
      SetStatus(!m_pending.empty() ? kUpdating : (rc >= 0 ? kUpToDate : kUpdateError));
    }
    if (rc < 0) return;
    // No interval keeps the configured period rather than a schedule due at
    // once and forever.
    const uint64_t period =
        seconds != 0
            ? static_cast<uint64_t>(seconds) * kTicksPerSecond
            : static_cast<uint64_t>(environment::GetVariableAsUIntByName(*this, "IpmUpdatePeriod", kDefaultPeriodSeconds)) *
                  kTicksPerSecond;
    static_cast<void>(ScheduleNext(false, period));
  } catch (...) {
    static_cast<void>(ManageCurrentException());
  }
}

void IpmServerRequestController::RemoveRequest(ContentUpdateRequest* request) {
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->get() == request) {
      m_pending.erase(it);
      return;
    }
  }
  ORU_TRACE(tracer(), 500,
            << "RemoveRequest: callback not found for 0x" << std::hex << reinterpret_cast<uintptr_t>(request)
            << std::dec);
}

void IpmServerRequestController::SetStatus(ContentUpdateStatus status) {
  if (status == m_status) return;
  m_status = status;
  ORU_TRACE(tracer(), 700, << "New ipm content status: " << ContentUpdateStatusText(status));
  static_cast<void>(PostTask([this, status]() {
    // Every subscriber hears, whatever the earlier ones answered.
    const product_platform::EventSinkList::Snapshot snapshot = m_subscribers.TakeSnapshot();
    for (oru::IObject* sink : snapshot) {
      static_cast<void>(static_cast<IContentUpdateStatusEvents*>(sink)->OnContentStatusUpdated(status));
    }
  }));
}

bool IpmServerRequestController::HasSchedule() {
  return GetInterfaceLazy(m_scheduler)->GetSchedule(kIpmScheduleId, nullptr) == 0;
}

oru::result_t IpmServerRequestController::ScheduleNext(bool useStartupDelay, uint64_t period) {
  bl::IScheduler* scheduler = GetInterfaceLazy(m_scheduler);
  if (HasSchedule()) static_cast<void>(scheduler->Remove(kIpmScheduleId));
  const uint64_t first =
      useStartupDelay
          ? static_cast<uint64_t>(environment::GetVariableAsUIntByName(*this, "IpmUpdateStartupDelay",
                                                                       kDefaultStartupDelaySeconds)) *
                kTicksPerSecond
          : period;
  ORU_TRACE(tracer(), 700,
            << "Next update in " << first / kTicksPerSecond << " seconds (period " << period / kTicksPerSecond << ")");
  bl::Schedule schedule(kIpmScheduleId, kIpmScheduleName);
  schedule.StartAfter(first).SetRepeatPeriod(period).MakePersistent();
  const oru::result_t rc = scheduler->Add(schedule);
  if (rc < 0) ORU_TRACE(tracer(), 300, << "Can not schedule content update, rc: " << oru::detail::HexValue32{rc});
  return rc;
}

void IpmServerRequestController::OnDelayedStartup() {
  try {
    if (HasSchedule()) return;
    const uint64_t period =
        static_cast<uint64_t>(environment::GetVariableAsUIntByName(*this, "IpmUpdatePeriod", kDefaultPeriodSeconds)) *
        kTicksPerSecond;
    static_cast<void>(ScheduleNext(true, period));
  } catch (...) {
    static_cast<void>(ManageCurrentException());
  }
}

void IpmServerRequestController::OnSchedule(uint32_t id) {
  if (id != kIpmScheduleId) return;
  ORU_TRACE(tracer(), 700, << "It is time to check content updates");
  static_cast<void>(UpdateContent(0));
}

void IpmServerRequestController::InitNetworkCostWatch() {
  std::lock_guard lock(m_watch_lock);
  if (m_watch_set_up) return;
  ORU_TRACE(tracer(), 700, << "InitNetworkCostWatch");
  ICostAwareNetworking* networking = GetInterfaceLazy(m_networking);
  const product_platform::SelfPtr self = GetSelfPtr();
  boost::signals2::connection connection;
  networking->SubscribeToCostChanges(
      &connection,
      [self, this](bool suspended) {
        if (const auto alive = self.lock()) OnNetworkActivityChanged(suspended);
      },
      boost::weak_ptr<void>(self));
  AddConnection(connection);
  m_watch_set_up = true;
  OnNetworkActivityChanged(networking->IsPaidConnection());
}

void IpmServerRequestController::OnNetworkActivityChanged(bool suspended) {
  if (suspended) {
    ORU_TRACE(tracer(), 700, << "Network activity has been suspended");
    m_network_suspended.store(1);
    return;
  }
  ORU_TRACE(tracer(), 700, << "Network activity has been resumed");
  if (m_network_suspended.exchange(0) == 1) static_cast<void>(UpdateContent(0));
}

oru::result_t IpmServerRequestController::OnServiceConfiguration(const char16_t* name_first,
                                                                 const char16_t* name_last,
                                                                 const oru::anydescrptr_holder_t<>* settings) {
  if (name_first == nullptr || name_last < name_first) return 0;
  if (std::u16string_view(name_first, static_cast<size_t>(name_last - name_first)) !=
      std::u16string_view(in_product_marketing::kIpmServiceTaskName)) {
    return 0;
  }
  const auto* ipm = settings != nullptr ? settings->get<in_product_marketing::IpmSettings>() : nullptr;
  if (ipm == nullptr) return 0;
  const oru::string8_t address = oru::text::Utf16ToMultiByte(ipm->indexUrl);
  if (!url_utils::IsHttpsUrl(std::string_view(address.c_str(), address.size()))) {
    m_insecure_index.store(1);
    ORU_TRACE(tracer(), 500, << "Not secure protocol is used for index loading, updates are not available");
  }
  return 0;
}

}  // namespace ipm
