/*
 * Keeps a scan list and one connection list per kind, each paired with a result that can make its
 * reads fail. The setters replace a list and its failure together, and the getters copy records
 * out through Answer; both sides hold m_mutex, so a reader does not see a half-replaced list.
 */
#include "oru_host/network/wlan_sources.h"

#include <new>
#include <utility>

#include "runtime/result.h"

namespace oru_host {

// Works on a list the caller keeps locked. A negative failure wins over any records. Records are
// appended, not replaced: a vector holding 1 entry and a list of 2 give 3.
oru::result_t WlanNetworkSources::Answer(const List& list, oru::vector_t<network::WlanConnectionRecord>* records) {
  if (records == nullptr) return oru::eInvalidArgument;
  if (list.failure < 0) return list.failure;
  try {
    for (const network::WlanConnectionRecord& record : list.records) records->push_back(record);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return oru::sOk;
}

oru::result_t WlanNetworkSources::GetScanList(oru::vector_t<network::WlanConnectionRecord>* records) {
  std::lock_guard lock(m_mutex);
  return Answer(m_scan, records);
}

oru::result_t WlanNetworkSources::GetConnections(uint32_t kind,
                                                 oru::vector_t<network::WlanConnectionRecord>* records) {
  std::lock_guard lock(m_mutex);
  const auto found = m_connections.find(kind);
  // A kind never set counts as an empty list, so the answer is sOk with nothing added.
  return Answer(found != m_connections.end() ? found->second : List{}, records);
}

void WlanNetworkSources::SetScanList(std::vector<network::WlanConnectionRecord> records, oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_scan = List{std::move(records), failure};
}

void WlanNetworkSources::SetConnections(uint32_t kind, std::vector<network::WlanConnectionRecord> records,
                                        oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_connections[kind] = List{std::move(records), failure};
}

oru::result_t RegisterWlanSources(ServiceLocator& locator, oru::objptr_t<WlanNetworkSources>* sources) {
  oru::objptr_t<WlanNetworkSources> made;
  try {
    made = WlanNetworkSources::Create();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  oru::result_t rc = locator.Register(network::IWlanScanList::iid, static_cast<network::IWlanScanList*>(made.get()));
  if (rc >= 0) {
    rc = locator.Register(network::IWlanConnections::iid, static_cast<network::IWlanConnections*>(made.get()));
  }
  if (rc >= 0 && sources != nullptr) *sources = made;
  return rc;
}

}  // namespace oru_host
