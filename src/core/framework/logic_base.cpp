/*
 * Gives a logic its lifetime and the bookkeeping tied to it: reference counting, event
 * subscriptions, signal and message connections, pool jobs and interface lookups. Subscriptions,
 * connections and the self token gather in members guarded by m_bookkeeping; DisconnectAll takes
 * the lists out whole, marks the logic finalizing and undoes them with the lock released.
 * ReleaseRef runs DisconnectAll before it gives back the last outside reference, while the object
 * is still whole. The token from GetSelfPtr holds a back reference, so a job that has locked it
 * keeps the logic in memory until it finishes, and the delete can then happen on that job's
 * thread.
 */
#include "core/framework/logic_base.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>

#include "core/framework/thread_pool_impl.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/format_spec.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/trace_stream.h"

namespace product_platform {

namespace {

// Reported with kLogicBaseSource when a service the constructor needs is missing. Being constants,
// they do not move when this source is edited, unlike the __LINE__ checks further down.
constexpr uint32_t kAllocatorLine = 49;
constexpr uint32_t kTracerLine = 50;

// The reference word packs two 16-bit counts: the low half counts all references, the high half
// those among them that are back references. 0x00010002 means two references, one of them a back
// reference, so one is held from outside.
constexpr uint32_t kCountMask = 0xFFFF;
// Adds one to both halves at once, so a back reference leaves the difference Strong - Back, the
// outside references, unchanged.
constexpr uint32_t kBackReference = 0x10001;
// What a post answers when the core has no pool: the stopped pool's own answer.
constexpr oru::result_t kNoPool = oru::MakeResult(0x8000006A);

constexpr uint32_t Strong(uint32_t word) noexcept { return word & kCountMask; }
constexpr uint32_t Back(uint32_t word) noexcept { return word >> 16; }

// Every logic's jobs are numbered from this one counter; the first is 1.
std::atomic<uint32_t> g_async_jobs{0};

// A count that would wrap, or a release the word does not hold: continuing
// would free a live logic or keep a dead one, so the program ends here.
[[noreturn]] void EndProgram() noexcept { std::terminate(); }

// Wraps an interface id so that the trace stream picks the overload below and prints "iid:" with
// hex digits instead of a plain number.
struct IidText {
  oru::iid_t value;
};

oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, IidText iid) noexcept {
  s << "iid:" << oru::detail::HexFormat(iid.value);
  return s;
}

oru::detail::HexValue32 Code(oru::result_t result) noexcept { return oru::detail::HexValue32(result); }

// Asks the host locator for a service the constructor cannot do without.
template <class I>
oru::objptr_t<I> GetRequired(oru::IServiceLocator* locator, uint32_t line) {
  I* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<I>(locator, &raw);
  oru::objptr_t<I> held(raw);
  if (rc < 0) throw oru::CheckResultFailedException(kLogicBaseSource, line, rc);
  // A success code with a null pointer is refused as well, so the constructor's members are not
  // null once it has passed.
  if (!held) throw oru::CheckResultFailedException(kLogicBaseSource, line, oru::eUnexpected);
  return held;
}

oru::IServiceLocator* LocatorOf(LogicContext* context) {
  // The constructor's allocator initializer comes through here before the tracer initializer uses
  // context directly, so a null context ends in this check and not in a null dereference.
  oru::Check(context != nullptr, kLogicBaseSource, kAllocatorLine);
  return context->locator();
}

}  // namespace

// Splits at the first tab: "net\tFoo" gives "net\t[Foo]", and "Foo", having no tab, gives
// "bl\t[Foo]". A null or empty name gives an empty prefix, and the constructor then keeps the
// host's tracer as it is.
oru::string8_t LogicTracePrefix(const char* name) {
  oru::string8_t prefix;
  if (name == nullptr || *name == '\0') return prefix;
  const char* tab = std::strchr(name, '\t');
  const char* rest = name;
  if (tab != nullptr) {
    // The + 1 keeps the tab itself in the prefix.
    prefix.append(name, static_cast<uint32_t>(tab - name + 1));
    rest = tab + 1;
  } else {
    prefix.append("bl\t", 3);
  }
  prefix += '[';
  prefix.append(rest, static_cast<uint32_t>(std::strlen(rest)));
  prefix += ']';
  return prefix;
}

// --- construction and destruction ---

