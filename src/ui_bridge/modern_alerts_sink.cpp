#include "ui_bridge/modern_alerts_sink.h"

#include <utility>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

namespace {

constexpr oru::result_t kInvalidState = static_cast<oru::result_t>(0x8000006A);
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);

constexpr uint32_t kLineUiLocatorEventsSubscription = 64;
constexpr uint32_t kLineMetaInfoProvider = 103;
constexpr uint32_t kLineDescriptor = 105;
constexpr uint32_t kLineCopy = 107;
constexpr uint32_t kLineCancelOut = 110;
constexpr uint32_t kLineUiLocator = 150;
constexpr uint32_t kLineActiveLookup = 158;
constexpr int32_t kLineRegisteredUiLocator = 222;
constexpr int32_t kLineRegisteredAskAction = 229;

}  // namespace

constinit const product_platform::LogicRegistration kModernAlertsSinkRegistration =
    product_platform::DeclareLogic<ModernAlertsSink, product_platform::Requires<IShouldShowAlert>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kModernAlertsSinkClassId});

ModernAlertsSink::ModernAlertsSink(product_platform::LogicContext* context) : LogicImpl(context, "ModernAlertsSink") {
  // The registry is a service logic: asked by its class id, the host's
  // service manager answers it.
  oru::CheckResult(SubscribeThrough<IUiServiceLocatorEventsSubscription>(
                       IUiServiceLocatorEvents::iid, IUiServiceLocatorEventsSubscription::iid,
                       static_cast<IUiServiceLocatorEvents*>(this), nullptr, kUiServiceLocatorRegistryClassId),
                   kModernAlertsSinkSource, kLineUiLocatorEventsSubscription);
}

void ModernAlertsSink::AcquireDependencies() { ShowDecision(); }

IShouldShowAlert* ModernAlertsSink::ShowDecision() { return GetInterfaceLazy(m_show_decision); }

// ---- IAlertRequestResolver ------------------------------------------------------

