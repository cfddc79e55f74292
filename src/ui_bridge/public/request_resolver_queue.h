// The request resolver queues: producers queue requests for a Windows
// session or for any session; a user interface of that session takes each
// request and answers it, exactly once, through a relay. Declared here in
// slot order. Two logics of one class serve them; the class id a caller
// asks with selects the queue.
#pragma once

#include <cstdint>

#include "contracts/ui/alerts.h"
#include "runtime/iobject.h"

inline constexpr oru::clsid_t kCommonRequestResolverQueueClassId = 0x2CE82107;
inline constexpr oru::clsid_t kAlertActionRequestResolverQueueClassId = 0x2532A4DA;

// Enqueue's session for any session.
inline constexpr uint32_t kAnySession = 0xFFFFFFFF;
// Enqueue's flags: an any-session request that may wait for a first session.
inline constexpr uint32_t kWaitForSession = 1;

// The producer's callback, and the relay a user interface answers through.
struct IRequestResolverCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x3D87772D;

  // `answer` is empty (all zero) for a cancellation.
  virtual oru::result_t Resolve(oru::result_t result, const AlertRequestRef* answer) = 0;  // slot 3
  // Still being worked on: do not give up within `duration_ms`.
  virtual oru::result_t Pend(uint32_t duration_ms) = 0;  // slot 4

 protected:
  ~IRequestResolverCallback() = default;
};

// For producers.
struct IRequestResolverQueue : oru::IObject {
  static constexpr oru::iid_t iid = 0x0FD568B3;

  // 0 when queued; 0x8000004C when no queue took it; 0x80000046 without a
  // callback. `cancel` (may be null) receives the caller's cancel handle.
  virtual oru::result_t Enqueue(uint32_t session, uint32_t flags, uint32_t action, const AlertRequestRef* request,
                                IRequestResolverCallback* callback, ICancellable** cancel) = 0;  // slot 3

 protected:
  ~IRequestResolverQueue() = default;
};

// The user interface's resolver, handed to ResolveNextAction.
struct IQueuedRequestResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0x4B7A2E61;

  // `pending` receives the handle with which the queue later cancels the
  // request at this user interface.
  virtual oru::result_t Resolve(uint32_t action, const AlertRequestRef* request, IRequestResolverCallback* callback,
                                ICancellable** pending) = 0;  // slot 3

 protected:
  ~IQueuedRequestResolver() = default;
};

// The user interface's callback, handed to GetQueue.
struct IRequestQueueChangeCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x4B7A2E62;

  // The queue of the process's session has new entries.
  virtual oru::result_t OnQueueChanged() = 0;  // slot 3

 protected:
  ~IRequestQueueChangeCallback() = default;
};

// For user interfaces; the caller's session is that of its thread's token.
struct IRequestResolverQueueReader : oru::IObject {
  static constexpr oru::iid_t iid = 0x5FF3D21B;

  // 0 when an item was handed to the resolver, 1 when there was none, else
  // 0x80000046 or the resolver's failure.
  virtual oru::result_t ResolveNextAction(IQueuedRequestResolver* resolver) = 0;  // slot 3
  // 0 when the caller's session is known and its queue empty, else 1.
  virtual oru::result_t IsQueueEmpty() = 0;  // slot 4

 protected:
  ~IRequestResolverQueueReader() = default;
};

struct IRequestResolverQueueProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x925E670C;

  virtual oru::result_t GetQueue(IRequestQueueChangeCallback* callback,
                                 IRequestResolverQueueReader** queue) = 0;  // slot 3

 protected:
  ~IRequestResolverQueueProvider() = default;
};
