/*
 * Carries traffic both ways between the segment monitor and the user interface's notification
 * queue. Reports arrive in OnDnxSegmentSwitched and acceptances in OnSegmentAccepted; each posts a
 * task with its own copy of the arguments, and UpdateNotification or AcceptSegment runs from that
 * task. Showing and removing meet through one fixed notification id, so nothing here records what
 * is currently shown.
 */
#include "statistics/switched_dnx_segment_notifications_logic.h"

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace dnx {

namespace {

constexpr uint32_t kSubscribeLine = 30;

struct SubscriptionCheck {
  static void Check(oru::result_t result) {
    oru::CheckResult(result, "switched_dnx_segment_notifications_logic", kSubscribeLine);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kSwitchedDnxSegmentNotificationsLogicRegistration =
    product_platform::DeclareLogic<SwitchedDnxSegmentNotificationsLogic,
                                   product_platform::Requires<bl_lib::IUINotificationQueue, IDnxSegmentAcceptance>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kSwitchedDnxSegmentNotificationsLogicClassId});

SwitchedDnxSegmentNotificationsLogic::SwitchedDnxSegmentNotificationsLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "SwitchedDnxSegmentNotificationsLogic") {}

void SwitchedDnxSegmentNotificationsLogic::AcquireDependencies() {
  GetInterfaceLazy(m_queue);
  GetInterfaceLazy(m_acceptance);
}

oru::result_t SwitchedDnxSegmentNotificationsLogic::OnDnxSegmentSwitched(uint32_t kind, const oru::string8_t& name) {
  try {
    ORU_TRACE(tracer(), 700, << "Switched DNX segment: " << kind << ", name " << name);
    ORU_TRACE(tracer(), 700, << "DNX segment: " << kind << ", name " << name);
    // kind and name are captured by value because the caller's reference may be gone when the task
    // runs. The catch below covers tracing and posting, not the body of the task, which runs
    // later.
    return PostTask([this, kind, name] { UpdateNotification(kind, name); }, "UpdateNotification");
  } catch (...) {
    return ManageCurrentException();
  }
}

void SwitchedDnxSegmentNotificationsLogic::UpdateNotification(uint32_t kind, const oru::string8_t& name) {
  bl_lib::IUINotificationQueue* queue = GetInterfaceLazy(m_queue);
  // AddOrUpdate and RemoveByTag must get the same id and address, since that is how a later report
  // reaches the notification of an earlier one.
  const oru::string8_t id(kSwitchedDnxSegmentNotificationId);
  if (kind == kDnxSegmentNational) {
    const oru::SerObjDescriptor* descriptor = nullptr;
    oru::FindDescriptorBySerId(locator(), kSwitchedDnxSegmentNotificationDataSerId, &descriptor);
    SwitchedDnxSegmentNotificationData data;
    data.segmentKind = kDnxSegmentNational;
    data.segmentName = name;
    oru::anydescrptr_holder_t<> holder;
    // data is a local, so the queue is handed a clone and not a pointer into this frame.
    holder.clone_from(&data, descriptor, allocator());
    queue->AddOrUpdate(holder, nullptr, id, kAnyUserInterface);
    return;
  }
  queue->RemoveByTag(id, kAnyUserInterface);
}

oru::result_t SwitchedDnxSegmentNotificationsLogic::OnSegmentAccepted(uint32_t kind, const oru::string8_t& name) {
  try {
    ORU_TRACE(tracer(), 700, << "Accepted DNX segment: " << kind << ", name " << name);
    // The caller gets sOk whatever the posting answers; only an exception changes the result.
    PostTask([this, kind, name] { GetInterfaceLazy(m_acceptance)->AcceptSegment(kind, name); }, "AcceptSegment");
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace dnx
