#include <gtest/gtest.h>

#include <vector>

#include "edition/localization_shortcut.h"
#include "edition/promotion_notifications.h"
#include "edition/user_activity_balloons_logic.h"
#include "edition/user_survey.h"

namespace edition {
namespace {

std::vector<uint32_t> List(const uint32_t* ids) {
  std::vector<uint32_t> out;
  for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
  return out;
}

TEST(EditionRegistrationRecordsTest, EachLogicDeclaresWhatItNeedsServesAndHears) {
  const struct {
    const product_platform::LogicRegistration* record;
    uint32_t clsid;
    const char* name;
    std::vector<uint32_t> required, published, received, subscribed;
  } cases[] = {
      {&kUserActivityBalloonsRegistration, 0xE16988D3, "UserActivityBalloonsLogic",
       {0x1D1D6868, 0xE2E06DE0, 0x3B24E030, 0x0CA32345}, {0xA3C67580}, {0xB00F91FB, 0xC15123BE, 0x324AAF6E}, {}},
      {&kUserSurveyRegistration, 0xC756B254, "UserSurvey", {0xE2E06DE0, 0xE504074C, 0xC975CEA7}, {0x2138E56B},
       {0x585F1A7D, 0x74E98FB3}, {}},
      {&kPromotionNotificationsRegistration, 0xCF138FA5, "PromotionNotifications",
       {0xD802FAB0, 0xE2E06DE0, 0x877F2E8E, 0x4A261233}, {}, {0x585F1A7D, 0x3A9E6061, 0xC15123BE},
       {0xCDFA4100, 0x7179329B}},
      {&kLocalizationShortcutRegistration, 0x07D82481, "LocalizationShortcut", {}, {0xD42B374F}, {}, {0xE6880988}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record->clsid, c.clsid);
    EXPECT_EQ(c.record->displayName, nullptr) << c.name;
    EXPECT_EQ(List(c.record->requiredInterfaces), c.required);
    EXPECT_TRUE(List(c.record->optionalInterfaces).empty());
    EXPECT_TRUE(List(c.record->exclusiveInterfaces).empty());
    EXPECT_EQ(List(c.record->publishedInterfaces), c.published);
    EXPECT_EQ(List(c.record->receivedEvents), c.received);
    EXPECT_EQ(List(c.record->subscribedEvents), c.subscribed);
    EXPECT_NE(c.record->creator, nullptr);
  }
}

}  // namespace
}  // namespace edition