LogicBaseImpl::LogicBaseImpl(LogicContext* context, const char* name)
    : m_context(oru::objptr_t<LogicContext>::share(context)),
      m_allocator(GetRequired<oru::IAllocator>(LocatorOf(context), kAllocatorLine)),
      m_tracer(GetRequired<oru::ITracer>(context->locator(), kTracerLine)) {
  const oru::string8_t prefix = LogicTracePrefix(name);
  if (!prefix.empty()) m_tracer.attach(oru::detail::CreatePrefixTracer(m_tracer.get(), prefix.c_str()));
}

LogicBaseImpl::~LogicBaseImpl() {
  const uint32_t word = m_refs.load(std::memory_order_acquire);
  ORU_TRACE(tracer(), 800, << "~LogicBaseImpl, ref " << word);
  // ReleaseRef deletes at word 0, so a nonzero word means the object is destroyed some other way.
  // Exactly one reference may then be left after DisconnectAll has dropped the token's; any other
  // count ends the program, since somebody would keep a dangling pointer.
  if (word != 0) {
    DisconnectAll();
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) EndProgram();
  }
}

// Does nothing when ReleaseRef is the one deleting: the word is 0 then and DisconnectAll has
// already run.
void LogicBaseImpl::DisconnectBeforeDestruction() noexcept {
  if (m_refs.load(std::memory_order_acquire) != 0) DisconnectAll();
}

// --- references ---

uint32_t LogicBaseImpl::AddRef() noexcept {
  const uint32_t old = m_refs.fetch_add(1, std::memory_order_relaxed);
  // At 0xFFFF the addition has already carried into the back reference half, so the word can no
  // longer be trusted. The count answered here includes back references, whereas Release answers
  // outside references alone.
  if (Strong(old) == kCountMask) EndProgram();
  return Strong(old + 1);
}

uint32_t LogicBaseImpl::AddBackRef() noexcept {
  const uint32_t old = m_refs.fetch_add(kBackReference, std::memory_order_relaxed);
  if (Strong(old) == kCountMask || Back(old) == kCountMask) EndProgram();
  return Strong(old + kBackReference);
}

uint32_t LogicBaseImpl::Release() noexcept { return ReleaseRef(false); }

