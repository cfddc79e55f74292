// Host and neighbouring services the network environment reads: the
// machine identifier, and the two sources of the wireless
// networks in range. Both sources answer with the 80-byte connection
// records.
#pragma once

#include <cstdint>

#include "diagnostics/public/machine_id.h"
#include "network/public/wlan_network.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network {

// The machine identifier's 16 bytes come from the machine id service.
using diagnostics::IMachineIdGuid;

// The wireless scan list.
struct IWlanScanList : oru::IObject {
  static constexpr oru::iid_t iid = 0xF23B23BA;

  virtual oru::result_t GetScanList(oru::vector_t<WlanConnectionRecord>* records) = 0;  // slot 3

 protected:
  ~IWlanScanList() = default;
};

// The wireless connections the host knows of; kind 3 lists the networks in
// range, kind 2 the connected ones.
struct IWlanConnections : oru::IObject {
  static constexpr oru::iid_t iid = 0x36EE6FAD;

  virtual oru::result_t GetConnections(uint32_t kind, oru::vector_t<WlanConnectionRecord>* records) = 0;  // slot 3

 protected:
  ~IWlanConnections() = default;
};

}  // namespace network
