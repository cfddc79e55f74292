#include "oru_host/framework/culture_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/create_object.h"
#include "oru_host/framework/object_factory_registry.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using Call = CultureConverterFactory::Call;

TEST(CultureConverterTest, TheHostsConverterByClassId) {
  const auto locator = ServiceLocator::Create();
  ASSERT_EQ(RegisterSharedHelperComponents(*locator, nullptr), 0);
  oru::objptr_t<ipm::ICultureConverter> converter;
  ASSERT_EQ(oru::CreateObjectByClassId(locator.get(), ipm::kCultureConverterClassId, ipm::ICultureConverter::iid,
                                       converter.put_void()),
            0);
  // A product locale comes back as it went in.
  ipm::CultureInfo culture;
  ASSERT_EQ(converter->FromDruFormat("pt-BR", &culture), 0);
  oru::string8_t name;
  ASSERT_EQ(converter->GetName(culture.code, &name), 0);
  EXPECT_EQ(std::string(name.c_str()), "pt");
  EXPECT_EQ(std::string(culture.text1.c_str()), "BR");
  EXPECT_TRUE(culture.text2.empty());
  ipm::CultureInfo other;
  ASSERT_EQ(converter->FromDruFormat("pt", &other), 0);
  EXPECT_EQ(other.code, culture.code);
  EXPECT_TRUE(other.text1.empty());
  EXPECT_EQ(converter->FromDruFormat("", &other), oru::eInvalidArgument);
  EXPECT_EQ(converter->GetName(12345, &name), oru::eInvalidArgument);
  converter.reset();
  locator->Clear();
}

TEST(CultureConverterTest, SetAnswersFailuresAndCalls) {
  const auto factory = CultureConverterFactory::Create();
  oru::objptr_t<ipm::ICultureConverter> converter;
  ASSERT_EQ(factory->CreateInstance(nullptr, ipm::ICultureConverter::iid, converter.put_void()), 0);
  int marker = 0;
  void* none = &marker;
  EXPECT_EQ(factory->CreateInstance(nullptr, 0x12345678, &none), oru::eNoInterface);
  EXPECT_EQ(none, nullptr);

  factory->SetCulture("sr", ipm::CultureInfo{42, oru::string8_t("Latn"), oru::string8_t("ab")});
  factory->SetName(42, "");
  ipm::CultureInfo culture;
  ASSERT_EQ(converter->FromDruFormat("sr", &culture), 0);
  EXPECT_EQ(culture.code, 42u);
  EXPECT_EQ(std::string(culture.text2.c_str()), "ab");
  oru::string8_t name("old");
  ASSERT_EQ(converter->GetName(42, &name), 0);
  EXPECT_TRUE(name.empty());

  factory->FailParse(oru::MakeResult(0x80000077));
  EXPECT_EQ(converter->FromDruFormat("sr", &culture), oru::MakeResult(0x80000077));
  factory->FailParse(0);
  factory->FailName(oru::MakeResult(0x80000078));
  EXPECT_EQ(converter->GetName(42, &name), oru::MakeResult(0x80000078));
  EXPECT_EQ(factory->Calls(), (std::vector<Call>{{"parse", "sr", 0}, {"name", "", 42}, {"parse", "sr", 0},
                                                 {"name", "", 42}}));
}

}  // namespace
}  // namespace oru_host
