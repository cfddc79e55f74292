// Alerts: questions a logic puts to the user, carried to an active user
// interface and answered exactly once. The road is requester -> alert
// request queue (optional) -> the resolver (the modern alerts sink) -> the
// should-show decision -> the user interface's IAlertAskAction -> the answer
// adapter -> the requester's callback. Declared here in slot order, with the
// records that travel along.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"

// The logics of the alert road.
inline constexpr oru::clsid_t kAlertRequestQueueClassId = 0x9E1D4D85;
inline constexpr oru::clsid_t kModernAlertsSinkClassId = 0x95CBDD42;
inline constexpr oru::clsid_t kShouldShowAlertLogicClassId = 0x5D673CCD;

// What kind of request it is, as the requester names it. The requesters of
// this system put their request tag in both texts and 0 in the number.
struct TaskDescriptor {
  oru::string16_t first;  // traced as the task
  oru::string16_t second;
  uint32_t number = 0;
};

// A request structure the callee reads or writes but does not own.
struct AlertRequestRef {
  void* value = nullptr;
  oru::types::serid_t serid = 0;
  oru::IAllocator* allocator = nullptr;
};

// A read-only view of a request structure.
struct AlertRequestView {
  const void* value = nullptr;
  oru::types::serid_t serid = 0;
};

// The cancel handle of a pending asynchronous request.
struct ICancellable : oru::IObject {
  static constexpr oru::iid_t iid = 0xBB80B917;

  virtual void Cancel() = 0;  // slot 3

 protected:
  ~ICancellable() = default;
};

// What a resolver calls back, exactly once with a result; pends say the
// request is still shown and for how long to keep waiting.
struct IAlertRequestCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xEC2F31B2;

  virtual void OnResolved(oru::result_t result) = 0;  // slot 3
  virtual void OnPend(uint32_t duration_ms) = 0;      // slot 4

 protected:
  ~IAlertRequestCallback() = default;
};

// The requester of the alert request queue; handed over directly (no id is
// asked). Each request hears exactly one of the two.
struct IAlertRequester : oru::IObject {
  // `request` holds the answer the user interface wrote.
  virtual oru::result_t OnRequestResolved(oru::result_t result,
                                          const oru::anydescrptr_holder_t<>& request) = 0;  // slot 3
  virtual void OnRequestRevoked(oru::result_t code) = 0;                                    // slot 4

 protected:
  ~IAlertRequester() = default;
};

// The alert request queue: numbers requests, hands them to the resolver and
// revokes those nobody pends.
struct IAlertRequestQueue : oru::IObject {
  static constexpr oru::iid_t iid = 0x2510597B;

  // *cancel (may be null) gets the handle of the pending alert.
  virtual oru::result_t SendRequest(const TaskDescriptor& task, const oru::anydescrptr_holder_t<>& request,
                                    IAlertRequester* requester, ICancellable** cancel) = 0;  // slot 3

 protected:
  ~IAlertRequestQueue() = default;
};

// The queue's side of its per-request callbacks.
struct IAlertRequestQueueCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x4A771E1E;

  // The requester's answer; 0x8000004C for an id no longer waiting.
  virtual oru::result_t RequestResolved(uint32_t id, oru::result_t result,
                                        const oru::anydescrptr_holder_t<>& request) = 0;  // slot 3
  virtual void RequestPend(uint32_t id, uint32_t duration_ms) = 0;                        // slot 4

 protected:
  ~IAlertRequestQueueCallback() = default;
};

// The system's alert resolver (the modern alerts sink).
struct IAlertRequestResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0xEE0EADE2;

  // Not offered: 0x80000043.
  virtual oru::result_t Resolve() = 0;  // slot 3
  // 0 when the alert was sent or saved; *cancel (must not be null) gets its
  // handle. The answer goes into `request`'s value.
  virtual oru::result_t ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request,
                                     IAlertRequestCallback* callback, ICancellable** cancel) = 0;  // slot 4

 protected:
  ~IAlertRequestResolver() = default;
};

// What a user interface calls back with the user's answer.
struct IAlertAskActionCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x588CD730;

  // The answer is a structure of `descriptor`'s type.
  virtual void OnAnswer(oru::result_t result, const void* answer,
                        const oru::SerObjDescriptor* descriptor) = 0;  // slot 3
  virtual void OnPend(uint32_t duration_ms) = 0;                       // slot 4

 protected:
  ~IAlertAskActionCallback() = default;
};

// Offered by a user interface through its session's service locator.
struct IAlertAskAction : oru::IObject {
  static constexpr oru::iid_t iid = 0xBB0F7740;

  // 0 when the user interface accepted the alert; *cancel gets its handle.
  virtual oru::result_t AskActionAsync(const TaskDescriptor& task, const oru::anydescrptr_holder_t<>& request,
                                       IAlertAskActionCallback* callback, ICancellable** cancel) = 0;  // slot 3

