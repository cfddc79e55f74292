#include "core/lifecycle/product_sync_data.h"

#include <exception>
#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

// The product's settings record, made by the framework's root object.
cBLSettings* CreateSettings() {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  cSerializable* record = nullptr;
  oru::result_t rc = oru::eUnexpected;
  if (root != nullptr) {
    rc = belvok::ObjectOperation<belvok::CreateRecordOp>(root, belvok::kOpCreateRecord)(root, cBLSettings::eIID,
                                                                                         &record);
  }
  if (oru::Succeeded(rc) && (record == nullptr || !record->IsBasedOn(cBLSettings::eIID))) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kProductSyncDataSource, 30, rc);
  return static_cast<cBLSettings*>(record);
}

void DestroySettings(cBLSettings* settings) noexcept {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (settings == nullptr || root == nullptr) return;
  belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, settings);
}

// The host's tracer behind the states' own prefix.
oru::objptr_t<oru::ITracer> MakeStatesTracer(oru::IServiceLocator* locator) {
  oru::objptr_t<oru::ITracer> host;
  if (oru::Failed(oru::GetInterface<oru::ITracer>(locator, host.put())) || !host) {
    throw oru::GetInterfaceException(oru::ITracer::iid, kProductSyncDataSource, 30, oru::eNoInterface);
  }
  oru::objptr_t<oru::ITracer> prefixed;
  prefixed.attach(oru::detail::CreatePrefixTracer(host.get(), "bl\t[States]"));
  return prefixed;
}