// Gives back one reference of either kind and deletes the logic when the whole word reaches 0.
// Example with one outside reference and the token: 0x00010002, DisconnectAll drops the token,
// 0x00000001, then the exchange gives 0 and the logic is deleted. If a job still holds the token,
// the exchange gives 0x00010001 instead, and the job's own release deletes later.
uint32_t LogicBaseImpl::ReleaseRef(bool back) noexcept {
  uint32_t now;
  if (back) {
    const uint32_t old = m_refs.fetch_sub(kBackReference, std::memory_order_acq_rel);
    if (Strong(old) == 0 || Back(old) == 0) EndProgram();
    now = old - kBackReference;
  } else {
    // Keeps the loop from disconnecting again after a failed exchange. If another thread takes a
    // reference during DisconnectAll, the logic lives on, but stays finalizing.
    bool disconnected = false;
    uint32_t word = m_refs.load(std::memory_order_acquire);
    for (;;) {
      if (Strong(word) <= Back(word)) EndProgram();  // no outside reference to give back
      if (Strong(word) - Back(word) == 1 && !disconnected) {
        // The last outside reference: cut what holds back references first.
        DisconnectAll();
        disconnected = true;
        word = m_refs.load(std::memory_order_acquire);
        continue;
      }
      // On failure word is reloaded, so the checks above run again on the new counts; a plain
      // subtraction could miss that this has become the last outside reference.
      if (m_refs.compare_exchange_weak(word, word - 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
    now = word - 1;
  }
  if (now == 0) {
    delete this;
    return 0;
  }
  // From this thread's own exchange: once it is done, another thread may
  // drop the last reference and delete the logic.
  return Strong(now) - Back(now);
}

oru::result_t LogicBaseImpl::QueryInterface(oru::iid_t iid, void** out) noexcept {
  if (out == nullptr) return oru::eInvalidArgument;
  void* found = FindLogicInterface(iid);
  // FindLogicInterface is asked first, so its answer for id 0 or ILogic wins over this default.
  if (found == nullptr && (iid == 0 || iid == ILogic::iid)) found = static_cast<ILogic*>(this);
  if (found == nullptr) {
    *out = nullptr;
    return oru::eNoInterface;
  }
  AddRef();
  *out = found;
  return oru::sOk;
}

// --- subscriptions ---

int32_t LogicBaseImpl::NextSubscriptionIdLocked() const noexcept {
  // The list stays in ascending id order, as records are appended and removal keeps the order, so
  // the last id is the highest. An id can come back: with 0, 1, 2 held and 2 removed, the next
  // record is 2 again. A handle is therefore good only until its record is removed.
  return m_subscriptions.empty() ? 0 : m_subscriptions.back().id + 1;
}

oru::result_t LogicBaseImpl::RegisterSubscription(oru::result_t result, Unsubscriber unsubscriber,
                                                  oru::iid_t events_iid, int32_t* out_id,
                                                  oru::iid_t subscription_iid) {
  // The subscribing has already been done by the caller and result is its outcome. After a failure
  // there is nothing to undo, so the unsubscriber is dropped uncalled.
  if (result < 0) {
    ORU_TRACE(tracer(), 300, << "Failed to subscribe events " << IidText{events_iid} << ", error = " << Code(result));
    return result;
  }
  std::unique_lock lock(m_bookkeeping);
  bool finalizing = m_finalizing;
  if (!finalizing) {
    try {
      // Room is made before the record is built, so the push_back below does not have to
      // reallocate.
      m_subscriptions.reserve(m_subscriptions.size() + 1);
    } catch (...) {
      // Without room for the record the subscription must not outlive the
      // call: undo it, then report.
      lock.unlock();
      std::vector<SubscriptionRecord> undo;
      undo.push_back({0, events_iid, std::move(unsubscriber), subscription_iid});
      UnsubscribePass(undo);
      throw;
    }
  }
  // DisconnectAll has already taken the list, so a record entered now could be left subscribed. It
  // is undone at once, outside the lock, and out_id stays untouched.
  if (finalizing) {
    lock.unlock();
    ORU_TRACE(tracer(), 500,
              << "Unsubscribe events " << IidText{events_iid} << " because subscriptions are finalizing");
    try {
      unsubscriber();
    } catch (...) {
      ManageCurrentException();
    }
    return oru::sFalse;
  }
  const int32_t id = NextSubscriptionIdLocked();
  m_subscriptions.push_back({id, events_iid, std::move(unsubscriber), subscription_iid});
  if (out_id != nullptr) *out_id = id;
  ORU_TRACE(tracer(), 800,
            << "Subscribed to eventsIid " << IidText{events_iid} << ", subscriptionIid "
            << IidText{subscription_iid});
  return result;
}

// Moves the matching records out under the lock and runs their unsubscribers after it is released,
// since they call foreign code and the token's own one locks m_bookkeeping. The predicate does run
// under the lock and must not call back into these methods.
oru::result_t LogicBaseImpl::UnsubscribeIf(const std::function<bool(const SubscriptionRecord&)>& matches) {
  std::vector<SubscriptionRecord> removed;
  {
    std::unique_lock lock(m_bookkeeping);
    // DisconnectAll owns the records by now and undoes them itself.
    if (m_finalizing) {
      lock.unlock();
      ORU_TRACE(tracer(), 500, << "Ignore Unsubscribe because subscriptions are finalizing");
      return oru::sFalse;
    }
    // Records to keep go to the front in their old order, which NextSubscriptionIdLocked relies
    // on; the matches form the tail.
    const auto split = std::stable_partition(m_subscriptions.begin(), m_subscriptions.end(),
                                             [&](const SubscriptionRecord& r) { return !matches(r); });
    if (split == m_subscriptions.end()) return oru::eNotFound;
    removed.assign(std::make_move_iterator(split), std::make_move_iterator(m_subscriptions.end()));
    m_subscriptions.erase(split, m_subscriptions.end());
  }
  return UnsubscribePass(removed);
}

oru::result_t LogicBaseImpl::UnsubscribePass(std::vector<SubscriptionRecord>& records) noexcept {
  oru::result_t result = oru::sOk;
  for (SubscriptionRecord& record : records) {
    ORU_TRACE(tracer(), 800,
              << "Unsubscribe from eventsIid " << IidText{record.eventsIid} << ", subscriptionIid "
              << IidText{record.subscriptionIid});
    oru::result_t rc;
    try {
      rc = record.unsubscriber();
    } catch (...) {
      // One broken unsubscriber must not leave the later ones undone.
      rc = ManageCurrentException();
    }
    if (rc < 0) {
      ORU_TRACE(tracer(), 300,
                << "Failed to unsubscribe events " << IidText{record.eventsIid} << ", error = " << Code(rc));
      // The last failure wins; with no failure the answer is sOk, whatever success codes the
      // unsubscribers gave.
      result = rc;
    }
  }
  return result;
}

oru::result_t LogicBaseImpl::Unsubscribe(int32_t* handle) {
  if (handle == nullptr) return oru::eInvalidArgument;
  const int32_t id = *handle;
  // The handle is reset afterwards even when nothing was found. As ids start at 0, -1 matches no
  // record, so a second call with the same handle answers eNotFound, or sFalse while finalizing.
  const oru::result_t rc = UnsubscribeIf([id](const SubscriptionRecord& r) { return r.id == id; });
  *handle = -1;
  return rc;
}

oru::result_t LogicBaseImpl::UnsubscribeEvents(oru::iid_t events_iid) {
  return UnsubscribeIf([events_iid](const SubscriptionRecord& r) { return r.eventsIid == events_iid; });
}

bool LogicBaseImpl::IsSubscribed(oru::iid_t events_iid) const {
  std::lock_guard lock(m_bookkeeping);
  return std::any_of(m_subscriptions.begin(), m_subscriptions.end(),
                     [events_iid](const SubscriptionRecord& r) { return r.eventsIid == events_iid; });
}

oru::result_t LogicBaseImpl::AskHostLocator(oru::iid_t iid, void** out, oru::clsid_t clsid) const {
  *out = nullptr;
  oru::IServiceLocator* host = locator();
  if (host == nullptr) return oru::eInvalidArgument;
  const oru::result_t rc = host->GetInterface(iid, clsid, out);
  if (rc < 0) {
    *out = nullptr;
    return rc;
  }
  // Callers may use *out whenever the code is not negative: success with a null pointer is turned
  // into eUnexpected, and a failure clears the pointer.
  return *out != nullptr ? rc : oru::eUnexpected;
}

// --- connections ---

void LogicBaseImpl::AddConnection(boost::signals2::connection connection) {
  std::lock_guard lock(m_bookkeeping);
  m_connections.push_back(std::move(connection));
}

void LogicBaseImpl::AddMessageConnection(std::shared_ptr<MessageConnection> connection) {
  std::lock_guard lock(m_bookkeeping);
  m_message_connections.push_back(std::move(connection));
}

// Answers false, with nothing registered, once the logic is finalizing, because GetSelfPtr then
// gives an empty token. Without a dispatcher the check throws.
bool LogicBaseImpl::RegisterMessageHandler(uint32_t kind, uint32_t type, uint32_t message_class,
                                           MessageHandler handler) {
  MessageDispatcher* dispatcher = m_context->dispatcher();
  oru::Check(dispatcher != nullptr, kLogicBaseSource, __LINE__);
  const SelfPtr self = GetSelfPtr();
  // An empty token would track nothing: the handler would outlive the logic.
  if (self.expired()) return false;
  AddMessageConnection(
      bv_oru::CallWithBelvokRoot(*dispatcher, kind, type, message_class, std::move(handler), TrackedPtr(self)));
  return true;
}

// Hands out a weak pointer to a token made on first demand. The token is no second owner of the
// object: its deleter gives back one back reference instead of deleting. It is entered as a
// subscription with events id 0, so DisconnectAll drops it along with the real ones and breaks the
// cycle of the logic holding itself.
SelfPtr LogicBaseImpl::GetSelfPtr() {
  std::lock_guard lock(m_bookkeeping);
  if (m_finalizing) return SelfPtr();
  if (!m_self) {
    // Reserved before the token exists: a token in m_self without its record would not be dropped
    // by DisconnectAll, and its back reference would keep the logic alive.
    m_subscriptions.reserve(m_subscriptions.size() + 1);
    AddBackRef();
    // Should the token's block not be had, its constructor runs the deleter,
    // giving the back reference back.
    boost::shared_ptr<LogicBaseImpl> token(this, [](LogicBaseImpl* logic) { logic->ReleaseRef(true); });
    m_self = std::move(token);
    m_subscriptions.push_back({NextSubscriptionIdLocked(), 0,
                               [this]() -> oru::result_t {
                                 // Declared outside the inner scope so that it is destroyed after
                                 // the lock is gone.
                                 boost::shared_ptr<LogicBaseImpl> dropped;
                                 {
                                   std::lock_guard inner(m_bookkeeping);
                                   dropped.swap(m_self);
                                 }
                                 return oru::sOk;  // the token's deleter runs here, outside the lock
                               },
                               0});
  }
  return SelfPtr(m_self);
}

bool LogicBaseImpl::IsFinalizing() const {
  std::lock_guard lock(m_bookkeeping);
  return m_finalizing;
}

// Safe to call repeatedly: a later call finds only what was added since.
void LogicBaseImpl::DisconnectAll() noexcept {
  std::vector<boost::signals2::connection> connections;
  std::vector<std::shared_ptr<MessageConnection>> message_connections;
  std::vector<SubscriptionRecord> records;
  {
    std::lock_guard lock(m_bookkeeping);
    connections.swap(m_connections);
    message_connections.swap(m_message_connections);
    records.swap(m_subscriptions);
    // Set in the same locked section as the swaps, so a subscription is either in the taken list
    // or turned away by RegisterSubscription. Nothing here sets it back.
    m_finalizing = true;
  }
  ORU_TRACE(tracer(), 800,
            << "DisconnectAll enter: connections " << connections.size() << ", messageConnections "
            << message_connections.size() << ", backRefs " << records.size());
  for (boost::signals2::connection& connection : connections) {
    try {
      connection.disconnect();
    } catch (...) {
      ManageCurrentException();
    }
  }
  for (const std::shared_ptr<MessageConnection>& connection : message_connections) {
    try {
      if (connection) connection->Disconnect();
    } catch (...) {
      ManageCurrentException();
    }
  }
  // The self token is among these records, so it is dropped after the connections are cut.
  UnsubscribePass(records);
  ORU_TRACE(tracer(), 800, << "DisconnectAll leave");
}

// --- work ---

oru::result_t LogicBaseImpl::ExecuteAsync(std::function<void()> callable) {
  const uint32_t n = g_async_jobs.fetch_add(1, std::memory_order_acq_rel) + 1;
  ORU_TRACE(tracer(), 700, << "Async execution #" << n << " planned");
  // The job carries a weak token, so a waiting job does not keep the logic alive. While finalizing
  // the token is empty, and a job queued then ends without calling the callable.
  SelfPtr self = GetSelfPtr();
  oru::objptr_t<ThreadPoolImpl> pool;
  if (BlCore::CoreInterface* core = m_context->core(); core != nullptr) core->GetThreadPool(pool.put());
  if (!pool) {
    // The core has no pool before its start made one and after its stop
    // dropped it.
    ORU_TRACE(tracer(), 500, << "Async execution #" << n << " dropped: no thread pool");
    return kNoPool;
  }
  LogicBaseImpl* const logic = this;
  return pool->ExecuteFunction(
      [logic, n, callable = std::move(callable), self = std::move(self)]() {
        // Must come before any use of the raw logic pointer. The locked token holds the back
        // reference until the job returns, so the logic cannot be deleted under the callable.
        const boost::shared_ptr<LogicBaseImpl> alive = self.lock();
        if (!alive) return;
        ORU_TRACE(logic->tracer(), 700, << "Async execution #" << n << " begins");
        try {
          callable();
        } catch (...) {
          logic->ManageCurrentException();
          return;
        }
        ORU_TRACE(logic->tracer(), 700, << "Async execution #" << n << " completed");
      },
      nullptr);
}

// The strict lookup: a missing core throws and exceptions of the core pass on, whereas
// GetOptionalInterface turns both into a null pointer.
void* LogicBaseImpl::FetchLogicInterface(oru::iid_t iid) {
  BlCore::CoreInterface* core = m_context->core();
  oru::Check(core != nullptr, kLogicBaseSource, __LINE__);
  void* raw = nullptr;
  core->GetLogicInterface(iid, &raw);
  return raw;
}

IEnvironment* LogicBaseImpl::GetEnvironment() { return m_context->environment(); }

void LogicBaseImpl::GetOptionalInterface(oru::iid_t iid, void** out) {
  *out = nullptr;
  BlCore::CoreInterface* core = m_context->core();
  if (core == nullptr) return;
  try {
    if (!core->TryGetLogicInterface(iid, out)) *out = nullptr;
  } catch (...) {
    ManageCurrentException();
    *out = nullptr;
  }
}

// Call it from within a catch block, as the callers here do: no exception is passed along, only
// the tracer and the context text.
oru::result_t LogicBaseImpl::ManageCurrentException(const char* context) noexcept {
  return oru::ManageException(tracer(), context);
}

}  // namespace product_platform
