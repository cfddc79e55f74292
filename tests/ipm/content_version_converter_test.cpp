#include "ipm/content_version_converter.h"

#include <gtest/gtest.h>

#include "doubles/logic_test_core.h"
#include "runtime/module_object_count.h"

namespace ipm {
namespace {

TEST(ContentVersionConverterTest, TextIdsGiveContentTypeIds) {
  const int32_t start_count = oru::GetModuleObjectCount();
  {
    product_platform::test::LogicTestSetting setting;
    product_platform::ILogic* made = nullptr;
    kContentVersionConverterRegistration.creator(&made, setting.context);
    ASSERT_NE(made, nullptr);
    auto* converter = static_cast<ContentVersionConverter*>(made);
    EXPECT_EQ(kContentVersionConverterRegistration.clsid, 0x1E462D87u);
    EXPECT_EQ(kContentVersionConverterRegistration.requiredInterfaces, nullptr);

    const std::pair<const char*, oru::types::serid_t> cases[] = {
        {"abc", 0xA3830348},
        {"ABC", 0xA3830348},
        {"F6E5B43B-1D58-4CF2-895C-E6FBA746A3D4", 0xC3D378E9},
        {"f6e5b43b-1d58-4cf2-895c-e6fba746a3d4", 0xC3D378E9},
        {"D0C8B949-41BF-4DA6-861B-5FCE9BAB9DDB", 0xC3D378E9},
        {"d0c8b949-41bf-4da6-861b-5fce9bab9ddb", 0xC3D378E9},
        {"284FB6B3-96B7-480D-AFE2-457BAFB42F52", 0xC3D378E9},
        {"284fb6b3-96b7-480d-afe2-457bafb42f52", 0xC3D378E9},
    };
    for (const auto& [text, serid] : cases) {
      SCOPED_TRACE(text);
      oru::types::serid_t out = 0;
      EXPECT_EQ(converter->GetContentTypeId(oru::string8_t(text), &out), 0);
      EXPECT_EQ(out, serid);
    }
    made->Release();
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), start_count);
}

}  // namespace
}  // namespace ipm
