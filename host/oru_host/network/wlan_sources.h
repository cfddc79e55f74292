// The host's sources of the wireless networks in range: the scan list
// (0xF23B23BA) and the wireless connections (0x36EE6FAD, kind 3: the networks
// in range, kind 2: the connected ones). Linux offers the host no wireless
// scan, so both answer lists that a test (or a host setting) puts, empty by
// default, each as the 80-byte connection records; a list can be made to
// fail on demand.
//
// Host object: not part of the module object count. Threading: thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "network/public/network_sources.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class WlanNetworkSources final : public oru::UncountedObjectImpl<network::IWlanScanList, network::IWlanConnections> {
 public:
  static oru::objptr_t<WlanNetworkSources> Create() { return oru::objptr_t<WlanNetworkSources>(new WlanNetworkSources); }

  // Appends the put list; the put failure (nothing appended) when one is set.
  oru::result_t GetScanList(oru::vector_t<network::WlanConnectionRecord>* records) override;
  oru::result_t GetConnections(uint32_t kind, oru::vector_t<network::WlanConnectionRecord>* records) override;

  void SetScanList(std::vector<network::WlanConnectionRecord> records, oru::result_t failure = 0);
  void SetConnections(uint32_t kind, std::vector<network::WlanConnectionRecord> records, oru::result_t failure = 0);

 private:
  struct List {
    std::vector<network::WlanConnectionRecord> records;
    oru::result_t failure = 0;
  };
  WlanNetworkSources() = default;
  ~WlanNetworkSources() override = default;
  static oru::result_t Answer(const List& list, oru::vector_t<network::WlanConnectionRecord>* records);

  std::mutex m_mutex;
  List m_scan;
  std::map<uint32_t, List> m_connections;
};

// Registers one source object for both interfaces; *sources (may be null)
// gets it for scripting.
oru::result_t RegisterWlanSources(ServiceLocator& locator, oru::objptr_t<WlanNetworkSources>* sources = nullptr);

}  // namespace oru_host
