#include "win32/files/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doubles/fixture_files.h"
#include "doubles/temp_folder.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTR_REQUIRE_FIXTURES();
    m_module = LoadLibraryW(oru::test::Widen(oru::test::FixturePath("test_cert_holder.so")).c_str());
    ASSERT_NE(m_module, nullptr);
  }
  void TearDown() override {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  HMODULE m_module = nullptr;
};

TEST_F(ResourcesTest, FindsByTypeAndNameWithoutRegardToCase) {
  for (const char* name : {"ROOTCA_AUTOTEST", "rootca_tls_autotest", "Mv_Ca_Root"}) {
    HRSRC resource = FindResourceA(m_module, name, "cert");
    ASSERT_NE(resource, nullptr) << name;
    const DWORD size = SizeofResource(m_module, resource);
    EXPECT_GT(size, 100u);
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(m_module, resource)));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 0x30);  // a DER sequence
  }
  HRSRC text = FindResourceA(m_module, "NOT_A_CERT", "TEXT");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SizeofResource(m_module, text), 4u);
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(m_module, text)), "text", 4), 0);
}

TEST_F(ResourcesTest, MissingEntriesGiveTheirErrors) {
  const struct {
    const char* name;
    const char* type;
    DWORD error;
  } cases[] = {
      {"ROOTCA_AUTOTEST", "ICON", kErrorResourceTypeNotFound},
      {"NOT_A_CERT", "CERT", kErrorResourceNameNotFound},
      {reinterpret_cast<const char*>(1), "CERT", kErrorResourceNameNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindResourceA(m_module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(SizeofResource(m_module, nullptr), 0u);
  EXPECT_EQ(LoadResource(m_module, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST_F(ResourcesTest, ModulesWithoutTableOrUnknownFail) {
  HMODULE plain = LoadLibraryW(oru::test::Widen(oru::test::FixturePath("product_info.so")).c_str());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(FindResourceA(plain, "ROOTCA_AUTOTEST", "CERT"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorResourceDataNotFound);
  FreeLibrary(plain);
  int not_a_module = 0;
  EXPECT_EQ(FindResourceA(reinterpret_cast<HMODULE>(&not_a_module), "ROOTCA_AUTOTEST", "CERT"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorModNotFound);
}

}  // namespace
}  // namespace win32
