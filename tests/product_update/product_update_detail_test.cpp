#include "product_update/public/product_update_detail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "contracts/storage/packed_storage.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "runtime/variant.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/registry/sqlite_registry.h"

namespace bl::product_update {
namespace {

constexpr int64_t kMinute = 600'000'000;

class ProductUpdateDetailTest : public ::testing::Test {
 protected:
  ProductUpdateDetailTest() {
    m_host.Provide(IEnvironment::iid, &m_environment);
    m_loaded.root.SetHostLocator(&m_host);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_module_tracer);
    testing::ForgetProductUpdateTestMode();
  }
  ~ProductUpdateDetailTest() override {
    oru::detail::GetModuleTracerHolder().reset();
    testing::ForgetProductUpdateTestMode();
  }

  bool Traced(const std::string& part) const {
    for (const std::string& text : m_module_tracer.Texts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::FakeEnvironment m_environment;
  oru::test::MemoryTracer m_module_tracer{1000};
};

TEST_F(ProductUpdateDetailTest, VersionsCompareByTheirLowSixteenBitsPerNumber) {
  struct Case {
    std::u16string a;
    std::u16string b;
    bool less;
  };
  const std::vector<Case> cases = {
      {u"1.2.3.4", u"1.2.3.4", false}, {u"1.2", u"1.2.0.1", true},    {u"1.2.0.1", u"1.2", false},
      {u"70000", u"4464", false},       {u"4464", u"70000", false},   {u"70000", u"4465", true},
      {u"21.3.1.9", u"21.10", true},    {u"2", u"10", true},          {u"x", u"1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsVersionLess(c.a, c.b), c.less) << std::string(c.a.begin(), c.a.end()) << " < "
                                               << std::string(c.b.begin(), c.b.end());
  }
  EXPECT_THROW(IsVersionLess(u"", u"1"), oru::CheckFailedException);
  EXPECT_THROW(IsVersionLess(u"1", u""), oru::CheckFailedException);
}

TEST_F(ProductUpdateDetailTest, TheStartDelayIsInMinutesWithOneAsTheLeast) {
  struct Case {
    const char16_t* value;  // null: not defined
    bool test_mode;
    int64_t minutes;
  };
  const std::vector<Case> cases = {
      {u"0", false, 1},  {u"1", false, 1},     {u"-5", false, 1},     {u"x", false, 1},   {u"30", false, 30},
      {u"30min", false, 30}, {u"", false, 15}, {nullptr, false, 15}, {u"", true, 1},     {nullptr, true, 1},
      {u"7", true, 7},
  };
  for (const Case& c : cases) {
    oru::test::FakeEnvironment environment;
    if (c.value != nullptr) environment.SetVariable(u"ProductUpdateStartDelay", c.value);
    if (c.test_mode) environment.SetVariable(u"ProductUpdateTest", u"1");
    m_host.Provide(IEnvironment::iid, &environment);
    testing::ForgetProductUpdateTestMode();
    EXPECT_EQ(GetProductUpdateStartDelay(), c.minutes * kMinute)
        << (c.value != nullptr ? std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value))
                               : "(none)")
        << " test " << c.test_mode;
  }
  m_host.Provide(IEnvironment::iid, &m_environment);
}

TEST_F(ProductUpdateDetailTest, OnlyTheSingleCharacterOneSwitchesTheFlagsOn) {
  struct Case {
    const char16_t* value;
    bool on;
  };
  for (const Case& c : {Case{u"1", true}, Case{u"1 ", false}, Case{u"true", false}, Case{u"0", false}}) {
    oru::test::FakeEnvironment environment;
    environment.SetVariable(u"ProductUpdateTest", c.value);
    environment.SetVariable(u"ShouldShowNewAgreements", c.value);
    m_host.Provide(IEnvironment::iid, &environment);
    testing::ForgetProductUpdateTestMode();
    EXPECT_EQ(IsProductUpdateTest(), c.on);
    EXPECT_EQ(ShouldShowNewAgreements(), c.on);
    if (c.on) {
      EXPECT_TRUE(ShouldSendRandom());
    }
  }
  m_host.Provide(IEnvironment::iid, &m_environment);
  testing::ForgetProductUpdateTestMode();
  EXPECT_FALSE(IsProductUpdateTest());
  EXPECT_FALSE(HasProductUpdateTestXmlPath());
  EXPECT_EQ(GetPcType(), 0);
  m_environment.SetVariable(u"PcType", u"3");
  m_environment.SetVariable(u"ProductUpdateTestXmlPath", u"");
  EXPECT_EQ(GetPcType(), 3);
  EXPECT_TRUE(HasProductUpdateTestXmlPath());
}

TEST_F(ProductUpdateDetailTest, ExpansionTellsAMissingVariableAndAMissingEnvironment) {
  std::u16string value;
  EXPECT_EQ(ExpandEnvironmentString(&m_host, u"%Nothing%", &value), static_cast<oru::result_t>(0x8000004C));
  m_environment.SetVariable(u"Temp", u"C:\\Temp");
  EXPECT_EQ(ExpandEnvironmentString(&m_host, u"%Temp%", &value), 0);
  EXPECT_EQ(value, u"C:\\Temp");
  EXPECT_THROW(ExpandEnvironmentStringOrThrow(&m_host, u"%Nothing%"), oru::CheckResultFailedException);
  m_environment.FailExpansion(static_cast<oru::result_t>(0x80000005));
  EXPECT_EQ(ExpandEnvironmentString(&m_host, u"%Temp%", &value), static_cast<oru::result_t>(0x80000005));
  oru::test::FakeServiceLocator empty;
  EXPECT_THROW(ExpandEnvironmentString(&empty, u"%Temp%", &value), oru::CheckResultFailedException);
}

TEST_F(ProductUpdateDetailTest, ThePcidValueIsTheExclusiveOrOfItsFourWords) {
  struct Case {
    const char16_t* pcid;
    uint32_t value;
  };
  const std::vector<Case> cases = {
      {u"0123456789abcdef0123456789abcdef", 0},
      {u"{01234567-89AB-CDEF-0123-456789ABCDEF}", 0},
      {u"01000000000000000000000000000000", 1},
      {u"00000000000000000000000000000002", 0x02000000},
      {u"{11111111-2222-2222-0000-000000000000}", 0x33333333},
  };
  for (const Case& c : cases) {
    m_environment.SetVariable(u"PCID", c.pcid);
    EXPECT_EQ(GetPcidValue(&m_host), c.value);
  }
  m_environment.SetVariable(u"PCID", u"0123456789abcdef");
  try {
    GetPcidValue(&m_host);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid GUID. Not enough hexes");
  }
  oru::test::FakeEnvironment none;
  m_host.Provide(IEnvironment::iid, &none);
  EXPECT_THROW(GetPcidValue(&m_host), oru::CheckResultFailedException);
}

TEST_F(ProductUpdateDetailTest, TheSetupCommandLineHasItsPiecesInOrder) {
  m_environment.SetVariable(u"DataFolder", u"C:\\ProgramData\\ZTR");
  struct Case {
    bool old_dir;
    std::u16string campaign;
    bool keep;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {true, u"", false,
       u" -old_prod_data_dir=\"C:\\ProgramData\\ZTR\" /p\"INSTALLED_BY_TFU_CAMPAIGN_ID=\" /pDAZ_OFF=1 "},
      {false, u"", true, u" /p\"INSTALLED_BY_TFU_CAMPAIGN_ID=\" "},
      {false, u"{3F2A8C61-5B7E-4D90-9A1C-6E4B2D8F0A17}", true,
       u" /p\"INSTALLED_BY_TFU_CAMPAIGN_ID={3F2A8C61-5B7E-4D90-9A1C-6E4B2D8F0A17}\" "},
      {false, u"3F2A8C61-5B7E-4D90-9A1C-6E4B2D8F0A17", false,
       u" /p\"INSTALLED_BY_TFU_CAMPAIGN_ID=3F2A8C61-5B7E-4D90-9A1C-6E4B2D8F0A17\" /pDAZ_OFF=1 "},
      // Not a GUID: the id stays off the command line.
      {false, u"x\" /s /pDAZ_OFF=1 \"", true, u" /p\"INSTALLED_BY_TFU_CAMPAIGN_ID=\" "},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeSetupCommandLine(c.old_dir, c.campaign, c.keep), c.expected);
  EXPECT_TRUE(Traced("Campaign id is not a GUID"));
  oru::test::FakeEnvironment none;
  m_host.Provide(IEnvironment::iid, &none);
  EXPECT_THROW(MakeOldProductDataDirArg(), oru::CheckResultFailedException);
}

TEST_F(ProductUpdateDetailTest, TheKeyFactoriesNameTheMakerAndProductKeys) {
  m_environment.SetVariable(u"ProductType", u"Free");
  const RegKey type_key = MakeProductTypeUpdateKey(&m_host);
  EXPECT_EQ(type_key.KeyPath(), u"Software\\MorvaneLab\\ProductUpdate_Free");
  EXPECT_EQ(MakeRegistryKeySwitch(type_key), u" /rSoftware\\MorvaneLab\\ProductUpdate_Free");
  EXPECT_EQ(MakeCommonUpdateKey(&m_host).KeyPath(), u"Software\\MorvaneLab\\ProductUpdate");
  EXPECT_EQ(MakeProductUpdateKey(&m_host).KeyPath(), u"Software\\MorvaneLab\\ZTR21.3\\ProductUpdate");
  oru::test::FakeEnvironment none;
  m_host.Provide(IEnvironment::iid, &none);
  EXPECT_EQ(MakeProductTypeUpdateKey(&m_host).node, u"ProductUpdate_%ProductType%");
}

TEST_F(ProductUpdateDetailTest, SetupResultsAreReadAsUnsignedNumbersOnly) {
  oru::test::TempFolder folder;
  auto registry = win32::SqliteRegistry::Open(folder.path());
  auto factory = oru_host::RegistryStorageFactory::Create(registry);
  m_host.Provide(oru::IRegistryStorageFactory::iid, factory.get());
  const RegKey key{u"Software\\MorvaneLab", u"ProductUpdate_Free", &m_host};
  {
    oru::objptr_t<oru::IStorage> storage;
    ASSERT_EQ(key.GetRegStorage(key.KeyPath(), storage.put(), true), 0);
    ASSERT_EQ(storage->SetValue("ErrCat", oru::variant_t(uint32_t{4}), 0), 0);
    ASSERT_EQ(storage->SetValue("Text", oru::variant_t(oru::string16_t(u"4")), 0), 0);
  }
  uint32_t value = 77;
  EXPECT_EQ(key.GetUint("ErrCat", &value), 0);
  EXPECT_EQ(value, 4u);
  value = 77;
  EXPECT_EQ(key.GetUint("Text", &value), static_cast<oru::result_t>(0x8000005D));
  EXPECT_EQ(value, 77u);
  EXPECT_LT(key.GetUint("Missing", &value), 0);
  EXPECT_TRUE(Traced("storage->GetValue(valueName, var, 0)"));

  key.RemoveNode();
  EXPECT_TRUE(Traced("Remove node Software\\MorvaneLab\\ProductUpdate_Free result: 0x00000000"));
  EXPECT_LT(key.GetUint("ErrCat", &value), 0);
  EXPECT_TRUE(Traced("GetRegStorage(KeyPath(), storage, false)"));

  m_host.Provide(oru::IRegistryStorageFactory::iid, nullptr);
  EXPECT_LT(key.GetUint("ErrCat", &value), 0);
  EXPECT_TRUE(Traced("oru::GetInterface(m_sl, regFactory.Ref())"));
}

TEST_F(ProductUpdateDetailTest, ATestOfferIsReadOnlyFromATrustedFile) {
  oru::test::TempFolder folder;
  const std::string file = folder.File("offer.xml");
  std::ofstream(file) << "<root/>";
  ::chmod(file.c_str(), 0666);
  const std::u16string path(file.begin(), file.end());
  m_environment.SetVariable(u"ProductUpdateTestXmlPath", path);
  ipm::VerCheck content;
  EXPECT_LT(LoadTestXml(&content), 0);
  EXPECT_TRUE(Traced("Test XML is not trusted"));
  for (const auto& request : m_host.Requests()) EXPECT_NE(request.iid, IXmlStorageFactory::iid);

  // A trusted file goes to the host's XML storage factory.
  ::chmod(file.c_str(), 0644);
  EXPECT_LT(LoadTestXml(&content), 0);
  EXPECT_TRUE(Traced("oru::GetInterface(bv_oru::GetSL(), xmlStorageFactory.Ref())"));
  auto factory = oru_host::CreateXmlStorageFactory();
  m_host.Provide(IXmlStorageFactory::iid, factory.get());
  EXPECT_LT(LoadTestXml(&content), 0);
  EXPECT_TRUE(Traced("oru::GetInterface(bv_oru::GetSL(), storageSerializer.Ref())"));
  auto storage_serializer = oru_host::StorageSerializer::Create(nullptr);
  auto structures = oru_host::CreateStructureSerializer(storage_serializer.get());
  m_host.Provide(IStructureSerializer::iid, structures.get());
  std::ofstream(file) << "<VerCheck contentId=\"offer-9\"/>";
  ASSERT_EQ(LoadTestXml(&content), 0);
  EXPECT_EQ(std::string(content.contentId.data(), content.contentId.size()), "offer-9");
  std::ofstream(file) << "<VerCheck";
  EXPECT_LT(LoadTestXml(&content), 0);
  EXPECT_TRUE(Traced("xmlStorageFactory->CreateXmlStorageFromFile(path, true, storage.Ref())"));
  m_host.Provide(IStructureSerializer::iid, nullptr);
  m_host.Provide(IXmlStorageFactory::iid, nullptr);

  oru::test::FakeEnvironment none;
  m_host.Provide(IEnvironment::iid, &none);
  EXPECT_EQ(LoadTestXml(&content), static_cast<oru::result_t>(0x8000004C));
}

TEST_F(ProductUpdateDetailTest, AnExceptionInFlightIsTracedThroughTheHostTracer) {
  auto manage = [] {
    try {
      throw oru::ResultCodeException("here", 1, static_cast<oru::result_t>(0x80000066));
    } catch (...) {
      return ManageExceptionWithHostTracer();
    }
  };
  EXPECT_EQ(manage(), static_cast<oru::result_t>(0x80000040));
  oru::test::MemoryTracer host_tracer{1000};
  m_host.Provide(oru::ITracer::iid, &host_tracer);
  EXPECT_EQ(manage(), static_cast<oru::result_t>(0x80000066));
  ASSERT_FALSE(host_tracer.Lines().empty());
  EXPECT_EQ(host_tracer.Lines().back().level, 300u);
  m_host.Provide(oru::ITracer::iid, nullptr);
}

TEST_F(ProductUpdateDetailTest, ASharedHandleIsClosedWithItsLastOwner) {
  const std::u16string path = u"/tmp";
  win32::HANDLE handle = win32::CreateFileW(path.c_str(), 0, 7, nullptr, 3, 0x02000000, nullptr);
  ASSERT_NE(handle, win32::INVALID_HANDLE_VALUE);
  {
    auto owner = MakeSharedHandle(handle);
    auto second = owner;
    owner.reset();
    EXPECT_NE(win32::ReferenceHandle(handle), nullptr);
  }
  EXPECT_EQ(win32::ReferenceHandle(handle), nullptr);
}

}  // namespace
}  // namespace bl::product_update
