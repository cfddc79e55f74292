// The base of every logic, and the templates that give a logic its further
// interfaces. A logic file holds only its behaviour:
//
//   class GoingToStopWatcher final
//       : public LogicImpl<LogicBaseImpl, Served<IWatcher>, Sink<IGoingToStopEvents>> {
//    public:
//     explicit GoingToStopWatcher(LogicContext* context) : LogicImpl(context, "bl.GoingToStopWatcher") {
//       oru::CheckResult(Subscribe<IGoingToStopEvents>(this), kWatcherSource, 40);
//     }
//     void AcquireDependencies() override {}
//     void OnGoingToStop() override { ... }
//   };
//
// Reference word: one atomic 32-bit word, the strong count in its low half
// and the back count in its high half. Outside references (the logic's own
// interfaces) are strong; references that the logic's subscriptions, sinks
// and jobs make to it are back references, each also strong (0x10001). When
// the last outside reference goes, DisconnectAll cuts every recorded
// subscription and connection first, so the back references they hold come
// back and the logic dies when the word reaches 0. A count that would pass
// 65535, or a release the counts do not hold, ends the program.
//
// Threading: every operation may be called on any thread. The bookkeeping
// lock guards the lists, the finalizing flag and the self token only; no
// unsubscriber, disconnection or job runs under it. The state lock is the
// derived logic's own; the base never takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "common/interface_slot.h"
#include "common/lazy_interface.h"
#include "common/service_context.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/logic_context.h"
#include "core/framework/message_dispatcher.h"
#include "core/public/logic_interface.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace product_platform {

static_assert(kInterfaceNotFetched == bl::kSlotNotAsked, "one meaning of an unfetched slot");

inline constexpr const char* kLogicBaseSource = "platform/source/platform/source/core/logic_base";

class LogicBaseImpl;

// Called exactly once, when its record is removed; answers the source's
// Unsubscribe result.
using Unsubscriber = std::function<oru::result_t()>;

struct SubscriptionRecord {
  int32_t id;                  // the subscriber's handle
  oru::iid_t eventsIid;        // 0 for the self-token record
  Unsubscriber unsubscriber;
  oru::iid_t subscriptionIid;  // 0 for the self-token record
};

// Locks to the logic while it is live; empty once it is finalizing.
using SelfPtr = boost::weak_ptr<LogicBaseImpl>;

// The name a logic's tracer writes in front of its messages, without the
// prefix tracer's tab: the component tag (up to and including the name's
// first tab, else "bl\t"), then "[" + the rest + "]". Empty for a null or
// empty name, which traces through the host's tracer unwrapped.
oru::string8_t LogicTracePrefix(const char* name);

// The shared logic functions (environment::, GetOptionalInterfaceLazy) reach
// a logic through its bl::ServiceContext: the context's environment and the
// core's non-throwing lookup.
class LogicBaseImpl : public ILogic, public bl::ServiceContext {
 public:
  // Counts the context, starts the word at 1 (the creator's reference) and
  // takes the allocator and the tracer from the context's host locator; a
  // failed lookup throws oru::CheckResultFailedException at line 49
  // (allocator) or 50 (tracer) with the locator's result.
  LogicBaseImpl(LogicContext* context, const char* name);
  LogicBaseImpl(const LogicBaseImpl&) = delete;
  LogicBaseImpl& operator=(const LogicBaseImpl&) = delete;

  // Slots 0 to 2. QueryInterface answers the logic's own further interfaces
  // first, then 0 and 0x584D0913 with the logic; each adds a strong
  // reference. Any other id: 0x80000001 and a null out.
  uint32_t AddRef() noexcept final;
  uint32_t Release() noexcept final;
  oru::result_t QueryInterface(oru::iid_t iid, void** out) noexcept final;
  // Slot 3 (AcquireDependencies) is each logic's own; slot 4 does nothing
  // unless a logic supplies it.
  void OnStop() override {}

  // --- references ---

