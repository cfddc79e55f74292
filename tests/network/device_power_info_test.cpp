/*
 * Checks how battery state and mains become a device type, how the chassis may refine that type,
 * and how raw chassis numbers map to it. The power status comes from process-wide overrides, the
 * chassis from a counting query function.
 */
#include "network/device_power_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "doubles/memory_tracer.h"
#include "win32/processes/power.h"

namespace network {
namespace {

class DevicePowerInfoTest : public ::testing::Test {
 protected:
  ~DevicePowerInfoTest() override {
    // The overrides outlast a test, so each is put back for the next.
    win32::SetBatteryFlag(std::nullopt);
    win32::SetACLineStatus(std::nullopt);
    win32::SetSystemPowerStatusFails(false);
  }
  oru::test::MemoryTracer tracer;
};

TEST_F(DevicePowerInfoTest, BatteryFlagAndMainsGiveTheDeviceType) {
  struct Case {
    uint8_t flag;
    uint8_t ac;
    uint32_t device;
    bool mains;
  };
  // Flags 128 (no battery) and 255 (unknown) give type 3 and count as mains-powered even with line
  // status 0. With a battery only status 1 counts as mains, so 255 does not.
  const Case cases[] = {{128, 0, 3, true}, {255, 0, 3, true}, {1, 1, 1, true}, {2, 0, 1, false}, {9, 255, 1, false}};
  for (const Case& c : cases) {
    win32::SetBatteryFlag(c.flag);
    win32::SetACLineStatus(c.ac);
    const PowerInfo info = GetPowerInfo(&tracer);
    EXPECT_EQ(info.deviceType, c.device) << int{c.flag};
    EXPECT_EQ(info.isPowerSupply, c.mains) << int{c.flag};
  }
  win32::SetSystemPowerStatusFails(true);
  const PowerInfo failed = GetPowerInfo(&tracer);
  EXPECT_EQ(failed.deviceType, 0u);
  EXPECT_FALSE(failed.isPowerSupply);
  bool traced = false;
  for (const auto& line : tracer.Lines()) {
    traced |= line.level == 300 && line.text.find("Failed to get system power status") != std::string::npos;
  }
  EXPECT_TRUE(traced);
}

TEST_F(DevicePowerInfoTest, TheChassisRefinesAStationaryAnswerOnce) {
  struct Case {
    std::optional<uint32_t> raw;
    uint32_t refined;
  };
  // Raw 11 maps to no known type and nullopt is a failed query; both keep the stationary 3.
  const Case cases[] = {{9, 1}, {10, 1}, {2, 3}, {5, 3}, {std::nullopt, 3}, {11, 3}};
  for (const Case& c : cases) {
    int queries = 0;
    ChassisCache cache([&queries, &c] {
      ++queries;
      return c.raw;
    });
    EXPECT_EQ(cache.Refine(3, &tracer), c.refined);
    EXPECT_EQ(cache.Refine(3, &tracer), c.refined);
    EXPECT_EQ(cache.Refine(1, &tracer), 1u);
    // One query serves all calls, and a query without a result is remembered too.
    EXPECT_EQ(queries, 1);
  }
  // A portable answer never asks.
  int queries = 0;
  ChassisCache untouched([&queries] {
    ++queries;
    return std::optional<uint32_t>(9);
  });
  EXPECT_EQ(untouched.Refine(1, &tracer), 1u);
  EXPECT_EQ(untouched.Refine(0, &tracer), 0u);
  EXPECT_EQ(queries, 0);
}

TEST(ChassisTypeTest, Mapping) {
  for (uint32_t raw = 0; raw < 14; ++raw) {
    const uint32_t expected = raw >= 3 && raw <= 7 ? 3u : (raw >= 8 && raw <= 10 ? 1u : 0u);
    EXPECT_EQ(MapChassisType(raw), expected) << raw;
  }
}

}  // namespace
}  // namespace network