bool SameList(const StateList& a, const StateList& b) noexcept {
  if (a.size() != b.size()) return false;
  for (uint32_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

size_t StateNameHash::operator()(const oru::string8_t& name) const noexcept {
  // FNV-1a over the bytes.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  return static_cast<size_t>(hash);
}

constinit const LogicRegistration kProductSyncDataRegistration =
    product_platform::DeclareLogic<ProductSyncData, product_platform::Requires<INotificationReporter>,
                                   product_platform::Fires<IProductStateEvents>>({.clsid = kProductSyncDataClassId});

ProductSyncData::ProductSyncData(product_platform::LogicContext* context)
    : LogicImpl(context, "ProductSyncData"),
      m_data{&m_settings_holder, false, ProductStates{MakeStatesTracer(locator()), {}, {}, {}}} {
  m_settings_holder.settings = CreateSettings();
}

ProductSyncData::~ProductSyncData() {
  DestroySettings(m_settings_holder.settings);
  m_settings_holder.settings = nullptr;
}

void ProductSyncData::AcquireDependencies() { Reporter(); }

INotificationReporter* ProductSyncData::Reporter() { return GetInterfaceLazy(m_notification_reporter); }

void ProductSyncData::Lock(bool writer) {
  ORU_TRACE(tracer(), 800, << "Entered into Lock section. Writer is: " << (writer ? 1 : 0));
  m_lock.lock();
  const uint32_t count = ++m_lock_count;
  ORU_TRACE(tracer(), 800, << "[Lock] New lock count: " << count);
  if (count == 1) m_write_batch = false;
  if (!writer || m_write_batch) return;
  try {
    ProductStates& states = m_data.states;
    m_state_change_requested = false;
    m_settings_changed = false;
    states.changes.clear();
    states.previous = states.current;
    m_write_batch = true;
  } catch (...) {
    ORU_TRACE(tracer(), 800, << "Exception. Current locks counter: " << m_lock_count);
    --m_lock_count;
    m_lock.unlock();
    throw;
  }
}

void ProductSyncData::Unlock() {
  std::unique_lock held(m_lock, std::adopt_lock);
  const uint32_t count = --m_lock_count;
  ORU_TRACE(tracer(), 800, << "[Unlock] New lock count:" << count);
  if (!m_write_batch || count != 0) {
    ORU_TRACE(tracer(), 800, << "Unlock without send notifications");
    return;
  }
  try {
    const ProductStates& states = m_data.states;
    Notification notification{m_settings_changed, states.changes,
                              m_state_change_requested || !SameList(states.current, states.previous),
                              states.current, states.previous};
    std::lock_guard queue(m_queue_lock);
    m_queue.push_back(std::move(notification));
  } catch (...) {
    // Without memory for the record the batch goes unreported; the lock is
    // still left below.
    ManageCurrentException("Failed to queue notifications: ");
  }
  ORU_TRACE(tracer(), 800, << "Unlock with send notifications");
  held.unlock();
  DrainQueue();
}

void ProductSyncData::NeedSendStateChanged() {
  ORU_TRACE(tracer(), 800, << "NeedSendStateChanged");
  if (!m_state_change_requested) {
    ORU_TRACE(tracer(), 800, << "Need to send PRODUCT_STATE_CHANGED message");
    m_state_change_requested = true;
  }
}

void ProductSyncData::DrainQueue() noexcept {
  {
    std::lock_guard queue(m_queue_lock);
    if (m_draining || m_queue.empty()) return;
    m_draining = true;
  }
  for (;;) {
    Notification notification;
    {
      // The draining flag is cleared in the same hold that finds the queue
      // empty, so a record appended meanwhile is never left behind.
      std::lock_guard queue(m_queue_lock);
      if (m_queue.empty()) {
        m_draining = false;
        return;
      }
      notification = std::move(m_queue.front());
      m_queue.pop_front();
    }
    Send(notification);
  }
}

void ProductSyncData::Send(const Notification& notification) noexcept {
  ORU_TRACE(tracer(), 800, << "SendNotifications");
  BlCore::CoreInterface* core = context()->core();
  if (notification.stateChanged) {
    ORU_TRACE(tracer(), 800, << "SendStateChanged");
    const oru::result_t rc =
        core != nullptr ? core->ForwardToSystem(kProductMessageClass, kProductStateChangedId, nullptr, nullptr, nullptr)
                        : oru::eUnexpected;
    try {
      product_platform::FireEvent(m_state_events.Get(locator(), IProductStateEvents::iid),
                                  &IProductStateEvents::OnProductStateChanged, notification.current,
                                  notification.previous);
    } catch (...) {
      ManageCurrentException("Failed to fire product state changed: ");
    }
    if (oru::Succeeded(rc)) {
      ORU_TRACE(tracer(), 800, << "PRODUCT_STATE_CHANGED message was sent");
    } else {
      ORU_TRACE(tracer(), 300, << "Failed to send PRODUCT_STATE_CHANGED message " << oru::detail::MakeResultFormatter(rc));
    }
  }
  if (notification.settingsChanged) {
    ORU_TRACE(tracer(), 800, << "SendSettingsChanged");
    const oru::result_t rc =
        core != nullptr ? core->ForwardToSystem(kSettingsChangedClass, kSettingsChangedId, nullptr, nullptr, nullptr)
                        : oru::eUnexpected;
    if (oru::Succeeded(rc)) {
      ORU_TRACE(tracer(), 800, << "SETTINGS_CHANGED message was sent");
    } else {
      ORU_TRACE(tracer(), 300, << "Failed to send SETTINGS_CHANGED message " << oru::detail::MakeResultFormatter(rc));
    }
  }
  if (!notification.changes.empty()) {
    ORU_TRACE(tracer(), 800, << "SendStatusChanged");
    try {
      INotificationReporter* reporter = Reporter();
      if (reporter != nullptr) {
        for (const auto& [name, old] : notification.changes) {
          if (old) {
            reporter->ReportOldNotification(name);
          } else {
            reporter->ReportNotification(name);
          }
        }
      }
    } catch (const oru::Exception&) {
      ManageCurrentException("Failed to send state notifications: ");
    } catch (const std::exception& e) {
      ORU_TRACE(tracer(), 300, << "Failed to send state notifications: " << e.what());
    } catch (...) {
      ManageCurrentException("Failed to send state notifications: ");
    }
  }
}

}  // namespace bl_lib
