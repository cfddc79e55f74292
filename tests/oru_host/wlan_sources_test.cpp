/*
 * Checks that one registered object serves both the scan list and the connection lists. The test
 * gets each interface from the service locator, scripts the data through the concrete object and
 * reads it back through the interfaces. Connection lists are kept apart by number, while the scan
 * list is a single one that can also carry a result code.
 */
#include "oru_host/network/wlan_sources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace oru_host {
namespace {

// Copies the SSID without its terminating zero. The text must fit the record's ssid array, as
// nothing here checks its length.
network::WlanConnectionRecord Seen(const char* ssid, uint32_t quality) {
  network::WlanConnectionRecord record;
  record.ssidLength = static_cast<uint32_t>(std::strlen(ssid));
  std::memcpy(record.ssid, ssid, record.ssidLength);
  record.signalQuality = quality;
  return record;
}

TEST(WlanSourcesTest, BothInterfacesAnswerTheirScriptedLists) {
  const oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
  oru::objptr_t<WlanNetworkSources> sources;
  ASSERT_EQ(RegisterWlanSources(*locator, &sources), 0);
  ASSERT_TRUE(sources);

  network::IWlanScanList* raw_scan = nullptr;
  ASSERT_EQ(oru::GetInterface<network::IWlanScanList>(locator.get(), &raw_scan), 0);
  const oru::objptr_t<network::IWlanScanList> scan(raw_scan);
  network::IWlanConnections* raw_connections = nullptr;
  ASSERT_EQ(oru::GetInterface<network::IWlanConnections>(locator.get(), &raw_connections), 0);
  const oru::objptr_t<network::IWlanConnections> connections(raw_connections);

  oru::vector_t<network::WlanConnectionRecord> records;
  EXPECT_EQ(scan->GetScanList(&records), 0);
  EXPECT_TRUE(records.empty());

  sources->SetScanList({Seen("a", 10), Seen("b", 20)});
  sources->SetConnections(3, {Seen("c", 30)});
  EXPECT_EQ(scan->GetScanList(&records), 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].signalQuality, 20u);
  records.clear();
  EXPECT_EQ(connections->GetConnections(3, &records), 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ssid[0], 'c');
  records.clear();
  // Only list 3 was scripted. Another number answers success with no records, not an error.
  EXPECT_EQ(connections->GetConnections(2, &records), 0);
  EXPECT_TRUE(records.empty());

  // With a failing result set, the caller gets the code but not the scripted record.
  sources->SetScanList({Seen("a", 10)}, static_cast<oru::result_t>(0x80000055));
  EXPECT_EQ(scan->GetScanList(&records), static_cast<oru::result_t>(0x80000055));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(scan->GetScanList(nullptr), oru::eInvalidArgument);
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
