/*
 * Reads the service limits from an in-memory registry and checks the number each setting ends up
 * with, along with the lists of taken and refused values. ValueOf links a setting's registry name
 * to its field, so the tests can walk the settings table by name. One test covers an empty
 * registry, the other sets a single value per case and checks that the rest stay at their
 * defaults.
 */
#include "service_limits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/registry/registry.h"

namespace ztr_app {
namespace {

// Copies the low bytes of the value, which relies on a little-endian machine: Number(2, 4) gives
// 2, 0, 0, 0. The size must not exceed 8, the width of the source.
std::vector<win32::BYTE> Number(uint64_t value, size_t size) {
  std::vector<win32::BYTE> bytes(size);
  std::memcpy(bytes.data(), &value, size);
  return bytes;
}

// Every setting read back as the number it holds.
uint64_t ValueOf(const ServiceLimits& limits, const std::u16string& name) {
  // A new setting needs a branch here, or the tests that walk the settings table reach the failure
  // at the end.
  if (name == u"DownloadMaxBytes") return limits.download_max_bytes;
  if (name == u"FaviconDownloadMaxBytes") return limits.favicon_download_max_bytes;
  if (name == u"ArchiveMaxBytes") return limits.content.archive_max_bytes;
  if (name == u"ArchiveMaxRatio") return limits.content.archive_max_ratio;
  if (name == u"ArchiveRatioFloorBytes") return limits.content.archive_ratio_floor_bytes;
  if (name == u"ArchiveMaxEntries") return limits.content.archive_max_entries;
  if (name == u"XmlMaxBytes") return limits.content.xml_max_bytes;
  if (name == u"XmlMaxAttributes") return limits.content.xml_max_attributes;
  if (name == u"UiServingThreads") return limits.ui.serving_threads;
  if (name == u"UiCallsInFlight") return limits.ui.calls_in_flight;
  if (name == u"UiConnections") return limits.ui.connections;
  if (name == u"UiFrameTimeoutMs") return limits.ui.frame_timeout_ms;
  if (name == u"UiCallTimeoutMs") return limits.ui.call_timeout_ms;
  ADD_FAILURE() << "no such setting";
  return 0;
}

TEST(ServiceLimitsTest, WithNothingSetEveryCapIsItsDefault) {
  win32::MemoryRegistryStore store;
  std::vector<std::string> refused;
  std::vector<std::string> taken;
  const ServiceLimits limits = ReadServiceLimits(store, &refused, &taken);
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(taken.empty());
  // The expected numbers are written out here and not taken from the settings table, so a changed
  // default has to be changed in both places.
  const struct {
    std::u16string name;
    uint64_t expected;
  } defaults[] = {
      {u"DownloadMaxBytes", uint64_t{2} << 30}, {u"FaviconDownloadMaxBytes", uint64_t{4} << 20},
      {u"ArchiveMaxBytes", uint64_t{1} << 30},  {u"ArchiveMaxRatio", 200},
      {u"ArchiveRatioFloorBytes", 1u << 20},    {u"ArchiveMaxEntries", 100000},
      {u"XmlMaxBytes", uint64_t{16} << 20},     {u"XmlMaxAttributes", 10000},
      {u"UiServingThreads", 16},                {u"UiCallsInFlight", 8},
      {u"UiConnections", 64},                   {u"UiFrameTimeoutMs", 30000},
      {u"UiCallTimeoutMs", 300000},
  };
  // Without this count, a setting added to the table but not to the list above would go unnoticed
  // by the first loop.
  ASSERT_EQ(ServiceLimitSettings().size(), std::size(defaults));
  for (const auto& d : defaults) {
    EXPECT_EQ(ValueOf(limits, d.name), d.expected) << std::string(d.name.begin(), d.name.end());
  }
  // Compares the table's own default with the field as read, so the two cannot drift apart.
  for (const ServiceLimitSetting& setting : ServiceLimitSettings()) {
    EXPECT_EQ(ValueOf(limits, setting.name), setting.default_value);
  }
  // The HTTP client gets the two download caps.
  const oru_host::HttpClientSettings http = limits.Http();
  EXPECT_EQ(http.body_limit, uint64_t{2} << 30);
  // The favicon cap applies by client kind, beside the general body limit; at() throws if that
  // kind has no entry.
  EXPECT_EQ(http.body_limits_by_kind.at(kFaviconClientKind), uint64_t{4} << 20);
}

TEST(ServiceLimitsTest, AValueSetTakesEffectAndABadOneIsRefusedWithItsDefaultKept) {
  // The bounds are inclusive: 1 thread and 86400000 ms are taken, while 0 and 4294967295 are
  // refused, not clamped. The QWORD case, 5 << 32 or 21474836480, does not fit in 32 bits, so it
  // would show a truncated read. The type and the data size must agree as well: a REG_DWORD of two
  // bytes is refused like a text. Each refusal names the setting, the key, the cause and the
  // default kept.
  const struct {
    const char* label;
    std::u16string name;
    win32::DWORD type;
    std::vector<win32::BYTE> data;
    uint64_t expected;
    const char* refusal;  // empty: taken
  } cases[] = {
      {"a REG_DWORD", u"UiConnections", win32::REG_DWORD, Number(2, 4), 2, ""},
      {"a REG_QWORD", u"DownloadMaxBytes", win32::REG_QWORD, Number(uint64_t{5} << 32, 8), uint64_t{5} << 32, ""},
      {"the least", u"UiServingThreads", win32::REG_DWORD, Number(1, 4), 1, ""},
      {"the most", u"UiFrameTimeoutMs", win32::REG_DWORD, Number(86'400'000, 4), 86'400'000, ""},
      {"a call's bound", u"UiCallTimeoutMs", win32::REG_DWORD, Number(1000, 4), 1000, ""},
      {"favicons", u"FaviconDownloadMaxBytes", win32::REG_DWORD, Number(1024, 4), 1024, ""},
      {"archive entries", u"ArchiveMaxEntries", win32::REG_DWORD, Number(3, 4), 3, ""},
      {"XML attributes", u"XmlMaxAttributes", win32::REG_DWORD, Number(50, 4), 50, ""},
      {"zero", u"UiConnections", win32::REG_DWORD, Number(0, 4), 64,
       "UiConnections in HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\host\\Limits: 0 is below 1; keeping the "
       "default 64"},
      {"no time-out", u"UiFrameTimeoutMs", win32::REG_DWORD, Number(0xFFFFFFFF, 4), 30000,
       "UiFrameTimeoutMs in HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\host\\Limits: 4294967295 is above "
       "86400000; keeping the default 30000"},
      {"too many threads", u"UiServingThreads", win32::REG_DWORD, Number(100000, 4), 16,
       "UiServingThreads in HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\host\\Limits: 100000 is above 1024; "
       "keeping the default 16"},
      {"a text", u"XmlMaxBytes", win32::REG_SZ, {'1', 0, 0, 0}, uint64_t{16} << 20,
       "XmlMaxBytes in HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\host\\Limits: not a REG_DWORD or REG_QWORD "
       "number (type 1, 4 bytes); keeping the default 16777216"},
      {"a short number", u"ArchiveMaxRatio", win32::REG_DWORD, {7, 0}, 200,
       "ArchiveMaxRatio in HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\host\\Limits: not a REG_DWORD or "
       "REG_QWORD number (type 4, 2 bytes); keeping the default 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh store for each case keeps an earlier value from counting as taken or refused again.
    win32::MemoryRegistryStore store;
    ASSERT_EQ(store.SetValue(win32::HKEY_LOCAL_MACHINE, kServiceLimitsKey, c.name, c.type, c.data), 0);
    std::vector<std::string> refused;
    std::vector<std::string> taken;
    const ServiceLimits limits = ReadServiceLimits(store, &refused, &taken);
    EXPECT_EQ(ValueOf(limits, c.name), c.expected);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(refused.empty());
      // Only the count is checked for a value that was taken; its number has already been compared
      // through ValueOf.
      EXPECT_EQ(taken.size(), 1u);
    } else {
      EXPECT_EQ(refused, std::vector<std::string>{c.refusal});
      EXPECT_TRUE(taken.empty());
    }
    // The others keep their defaults.
    for (const ServiceLimitSetting& setting : ServiceLimitSettings()) {
      // One bad or unusual value must not disturb its neighbours, so every setting except the one
      // under test is compared with its default.
      if (setting.name != c.name) {
        EXPECT_EQ(ValueOf(limits, setting.name), setting.default_value);
      }
    }
  }
}

}  // namespace
}  // namespace ztr_app
