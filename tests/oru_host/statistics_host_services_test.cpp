#include "oru_host/network/statistics_host_services.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "doubles/string_io.h"

namespace oru_host {
namespace {

TEST(StatisticsHostServicesTest, ModuleMd5EqualsOpenSsl) {
  const auto services = StatisticsHostServices::Create(u"/home/user");
  const std::string bytes(70000, 'q');
  oru::test::StringIO io(bytes);
  uint8_t md5[16] = {};
  ASSERT_EQ(services->GetMd5(&io, &md5), 0);
  uint8_t expected[16] = {};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), expected, &length, EVP_md5(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(md5), 16), std::string(reinterpret_cast<char*>(expected), 16));
  services->FailWith(statistics::IModuleMd5Provider::iid, static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(services->GetMd5(&io, &md5), static_cast<oru::result_t>(0x80000040));
}

TEST(StatisticsHostServicesTest, PathsUnderTheHomeGetItsTemplate) {
  const auto services = StatisticsHostServices::Create(u"/home/user");
  struct Case {
    const char16_t* path;
    uint32_t code;
    const char16_t* templated;
  };
  for (const Case c : {Case{u"/home/user/Downloads/a.exe", kUserProfileCode, u"%UserProfile%/Downloads/a.exe"},
                       Case{u"/home/username/a.exe", 0, u"/home/username/a.exe"},
                       Case{u"/opt/a.exe", 0, u"/opt/a.exe"}}) {
    uint32_t code = 9;
    oru::string16_t out;
    ASSERT_EQ(services->CrackFilePath(c.path, &code, &out), 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, oru::string16_t(c.templated));
  }
}

TEST(StatisticsHostServicesTest, FormatsByTheirMagicNumbers) {
  const auto services = StatisticsHostServices::Create(u"/home/user");
  struct Case {
    std::string bytes;
    oru::result_t rc;
    uint32_t id;
    const char* name;
  };
  for (const Case& c : {Case{"MZ\x90\x00", 0, kFormatPe, "PE"}, Case{"\x7F" "ELF\x02", 0, kFormatElf, "ELF"},
                        Case{"PK\x03\x04rest", 0, kFormatZip, "ZIP"}, Case{"%PDF-1.7", 0, kFormatPdf, "PDF"},
                        Case{"plain text", 1, 0, ""}, Case{"", 1, 0, ""}}) {
    oru::test::StringIO io(c.bytes);
    uint32_t id = 99;
    oru::string8_t name;
    EXPECT_EQ(services->Recognize(&io, &id, &name), c.rc) << c.bytes;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(std::string(name.c_str()), c.name);
  }
}

TEST(StatisticsHostServicesTest, TheLocalCategoriserAndTheRelatedTime) {
  const auto services = StatisticsHostServices::Create(u"/home/user");
  services->AddKnownHost("bank.test");
  struct Case {
    const char16_t* url;
    bool known;
  };
  for (const Case c : {Case{u"https://u:p@BANK.test:443/login?x=1", true}, Case{u"bank.test/a", true},
                       Case{u"https://other.test/", false}}) {
    statistics::UrlCategories categories;
    ASSERT_EQ(services->CategorizeUrl(c.url, &categories), 0);
    EXPECT_EQ(categories.inBases, c.known);
  }
  statistics::RelatedTimeRecord record;
  record.word0 = 5;
  services->SetRelatedFileTime(132'696'144'000'000'000ull);
  ASSERT_EQ(services->GetInfo(&record), 0);
  EXPECT_EQ(record.fileTime, 132'696'144'000'000'000ull);
  EXPECT_EQ(record.word0, 0u);
  services->FailWith(statistics::IRelatedTimeInfo::iid, static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(services->GetInfo(&record), static_cast<oru::result_t>(0x80000001));
}

}  // namespace
}  // namespace oru_host
