// Doubles of what the host product offers the secure-desktop components: a
// scripted product extension, a session user provider, a token factory
// whose tokens answer IsValid as told, and the host program "ztr-sd-host"
// run in the process layer's program table.
//
// The host program is scripted by the environment block it starts with:
//   SD_VERDICT, SD_TTL   the verdict and time to live of both requests;
//   SD_ANSWER            "login:password" answers a password request with a
//                        login record, any other text with a text record, none
//                        leaves the answer empty;
//   SD_PING              ping interval in ms (0 or absent: never);
//   SD_PINGS             how many pings at most (absent: no limit);
//   SD_MODE              "never-register" or "ignore-close".
// It registers its session object with the registry the fixture names,
// pings, and after CancelSecureDesktop unregisters and exits. Its requests
// are served on the caller's thread, as the channel's callbacks are.
//
// Every double is thread-safe and notifies under its lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/public/authentication.h"
#include "security/public/secure_desktop.h"
#include "win32/processes/processes.h"

namespace halcor_common::secure_desktop::test {

inline constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

class ProductExtensionDouble final : public oru::UncountedObjectImpl<ISecureDesktopProductExtension> {
 public:
  bool password_required = false;
  bool option_allowed = true;
  bool denied = false;
  bool approved = false;
  // Answered when asked again with the password no longer required.
  bool approved_without_password = false;
  oru::result_t created_result = 0;
  bool hand_out_override = false;
  std::u16string host_name = u"ztr-sd-host";

  oru::result_t GetRequestOptions(int32_t reason, int32_t mode, bool* password, bool* option) override;
  oru::result_t IsApprovedWithoutConfirmation(int32_t reason, int32_t mode, bool password, bool* out) override;
  oru::result_t IsDenied(int32_t reason, int32_t mode, bool password, bool* out) override;
  oru::result_t OnHostProcessCreated(uint32_t pid) override;
  oru::result_t GetOptionOverride(oru::IObject** out) override;
  oru::result_t GetHostExecutableName(oru::string16_t& name) override;

  std::vector<std::string> Calls() const;
  // Whether the process was still behind its start gate when announced.
  std::vector<bool> AnnouncedSuspended() const;
  void AwaitCreated(size_t count) const;

 protected:
  void DeleteThis() override {}

 private:
  void Record(std::string call);
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  std::vector<bool> m_suspended;
};

class SessionUserProviderDouble final : public oru::UncountedObjectImpl<ISessionUserProvider> {
 public:
  std::u16string domain = u"WORKSTATION";
  std::u16string name = u"alice";
  oru::result_t user_result = 0;
  oru::result_t domain_result = 0;
  oru::result_t name_result = 0;

  oru::result_t GetSessionUser(uint32_t session, ISessionUser** user) override;
  std::vector<uint32_t> Sessions() const;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_sessions;
};

// A token that permits the reasons it was given.
class TokenDouble final : public oru::ObjectImpl<authentication::IAuthenticationToken> {
 public:
  TokenDouble(std::string kind, std::set<uint32_t> valid) : kind(std::move(kind)), m_valid(std::move(valid)) {}
  oru::result_t IsValid(uint32_t action) override { return m_valid.count(action) != 0 ? 0 : R(0x80000045); }
  using oru::ObjectImpl<authentication::IAuthenticationToken>::RefCount;
  const std::string kind;

 private:
  std::set<uint32_t> m_valid;
};

class TokenFactoryDouble final : public oru::UncountedObjectImpl<authentication::IAuthenticationTokenFactory> {
 public:
  // The reasons each kind of token permits.
  std::set<uint32_t> password_token_valid;
  std::set<uint32_t> user_token_valid;
  oru::result_t user_token_result = 0;

  oru::result_t CreateToken(const oru::string16_t& login, const oru::string16_t& password,
                            authentication::IAuthenticationToken** token) override;
  oru::result_t CreatePasswordToken(const oru::anydescrptr_holder_t<>& value,
                                    authentication::IAuthenticationToken** token) override;
  oru::result_t CreateCurrentUserToken(const uint32_t& session, const authentication::ByteVector& sid,
                                       authentication::IAuthenticationToken** token) override;
  std::vector<std::string> Calls() const;
  std::vector<authentication::ByteVector> Sids() const;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<authentication::ByteVector> m_sids;
};

// The host program of the tests. Register() puts it in the program table
// under its name; the registry is where its registration calls go.
class HostProgramDouble {
 public:
  explicit HostProgramDouble(ISecureDesktopSessionRegistry* registry);
  // Stops every host still running (as a closed channel would) and waits
  // for none.
  ~HostProgramDouble();

  void Register(const std::u16string& image = u"ztr-sd-host");
  // The result of each registry call the hosts made: "Register 0", "Ping 0".
  std::vector<std::string> RegistryCalls() const;
  // The requests the hosts were asked, by name.
  std::vector<std::string> Requests() const;
  void AwaitRegistryCalls(size_t count) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

// The environment of a host program scripted to answer `verdict` with `ttl`.
std::vector<std::u16string> HostScript(uint32_t verdict, int64_t ttl, std::vector<std::u16string> more = {});

}  // namespace halcor_common::secure_desktop::test
