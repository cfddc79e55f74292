#include "ui_bridge/request_resolver_queue.h"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/caller_session.h"
#include "win32/system/hex_text.h"

namespace ui_bridge {

namespace {

constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);

constexpr int32_t kLineCallbackCheck = 118;
constexpr int32_t kLineQueueCheck = 205;
constexpr int32_t kLineResolverCheck = 231;
constexpr uint32_t kLineResolverFailed = 262;
constexpr uint32_t kLineBroadcastInvariant = 421;
constexpr uint32_t kLineSubscription = 77;

// "0x" and lower-case hexadecimal digits without leading zeros.
std::string Hex(uint64_t value) {
  return "0x" + ::win32::text::HexNumberText(value, ::win32::text::HexCase::kLower);
}

std::string SessionText(uint32_t session) { return session == kAnySession ? "'any'" : std::to_string(session); }

void TraceFailedCheck(oru::ITracer* tracer, int32_t line, const char* expression) {
  const oru::detail::CheckLocation location{kRequestResolverQueueSource, line, expression, "bool"};
  ORU_TRACE(tracer, 300, << location << "result = false");
}

RequestResolverQueue* QueueOf(const boost::shared_ptr<product_platform::LogicBaseImpl>& logic) {
  return static_cast<RequestResolverQueue*>(logic.get());
}

// Runs a pend round on the queue while the queue lives.
class PendTimerTask final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit PendTimerTask(product_platform::SelfPtr queue) : m_queue(std::move(queue)) {}

  oru::result_t Run() override {
    if (const auto logic = m_queue.lock()) QueueOf(logic)->PendRound();
    return oru::sOk;
  }

 private:
  ~PendTimerTask() override = default;

  product_platform::SelfPtr m_queue;
};

// The producer's cancel handle of one item.
class CancelItemTask final : public oru::ObjectImpl<ICancellable> {
 public:
  CancelItemTask(uint32_t number, product_platform::SelfPtr queue) : m_number(number), m_queue(std::move(queue)) {}

  void Cancel() override {
    if (const auto logic = m_queue.lock()) QueueOf(logic)->CancelItem(m_number);
  }

 private:
  ~CancelItemTask() override = default;

  const uint32_t m_number;
  product_platform::SelfPtr m_queue;
};

constexpr char kCommonName[] = "CommonRequestResolverQueue";
constexpr char kAlertActionName[] = "AlertActionRequestResolverQueue";

// The queue under one of its registered names. Without the stop event the
// queue still works; the bookkeeping traces it.
template <const char* Name>
class NamedRequestResolverQueue final : public RequestResolverQueue {
 public:
  explicit NamedRequestResolverQueue(product_platform::LogicContext* context) : RequestResolverQueue(context, Name) {}

 private:
  ~NamedRequestResolverQueue() override = default;
};
using CommonRequestResolverQueue = NamedRequestResolverQueue<kCommonName>;
using AlertActionRequestResolverQueue = NamedRequestResolverQueue<kAlertActionName>;

}  // namespace

constinit const product_platform::LogicRegistration kCommonRequestResolverQueueRegistration =
    product_platform::DeclareLogic<CommonRequestResolverQueue>({.clsid = kCommonRequestResolverQueueClassId});

constinit const product_platform::LogicRegistration kAlertActionRequestResolverQueueRegistration =
    product_platform::DeclareLogic<AlertActionRequestResolverQueue>({.clsid = kAlertActionRequestResolverQueueClassId});

// ---- RequestCallbackRelay ------------------------------------------------------

RequestCallbackRelay::RequestCallbackRelay(uint32_t number, IRequestResolverCallback* producer,
                                           product_platform::SelfPtr queue)
    : m_number(number),
      m_producer(oru::objptr_t<IRequestResolverCallback>::share(producer)),
      m_queue(std::move(queue)) {}

