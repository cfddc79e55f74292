#include "belvok_host/custom_properties.h"

#include <gtest/gtest.h>

#include "belvok_host/belvok_root.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

oru::result_t Register(BelvokRoot& root, const char* name, uint32_t type, uint32_t* id) {
  return belvok::ObjectOperation<statistics::RegisterCustomPropertyOp>(root.Object(), statistics::kOpRegisterCustomProperty)(
      root.Object(), name, type, id);
}

TEST(CustomPropertiesTest, ANameKeepsItsIdForTheRootsLife) {
  BelvokRoot root;
  uint32_t first = 0, again = 0, other = 0;
  ASSERT_EQ(Register(root, "npUserContext", 0x8C00000, &first), 0);
  ASSERT_EQ(Register(root, "npUserContext", 0x8C00000, &again), 0);
  ASSERT_EQ(Register(root, "another", 0x8C00000, &other), 0);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  EXPECT_EQ(first & 0xFFFF0000u, 0x8C00000u);
  uint32_t id = 7;
  EXPECT_EQ(Register(root, "", 0x8C00000, &id), oru::eInvalidArgument);
  EXPECT_EQ(Register(root, nullptr, 0x8C00000, &id), oru::eInvalidArgument);
  EXPECT_EQ(Register(root, "x", 0x8C00000, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(id, 7u);
}

TEST(CustomPropertiesTest, TheBagAnswersWhatWasSetByKey) {
  const auto bag = UserContextBag::Create();
  bag->Set(1, oru::variant_t(oru::string8_t("referer")));
  bag->Set(2, oru::variant_t(true));
  oru::variant_t value;
  ASSERT_TRUE(bag->GetValue(1, &value));
  EXPECT_EQ(value.tag(), oru::variant_t::kString8);
  ASSERT_TRUE(bag->GetValue(2, &value));
  EXPECT_EQ(value.tag(), oru::variant_t::kBool);
  EXPECT_FALSE(bag->GetValue(3, &value));
  EXPECT_FALSE(bag->GetValue(1, nullptr));
}

}  // namespace
}  // namespace belvok_host
