#include "platform_utils/notification_kind_name.h"

#include <gtest/gtest.h>

#include <string>

namespace diagnostics_text {
namespace {

TEST(NotificationKindNameTest, KnownKindsHaveTheirNamesOthersNone) {
  struct Case {
    uint32_t kind;
    const char* name;
  } cases[] = {
      {0, "eNtfNone"},
      {0x3E, "eNotifyBrowserSslProblemDetected"},
      {0x10000, "eNtfCritical"},
      {0x20009, "eNtfDatabaseCorrupted"},
      {0x30964, "eNtfTracesIsOn"},
      {0x40045, "eNtfChromePluginIsNotInstalled"},
      {0x10004, nullptr},
      {0x1, nullptr},
      {0xFFFFFFFF, nullptr},
  };
  for (const Case& c : cases) {
    const char* name = NotificationKindName(c.kind);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.kind;
    } else {
      ASSERT_NE(name, nullptr) << c.kind;
      EXPECT_STREQ(name, c.name);
    }
  }
}

}  // namespace
}  // namespace diagnostics_text
