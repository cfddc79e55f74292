/*
 * Plays the wireless, category, cloud status and reputation services from state that setters
 * change. The three event hosts each keep their own sink list and hold their state under m_mutex.
 * Where an event changes state, the change comes first, the lock is released, and a snapshot of
 * the sinks is then told on the caller's thread. A reputation request becomes a Pending with its
 * own mutex, shared by the host, the operation handed out and any pool job; Deliver, Cancel or
 * Shutdown ends it. RegisterWlanJudgementServices creates the four hosts and registers them.
 */
#include "oru_host/network/wlan_judgement_services.h"

#include <algorithm>
#include <new>
#include <utility>

#include "runtime/result.h"
#include "win32/system/clock.h"

namespace oru_host {

namespace {

// Join and Leave both publish under this key, so a reader of GetConnections(2) sees the monitor's
// current list.
constexpr uint32_t kListedKind = 2;

// Identity is the four adapter fields alone. Flags are left out, so a new record for an adapter
// replaces its old one instead of adding a second.
bool SameAdapter(const network::WlanConnectionRecord& a, const network::WlanConnectionRecord& b) {
  return a.adapterData1 == b.adapterData1 && a.adapterData2 == b.adapterData2 && a.adapterData3 == b.adapterData3 &&
         std::equal(a.adapterData4, a.adapterData4 + 8, b.adapterData4);
}

// The length is given explicitly, so zero bytes inside the GUID stay in the key instead of ending
// it.
std::string GuidKey(const network::AdapterGuid& guid) {
  return std::string(reinterpret_cast<const char*>(&guid), sizeof(guid));
}

// Goes through a snapshot, so a sink may subscribe or unsubscribe during its call without
// disturbing the loop. The cast is unchecked: the list must hold sinks of type Events. A sink that
// throws is still counted and does not stop the rest: with three sinks of which the second throws,
// the third is called and the answer is 3.
template <class Events, class Call>
uint32_t Tell(const product_platform::EventSinkList& sinks, Call call) {
  uint32_t told = 0;
  for (oru::IObject* sink : sinks.TakeSnapshot()) {
    try {
      call(static_cast<Events*>(sink));
    } catch (...) {
    }
    ++told;
  }
  return told;
}

}  // namespace

// --- the wireless-connection monitor ---

oru::objptr_t<WlanConnectionMonitor> WlanConnectionMonitor::Create(oru::objptr_t<WlanNetworkSources> sources) {
  return oru::objptr_t<WlanConnectionMonitor>(new WlanConnectionMonitor(std::move(sources)));
}

// A set failure is answered before the sink list is touched, so a refused sink is not added, while
// sinks subscribed earlier keep getting events.
oru::result_t WlanConnectionMonitor::Subscribe(oru::IObject* sink) {
  {
    std::lock_guard lock(m_mutex);
    if (m_subscribe_failure < 0) return m_subscribe_failure;
  }
  return m_sinks.Subscribe(sink);
}

oru::result_t WlanConnectionMonitor::Unsubscribe(oru::IObject* sink) { return m_sinks.Unsubscribe(sink); }

void WlanConnectionMonitor::FailSubscribe(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_subscribe_failure = result;
}

uint32_t WlanConnectionMonitor::Join(network::WlanConnectionRecord record) {
  // Other flag bits set by the caller survive; just the disconnected bit gives way to the
  // connected one.
  record.flags = (record.flags & ~network::wlan_record_flags::kDisconnected) | network::wlan_record_flags::kConnected;
  {
    std::lock_guard lock(m_mutex);
    const auto same = std::find_if(m_connected.begin(), m_connected.end(),
                                   [&](const network::WlanConnectionRecord& e) { return SameAdapter(e, record); });
    if (same != m_connected.end()) {
      *same = record;
    } else {
      m_connected.push_back(record);
    }
    // Published while m_mutex is still held, so that two concurrent changes reach the sources in
    // the order they were made to m_connected. The sources take their own mutex inside this one;
    // keep that order.
    if (m_sources) m_sources->SetConnections(kListedKind, m_connected);
  }
  // Told outside the lock, since a sink may call Join or Leave from its handler and m_mutex is not
  // recursive.
  return Signal(record);
}

uint32_t WlanConnectionMonitor::Leave(const network::WlanConnectionRecord& record) {
  network::WlanConnectionRecord left = record;
  // Replaces the whole flag set, unlike Join, which keeps the other bits. The sinks are told even
  // if no entry matched.
  left.flags = network::wlan_record_flags::kDisconnected;
  {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_connected, [&](const network::WlanConnectionRecord& e) { return SameAdapter(e, record); });
    if (m_sources) m_sources->SetConnections(kListedKind, m_connected);
  }
  return Signal(left);
}

