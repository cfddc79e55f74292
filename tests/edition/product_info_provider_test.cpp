/*
 * Checks the provider of product facts through the three interfaces it serves: product
 * information, service information and the expansion of environment variables. The fixture
 * installs a locale splitter for tests and an environment double, provides the hotfix double and
 * only then creates the logic. The machine id service is left out on purpose, so each test that
 * needs it provides it and others can see the failure. The splitter is a process-wide setting, so
 * the old one is put back at the end.
 */
#include "edition/product_info_provider.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_environment.h"
#include "doubles/locale_splitter_double.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "platform_utils/signature_helper.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "statistics/public/machine_id_service.h"

namespace edition {
namespace {

class MachineIdDouble final : public oru::UncountedObjectImpl<statistics::IMachineIdService> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& text, bool flag) override {
    oru::string16_t* out = &text;
    // Noted before the answer is checked, so failed requests are counted too.
    flags.push_back(flag);
    // On failure `text` is left untouched, and a test can set `answer` to choose the error.
    if (oru::Failed(answer)) return answer;
    *out = oru::string16_t(u"{A1B2C3D4-0000-1111-2222-333344445555}");
    return oru::sOk;
  }
  oru::result_t answer = oru::sOk;
  std::vector<uint32_t> flags;

 protected:
  void DeleteThis() override {}
};

class HotfixDouble final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  oru::result_t GetHotfixVersion(oru::string16_t& version) override {
    version = oru::string16_t(u"1.2.3.4");
    return oru::sOk;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  oru::result_t GetHotfixNumber(oru::string16_t& number) override {
    number = oru::string16_t(u"4");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

std::u16string Text(const oru::string16_t& s) { return std::u16string(s.view()); }
std::string Text(const oru::string8_t& s) { return std::string(s.view()); }

class ProductInfoProviderTest : public ::testing::Test {
 protected:
  // The hotfix double has to be there before AcquireDependencies, since the record names its
  // interface as required. Each QueryInterface adds a reference, and the destructor releases all
  // three besides the one from the creator.
  ProductInfoProviderTest() {
    setting.core.Provide(IProductHotfix::iid, &hotfix);
    product_platform::ILogic* made = nullptr;
    kProductInfoProviderRegistration.creator(&made, setting.context);
    logic = made;
    logic->AcquireDependencies();
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IProductInfo::iid, &raw), 0);
    info = static_cast<IProductInfo*>(raw);
    EXPECT_EQ(logic->QueryInterface(IVpnServiceInfoProvider::iid, &raw), 0);
    service = static_cast<IVpnServiceInfoProvider*>(raw);
    EXPECT_EQ(logic->QueryInterface(IProductEnvironment::iid, &raw), 0);
    product_environment = static_cast<IProductEnvironment*>(raw);
  }
  ~ProductInfoProviderTest() override {
    SetLocaleSplitter(previous);
    info->Release();
    service->Release();
    product_environment->Release();
    logic->Release();
  }
  // The level must be equal, while the text may stand anywhere in the line.
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The first member, so the test splitter is in place before the logic is created, and the one it
  // replaced is kept for the destructor.
  LocaleSplitter previous = SetLocaleSplitter(&test::SplitLocaleTagForTests);
  // Declared before `setting`, which takes its address.
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  HotfixDouble hotfix;
  MachineIdDouble machine_id;
  product_platform::ILogic* logic = nullptr;
  IProductInfo* info = nullptr;
  IVpnServiceInfoProvider* service = nullptr;
  IProductEnvironment* product_environment = nullptr;
};

TEST_F(ProductInfoProviderTest, TheRecordNeedsTheHotfixLogicAndServesThreeInterfaces) {
  const product_platform::LogicRegistration& r = kProductInfoProviderRegistration;
  EXPECT_EQ(r.clsid, 0x189E26A7u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xE62FBC51}));
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x767D5EBB, 0x082D2BAA, 0x8C714756}));
}

