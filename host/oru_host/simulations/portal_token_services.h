// The portal's account information and access tokens as the host offers
// them: a simulation of the portal components (no portal protocol is
// spoken). The account-information provider answers the scripted record;
// the token-provider factory makes one provider per portal client, whose
// requests complete as scripted: each scripted completion is taken by the
// next request and delivered to its callback on a host thread; a request
// without one never completes and its wait runs into its time-out on the
// installed clock. Every call is recorded (never with a token) and can be
// made to fail on demand; a token is dropped once delivered.
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "win32/processes/threads.h"
#include "portal/public/portal_account_services.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class PortalTokenServices final
    : public oru::UncountedObjectImpl<hbx::IHbxAccountInfoProvider, hbx::IAuthTokenProviderFactory> {
 public:
  static oru::objptr_t<PortalTokenServices> Create();

  // IHbxAccountInfoProvider
  oru::result_t GetAccountInfo(hbx::HbxAccountInfo* info) override;
  // IAuthTokenProviderFactory: a null client is 0x80000046.
  oru::result_t CreateAuthTokenProvider(hbx::IHbxClient* client, hbx::IAuthTokenProvider** provider) override;

  // --- for the host and tests ---

  // The calls so far by name: "GetAccountInfo", "CreateAuthTokenProvider",
  // "GetAuthTokenAsync", "Wait <ms>", "Cancel".
  std::vector<std::string> Calls() const;
  // The named call answers `result` from now on; 0 makes it succeed again.
  void FailCall(const std::string& name, oru::result_t result);
  void SetAccountInfo(uint32_t role, std::optional<std::u16string> text1 = std::nullopt,
                      std::optional<std::u16string> text2 = std::nullopt);
  // The next request completes with {result, token} on a host thread.
  void ScriptTokenCompletion(oru::result_t result, const std::string& token);
  // Returns once every completion started so far has been delivered.
  void WaitCompletionsDelivered();

  // Records the call; its failure when one was asked for.
  oru::result_t Record(const std::string& name, const std::string& arguments = std::string());
  // Starts the request's delivery when a completion is scripted; false when
  // none is.
  struct Operation;
  bool StartCompletion(const std::shared_ptr<Operation>& operation, hbx::IAuthTokenCallback* callback);

 private:
  PortalTokenServices() = default;
  ~PortalTokenServices() override;

  struct Completion {
    oru::result_t result;
    std::string token;
  };

  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::map<std::string, oru::result_t> m_failures;
  hbx::HbxAccountInfo m_account;
  std::deque<Completion> m_completions;
  std::vector<win32::PooledWork> m_work;
};

// Registers the services under 0x2647D213 and 0xAD883187. 0, or the first
// registration's failure; `out` (when given) receives them.
oru::result_t RegisterPortalTokenServices(ServiceLocator& locator, oru::objptr_t<PortalTokenServices>* out = nullptr);

}  // namespace oru_host