oru::objptr_t<IRequestResolverCallback> RequestCallbackRelay::Producer() const {
  std::lock_guard lock(m_mutex);
  return m_producer;
}

oru::result_t RequestCallbackRelay::Resolve(oru::result_t result, const AlertRequestRef* answer) {
  const oru::objptr_t<IRequestResolverCallback> producer = Producer();
  if (!producer || m_resolved.exchange(1) != 0) return oru::sOk;
  producer->Resolve(result, answer);
  if (const auto logic = m_queue.lock()) QueueOf(logic)->OnItemResolved(m_number, result);
  return oru::sOk;
}

oru::result_t RequestCallbackRelay::Pend(uint32_t duration_ms) {
  const oru::objptr_t<IRequestResolverCallback> producer = Producer();
  return producer ? producer->Pend(duration_ms) : oru::sOk;
}

void RequestCallbackRelay::ClearProducer() noexcept {
  oru::objptr_t<IRequestResolverCallback> producer;
  {
    std::lock_guard lock(m_mutex);
    producer.swap(m_producer);
  }
}

void RequestCallbackRelay::OnLastStrongRelease() {
  const AlertRequestRef empty{};
  Resolve(kOperationCancelled, &empty);
  ClearProducer();
}

// ---- RequestResolverQueue --------------------------------------------------------

RequestResolverQueue::RequestResolverQueue(product_platform::LogicContext* context, const char* name)
    : LogicImpl(context, name) {
  m_timer = oru::GetInterfaceChecked<ITimer>(locator());
  m_pendTask = oru::objptr_t<oru::IRunnable>(new PendTimerTask(GetSelfPtr()));
  oru::CheckResult(SubscribeThrough<product_platform::IUiSessionEventsSubscription>(
                       IUiSessionEvents::iid, product_platform::IUiSessionEventsSubscription::iid,
                       static_cast<IUiSessionEvents*>(this)),
                   kRequestResolverQueueSource, kLineSubscription);
}

RequestResolverQueue::~RequestResolverQueue() {
  if (m_timer && m_pendTask) m_timer->CancelAndWait(m_pendTask.get());
  m_timer.reset();
  m_pendTask.reset();
}

bool RequestResolverQueue::AddItemLocked(uint32_t session, uint32_t flags, const ItemPtr& item) {
  if (m_stopped) return false;
  if (session != kAnySession) {
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end()) return false;
    found->second.push_back(Entry{item, nullptr});
    return true;
  }
  if (m_sessions.empty()) {
    if (flags != kWaitForSession) return false;
    m_waiting.push_back(item);
    return true;
  }
  for (auto& [id, list] : m_sessions) list.push_back(Entry{item, nullptr});
  m_broadcast.push_back(item);
  return true;
}

void RequestResolverQueue::AddSessionLocked(uint32_t session) {
  if (m_sessions.empty()) m_waiting.swap(m_broadcast);
  if (m_sessions.count(session) != 0) return;
  EntryList list;
  for (const ItemPtr& item : m_broadcast) list.push_back(Entry{item, nullptr});
  m_sessions.emplace(session, std::move(list));
}

void RequestResolverQueue::RemoveSessionLocked(uint32_t session, std::list<ItemPtr>& broadcast,
                                               std::vector<oru::objptr_t<IRequestQueueChangeCallback>>& callbacks) {
  const auto found = m_sessions.find(session);
  if (found != m_sessions.end()) {
    EntryList list = std::move(found->second);
    m_sessions.erase(found);
    // Released here, under the lock: a relay ending now finds the session
    // gone.
    list.clear();
  }
  if (m_sessions.empty()) broadcast.splice(broadcast.end(), m_broadcast);
  const auto [first, last] = m_changeCallbacks.equal_range(session);
  for (auto it = first; it != last; ++it) callbacks.push_back(std::move(it->second));
  m_changeCallbacks.erase(first, last);
}

