// ProxyVerifier: tries credentials a user typed on a proxy by fetching a
// small test file through it, first without credentials to learn which
// schemes the proxy offers, then with them in the preferred scheme (NTLM
// before Basic), and turns the status into a verdict. One verifier serves
// one check at a time; Verify blocks for both requests.
//
// The HTTP factory is the host's, else that of "instrumental_services"
// beside this module, loaded on first need and kept until the verifier
// goes. Failures of the HTTP machinery leave Verify as exceptions.
#pragma once

#include <cstdint>
#include <mutex>

#include "network/public/proxy_detector.h"
#include "runtime/basic_string.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/system/types.h"

namespace network {

inline constexpr const char* kProxyVerifierSource = "bl_lib/logic/proxy_verifier";
// A plain-HTTP URL of a small signed cabinet on a server of ours.
inline constexpr const char16_t* kProxyVerifierTestUrl = u"http://downloads.ztr-update.test/files/signed.cab";

namespace proxy_verdict {
inline constexpr uint32_t kAccepted = 0;
inline constexpr uint32_t kIncorrect = 1;
inline constexpr uint32_t kLocked = 2;
inline constexpr uint32_t kOther = 3;
}  // namespace proxy_verdict

struct IProxyVerifier : oru::IObject {
  static constexpr oru::iid_t iid = 0xA6804B10;
  virtual oru::result_t Verify(const oru::string16_t& host, uint16_t port, const oru::string16_t& userName,
                               const oru::string16_t& password, uint32_t* verdict) = 0;  // slot 3

 protected:
  ~IProxyVerifier() = default;
};

class ProxyVerifier final : public oru::ObjectImpl<IProxyVerifier> {
 public:
  static oru::objptr_t<ProxyVerifier> Create(oru::IServiceLocator* locator);

  // Throws the framework's exceptions; the verdict is written on 0 only.
  oru::result_t Verify(const oru::string16_t& host, uint16_t port, const oru::string16_t& userName,
                       const oru::string16_t& password, uint32_t* verdict) override;

 private:
  explicit ProxyVerifier(oru::IServiceLocator* locator);
  ~ProxyVerifier() override;

  oru::objptr_t<network_services::IHttpClientFactory> Factory();

  oru::CompositeServiceStrategyHelper m_services;
  std::mutex m_mutex;
  ::win32::HMODULE m_module = nullptr;
  oru::objptr_t<network_services::IHttpClientFactory> m_factory;
};

}  // namespace network