uint32_t WlanConnectionMonitor::Signal(const network::WlanConnectionRecord& record) {
  return Tell<network::IWlanConnectionEvents>(
      m_sinks, [&record](network::IWlanConnectionEvents* sink) { sink->OnConnectionChanged(record); });
}

// --- the network category provider ---

oru::objptr_t<NetworkCategoryHost> NetworkCategoryHost::Create() {
  return oru::objptr_t<NetworkCategoryHost>(new NetworkCategoryHost());
}

oru::result_t NetworkCategoryHost::GetNetworkCategoryByAdapterId(const network::AdapterGuid& adapter,
                                                                 uint32_t& category) {
  std::lock_guard lock(m_mutex);
  // Counted before any failure, so CategoryCalls includes failed lookups. On failure, category
  // keeps the caller's value.
  ++m_category_calls;
  if (m_category_failure < 0) return m_category_failure;
  const auto found = m_categories.find(GuidKey(adapter));
  if (found == m_categories.end()) return oru::eNotFound;
  category = found->second;
  return oru::sOk;
}

oru::result_t NetworkCategoryHost::Subscribe(oru::IObject* sink) {
  {
    std::lock_guard lock(m_mutex);
    if (m_subscribe_failure < 0) return m_subscribe_failure;
  }
  return m_sinks.Subscribe(sink);
}

oru::result_t NetworkCategoryHost::Unsubscribe(oru::IObject* sink) { return m_sinks.Unsubscribe(sink); }

uint32_t NetworkCategoryHost::SetCategory(const network::AdapterGuid& adapter, uint32_t category, bool notify) {
  {
    std::lock_guard lock(m_mutex);
    // Stored before the sinks are told, so a sink that asks for the category in its handler reads
    // the new value. Setting an unchanged value is announced too.
    m_categories[GuidKey(adapter)] = category;
  }
  if (!notify) return 0;
  network_services::NetworkCategoryPayload payload;
  payload.adapter = adapter;
  payload.category = category;
  return Tell<network_services::INetworkCategoryEvents>(
      m_sinks, [&payload](network_services::INetworkCategoryEvents* sink) { sink->OnNetworkCategoryChanged(payload); });
}

void NetworkCategoryHost::FailCategory(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_category_failure = result;
}

void NetworkCategoryHost::FailSubscribe(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_subscribe_failure = result;
}

uint32_t NetworkCategoryHost::CategoryCalls() const {
  std::lock_guard lock(m_mutex);
  return m_category_calls;
}

// --- the cloud network's status ---

oru::objptr_t<DnxStatusHost> DnxStatusHost::Create() { return oru::objptr_t<DnxStatusHost>(new DnxStatusHost()); }

oru::result_t DnxStatusHost::Subscribe(network::IDnxStatusEvents* sink) {
  {
    std::lock_guard lock(m_mutex);
    // Refused attempts count as well: one failed and one good Subscribe make SubscribeCalls 2 with
    // one subscriber.
    ++m_subscribe_calls;
    if (m_subscribe_failure < 0) return m_subscribe_failure;
  }
  return m_sinks.Subscribe(sink);
}

oru::result_t DnxStatusHost::Unsubscribe(network::IDnxStatusEvents* sink) { return m_sinks.Unsubscribe(sink); }

void DnxStatusHost::FailSubscribe(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_subscribe_failure = result;
}

uint32_t DnxStatusHost::SubscribeCalls() const {
  std::lock_guard lock(m_mutex);
  return m_subscribe_calls;
}

// The state is passed on and not kept, so a sink that subscribes later does not learn of it.
uint32_t DnxStatusHost::SetAvailable(bool available) {
  return Tell<network::IDnxStatusEvents>(
      m_sinks, [available](network::IDnxStatusEvents* sink) { sink->OnAvailableStateChanged(available); });
}

// --- the cloud reputation service ---

struct NetworkReputationHost::Pending {
  // The request and its cancel counter are held by shared_ptr, so an operation can still be waited
  // on or cancelled after the host is gone. script and cancels are set before the request is
  // shared and stay unchanged from then on.
  std::shared_ptr<win32::WaitChannel> channel = std::make_shared<win32::WaitChannel>();
  ReputationScript script;
  std::shared_ptr<std::atomic<uint32_t>> cancels;
  // Under channel->mutex.
  oru::objptr_t<network::INetworkReputationCallback> callback;
  bool done = false;
  bool cancelled = false;
  bool shutdown = false;

