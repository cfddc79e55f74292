#include "updates/updatable_base_logic.h"

#include <utility>

#include "contracts/storage/packed_storage.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace vant::updatable_base {

namespace {

constexpr const char* kSource = "updatable_base_logic";

}  // namespace

constinit const product_platform::LogicRegistration kUpdatableBaseLogicRegistration =
    product_platform::DeclareLogic<UpdatableBaseLogic>({.clsid = IUpdatableBase::kClassId});

oru::result_t UpdatableBaseSubscription::Subscribe(IUpdatableBaseEvents* sink) {
  std::lock_guard lock(m_mutex);
  return m_sinks.Subscribe(sink);
}

oru::result_t UpdatableBaseSubscription::Unsubscribe(IUpdatableBaseEvents* sink) {
  std::lock_guard lock(m_mutex);
  return m_sinks.Unsubscribe(sink);
}

void UpdatableBaseSubscription::Notify() {
  product_platform::EventSinkList::Snapshot sinks;
  {
    std::lock_guard lock(m_mutex);
    sinks = m_sinks.TakeSnapshot();
  }
  for (oru::IObject* sink : sinks) static_cast<IUpdatableBaseEvents*>(sink)->OnUpdatableDataChanged();
}

UpdatableBaseLogic::UpdatableBaseLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "UpdatableBaseLogic"), m_subscription(new UpdatableBaseSubscription(allocator())) {
  m_descriptors.push_back(std::make_shared<WifiProtectionConfigDescriptor>());
  for (const auto& descriptor : m_descriptors) {
    auto holder = descriptor->CreateHolder();
    oru::Check(static_cast<bool>(holder), kSource, __LINE__);
    m_holders[descriptor->Id()] = std::move(holder);
  }
}

UpdatableBaseLogic::~UpdatableBaseLogic() {
  oru::objptr_t<UpdatableComponent> component;
  {
    std::lock_guard lock(m_mutex);
    component.swap(m_component);
  }
  component.reset();
  m_subscription.reset();
  m_holders.clear();
  m_descriptors.clear();
}

oru::result_t UpdatableBaseLogic::GetUpdatableData(IWifiProtectionUpdatableData** data) {
  if (data == nullptr) return oru::eInvalidArgument;
  *data = nullptr;
  const auto found = m_holders.find(IWifiProtectionUpdatableData::iid);
  oru::Check(found != m_holders.end() && found->second, kSource, __LINE__);
  const oru::result_t rc =
      found->second->QueryInterface(IWifiProtectionUpdatableData::iid, reinterpret_cast<void**>(data));
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  return oru::sOk;
}

oru::result_t UpdatableBaseLogic::GetSubscription(IUpdatableBaseSubscription** subscription) {
  if (subscription == nullptr) return oru::eInvalidArgument;
  m_subscription->AddRef();
  *subscription = m_subscription.get();
  return oru::sOk;
}

void UpdatableBaseLogic::OnProductStarted(bool) {
  static_cast<void>(oru::CallAtBoundary(tracer(), "UpdatableBaseLogic::OnStartup: ", [&] {
    UpdatableBaseCallbacks callbacks;
    callbacks.read = [this](oru::IIO* unpacked) { return ReadUpdatableData(unpacked); };
    callbacks.apply = [this](const UpdatableDataMap& data, bool notify) { OnBaseUpdated(data, notify); };
    oru::objptr_t<UpdatableComponent> component(new UpdatableComponent(locator(), kBasePath, std::move(callbacks)));
    oru::objptr_t<UpdatableComponent> previous;
    {
      std::lock_guard lock(m_mutex);
      previous = m_component;
      m_component = component;
    }
    previous.reset();  // unsubscribed and detached outside the lock
    component->LoadCurrentState();
    return oru::sOk;
  }));
}

UpdatableDataMap UpdatableBaseLogic::ReadUpdatableData(oru::IIO* unpacked) {
  const auto factory = oru::GetInterfaceChecked<IXmlStorageFactory>(locator());
  oru::objptr_t<oru::IStorage> root;
  oru::CheckResult(factory->OpenStorage(unpacked, IXmlStorageFactory::kReadOnly, root.put()), kSource, __LINE__);
  oru::Check(static_cast<bool>(root), kSource, __LINE__);
  UpdatableDataMap data;
  for (const auto& descriptor : m_descriptors) {
    auto read = descriptor->Read(tracer(), root.get());
    if (read) data[descriptor->Id()] = std::move(read);
  }
  return data;
}

void UpdatableBaseLogic::OnBaseUpdated(const UpdatableDataMap& data, bool notify) {
  if (data.empty()) {
    ORU_TRACE(tracer(), 700, << "No updatable data was read");
    return;
  }
  for (const auto& [id, object] : data) {
    const auto found = m_holders.find(id);
    oru::Check(found != m_holders.end() && found->second, kSource, __LINE__);
    found->second->SetData(object.get());
  }
  if (notify) {
    ORU_TRACE(tracer(), 700, << "OnBaseUpdated");
    m_subscription->Notify();
  }
}

}  // namespace vant::updatable_base
