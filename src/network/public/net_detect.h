// Network and Internet state as logics hear it, and what the network
// detector asks of its owner and of the host: the proxy for a server, the
// servers to probe, the updater's account, name resolution and tokens.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network_state_provider {

// States subscribers hear.
inline constexpr uint32_t kStateDetected = 1;
inline constexpr uint32_t kStateLost = 2;

struct INetworkStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x8BD2B7EC;
  virtual oru::result_t OnStateChanged(uint32_t state) = 0;  // slot 3

 protected:
  ~INetworkStateEvents() = default;
};

struct IInternetStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xDDB75E2C;
  virtual oru::result_t OnStateChanged(uint32_t state) = 0;  // slot 3

 protected:
  ~IInternetStateEvents() = default;
};

using INetworkStateEventsSubscription = product_platform::ISinkSubscription<0x3F3C5BA4>;
using IInternetStateEventsSubscription = product_platform::ISinkSubscription<0x0566E95E>;

}  // namespace network_state_provider

namespace network {

inline constexpr oru::clsid_t kNetDetectLogicClassId = 0xB6FDD023;

using TextList8 = oru::vector_t<oru::string8_t>;

// The proxy asked for a server: an empty address means none.
struct ProxyQuery {
  oru::string8_t url;
  oru::string8_t address;
  uint32_t port = 0;
};

// Detector status codes.
inline constexpr uint32_t kInternetLost = 1;
inline constexpr uint32_t kInternetDetected = 2;
inline constexpr uint32_t kNetworkLost = 3;
inline constexpr uint32_t kNetworkDetected = 4;

struct INetDetectEnvironment : oru::IObject {
  static constexpr oru::iid_t iid = 0x1E06790E;

  // 0 a proxy, 3 none used, 1 no proxy settings provider, else the
  // provider's answer.
  virtual oru::result_t ResolveProxy(ProxyQuery* query) = 0;  // slot 3
  // 1 with the servers; 0x80000042 without a hosts-file controller.
  virtual oru::result_t GetServers(TextList8* servers) = 0;  // slot 4
  // The calling thread runs under the updater's account afterwards.
  virtual void Impersonate() = 0;  // slot 5

 protected:
  ~INetDetectEnvironment() = default;
};

struct INetDetectStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xBC4E6511;
  virtual oru::result_t OnNetDetectStatusChanged(uint32_t status) = 0;  // slot 3

 protected:
  ~INetDetectStateEvents() = default;
};

using INetDetectStateEventsSubscription = product_platform::ISinkSubscription<0x23EA2058>;

struct INetDetect : oru::IObject {
  static constexpr oru::iid_t iid = 0x8746B7E7;
  virtual oru::result_t StartDetection(bool detect_internet) = 0;  // slot 3
  virtual oru::result_t StopDetection(bool detect_internet) = 0;   // slot 4

 protected:
  ~INetDetect() = default;
};

// --- host services the detector and its owner use ---

using AddressList16 = oru::vector_t<oru::string16_t>;

// Name resolution of the host: the addresses of a name, as texts.
struct IHostResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0x7996082A;
  virtual oru::result_t ResolveHost(const oru::string16_t& name, AddressList16* addresses) = 0;  // slot 3

 protected:
  ~IHostResolver() = default;
};

// A logon token of the token provider; it is only handed out, so its id is
// ours.
struct IUserToken : oru::IObject {
  static constexpr oru::iid_t iid = 0x3A0F6C11;
  // The calling thread runs under the token until it reverts to itself.
  virtual oru::result_t Impersonate() = 0;  // slot 3

 protected:
  ~IUserToken() = default;
};

struct ITokenProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xE5DB9697;
  // A token of the provider's own choice of account.
  virtual oru::result_t CreateUserToken(IUserToken** token) = 0;  // slot 3
  virtual oru::result_t CreateThisUserToken(const oru::string16_t& user, const oru::string16_t& password,
                                            IUserToken** token) = 0;  // slot 4

 protected:
  ~ITokenProvider() = default;
};

namespace crypt_mode {
inline constexpr uint32_t kEncrypt = 1;
inline constexpr uint32_t kDecrypt = 2;
}  // namespace crypt_mode

// Passwords kept by the product: `Crypt` turns the plain text into its
// stored form (encrypt) and back (decrypt), in place;
// `LegacyCryptoHelperCryptPassword` reads the form older versions kept.
struct IPasswordCrypt : oru::IObject {
  static constexpr oru::iid_t iid = 0x11FD027E;
  virtual oru::result_t Crypt(oru::string16_t* password, uint32_t mode) = 0;                            // slot 3
  virtual oru::result_t LegacyCryptoHelperCryptPassword(oru::string16_t* password, uint32_t mode) = 0;  // slot 4

 protected:
  ~IPasswordCrypt() = default;
};

}  // namespace network