  // Takes the lock held and gives it back released, so callers must not touch guarded state
  // afterwards. A second call, as when Cancel comes while the callback runs, just sets done again.
  void Finish(std::unique_lock<std::mutex>& lock) {
    done = true;
    channel->cv.notify_all();
    lock.unlock();
  }

  // The scripted answer, unless the request was cancelled or the host shut
  // down meanwhile.
  void Deliver() {
    std::unique_lock lock(channel->mutex);
    if (cancelled || shutdown) return;
    // Taken out under the lock so that the callback is called at most once, then run unlocked: it
    // may call Cancel, which takes the same mutex.
    oru::objptr_t<network::INetworkReputationCallback> told = std::move(callback);
    lock.unlock();
    if (told) {
      if (script.error < 0) {
        told->OnError(script.error);
      } else {
        told->OnResult(script.response);
      }
    }
    // Released before done is set, so a waiter woken by this finish finds the callback returned
    // and this reference gone.
    told.reset();
    lock.lock();
    Finish(lock);
  }
};

namespace {

class ReputationOperation final : public oru::UncountedObjectImpl<network::INetworkReputationOperation> {
 public:
  explicit ReputationOperation(std::shared_ptr<NetworkReputationHost::Pending> pending)
      : m_pending(std::move(pending)) {}

  oru::result_t Wait() override { return WaitFor(win32::INFINITE); }
  oru::result_t WaitFor(uint32_t timeout_ms) override {
    std::unique_lock lock(m_pending->channel->mutex);
    // The wait ends on done, not on cancelled: a request cancelled under ignoresCancel can hold
    // its waiters until their timeout or until Shutdown.
    const bool ended = win32::GetClock().WaitUntil(m_pending->channel, lock, timeout_ms,
                                                   [this] { return m_pending->done; });
    return ended ? oru::sOk : network::kReputationWaitTimedOut;
  }
  oru::result_t Cancel() override {
    // Declared outside the locked block, so that releasing the callback, which may run its
    // destructor, happens after the mutex is free.
    oru::objptr_t<network::INetworkReputationCallback> dropped;
    {
      std::unique_lock lock(m_pending->channel->mutex);
      // Cancelling an ended request changes nothing and is not counted, so Cancels() shows the
      // calls that came in time.
      if (m_pending->done) return oru::sOk;
      m_pending->cancels->fetch_add(1);
      m_pending->cancelled = true;
      // done stays false here: the notify wakes a delayed job, which sees cancelled and leaves
      // without an answer.
      if (m_pending->script.ignoresCancel) {
        m_pending->channel->cv.notify_all();
        return oru::sOk;
      }
      dropped = std::move(m_pending->callback);
      m_pending->Finish(lock);
    }
    return oru::sOk;
  }

 private:
  ~ReputationOperation() override = default;

  std::shared_ptr<NetworkReputationHost::Pending> m_pending;
};

}  // namespace

oru::objptr_t<NetworkReputationHost> NetworkReputationHost::Create() {
  return oru::objptr_t<NetworkReputationHost>(new NetworkReputationHost());
}

NetworkReputationHost::~NetworkReputationHost() { Shutdown(); }