RequestResolverQueue::ItemPtr RequestResolverQueue::RemoveItemLocked(uint32_t number, bool* cancel_sent) {
  *cancel_sent = false;
  const auto is_number = [number](const ItemPtr& item) { return item->number == number; };
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
    if (is_number(*it)) {
      ItemPtr item = std::move(*it);
      m_waiting.erase(it);
      return item;
    }
  }
  bool in_sessions = false;
  for (const auto& [id, list] : m_sessions) {
    for (const Entry& entry : list) in_sessions = in_sessions || is_number(entry.item);
  }
  ItemPtr item;
  for (auto it = m_broadcast.begin(); it != m_broadcast.end(); ++it) {
    if (is_number(*it)) {
      item = std::move(*it);
      m_broadcast.erase(it);
      break;
    }
  }
  if (!in_sessions) {
    if (item) throw oru::CheckFailedException(kRequestResolverQueueSource, kLineBroadcastInvariant);
    return nullptr;
  }
  std::vector<oru::objptr_t<ICancellable>> handles;
  for (auto& [id, list] : m_sessions) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (!is_number(it->item)) continue;
      if (!item) item = it->item;
      if (it->pendingHandle) handles.push_back(std::move(it->pendingHandle));
      list.erase(it);
      break;
    }
  }
  for (const auto& handle : handles) {
    handle->Cancel();
    *cancel_sent = true;
  }
  return item;
}

oru::result_t RequestResolverQueue::Enqueue(uint32_t session, uint32_t flags, uint32_t action,
                                            const AlertRequestRef* request, IRequestResolverCallback* callback,
                                            ICancellable** cancel) {
  const uint32_t number = ++m_itemCounter;
  oru::objptr_t<RequestCallbackRelay> relay;
  try {
    const AlertRequestRef given = request != nullptr ? *request : AlertRequestRef{};
    ORU_TRACE(tracer(), 700, << "Arrived item #" << number << ", action " << action << " (" << Hex(action) << ")"
                             << " for session " << SessionText(session) << ", flags " << flags << ", request id "
                             << Hex(given.serid));
    if (callback == nullptr) {
      TraceFailedCheck(tracer(), kLineCallbackCheck, "nullptr != callback");
      return oru::eInvalidArgument;
    }
    relay = oru::objptr_t<RequestCallbackRelay>(new RequestCallbackRelay(number, callback, GetSelfPtr()));
    auto item = std::make_shared<Item>();
    item->number = number;
    item->action = action;
    if (given.value != nullptr) {
      const auto provider = oru::GetInterfaceChecked<IMetaInfoProvider>(locator());
      const oru::SerObjDescriptor* descriptor = nullptr;
      if (provider->GetMetaInfo(given.serid, &descriptor) >= 0 && descriptor != nullptr) {
        item->request.clone_from(given.value, descriptor, allocator());
      }
    }
    item->relay = oru::objptr_t<IRequestResolverCallback>::share(relay.get());
    item->weakRelay = oru::objptr_t<oru::IWeakReference>::share(relay->weak());
    if (cancel != nullptr) *cancel = new CancelItemTask(number, GetSelfPtr());

    bool added = false;
    std::vector<std::pair<uint32_t, oru::objptr_t<IRequestQueueChangeCallback>>> notify;
    {
      std::lock_guard lock(state_lock());
      added = AddItemLocked(session, flags, item);
      if (added) {
        for (const auto& [id, change] : m_changeCallbacks) {
          if (session == kAnySession || id == session) notify.emplace_back(id, change);
        }
        if (m_pendTimerNeeded) {
          const oru::result_t rc = m_timer->SetRepeated(m_pendTask.get(), kPendPeriodMs);
          m_pendTimerNeeded = rc != oru::sOk;
          ORU_TRACE(tracer(), 700, << "Start pending with duration: " << kPendDurationMs << ", rc "
                                   << oru::detail::HexValue32(rc));
        }
      }
    }
    item.reset();
    if (!added) {
      ORU_TRACE(tracer(), 700, << "No sessions found to process action");
      relay->ClearProducer();
      return oru::eNotFound;
    }
    relay.reset();
    m_pendTask->Run();
    for (const auto& item : notify) {
      const auto& id = item.first;
      const auto& change = item.second;
      ORU_TRACE(tracer(), 700, << "Notify session " << id << " about queue changes, callback "
                               << Hex(reinterpret_cast<uintptr_t>(change.get())));
      change->OnQueueChanged();
    }
    return oru::sOk;
  } catch (...) {
    if (relay) relay->ClearProducer();
    return ManageCurrentException();
  }
}

