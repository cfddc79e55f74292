// The hosts-file controller: the product's sites, as the updatable
// configuration lists them, guarded against redirection through the
// system's hosts file, and the ordered list of servers that the network
// detector probes. It keeps no state; every call reads the files afresh.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network {

inline constexpr oru::clsid_t kHostFileControllerClassId = 0x36F47906;

using TextList16 = oru::vector_t<oru::string16_t>;

struct IHostFileController : oru::IObject {
  static constexpr oru::iid_t iid = 0xB3F6E155;

  // `servers` cleared, then the probe servers in order of use.
  virtual oru::result_t GetUpdaterMVUrls(TextList16* servers) = 0;  // slot 3
  // `lines` cleared, then the hosts-file lines that redirect a product
  // site, each as read (line end included).
  virtual oru::result_t CheckHostsFile(TextList16* lines) = 0;  // slot 4
  // The hosts file without those lines.
  virtual oru::result_t CureHostsFile() = 0;  // slot 5

 protected:
  ~IHostFileController() = default;
};

}  // namespace network