oru::result_t ModernAlertsSink::ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request,
                                             IAlertRequestCallback* callback, ICancellable** cancel) {
  ORU_TRACE(tracer(), 700, << "OruAskAction: received async action request from " << task.first);
  if (context()->core()->IsStopping()) return kInvalidState;
  try {
    QueueItem item;
    item.task = task;
    item.adapter = oru::objptr_t<ModernAlertCallback>(new ModernAlertCallback(callback, request));
    item.wrapper = oru::objptr_t<ModernCancelWrapper>(new ModernCancelWrapper(tracer()));
    const oru::objptr_t<oru::IAllocator> allocator = oru::GetInterfaceChecked<oru::IAllocator>(locator());
    oru::objptr_t<IMetaInfoProvider> provider;
    const oru::result_t got = locator()->GetInterface(IMetaInfoProvider::iid, 0, provider.put_void());
    if (got < 0 || !provider) {
      throw oru::CheckResultFailedException(kModernAlertsSinkSource, kLineMetaInfoProvider,
                                            got < 0 ? got : oru::eUnexpected);
    }
    const oru::SerObjDescriptor* descriptor = nullptr;
    oru::CheckResult(provider->GetMetaInfo(request.serid, &descriptor), kModernAlertsSinkSource, kLineDescriptor);
    oru::Check(descriptor != nullptr && request.value != nullptr, kModernAlertsSinkSource, kLineCopy);
    item.request.clone_from(request.value, descriptor, allocator.get());
    oru::Check(!item.request.empty(), kModernAlertsSinkSource, kLineCopy);

    oru::Check(cancel != nullptr, kModernAlertsSinkSource, kLineCancelOut);
    oru::CheckResult(item.wrapper->QueryInterface(ICancellable::iid, reinterpret_cast<void**>(cancel)),
                     kModernAlertsSinkSource, kLineCancelOut);
    ORU_TRACE(tracer(), 700, << "Created queue item with cancel wrapper " << TracedAddress{item.wrapper.get()});

    std::unique_lock lock(state_lock());
    oru::objptr_t<IAlertAskAction> ask_action = FindActiveAskAction();
    if (!ask_action) {
      ORU_TRACE(tracer(), 700, << "No active UI found, save alert");
      ModernCancelWrapper::CancelledSignal::slot_type slot(
          [this](ModernCancelWrapper* wrapper) { CancelSaved(wrapper); });
      item.wrapper->cancelled_signal().connect(slot.track(GetSelfPtr()));
      std::lock_guard saved(m_saved_mutex);
      m_saved.push_back(std::move(item));
      return oru::sOk;
    }
    Items taken = TakeSaved();
    lock.unlock();
    ORU_TRACE(tracer(), 700, << "Resolving " << static_cast<uint64_t>(taken.size()) << " previously saved alerts");
    for (QueueItem& saved : taken) Dispatch(ask_action.get(), std::move(saved));
    Dispatch(ask_action.get(), std::move(item));
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

oru::objptr_t<IAlertAskAction> ModernAlertsSink::FindActiveAskAction() {
  oru::objptr_t<IUiServiceLocator> registry;
  const oru::result_t got =
      locator()->GetInterface(IUiServiceLocator::iid, kUiServiceLocatorRegistryClassId, registry.put_void());
  if (got < 0 || !registry) {
    throw oru::CheckResultFailedException(kModernAlertsSinkSource, kLineUiLocator, got < 0 ? got : oru::eUnexpected);
  }
  oru::vector_t<oru::objptr_t<IAlertAskAction>> found;
  try {
    found = ui_service_locator::GetInterfaces<IAlertAskAction>(registry.get());
  } catch (const oru::ResultCodeException& e) {
    // No active session with a locator, or none that offers it: nobody to ask.
    if (e.result() != oru::eNotFound) {
      throw oru::CheckResultFailedException(kModernAlertsSinkSource, kLineActiveLookup, e.result());
    }
  }
  if (found.empty()) {
    ORU_TRACE(tracer(), 700, << "No active UI with IAlertAskAction");
    return {};
  }
  ORU_TRACE(tracer(), 700, << "Found " << static_cast<uint64_t>(found.size()) << " active UI with IAlertAskAction");
  return found[0];
}

void ModernAlertsSink::Dispatch(IAlertAskAction* ask_action, QueueItem item) {
  auto job = std::make_shared<QueueItem>(std::move(item));
  ExecuteAsync([this, ask = oru::objptr_t<IAlertAskAction>::share(ask_action), job]() mutable {
    QueueItem item = std::move(*job);
    job.reset();
    const AlertRequestView view{item.request.value(), item.request.descriptor()->serid};
    const oru::result_t decision =
        ShowDecision()->ShouldShowAlert(&item.task, &view, item.wrapper->postpone_observer());
    if (decision != oru::sOk) {
      ORU_TRACE(tracer(), 700, << "Alert will not be shown, code " << oru::detail::HexValue32(decision));
      item.adapter->OnResolved(decision);
      return;
    }
    item.adapter->SetDefaultResult(oru::eNotFound);
    oru::objptr_t<ICancellable> handle;
    const oru::result_t rc = ask->AskActionAsync(
        item.task, item.request, static_cast<IAlertAskActionCallback*>(item.adapter.get()), handle.put());
    if (rc != oru::sOk) {
      ORU_TRACE(tracer(), 300, << "AskAction failed, code " << oru::detail::HexValue32(rc));
      item.adapter->OnResolved(rc);
      return;
    }
    item.wrapper->SetUiCancel(handle.get());
  });
}

// ---- saved alerts -----------------------------------------------------------------

ModernAlertsSink::Items ModernAlertsSink::TakeSaved() {
  Items taken;
  std::lock_guard saved(m_saved_mutex);
  taken.swap(m_saved);
  return taken;
}

void ModernAlertsSink::RePostpone(Items items) {
  ORU_TRACE(tracer(),
            700, << "Re-postpone " << static_cast<uint64_t>(items.size()) << " alerts because no active UI found");
  std::lock_guard saved(m_saved_mutex);
  for (QueueItem& item : items) m_saved.push_back(std::move(item));
}

void ModernAlertsSink::CancelItem(QueueItem& item) {
  ORU_TRACE(tracer(), 700, << "Cancel modern alert that was waiting for UI: " << TracedAddress{item.wrapper.get()});
  item.adapter->OnResolved(kOperationCancelled);
}

void ModernAlertsSink::CancelSaved(ModernCancelWrapper* wrapper) {
  Items taken;
  {
    std::lock_guard saved(m_saved_mutex);
    for (auto it = m_saved.begin(); it != m_saved.end(); ++it) {
      if (it->wrapper.get() == wrapper) {
        taken.push_back(std::move(*it));
        m_saved.erase(it);
        break;
      }
    }
  }
  if (taken.empty()) {
    ORU_TRACE(tracer(), 700, << "Modern alert " << TracedAddress{wrapper} << " was not waiting for UI");
    return;
  }
  CancelItem(taken.front());
}

// ---- events ---------------------------------------------------------------------

void ModernAlertsSink::OnServiceLocatorRegistered(GuiId session) {
  ORU_TRACE(tracer(), 700, << "OnServiceLocatorRegistered: " << session.AsSigned());
  std::unique_lock lock(state_lock());
  Items taken = TakeSaved();
  if (taken.empty()) {
    ORU_TRACE(tracer(), 700, << "UI appeared but no waiting alerts found");
    return;
  }
  oru::objptr_t<IAlertAskAction> ask_action;
  try {
    oru::objptr_t<IUiServiceLocator> registry;
    oru::result_t rc =
        locator()->GetInterface(IUiServiceLocator::iid, kUiServiceLocatorRegistryClassId, registry.put_void());
    if (rc >= 0 && !registry) rc = oru::eUnexpected;
    if (rc < 0) {
      oru::TraceIfFailed(tracer(), rc,
                         {kModernAlertsSinkSource, kLineRegisteredUiLocator,
                          "oru::GetInterface(GetServiceLocator(), uiServiceLocator.Ref())", "ORU_SUCCEEDED(_result)"});
      RePostpone(std::move(taken));
      return;
    }
    void* raw = nullptr;
    rc = registry->GetSessionInterface(session, IAlertAskAction::iid, 0, &raw);
    ask_action.attach(rc >= 0 ? static_cast<IAlertAskAction*>(raw) : nullptr);
    if (rc >= 0 && !ask_action) rc = oru::eUnexpected;
    if (rc < 0) {
      oru::TraceIfFailed(tracer(), rc,
                         {kModernAlertsSinkSource, kLineRegisteredAskAction,
                          "GetInterface(uiServiceLocator, sessionId, askAction)", "ORU_SUCCEEDED(_result)"});
      RePostpone(std::move(taken));
      return;
    }
  } catch (...) {
    RePostpone(std::move(taken));
    ManageCurrentException();
    return;
  }
  lock.unlock();
  ORU_TRACE(tracer(), 700, << "UI appeared, resolving " << static_cast<uint64_t>(taken.size()) << " alerts");
  for (QueueItem& item : taken) Dispatch(ask_action.get(), std::move(item));
}

void ModernAlertsSink::OnServiceLocatorUnregistered(GuiId session) {
  ORU_TRACE(tracer(), 700, << "OnServiceLocatorUnregistered: " << session.AsSigned());
}

void ModernAlertsSink::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "Cancel all active async alerts");
  Items taken = TakeSaved();
  for (QueueItem& item : taken) CancelItem(item);
}

}  // namespace ui_bridge
