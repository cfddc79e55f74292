// Signing the product in to the user's portal account with login and
// password, and taking it out again; the outside sign-in and startup-scenario
// services that uses.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace hbx {

// Codes of the sign-in.
inline constexpr oru::result_t kSecretCodeRequired = static_cast<oru::result_t>(0x22CE0001);  // not a failure
inline constexpr oru::result_t kCaptchaRequired = static_cast<oru::result_t>(0xA2CE0038);
inline constexpr oru::result_t kStartupRequestFailed = static_cast<oru::result_t>(0xA06B0001);

// Both calls block the caller: the sign-in as long as the sign-in service
// takes, each wait for the agent up to 300000 ms. One runs at a time.
struct IHbxConnect : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4D9006A;

  virtual oru::result_t Connect(const oru::string8_t& login, const oru::string8_t& password) = 0;  // slot 3
  virtual oru::result_t Disconnect() = 0;                                                          // slot 4

 protected:
  ~IHbxConnect() = default;
};

// --- the sign-in service ---

// Ends once the operation's callback was called, if it is called at all.
struct ISignInPendingOperation : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t Wait() = 0;  // slot 3

 protected:
  ~ISignInPendingOperation() = default;
};

struct SignInCredentials {
  oru::string8_t login;
  oru::string8_t password;
};

struct ILoginCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xF5B2562E;

  virtual oru::result_t OnLoginCompleted(const oru::string8_t& token) = 0;  // slot 3
  virtual oru::result_t OnSessionError(int32_t code) = 0;                   // slot 4
  virtual oru::result_t OnCaptchaError(int32_t code) = 0;                   // slot 5
  virtual oru::result_t OnCredentialsError(int32_t code) = 0;               // slot 6
  virtual oru::result_t OnSecretCodeRequired() = 0;                         // slot 7

 protected:
  ~ILoginCallback() = default;
};

struct ISignInSession : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Login(const SignInCredentials& credentials, const oru::string8_t& code, ILoginCallback* callback,
                              ISignInPendingOperation** operation) = 0;  // slot 4

 protected:
  ~ISignInSession() = default;
};

struct ISignInSessionCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xBA745CA3;

  // A non-empty captcha means the portal asks for one.
  virtual oru::result_t OnSessionCreated(int32_t result, const uint8_t* captcha, uint32_t captcha_size,
                                         ISignInSession* session) = 0;  // slot 3

 protected:
  ~ISignInSessionCallback() = default;
};

struct ISignInService : oru::IObject {
  static constexpr oru::iid_t iid = 0x027212DB;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t CreateSignInSession(ISignInSessionCallback* callback,
                                            ISignInPendingOperation** operation) = 0;  // slot 6

 protected:
  ~ISignInService() = default;
};

// --- the startup-scenario service ---

struct IStartupScenarioEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xF6E2DC9B;

  virtual oru::result_t OnRequestFinished(uint32_t type, int32_t result) = 0;  // slot 3

 protected:
  ~IStartupScenarioEvents() = default;
};
// Slot 3 subscribes an IStartupScenarioEvents sink, slot 4 unsubscribes it.
using IStartupScenarioService = product_platform::ISinkSubscription<0x75048419>;

}  // namespace hbx
