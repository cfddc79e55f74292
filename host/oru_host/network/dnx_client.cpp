#include "oru_host/network/dnx_client.h"

#include <utility>

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<DnxClientHost> DnxClientHost::Create() { return oru::objptr_t<DnxClientHost>(new DnxClientHost()); }

oru::result_t DnxClientHost::GetCurrentSegment(dnx::DnxSegmentDescription* segment) {
  if (segment == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  if (!m_current) return oru::eNotFound;
  *segment = *m_current;
  return oru::sOk;
}

oru::result_t DnxClientHost::Notify() {
  ++m_notifications;
  return oru::sOk;
}

void DnxClientHost::SetCurrentSegment(std::optional<dnx::DnxSegmentDescription> segment) {
  std::lock_guard lock(m_mutex);
  m_current = std::move(segment);
}

void DnxClientHost::FailCurrentSegment(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_failure = result;
}

void DnxClientHost::Switch(std::optional<dnx::DnxSegmentDescription> before,
                           std::optional<dnx::DnxSegmentDescription> after) {
  SetCurrentSegment(after);
  const dnx::DnxSegmentSwitch change{std::move(before), std::move(after)};
  for (oru::IObject* sink : sinks().TakeSnapshot()) {
    try {
      static_cast<dnx::IDnxSegmentEvents*>(sink)->OnSegmentSwitched(change);
    } catch (...) {
    }
  }
}

oru::result_t RegisterDnxClient(ServiceLocator& locator, oru::objptr_t<DnxClientHost>* out) {
  oru::objptr_t<DnxClientHost> client = DnxClientHost::Create();
  const struct {
    oru::iid_t iid;
    oru::IObject* component;
  } entries[] = {
      {dnx::IDnxSegmentProvider::iid, static_cast<dnx::IDnxSegmentProvider*>(client.get())},
      {dnx::IDnxSegmentEventsSubscription::iid, static_cast<dnx::IDnxSegmentEventsSubscription*>(client.get())},
      {dnx::IDnxNetworkNotification::iid, static_cast<dnx::IDnxNetworkNotification*>(client.get())},
  };
  for (const auto& entry : entries) {
    if (const oru::result_t rc = locator.Register(entry.iid, entry.component); oru::Failed(rc)) return rc;
  }
  if (out != nullptr) *out = std::move(client);
  return oru::sOk;
}

}  // namespace oru_host
