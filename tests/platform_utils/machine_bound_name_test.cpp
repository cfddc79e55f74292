#include "platform_utils/machine_bound_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform_utils/scramble_object_name.h"

namespace platform_utils {
namespace {

TEST(MachineBoundNameTest, TheSameTextGivesTheSameHexNameInBothWidths) {
  const std::string narrow = MachineBoundName(std::string("VANTInstallRebootPending"));
  EXPECT_EQ(narrow, MachineBoundName(std::string("VANTInstallRebootPending")));
  EXPECT_NE(narrow, MachineBoundName(std::string("vant21.3")));
  EXPECT_EQ(narrow.find_first_not_of("0123456789abcdef"), std::string::npos) << narrow;
  const oru::string16_t wide = MachineBoundName(oru::string16_t(u"VANTInstallRebootPending"));
  EXPECT_EQ(std::string(wide.begin(), wide.end()), narrow);
  EXPECT_EQ(wide, MakeObjectName(oru::string16_t(u"VANTInstallRebootPending"), nullptr))
      << "salted with the program's name";
}

}  // namespace
}  // namespace platform_utils
