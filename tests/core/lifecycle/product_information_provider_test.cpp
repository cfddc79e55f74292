/*
 * Checks how the product information provider turns the ProductType and ProductVersion registry
 * values into texts, type codes and version numbers. The fixture clears the registry and writes a
 * default pair before each test, and a test overwrites a value to change the input. The texts are
 * expected to be those present when the provider was created, while the numeric structure follows
 * the registry at the time of the query. A hotfix object handed to the setting's locator supplies
 * the hotfix number. The last tests cover the decimal parser and the registration record.
 */
#include "core/lifecycle/product_information_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/registry/registry.h"

namespace bl_lib {
namespace {

void SetEnvironmentValue(const std::u16string& name, const std::u16string& value) {
  const oru::string16_t key = platform::ProductInfo::GetInstance().GetEnvironmentKey();
  // The range covers size() + 1 characters, so the terminating zero is stored with the text:
  // u"tov" becomes 4 characters or 8 bytes.
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, std::u16string(key.data(), key.size()), name, win32::REG_SZ,
                          data);
}

class HotfixDouble final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  oru::result_t GetHotfixVersion(oru::string16_t& version) override {
    version = u"1.2.7";
    return 0;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  oru::result_t GetHotfixNumber(oru::string16_t& number) override {
    number = m_number;
    return 0;
  }
  // Public, so that a test can swap the text between two queries on the same object.
  oru::string16_t m_number = u"7";
};

class ProductInformationProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::ClearRegistry();
    SetEnvironmentValue(u"ProductType", u"vant");
    SetEnvironmentValue(u"ProductVersion", u"21.3.10.0");
  }
  void TearDown() override { win32::ClearRegistry(); }

  // Keeps the provider in the fixture and returns a second interface of the same object. The texts
  // are read in the constructor, so values meant to be seen there must be in the registry before
  // this call.
  oru::objptr_t<IDnxProductInformation> MakeDnx() {
    logic = oru::objptr_t<ProductInformationProvider>(new ProductInformationProvider(setting.context));
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IDnxProductInformation::iid, &raw), 0);
    return oru::objptr_t<IDnxProductInformation>(static_cast<IDnxProductInformation*>(raw));
  }

  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<ProductInformationProvider> logic;
};

TEST_F(ProductInformationProviderTest, TextsAreThoseReadAtCreation) {
  logic = oru::objptr_t<ProductInformationProvider>(new ProductInformationProvider(setting.context));
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(IProductInformationProvider::iid, &raw), 0);
  const oru::objptr_t<IProductInformationProvider> provider(static_cast<IProductInformationProvider*>(raw));
  // The expected name comes from the product record itself, which keeps the test independent of
  // the actual text.
  const oru::string16_t name = platform::ProductInfo::GetInstance().record().display_name;
  SetEnvironmentValue(u"ProductType", u"tov");
  SetEnvironmentValue(u"ProductVersion", u"1.2.3.4");
  oru::string16_t text;
  EXPECT_EQ(provider->GetProductType(text), 0);
  EXPECT_EQ(text, oru::string16_t(u"vant"));
  EXPECT_EQ(provider->GetProductVersion(text), 0);
  EXPECT_EQ(text, oru::string16_t(u"21.3.10.0"));
  EXPECT_EQ(provider->GetProductName(text), 0);
  EXPECT_EQ(text, name);
  // The line written at creation holds the old pair and appears once: neither the registry writes
  // nor the getters add another.
  EXPECT_EQ(setting.CountContaining("Product type: vant, product name: "), 1u);
  EXPECT_EQ(setting.CountContaining(", product version: 21.3.10.0"), 1u);

  raw = nullptr;
  ASSERT_EQ(provider->QueryInterface(IDnxProductInformation::iid, &raw), 0);
  const oru::objptr_t<IDnxProductInformation> dnx(static_cast<IDnxProductInformation*>(raw));
  DnxProductInfo info{};
  EXPECT_EQ(dnx->GetDnxProductInfo(info), 0);
  EXPECT_EQ(info.type, 4u);
  EXPECT_EQ(info.major, 1u);
  EXPECT_EQ(info.revision, 4u);
}

TEST_F(ProductInformationProviderTest, TypeCodesMatchWholeTextByCase) {
  const struct {
    const char16_t* type;
    uint32_t code;
  } cases[] = {{u"vant", 76}, {u"tov", 4},     {u"trq", 2}, {u"wob", 65}, {u"Vant", 0},
               {u"vant ", 0}, {u"", 0},        {u"van", 0}, {u"pluxfs", 23}};
  const oru::objptr_t<IDnxProductInformation> dnx = MakeDnx();
  // One provider serves all cases, which works because the type is read again at each query.
  for (const auto& c : cases) {
    SetEnvironmentValue(u"ProductType", c.type);
    DnxProductInfo info{};
    // 99 is none of the codes in the table, so an unmatched text must really write 0 and not just
    // leave the field alone.
    info.type = 99;
    EXPECT_EQ(dnx->GetDnxProductInfo(info), 0);
    EXPECT_EQ(info.type, c.code);
  }
}

