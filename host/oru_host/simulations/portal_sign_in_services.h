// The portal's sign-in, startup-scenario and interproduct credentials
// services as the host offers them: simulations scripted by tests (no portal
// protocol is spoken), every call recorded (by name and the arguments that
// are no secret: never a password, token or credential), each failing on
// demand.
//
// - SignInService: CreateSignInSession and the session's Login hand back a
//   pending operation whose callback runs on a thread of its own; Wait joins
//   it and answers 0 (or the scripted failure). The session callback gets the
//   scripted result and captcha bytes; the login callback the scripted
//   outcome, or no call.
// - StartupScenarioService (absent unless registered): once the agent
//   reports status 4 its sinks get the scripted OnRequestFinished, on the
//   agent's event thread.
// - InterproductCredentialsService: lists the scripted records; ConnectWith
//   makes the agent reach status 4 with the record's account as owner, or
//   report the scripted registration failure.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/portal_agent.h"
#include "portal/public/auto_registration.h"
#include "portal/public/hbx_connect.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// The recorded calls and the failures on demand shared by the three.
class CallJournal {
 public:
  std::vector<std::string> Calls() const;
  // The named call answers `result` from now on; 0 makes it succeed again.
  void FailCall(const std::string& name, oru::result_t result);
  // Records the call; its failure when one was asked for.
  oru::result_t Record(const std::string& name, const std::string& arguments = std::string());

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::map<std::string, oru::result_t> m_failures;
};

struct SignInScript {
  enum class Login { kCompleted, kSessionError, kCaptchaError, kCredentialsError, kSecretCodeRequired, kNoCall };
  bool session_callback = true;  // false: the session operation ends without a call
  int32_t session_result = 0;
  std::vector<uint8_t> captcha;
  Login login = Login::kCompleted;
  int32_t login_error = static_cast<int32_t>(0xA2CE0010);
  std::string token = "token-1";
  // What both operations' Wait answer.
  oru::result_t wait_result = oru::sOk;
};

class SignInService final : public oru::UncountedObjectImpl<hbx::ISignInService> {
 public:
  static oru::objptr_t<SignInService> Create() { return oru::objptr_t<SignInService>(new SignInService()); }

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  // "CreateSignInSession"; 0x80000046 without a callback or out pointer.
  oru::result_t CreateSignInSession(hbx::ISignInSessionCallback* callback,
                                    hbx::ISignInPendingOperation** operation) override;

  void SetScript(const SignInScript& script);
  SignInScript Script() const;
  // "CreateSignInSession", "Login <login> code=<code>", "Wait".
  CallJournal& journal() { return m_journal; }

 private:
  SignInService() = default;
  ~SignInService() override = default;

  mutable std::mutex m_mutex;
  SignInScript m_script;
  CallJournal m_journal;
};

using StartupScenarioSource = HostEventSource<hbx::IStartupScenarioService>;

// Follows the agent's connection status; answers to 0x75048419.
class StartupScenarioService final : public oru::UncountedObjectImpl<hbx::IHbxConnectionStatusEvents> {
 public:
  static oru::objptr_t<StartupScenarioService> Create(PortalAgent* agent);

  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;

  // The request reported once the agent reaches 4; none: nothing reported.
  void SetScript(std::optional<std::pair<uint32_t, int32_t>> request);
  StartupScenarioSource* source() const { return m_source.get(); }
  // Stops following the agent.
  void Detach();

 private:
  explicit StartupScenarioService(PortalAgent* agent);
  ~StartupScenarioService() override = default;

  mutable std::mutex m_mutex;
  oru::objptr_t<PortalAgent> m_agent;
  std::optional<std::pair<uint32_t, int32_t>> m_request{std::pair<uint32_t, int32_t>{1, 0}};
  oru::objptr_t<StartupScenarioSource> m_source;
};

class InterproductCredentialsService final : public oru::UncountedObjectImpl<hbx::IInterproductCredentialsService> {
 public:
  static oru::objptr_t<InterproductCredentialsService> Create(PortalAgent* agent);

  // "GetConnectionParameters".
  oru::result_t GetConnectionParameters(hbx::OtherProductConnectionParametersList* parameters) override;
  // "ConnectWith <serviceId> <accountId>".
  oru::result_t ConnectWith(const hbx::OtherProductConnectionParameters& parameters) override;

  void SetRecords(std::vector<hbx::OtherProductConnectionParameters> records);
  // 0: ConnectWith connects; else that registration failure is reported.
  void SetConnectFailure(int32_t failure);
  CallJournal& journal() { return m_journal; }

 private:
  explicit InterproductCredentialsService(PortalAgent* agent) : m_agent(oru::objptr_t<PortalAgent>::share(agent)) {}
  ~InterproductCredentialsService() override = default;

  mutable std::mutex m_mutex;
  oru::objptr_t<PortalAgent> m_agent;
  std::vector<hbx::OtherProductConnectionParameters> m_records;
  int32_t m_failure = 0;
  CallJournal m_journal;
};

struct PortalSignInServices {
  oru::objptr_t<SignInService> sign_in;
  oru::objptr_t<InterproductCredentialsService> interproduct;
};

// Registers the sign-in service (0x027212DB) and the interproduct
// credentials service (0x1F394D6A) over `agent`. 0, or the first
// registration's failure.
oru::result_t RegisterPortalSignInServices(ServiceLocator& locator, PortalAgent* agent,
                                           PortalSignInServices* out = nullptr);
// Registers the startup-scenario service (0x75048419) following `agent`.
oru::result_t RegisterStartupScenarioService(ServiceLocator& locator, PortalAgent* agent,
                                             oru::objptr_t<StartupScenarioService>* out = nullptr);

}  // namespace oru_host
