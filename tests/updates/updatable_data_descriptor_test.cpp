/*
 * Checks the descriptor that turns the wifi_protection_config part of a storage tree into a data
 * object, and the holder that publishes such objects. Read works on an in-memory tree and reports
 * through the tracer; its result goes into the holder with SetData, and readers get at it through
 * the holder's interface.
 */
#include "updates/updatable_data_descriptor.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/memory_tracer.h"
#include "doubles/storage_tree_double.h"
#include "runtime/exception.h"
#include "runtime/variant.h"

namespace vant::updatable_base {
namespace {

using oru::test::MemoryTracer;
using oru::test::StorageTreeNode;

uint32_t ValueOf(const oru::objptr_t<oru::IObject>& data) {
  oru::objptr_t<IWifiProtectionUpdatableData> typed;
  EXPECT_EQ(data->QueryInterface(IWifiProtectionUpdatableData::iid, typed.put_void()), 0);
  // The fallback differs from 0, which is a real answer for a missing node.
  return typed ? typed->GetEnableThresholdValue() : 0xFFFFFFFF;
}

// The level must match as well, as a missing node is reported at 500 and the loaded value at 700.
bool Traced(const MemoryTracer& tracer, uint32_t level, const std::string& text) {
  for (const auto& line : tracer.Lines()) {
    if (line.level == level && line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(WifiProtectionConfigDescriptorTest, ReadsTheThresholdAndTracesIt) {
  MemoryTracer tracer;
  StorageTreeNode root;
  root.Add("wifi_protection_config").Add("EnableThresholdValue").Put("value", oru::variant_t(uint32_t{7}));
  const WifiProtectionConfigDescriptor descriptor;
  EXPECT_EQ(descriptor.Id(), 0x4C371A19u);
  EXPECT_EQ(ValueOf(descriptor.Read(&tracer, &root)), 7u);
  EXPECT_TRUE(Traced(tracer, 700, "Loaded EnableThresholdValue = 7, rc = 0x00000000"));
}

TEST(WifiProtectionConfigDescriptorTest, AMissingNodeGivesZero) {
  MemoryTracer tracer;
  StorageTreeNode root;
  root.Add("wifi_protection_config");
  const WifiProtectionConfigDescriptor descriptor;
  // A missing node does not stop the read: an object with 0 is still returned, and the failure
  // code appears only in the traces.
  EXPECT_EQ(ValueOf(descriptor.Read(&tracer, &root)), 0u);
  EXPECT_TRUE(Traced(tracer, 500, "GetNodeAttributeValue. Could not get node with path"));
  EXPECT_TRUE(Traced(tracer, 700, "Loaded EnableThresholdValue = 0, rc = 0x80010102"));
}

TEST(WifiProtectionConfigDescriptorTest, TheHolderStartsEmptyAndTakesTheReadData) {
  MemoryTracer tracer;
  StorageTreeNode root;
  root.Add("wifi_protection_config").Add("EnableThresholdValue").Put("value", oru::variant_t(uint32_t{9}));
  const WifiProtectionConfigDescriptor descriptor;
  const auto holder = descriptor.CreateHolder();
  // Obtained while the holder is empty, and the same pointer later reads 9, so a reader need not
  // ask again after SetData.
  oru::objptr_t<IWifiProtectionUpdatableData> reader;
  ASSERT_EQ(holder->QueryInterface(IWifiProtectionUpdatableData::iid, reader.put_void()), 0);
  EXPECT_THROW(reader->GetEnableThresholdValue(), oru::CheckFailedException);
  holder->SetData(descriptor.Read(&tracer, &root).get());
  EXPECT_EQ(reader->GetEnableThresholdValue(), 9u);
}

}  // namespace
}  // namespace vant::updatable_base