 protected:
  ~IAlertAskAction() = default;
};

// What the should-show decision waits on while an alert is postponed.
struct IAlertPostponeObserver : oru::IObject {
  static constexpr oru::iid_t iid = 0x9DF99101;

  virtual void Signal() = 0;  // slot 3
  // The cancelled code at once when cancelled; else waits for a signal: 0,
  // 0x80010106 when abandoned, else the converted Windows error.
  virtual oru::result_t Wait() = 0;  // slot 4
  virtual bool IsCancelled() = 0;    // slot 5
  virtual void Cancel() = 0;         // slot 6
  virtual void Reset() = 0;          // slot 7

 protected:
  ~IAlertPostponeObserver() = default;
};

// Handed to a decision maker that postpones an alert.
struct IAlertPostponeCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xCD97A34C;

  // The alert may be shown now.
  virtual void Resume() = 0;  // slot 3

 protected:
  ~IAlertPostponeCallback() = default;
};

// Answers of IAlertShowDecisionMaker::Decide and DecideForAskAction.
inline constexpr uint32_t kAlertMakerHide = 0;
inline constexpr uint32_t kAlertMakerShow = 1;
inline constexpr uint32_t kAlertMakerNoOpinion = 2;

// A decision maker of the should-show decision. Each maker is got by an
// interface id of its own (the gaming mode's 0x19AAB9F6, the busy-user
// decider's 0x3E5B64AE, ...) whose first operations are these.
struct IAlertShowDecisionMaker : oru::IObject {
  virtual oru::result_t Decide(uint32_t* result, const TaskDescriptor* task,
                               const AlertRequestView* request) = 0;  // slot 3
  virtual oru::result_t DecideForAskAction(uint32_t* result, uint32_t action_id,
                                           cSerializable* action) = 0;  // slot 4
  // True when the maker postpones the alert; it then keeps `callback` and
  // resumes it (or lets it go) when the alert may be shown.
  virtual bool Postpone(const TaskDescriptor* task, const AlertRequestView* request,
                        IAlertPostponeCallback* callback) = 0;  // slot 5

 protected:
  ~IAlertShowDecisionMaker() = default;
};

// The alert logic's registry of decision makers.
struct IAlertShowDecisionMakerRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0xBCCF06D1;
  virtual oru::result_t AddDecisionMaker(IAlertShowDecisionMaker* decision_maker) = 0;  // slot 3

 protected:
  ~IAlertShowDecisionMakerRegistry() = default;
};

// The answer of ShouldShowAlert when the requester uses its default action.
inline constexpr oru::result_t kAlertUseDefaultAction = static_cast<oru::result_t>(0x21910001);

// Whether an alert is shown now; may block while the alert is postponed.
struct IShouldShowAlert : oru::IObject {
  static constexpr oru::iid_t iid = 0x5436DBE6;

  // 0 show; 1 a query subscriber decided; 0x21910001 not shown (default
  // action); 0x80000051 cancelled or stopping.
  virtual oru::result_t ShouldShowAlert(const TaskDescriptor* task, const AlertRequestView* request,
                                        IAlertPostponeObserver* observer) = 0;  // slot 3

 protected:
  ~IShouldShowAlert() = default;
};

// --- events of the should-show decision ---

// Fired by the task-manager events for an ask-action of a legacy task; every
// subscriber must answer true for the alert to be shown.
struct IAskActionShowVetoEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x728C0726;

  virtual bool ShouldShowAskAction(uint32_t action_id, cSerializable* action) = 0;  // slot 3

 protected:
  ~IAskActionShowVetoEvents() = default;
};

// Asked in turn until one answers other than 0x80027001; 0 keeps the alert
// back.
struct IAlertShowQueryEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x6D104E80;

  virtual oru::result_t OnAlertShowQuery(const TaskDescriptor* task, const AlertRequestView* request) = 0;  // slot 3

 protected:
  ~IAlertShowQueryEvents() = default;
};

// Called until one answers true.
struct IAlertShowDecisionStartingEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x493E269F;

  virtual bool OnAlertShowDecisionStarting(const TaskDescriptor* task, const AlertRequestView* request) = 0;  // slot 3

 protected:
  ~IAlertShowDecisionStartingEvents() = default;
};

// The alert is not shown and its requester uses the default action; called
// until one answers true.
struct IAlertDefaultActionEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x978DDB6C;

  virtual bool OnAlertDefaultAction(const TaskDescriptor* task, const AlertRequestView* request) = 0;  // slot 3

 protected:
  ~IAlertDefaultActionEvents() = default;
};

// The alert is about to be shown.
struct IAlertWillBeShownEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xC43AC8A9;

  virtual void OnAlertWillBeShown(const TaskDescriptor* task, const AlertRequestView* request) = 0;  // slot 3

 protected:
  ~IAlertWillBeShownEvents() = default;
};