  // One back reference (0x10001); the new strong count.
  uint32_t AddBackRef() noexcept;
  // Gives back a strong (back false) or a back reference. The last outside
  // reference runs DisconnectAll first. Answers strong minus back count
  // after the change, or 0 when the logic was deleted.
  uint32_t ReleaseRef(bool back) noexcept;
  uint32_t ReferenceWord() const noexcept { return m_refs.load(std::memory_order_acquire); }

  // --- subscriptions and connections ---

  // Records a subscription just tried with `result`. A failure is traced at
  // 300 and returned, nothing recorded. While finalizing the unsubscriber
  // runs at once and the answer is 1. Else the record gets the next id
  // (stored through `out_id` when given) and the answer is `result`.
  oru::result_t RegisterSubscription(oru::result_t result, Unsubscriber unsubscriber, oru::iid_t events_iid,
                                     int32_t* out_id, oru::iid_t subscription_iid);
  // Ends the subscription of the handle's id and sets the handle to -1.
  // 0x8000004C when there is none; 1 while finalizing; else the
  // unsubscriber's answer.
  oru::result_t Unsubscribe(int32_t* handle);
  // Ends every subscription to `events_iid`, answering as Unsubscribe.
  oru::result_t UnsubscribeEvents(oru::iid_t events_iid);
  bool IsSubscribed(oru::iid_t events_iid) const;

  // Subscribes `sink` to the source that the host locator answers for
  // `subscription_iid` (and `clsid`: 0 for any, a service logic's class id
  // to reach its source through the host's service manager), an interface
  // with Subscribe at slot 3 and Unsubscribe at slot 4, recording it under
  // `events_iid`. The locator's or the source's failure, else
  // RegisterSubscription's answer.
  // `sink` keeps its own type, for a source whose Subscribe takes its events
  // interface rather than IObject.
  template <class Subscription, class Sink>
  oru::result_t SubscribeThrough(oru::iid_t events_iid, oru::iid_t subscription_iid, Sink* sink,
                                 int32_t* out_id = nullptr, oru::clsid_t clsid = 0) {
    void* raw = nullptr;
    oru::result_t result = AskHostLocator(subscription_iid, &raw, clsid);
    oru::objptr_t<Subscription> subscription(result >= 0 ? static_cast<Subscription*>(raw) : nullptr);
    if (result >= 0) {
      result = subscription->Subscribe(sink);
      if (result < 0) subscription.reset();
    }
    Unsubscriber unsubscriber = [subscription, sink]() mutable -> oru::result_t {
      if (!subscription) return oru::eUnexpected;
      const oru::result_t rc = subscription->Unsubscribe(sink);
      subscription.reset();
      return rc;
    };
    subscription.reset();  // the unsubscriber holds it now
    return RegisterSubscription(result, std::move(unsubscriber), events_iid, out_id, subscription_iid);
  }
  // The same for an events interface E through the business logic's event
  // dispatcher, S = E XOR 0x7C33C70A.
  template <class E>
  oru::result_t Subscribe(E* sink, int32_t* out_id = nullptr) {
    return SubscribeThrough<IEventsDispatcher>(E::iid, SubscriptionIdOf(E::iid), static_cast<oru::IObject*>(sink),
                                               out_id);
  }

  // Kept until DisconnectAll disconnects it (added while finalizing: kept,
  // never disconnected).
  void AddConnection(boost::signals2::connection connection);
  void AddMessageConnection(std::shared_ptr<MessageConnection> connection);
  // Connects `handler` for `message_class` with the context's message
  // dispatcher on the framework's root object, tracked by the self token,
  // and keeps the connection. False, nothing registered, once finalizing.
  // Throws what registration throws, and oru::CheckFailedException without
  // a dispatcher.
  bool RegisterMessageHandler(uint32_t kind, uint32_t type, uint32_t message_class, MessageHandler handler);

  // The self token's weak form, made on first demand (one back reference
  // while the logic holds it); empty once finalizing.
  SelfPtr GetSelfPtr();

  // Ends every subscription and connection and sets the finalizing flag,
  // for good. A second call only traces.
  void DisconnectAll() noexcept;
  bool IsFinalizing() const;

  // --- work ---