TEST_F(ProductInformationProviderTest, VersionAndHotfixNumbers) {
  SetEnvironmentValue(u"ProductVersion", u"12.4.0.35");
  HotfixDouble hotfix;
  // The locator gets the address of a local object, so the test puts nullptr back before that
  // object goes out of scope.
  setting.locator.Provide(IProductHotfix::iid, &hotfix);
  const oru::objptr_t<IDnxProductInformation> dnx = MakeDnx();
  DnxProductInfo info{};
  EXPECT_EQ(dnx->GetDnxProductInfo(info), 0);
  EXPECT_EQ(info.type, 76u);
  EXPECT_EQ(info.major, 12u);
  EXPECT_EQ(info.minor, 4u);
  EXPECT_EQ(info.build, 0u);
  EXPECT_EQ(info.revision, 35u);
  EXPECT_EQ(info.hotfix, 7u);
  EXPECT_TRUE(setting.HasLine(700,
                              "bl\t[ProductInformationProvider]\tProduct type dnx: 76, product build: 0, product "
                              "major: 12, product minor: 4, product hotfix: 7, product revision: 35"));
  EXPECT_EQ(setting.CountContaining("No ProductHotfix interface"), 0u);

  // A bad hotfix text leaves every field written and the hotfix 0.
  hotfix.m_number = u"x";
  // Ones differ from all the values checked below, so a field skipped by the failing call would
  // show up as 1.
  info = DnxProductInfo{1, 1, 1, 1, 1, 1};
  EXPECT_THROW(dnx->GetDnxProductInfo(info), BadLexicalCast);
  EXPECT_EQ(info.major, 12u);
  EXPECT_EQ(info.revision, 35u);
  EXPECT_EQ(info.hotfix, 0u);
  setting.locator.Provide(IProductHotfix::iid, nullptr);
}

TEST_F(ProductInformationProviderTest, AnEmptyHotfixNumberIsHotfixZero) {
  SetEnvironmentValue(u"ProductVersion", u"12.4.0.35");
  HotfixDouble hotfix;
  // ParseDecimalU32 throws for an empty text, yet an empty hotfix number counts as zero and the
  // query succeeds.
  hotfix.m_number = u"";
  setting.locator.Provide(IProductHotfix::iid, &hotfix);
  const oru::objptr_t<IDnxProductInformation> dnx = MakeDnx();
  DnxProductInfo info{};
  info.hotfix = 5;
  EXPECT_EQ(dnx->GetDnxProductInfo(info), 0);
  EXPECT_EQ(info.hotfix, 0u);
  EXPECT_EQ(info.revision, 35u);
  setting.locator.Provide(IProductHotfix::iid, nullptr);
}

TEST_F(ProductInformationProviderTest, NoHotfixGivesZero) {
  const oru::objptr_t<IDnxProductInformation> dnx = MakeDnx();
  DnxProductInfo info{};
  // The 5 shows that the field is written even when there is no hotfix object to ask.
  info.hotfix = 5;
  EXPECT_EQ(dnx->GetDnxProductInfo(info), 0);
  EXPECT_EQ(info.hotfix, 0u);
  EXPECT_TRUE(setting.HasLine(700, "bl\t[ProductInformationProvider]\tNo ProductHotfix interface"));
}

TEST_F(ProductInformationProviderTest, VersionNotOfFourPartsFailsTheCheck) {
  const oru::objptr_t<IDnxProductInformation> dnx = MakeDnx();
  // Empty parts count as parts: "12..4.0.35" and "1.2.3.4." each split into five, while "12.4.0"
  // has three.
  for (const char16_t* version : {u"12.4.0", u"12..4.0.35", u"", u"1.2.3.4."}) {
    SetEnvironmentValue(u"ProductVersion", version);
    DnxProductInfo info{};
    info.major = 9;
    try {
      dnx->GetDnxProductInfo(info);
      ADD_FAILURE() << "no throw";
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(e.line(), 91u);
      EXPECT_STREQ(e.file(), kProductInformationProviderSource);
    }
    // The type is stored before the version is checked, so it already holds 76 after the throw,
    // while major keeps its 9.
    EXPECT_EQ(info.type, 76u);
    EXPECT_EQ(info.major, 9u);
  }
}

TEST(ParseDecimalU32Test, DecimalWithSign) {
  // A minus sign is accepted and the value wraps modulo 2^32, so "-1" equals "4294967295". One
  // more, "4294967296", no longer fits and is refused below.
  const struct {
    const char16_t* text;
    uint32_t value;
  } good[] = {{u"0", 0}, {u"35", 35}, {u"+7", 7}, {u"-1", 0xFFFFFFFF}, {u"4294967295", 0xFFFFFFFF}, {u"007", 7}};
  for (const auto& c : good) EXPECT_EQ(ParseDecimalU32(c.text), c.value);
  // After one optional sign the whole text must be digits: a lone sign, a blank at either end or a
  // trailing ".0" is refused.
  for (const char16_t* bad : {u"", u"+", u"-", u"1a", u" 1", u"1 ", u"4294967296", u"1.0"}) {
    EXPECT_THROW(ParseDecimalU32(bad), BadLexicalCast);
  }
}

TEST(ProductInformationProviderRegistrationTest, PublishesBothInterfaces) {
  const LogicRegistration& r = kProductInformationProviderRegistration;
  EXPECT_EQ(r.clsid, 0xA9E69A6Au);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  ASSERT_NE(r.publishedInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0xBE583ADC, 0x6876983F}));
}

}  // namespace
}  // namespace bl_lib
