// How the host's in-product message component has the servers of its HTTPS
// connections judged by the product: the handler it finds registered under
// kHttpsCertificateHandlerClassId. Declared once, in slot order.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace ipm {

inline constexpr oru::clsid_t kHttpsCertificateHandlerClassId = 0x09F09E4C;

// One certificate of a server's chain as the host hands it over: the encoded
// certificate first; the host's further fields are not read.
struct ServerCertificateEntry {
  oru::types::vector_t<uint8_t> encoded;
  uint32_t reserved[4] = {};
};

using ServerCertificateChain = oru::types::vector_t<ServerCertificateEntry>;

struct IHttpsCertificateHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0x5C470E8E;

  // 0 with the verdict in *trusted; a failure code with *trusted false.
  // The chain's server certificate comes first.
  virtual oru::result_t CheckServerCertificate(uint32_t reserved, const oru::string16_t& url,
                                               const ServerCertificateChain& chain, bool* trusted) = 0;  // slot 3

 protected:
  ~IHttpsCertificateHandler() = default;
};

}  // namespace ipm

namespace ipm {

// The host's registry of objects that its components find by class id.
struct IHostObjectRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0x8E3F07A2;

  // The object answers the ids [first, last) for `clsid` from now on.
  virtual oru::result_t RegisterObject(oru::clsid_t clsid, const oru::iid_t* first, const oru::iid_t* last,
                                       oru::IObject* object) = 0;  // slot 3
  virtual oru::result_t UnregisterObject(oru::clsid_t clsid) = 0;   // slot 4

 protected:
  ~IHostObjectRegistry() = default;
};

}  // namespace ipm