  // Runs `callable` on the core's thread pool, numbered by the module's job
  // counter. A job whose logic is finalizing or gone does nothing; an
  // exception out of the callable is traced at 300 and swallowed.
  // 0 once the pool holds the job. Otherwise the callable is destroyed unrun
  // and the answer says why: 0x8000006A without a pool (before the core's
  // start made one, after its stop dropped it; traced at 500) or when the
  // stopped pool refuses it, else the pool's own refusal. A caller whose
  // state waits for the job (a flag, a count, a postponement) must undo it
  // on a refusal.
  oru::result_t ExecuteAsync(std::function<void()> callable);

  // The interface the core's container answers for I, fetched once into
  // `slot` (the container's failures, which throw, leave the slot unfetched).
  // Borrowed: the slot holds the reference.
  template <class I>
  I* GetInterfaceLazy(InterfaceSlot<I>& slot) {
    return slot.GetOrFetch([this]() -> I* { return static_cast<I*>(FetchLogicInterface(I::iid)); });
  }

  // The interface the core's container answers for I when one implements
  // it, else null; fetched once into `slot`, a null answer included.
  template <class I>
  I* GetOptionalInterfaceLazy(InterfaceSlot<I>& slot) {
    return static_cast<I*>(bl::GetOptionalInterfaceLazy(*this, slot.word(), I::iid));
  }

  // bl::ServiceContext: the context's environment (borrowed), and the
  // container's implementer of `iid` with a reference, or null. Never throws.
  IEnvironment* GetEnvironment() override;
  void GetOptionalInterface(oru::iid_t iid, void** out) override;

  // Inside a catch block: traces the exception through the logic's tracer
  // and gives its result code.
  oru::result_t ManageCurrentException(const char* context = nullptr) noexcept;

  // --- what the logic is made with ---

  LogicContext* context() const noexcept { return m_context.get(); }
  oru::IServiceLocator* locator() const noexcept { return m_context->locator(); }
  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }
  oru::IAllocator* allocator() const noexcept { return m_allocator.get(); }
  // The derived logic's lock for its own state (re-entrant).
  std::recursive_mutex& state_lock() const noexcept { return m_state_lock; }

 protected:
  // Slot 5. Runs DisconnectAll when the word is not 0 (a logic destroyed
  // without its last release, as when a derived constructor throws); the
  // program ends when the creator's reference is not the only one left.
  virtual ~LogicBaseImpl();

  // The logic's further interfaces, asked before the base's own ids; null
  // when `iid` is none of them.
  virtual void* FindLogicInterface(oru::iid_t iid) noexcept {
    static_cast<void>(iid);
    return nullptr;
  }
  // For destructors of derived classes: the DisconnectAll of an early
  // destruction while the derived parts still exist.
  void DisconnectBeforeDestruction() noexcept;

 private:
  // The host locator's answer for `iid` and `clsid`; a success without an
  // object is 0x80000040.
  oru::result_t AskHostLocator(oru::iid_t iid, void** out, oru::clsid_t clsid = 0) const;
  // The core's answer for `iid` with a reference; throws what the core
  // throws.
  void* FetchLogicInterface(oru::iid_t iid);
  // Removes the matching records and runs their unsubscribers outside the
  // lock.
  oru::result_t UnsubscribeIf(const std::function<bool(const SubscriptionRecord&)>& matches);
  oru::result_t UnsubscribePass(std::vector<SubscriptionRecord>& records) noexcept;
  int32_t NextSubscriptionIdLocked() const noexcept;

  oru::objptr_t<LogicContext> m_context;
  std::atomic<uint32_t> m_refs{1};
  oru::objptr_t<oru::IAllocator> m_allocator;
  oru::objptr_t<oru::ITracer> m_tracer;
  mutable std::recursive_mutex m_state_lock;
  mutable std::mutex m_bookkeeping;
  std::vector<boost::signals2::connection> m_connections;
  std::vector<std::shared_ptr<MessageConnection>> m_message_connections;
  std::vector<SubscriptionRecord> m_subscriptions;
  bool m_finalizing = false;
  boost::shared_ptr<LogicBaseImpl> m_self;  // its deleter gives back one back reference
};

// --- a logic's further interfaces ---