oru::result_t RequestResolverQueue::GetQueue(IRequestQueueChangeCallback* callback,
                                             IRequestResolverQueueReader** queue) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (callback == nullptr) {
      TraceFailedCheck(tracer(), kLineCallbackCheck, "nullptr != callback");
      return oru::eInvalidArgument;
    }
    if (queue == nullptr) {
      TraceFailedCheck(tracer(), kLineQueueCheck, "nullptr != queue");
      return oru::eInvalidArgument;
    }
    ORU_TRACE(tracer(), 700, << "GetQueue callback " << Hex(reinterpret_cast<uintptr_t>(callback)));
    {
      std::lock_guard lock(state_lock());
      const uint32_t session = GetCallerSession();
      AddSessionLocked(session);
      m_changeCallbacks.emplace(session, oru::objptr_t<IRequestQueueChangeCallback>::share(callback));
    }
    AddRef();
    *queue = static_cast<IRequestResolverQueueReader*>(this);
    return oru::sOk;
  });
}

oru::result_t RequestResolverQueue::ResolveNextAction(IQueuedRequestResolver* resolver) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (resolver == nullptr) {
      TraceFailedCheck(tracer(), kLineResolverCheck, "nullptr != resolver");
      return oru::eInvalidArgument;
    }
    const uint32_t session = GetCallerSession();
    ORU_TRACE(tracer(), 700, << "ResolveNextAction from session " << session);
    bool handed = false;
    {
      std::lock_guard lock(state_lock());
      const auto found = m_sessions.find(session);
      if (found != m_sessions.end()) {
        for (Entry& entry : found->second) {
          if (entry.pendingHandle) continue;
          Item& item = *entry.item;
          oru::objptr_t<IRequestResolverCallback> relay;
          if (!item.weakRelay || item.weakRelay->QueryInterface(IRequestResolverCallback::iid, relay.put_void()) < 0) {
            ORU_TRACE(tracer(), 700, << "Item #" << item.number << " was found for session " << session
                                     << " but callback has expired - item seems to be resolved already");
            continue;
          }
          ORU_TRACE(tracer(), 700, << "Sending item #" << item.number << " to session " << session);
          const AlertRequestRef request{item.request.value(),
                                        item.request.descriptor() != nullptr ? item.request.descriptor()->serid : 0,
                                        nullptr};
          const oru::result_t rc = resolver->Resolve(item.action, &request, relay.get(), entry.pendingHandle.put());
          if (rc < 0) throw oru::CheckResultFailedException(kRequestResolverQueueSource, kLineResolverFailed, rc);
          item.relay.reset();
          handed = true;
          break;
        }
      }
    }
    if (handed) return oru::sOk;
    ORU_TRACE(tracer(), 700, << "No more items found for session " << session);
    return oru::sFalse;
  });
}

oru::result_t RequestResolverQueue::IsQueueEmpty() {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    std::lock_guard lock(state_lock());
    const auto found = m_sessions.find(GetCallerSession());
    return found != m_sessions.end() && found->second.empty() ? oru::sOk : oru::sFalse;
  });
}

oru::result_t RequestResolverQueue::OnUiConnected(const UiSessionInfo* session) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (session == nullptr) return oru::eInvalidArgument;
    ORU_TRACE(tracer(), 700, << "Ui connected, pid = " << session->processId
                             << ", session = " << session->guiId.AsSigned());
    std::lock_guard lock(state_lock());
    AddSessionLocked(session->guiId.low);
    return oru::sOk;
  });
}

