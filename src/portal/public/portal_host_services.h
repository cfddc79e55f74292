// The host's services the portal client asks for: the credential store the
// maker's products leave their logins in, the region detector, the machine's
// hardware-id components and the proxy resolver.
#pragma once

#include <cstdint>

#include "network/public/proxy_detector.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace hbx {

// One stored login; `kind` is the agent product-type code of the product
// that left it.
struct StoredCredential {
  uint32_t kind = 0;
  oru::string16_t text16;
  oru::string8_t text8;
};
using StoredCredentialList = oru::types::vector_t<StoredCredential>;

struct ICredentialStore : oru::IObject {
  static constexpr oru::iid_t iid = 0xEB10F903;

  // Every stored entry, in store order.
  virtual oru::result_t GetAllEntries(StoredCredentialList* entries) = 0;  // slot 3

 protected:
  ~ICredentialStore() = default;
};

struct IRegionDetector : oru::IObject {
  static constexpr oru::iid_t iid = 0xC1BC7FE5;

  virtual oru::result_t Reserved3() = 0;                       // slot 3
  virtual oru::result_t Reserved4() = 0;                       // slot 4
  virtual oru::result_t GetRegion(oru::string8_t* region) = 0;  // slot 5

 protected:
  ~IRegionDetector() = default;
};

// The three components the machine's hardware id is made of; what they are
// is the host's.
struct ISystemInformation : oru::IObject {
  static constexpr oru::iid_t iid = 0x7F157C47;

  virtual oru::result_t GetMachineComponent(oru::string8_t* out) = 0;                              // slot 3
  virtual oru::result_t GetDiskComponent(const oru::string16_t& disk, oru::string8_t* out) = 0;  // slot 4
  virtual oru::result_t GetBoardComponent(oru::string8_t* out) = 0;                                // slot 5

 protected:
  ~ISystemInformation() = default;
};

// The host's proxy detector, declared with the network's proxy records.
using ProxyEntry = network::ProxyServerEntry;
using ProxyEntryList = network::ProxyServerEntryList;
using IProxyDetector = network::IProxyDetector;

}  // namespace hbx