namespace detail {

// An interface the logic serves: counted as the logic's strong references,
// answering the logic's QueryInterface.
template <class I, class Owner>
class ServedInterfaceImpl : public I {
 public:
  uint32_t AddRef() final { return Logic().AddRef(); }
  uint32_t Release() final { return Logic().Release(); }
  oru::result_t QueryInterface(oru::iid_t iid, void** out) final { return Logic().QueryInterface(iid, out); }

 protected:
  ServedInterfaceImpl() = default;
  ~ServedInterfaceImpl() = default;

 private:
  LogicBaseImpl& Logic() noexcept { return *static_cast<Owner*>(this); }
};

// An events sink or callback the logic hands to a source: every reference
// the source holds is a back reference. It answers its own id only.
template <class E, class Owner>
class SinkImpl : public E {
 public:
  uint32_t AddRef() final { return Logic().AddBackRef(); }
  uint32_t Release() final { return Logic().ReleaseRef(true); }
  oru::result_t QueryInterface(oru::iid_t iid, void** out) final {
    if (out == nullptr) return oru::eInvalidArgument;
    if (iid != E::iid) {
      *out = nullptr;
      return oru::eNoInterface;
    }
    Logic().AddBackRef();
    *out = static_cast<E*>(this);
    return oru::sOk;
  }

 protected:
  SinkImpl() = default;
  ~SinkImpl() = default;

 private:
  LogicBaseImpl& Logic() noexcept { return *static_cast<Owner*>(this); }
};

}  // namespace detail

// How an entry of LogicImpl's list shows in the logic's registration record
// (logic_declaration.h), flags that combine.
namespace listing {
inline constexpr unsigned kUnlisted = 0;
inline constexpr unsigned kPublished = 1;    // served, answered by the service locator too
inline constexpr unsigned kExclusive = 2;    // served, answered inside the business logic only
inline constexpr unsigned kReceived = 4;     // events listed as received
inline constexpr unsigned kSubscribed = 8;   // events listed as subscribed
inline constexpr unsigned kOnCreation = 16;  // the declared creator subscribes the sink to the dispatcher
}  // namespace listing

// Entries of LogicImpl's list.
template <class I, unsigned Listing = listing::kPublished>
struct Served {
  static constexpr bool kServed = true;
  static constexpr unsigned kListing = Listing;
  using Interface = I;
  template <class Owner>
  using Impl = detail::ServedInterfaceImpl<I, Owner>;
};

template <class E, unsigned Listing = listing::kUnlisted>
struct Sink {
  static constexpr bool kServed = false;
  static constexpr unsigned kListing = Listing;
  using Interface = E;
  template <class Owner>
  using Impl = detail::SinkImpl<E, Owner>;
};

template <class... Entries>
struct EntryList {};

// A logic over `Base` (LogicBaseImpl or PipelineLogic) with its served
// interfaces and sinks. Its QueryInterface answers the served ids in list
// order, then the base's; sinks answer only their own id.
template <class Base, class... Entries>
class LogicImpl : public Base, public Entries::template Impl<LogicImpl<Base, Entries...>>... {
 public:
  using Base::Base;
  using Base::AddRef;
  using Base::QueryInterface;
  using Base::Release;
  // What the logic's declaration derives its record and creator from.
  using DeclaredEntries = EntryList<Entries...>;

 protected:
  ~LogicImpl() override { this->DisconnectBeforeDestruction(); }

  void* FindLogicInterface([[maybe_unused]] oru::iid_t iid) noexcept override {
    void* found = nullptr;
    (FindServed<Entries>(iid, found), ...);
    return found;
  }

 private:
  template <class Entry>
  void FindServed(oru::iid_t iid, void*& found) noexcept {
    if constexpr (Entry::kServed) {
      using I = typename Entry::Interface;
      if (found == nullptr && iid == I::iid) found = static_cast<I*>(this);
    }
  }
};

// The creator of a logic T constructed from the context alone (the
// registration record's creator).
template <class T>
ILogic** CreateLogic(ILogic** out, LogicContext* context) {
  *out = new T(context);
  return out;
}

}  // namespace product_platform