oru::result_t RequestResolverQueue::OnUiDisconnected(const UiSessionInfo* session) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (session == nullptr) return oru::eInvalidArgument;
    ORU_TRACE(tracer(), 700, << "Ui disconnected, pid = " << session->processId
                             << ", session = " << session->guiId.AsSigned());
    // Released after the lock.
    std::list<ItemPtr> broadcast;
    std::vector<oru::objptr_t<IRequestQueueChangeCallback>> callbacks;
    {
      std::lock_guard lock(state_lock());
      RemoveSessionLocked(session->guiId.low, broadcast, callbacks);
    }
    return oru::sOk;
  });
}

void RequestResolverQueue::OnProductGoingToStop() {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "OnGoingToStop");
    m_timer->CancelAndWait(m_pendTask.get());
    std::vector<ItemPtr> removed;
    {
      std::lock_guard lock(state_lock());
      m_stopped = true;
      std::set<uint32_t> numbers;
      for (const ItemPtr& item : m_broadcast) numbers.insert(item->number);
      for (const ItemPtr& item : m_waiting) numbers.insert(item->number);
      for (const auto& [id, list] : m_sessions) {
        for (const Entry& entry : list) numbers.insert(entry.item->number);
      }
      for (const uint32_t number : numbers) {
        bool cancel_sent = false;
        if (ItemPtr item = RemoveItemLocked(number, &cancel_sent)) removed.push_back(std::move(item));
      }
    }
    removed.clear();
    return oru::sOk;
  });
}

void RequestResolverQueue::OnItemResolved(uint32_t number, oru::result_t result) {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "Item #" << number << " was resolved with code " << oru::detail::HexValue32(result));
    ItemPtr item;
    {
      std::lock_guard lock(state_lock());
      bool cancel_sent = false;
      item = RemoveItemLocked(number, &cancel_sent);
    }
    return oru::sOk;
  });
}

void RequestResolverQueue::CancelItem(uint32_t number) {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "Cancel item #" << number);
    ItemPtr item;
    bool cancel_sent = false;
    {
      std::lock_guard lock(state_lock());
      item = RemoveItemLocked(number, &cancel_sent);
    }
    if (cancel_sent) {
      ORU_TRACE(tracer(), 700, << "UI is processing item #" << number << ", cancel request was sent");
    } else {
      ORU_TRACE(tracer(), 700, << "Item #" << number << " wasn't found or UI wasn't processing it");
    }
    return oru::sOk;
  });
}

void RequestResolverQueue::PendRound() {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "Pend timer task");
    std::unordered_set<IRequestResolverCallback*> relays(8);
    relays.max_load_factor(1.0f);
    std::vector<oru::objptr_t<IRequestResolverCallback>> held;
    {
      std::lock_guard lock(state_lock());
      const auto collect = [&](const ItemPtr& item) {
        if (item->relay && relays.insert(item->relay.get()).second) held.push_back(item->relay);
      };
      for (const auto& [id, list] : m_sessions) {
        for (const Entry& entry : list) collect(entry.item);
      }
      for (const ItemPtr& item : m_waiting) collect(item);
      for (const ItemPtr& item : m_broadcast) collect(item);
      if (held.empty()) {
        ORU_TRACE(tracer(), 700, << "No callbacks to pend left, cancel timer task");
        m_timer->Cancel(m_pendTask.get());
        m_pendTimerNeeded = true;
        return oru::sOk;
      }
    }
    for (const auto& relay : held) {
      const oru::result_t rc = relay->Pend(kPendDurationMs);
      ORU_TRACE(tracer(), 700, << "Pend result " << oru::detail::HexValue32(rc));
    }
    return oru::sOk;
  });
}

}  // namespace ui_bridge