oru::result_t NetworkReputationHost::RequestReputation(const network::NetworkReputationRequest& request,
                                                       uint32_t /*kind*/,
                                                       network::INetworkReputationCallback* callback,
                                                       network::INetworkReputationOperation** operation) {
  if (callback == nullptr || operation == nullptr) return oru::eInvalidArgument;
  *operation = nullptr;
  try {
    auto pending = std::make_shared<Pending>();
    pending->callback = oru::objptr_t<network::INetworkReputationCallback>::share(callback);
    pending->cancels = m_cancels;
    {
      std::lock_guard lock(m_mutex);
      // Recorded before the failure check, so Requests() also lists the refused ones.
      m_requests.push_back(request);
      if (m_failure < 0) return m_failure;
      const auto found = m_scripts.find(std::string(request.accessPoint.ssid.c_str()));
      if (found != m_scripts.end()) {
        // A copy, so a later Script call for the same SSID does not change this request.
        pending->script = found->second;
      } else {
        // Timing keeps its default kAtOnce, so OnError comes before RequestReputation returns.
        pending->script.error = oru::eNotImplemented;
      }
      m_pending.push_back(pending);
    }
    // Made before the answer is started, so a failed allocation here leaves no callback called and
    // no job running.
    oru::objptr_t<ReputationOperation> made(new ReputationOperation(pending));
    switch (pending->script.timing) {
      case ReputationScript::Timing::kAtOnce:
        // Runs without m_mutex, so the callback may call into the host; *operation is still null
        // at that time.
        pending->Deliver();
        break;
      case ReputationScript::Timing::kOwnThread: {
        std::lock_guard lock(m_mutex);
        m_work.emplace_back([pending] { pending->Deliver(); });
        break;
      }
      case ReputationScript::Timing::kAfterDelay: {
        std::lock_guard lock(m_mutex);
        m_work.emplace_back([pending] {
          std::unique_lock wait(pending->channel->mutex);
          // Cancel and Shutdown cut the delay short: with delayMs 500 and a Cancel at 100, the job
          // leaves at 100 without an answer.
          win32::GetClock().WaitUntil(pending->channel, wait, pending->script.delayMs,
                                      [&pending] { return pending->cancelled || pending->shutdown; });
          if (pending->cancelled || pending->shutdown) return;
          // Deliver locks the same mutex, so it must be free here; Deliver checks both flags again
          // in case one changed in between.
          wait.unlock();
          pending->Deliver();
        });
        break;
      }
      case ReputationScript::Timing::kNever:
        break;
    }
    *operation = made.detach();
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

void NetworkReputationHost::Script(const std::string& ssid, ReputationScript script) {
  std::lock_guard lock(m_mutex);
  m_scripts[ssid] = std::move(script);
}

void NetworkReputationHost::FailRequests(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_failure = result;
}

std::vector<network::NetworkReputationRequest> NetworkReputationHost::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// Needs no m_mutex: operations add to this shared atomic without going through the host.
uint32_t NetworkReputationHost::Cancels() const { return m_cancels->load(); }

void NetworkReputationHost::Shutdown() {
  std::vector<std::shared_ptr<Pending>> pending;
  std::vector<win32::PooledWork> work;
  {
    // Both lists are taken out under m_mutex and worked on without it, because a callback still
    // running may call into the host. A second Shutdown, as from the destructor, does not see
    // these entries again.
    std::lock_guard lock(m_mutex);
    pending.swap(m_pending);
    work.swap(m_work);
  }
  for (const std::shared_ptr<Pending>& p : pending) {
    oru::objptr_t<network::INetworkReputationCallback> dropped;
    std::unique_lock lock(p->channel->mutex);
    p->shutdown = true;
    dropped = std::move(p->callback);
    p->Finish(lock);
  }
  // Comes last, after the flags are set and notified, so a delayed job wakes early. Waiting first
  // would last through its whole delay.
  for (const win32::PooledWork& item : work) item.Wait();
}

oru::result_t RegisterWlanJudgementServices(ServiceLocator& locator, oru::objptr_t<WlanNetworkSources> sources,
                                            WlanJudgementServices* out) {
  WlanJudgementServices made;
  // All four are made before the first is registered, so running out of memory here registers
  // nothing.
  try {
    made.monitor = WlanConnectionMonitor::Create(std::move(sources));
    made.categories = NetworkCategoryHost::Create();
    made.dnx_status = DnxStatusHost::Create();
    made.reputation = NetworkReputationHost::Create();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  oru::result_t rc = locator.Register(network::IWlanConnectionEventsSubscription::iid, made.monitor.get());
  if (rc >= 0) {
    // This object has two interface bases, so each id is registered with the pointer to its own
    // base.
    rc = locator.Register(network_services::INetworkCategoryProvider::iid,
                          static_cast<network_services::INetworkCategoryProvider*>(made.categories.get()));
  }
  if (rc >= 0) {
    rc = locator.Register(network_services::INetworkCategoryEventsSubscription::iid,
                          static_cast<network_services::INetworkCategoryEventsSubscription*>(made.categories.get()));
  }
  if (rc >= 0) rc = locator.Register(network::IDnxStatusProvider::iid, made.dnx_status.get());
  if (rc >= 0) rc = locator.Register(network::INetworkReputationService::iid, made.reputation.get());
  // out is written after the last registration succeeded; on a failure it keeps what it held.
  if (rc >= 0 && out != nullptr) *out = made;
  return rc;
}

}  // namespace oru_host
