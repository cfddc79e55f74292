// The portal facade: binding an anonymous registration to a user's account,
// started from outside the module, and the outside components that do the
// binding (performers made by two factories, one attempt each, reported
// through an attempt callback).
#pragma once

#include <cstdint>

#include "portal/public/portal_agent.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace hbx {

// The caller of ProcessDeanonymization implements it.
struct IHbxDeanonymizationCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x3C0F7A21;
  virtual oru::result_t OnFail(const int32_t& result) = 0;                   // slot 3
  virtual oru::result_t OnSuccess(const oru::string16_t& account_id) = 0;  // slot 4
 protected:
  ~IHbxDeanonymizationCallback() = default;
};

// The caller of ProcessDeanonymizationByAnonymousId implements it.
struct IHbxDeanonymizationByIdCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x3C0F7A22;
  virtual oru::result_t OnFail(const int32_t& result) = 0;  // slot 3
  virtual oru::result_t OnSuccess() = 0;                    // slot 4
 protected:
  ~IHbxDeanonymizationByIdCallback() = default;
};

// Both answer 0x80000063 while another flow runs, 0 once the flow started.
struct IHbxFacade : oru::IObject {
  static constexpr oru::iid_t iid = 0x519386ED;
  virtual oru::result_t ProcessDeanonymization(const oru::string8_t& token,
                                               IHbxDeanonymizationCallback* callback) = 0;  // slot 3
  virtual oru::result_t ProcessDeanonymizationByAnonymousId(const oru::string8_t& anonymous_id,
                                                            IHbxDeanonymizationByIdCallback* callback) = 0;  // slot 4
 protected:
  ~IHbxFacade() = default;
};

// The connect-by-push balloon's parameters.
struct ConnectedByXmppParams {
  oru::string16_t accountId;
};
ORU_SER_OBJECT(ConnectedByXmppParams, 0x8CCDC90B);

inline constexpr uint32_t kConnectToRealAccountByXmppNotification = 0x40043;
inline constexpr const char kConnectByXmppToastTag[] = "FacadeLogic.ConnectByXmpp";

namespace facade {

// The portal's answer on whether a failed attempt may be repeated: the low
// byte of `first` not 0 allows it.
struct RetryInfo {
  uint32_t first = 0;
  uint32_t second = 0;
  bool present = false;
};

// The outcome of one attempt, called on the portal component's thread.
struct IDeanonymizationCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x41273B80;
  virtual oru::result_t OnSuccess() = 0;                                             // slot 3
  virtual oru::result_t OnError(int32_t result, const RetryInfo* retry) = 0;         // slot 4
 protected:
  ~IDeanonymizationCallback() = default;
};

// The running attempt.
struct IDeanonymizationController : oru::IObject {
  static constexpr oru::iid_t iid = 0x3C0F7A24;
  virtual oru::result_t Reserved3() = 0;  // slot 3
  // 0 once the attempt ended, 1 when `timeout_ms` passed first.
  virtual oru::result_t WaitForCompletion(uint32_t timeout_ms) = 0;  // slot 4
  virtual oru::result_t Cancel() = 0;                                // slot 5
 protected:
  ~IDeanonymizationController() = default;
};

struct IDeanonymizationPerformer : oru::IObject {
  static constexpr oru::iid_t iid = 0x3C0F7A23;
  // Starts one attempt for `user_id`; its outcome goes to `callback`.
  virtual oru::result_t Perform(const oru::string8_t& user_id, IDeanonymizationCallback* callback,
                                IDeanonymizationController** controller) = 0;  // slot 3
 protected:
  ~IDeanonymizationPerformer() = default;
};

struct IDeanonymizationByTokenFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xC38A77F1;
  virtual oru::result_t CreatePerformer(IHbxClient* agent, const oru::string8_t& token,
                                        IDeanonymizationPerformer** performer) = 0;  // slot 3
 protected:
  ~IDeanonymizationByTokenFactory() = default;
};

struct IDeanonymizationByIdFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x4F1080AF;
  virtual oru::result_t Reserved3() = 0;   // slot 3
  virtual oru::result_t Reserved4() = 0;   // slot 4
  virtual oru::result_t Reserved5() = 0;   // slot 5
  virtual oru::result_t Reserved6() = 0;   // slot 6
  virtual oru::result_t Reserved7() = 0;   // slot 7
  virtual oru::result_t Reserved8() = 0;   // slot 8
  virtual oru::result_t Reserved9() = 0;   // slot 9
  virtual oru::result_t Reserved10() = 0;  // slot 10
  virtual oru::result_t CreatePerformer(IHbxClient* agent, IDeanonymizationPerformer** performer) = 0;  // slot 11
 protected:
  ~IDeanonymizationByIdFactory() = default;
};

}  // namespace facade

}  // namespace hbx