TEST_F(ProductInfoProviderTest, TheLocaleTagGivesLanguageAndCountry) {
  const struct {
    std::u16string tag;
    std::string language;
    // A tag without a country, such as "en", is no error: the language is "en" and the country is
    // empty.
    std::string country;
  } cases[] = {{u"de-DE", "de", "DE"}, {u"en", "en", ""}};
  for (const auto& c : cases) {
    // Changed while the same provider lives on, so the variable must be read again on each call.
    environment.SetVariable(u"Localization", c.tag);
    VpnServiceInfo record;
    EXPECT_EQ(service->GetVpnServiceInfo(&record), 0);
    EXPECT_EQ(Text(record.customerLanguage), c.language);
    EXPECT_EQ(Text(record.customerCountry), c.country);
    EXPECT_TRUE(Traced(700, "GetVpnServiceInfo: customerLanguage='" + c.language + "' customerCountry='" + c.country +
                                "'"));
  }
}

TEST_F(ProductInfoProviderTest, WithoutASplitterTheServiceInfoIsNotImplemented) {
  SetLocaleSplitter(nullptr);
  VpnServiceInfo record;
  EXPECT_EQ(service->GetVpnServiceInfo(&record), oru::eNotImplemented);
}

TEST_F(ProductInfoProviderTest, TheSignatureIsTheMachineIdsSignature) {
  setting.locator.Provide(statistics::IMachineIdService::iid, &machine_id);
  // Computed from the same id text that the double returns, so the test compares with the helper's
  // result and not with a fixed signature.
  const std::u16string expected =
      Text(oru::text::MultiByteToUtf16(signature_helper::GetMachineSignature("{A1B2C3D4-0000-1111-2222-333344445555}")));
  oru::string16_t signature;
  EXPECT_EQ(info->GetMachineSignature(&signature), 0);
  EXPECT_EQ(Text(signature), expected);
  EXPECT_EQ(expected.size(), 36u);
  EXPECT_EQ(Text(info->GetMachineSignatureText()), expected);
  // Two calls made two requests, both with the flag false, so the machine id is not kept between
  // calls.
  EXPECT_EQ(machine_id.flags, (std::vector<uint32_t>{0, 0}));
}

TEST_F(ProductInfoProviderTest, WithoutTheMachineIdTheResultIsAFailureAndTheTextThrows) {
  // Starts with a text of its own to show that a failed call leaves the caller's string as it was.
  oru::string16_t signature(u"kept");
  EXPECT_LT(info->GetMachineSignature(&signature), 0);
  EXPECT_EQ(Text(signature), u"kept");
  // This form returns the text itself and has no result code to give back, so the failure arrives
  // as an exception.
  EXPECT_THROW(info->GetMachineSignatureText(), oru::CheckResultFailedException);
  setting.locator.Provide(statistics::IMachineIdService::iid, &machine_id);
  machine_id.answer = oru::eAccessDenied;
  // Now the service is there but refuses, and its own error code is passed on unchanged.
  EXPECT_EQ(info->GetMachineSignature(&signature), oru::eAccessDenied);
}

TEST_F(ProductInfoProviderTest, VersionsAndExpansion) {
  environment.SetVariable(u"ProductVersion", u"21.3.10.391");
  EXPECT_EQ(Text(info->GetProductVersion()), u"21.3.10.391");
  // The two interfaces treat the same failure differently: GetProductVersion turns it into an
  // empty text, while ExpandEnvironmentVars returns the error code.
  environment.FailExpansion(oru::eUnexpected);
  EXPECT_EQ(Text(info->GetProductVersion()), u"");
  oru::string16_t out;
  EXPECT_EQ(product_environment->ExpandEnvironmentVars(u"%X%", &out), oru::eUnexpected);
  // Zero lifts the failure again, and the variable set above is still there.
  environment.FailExpansion(0);
  EXPECT_EQ(product_environment->ExpandEnvironmentVars(u"%ProductVersion%!", &out), 0);
  EXPECT_EQ(Text(out), u"21.3.10.391!");
  EXPECT_EQ(info->GetHotfixVersion(&out), 0);
  EXPECT_EQ(Text(out), u"1.2.3.4");
}

TEST_F(ProductInfoProviderTest, AnUnexpandableVersionIsEmpty) {
  // An unset variable makes no error in the expansion, so the provider has to notice the text that
  // was not replaced and answer with an empty version.
  EXPECT_EQ(Text(info->GetProductVersion()), u"");  // left as written
}

}  // namespace
}  // namespace edition
