#include "win32/files/pe_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/test_pki.h"
#include "doubles/pe_fixture.h"
#include "doubles/temp_folder.h"
#include "win32/system/call_faults.h"
#include "win32/files/file_version.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

TEST(PeImageTest, MapAndLoadReadsTheImageSizeAndTimeStamp) {
  oru::test::TempFolder dir;
  const uint16_t version[4] = {4, 8, 1, 0};
  oru::test::WriteFileBytes(dir.File("clr.dll"), oru::test::PeImage(0x2A0, 0x1F, version));
  LOADED_IMAGE image{};
  ASSERT_TRUE(MapAndLoad(dir.File("clr.dll").c_str(), nullptr, &image, kTrue, kTrue));
  EXPECT_EQ(image.SizeOfImage, 0x2A0u);
  EXPECT_EQ(image.TimeDateStamp, 0x1Fu);
  EXPECT_TRUE(UnMapAndLoad(&image));
  EXPECT_FALSE(UnMapAndLoad(&image));
  WORD parts[4] = {};
  ASSERT_TRUE(GetFileVersionFromSection(dir.Wide("clr.dll").c_str(), parts));
  EXPECT_EQ(std::vector<WORD>(parts, parts + 4), (std::vector<WORD>{4, 8, 1, 0}));
}

TEST(PeImageTest, FilesThatAreNoImageOrAbsentAreRefused) {
  oru::test::TempFolder dir;
  oru::test::WriteFileBytes(dir.File("text.dll"), {'n', 'o', ' ', 'p', 'e'});
  std::vector<uint8_t> no_signature = oru::test::PeImage(1, 1, std::vector<uint16_t>{1, 2, 3, 4}.data());
  no_signature[0x40] = 'X';
  oru::test::WriteFileBytes(dir.File("bad.dll"), no_signature);
  LOADED_IMAGE image{};
  for (const char* name : {"text.dll", "bad.dll"}) {
    EXPECT_FALSE(MapAndLoad(dir.File(name).c_str(), nullptr, &image, kTrue, kTrue)) << name;
    EXPECT_EQ(GetLastError(), 193u) << name;
  }
  EXPECT_FALSE(MapAndLoad(dir.File("missing.dll").c_str(), nullptr, &image, kTrue, kTrue));
  EXPECT_EQ(GetLastError(), 2u);
  InjectCallFailure("MapAndLoad", 5);
  oru::test::WriteFileBytes(dir.File("ok.dll"), oru::test::PeImage(1, 1, std::vector<uint16_t>{1, 2, 3, 4}.data()));
  EXPECT_FALSE(MapAndLoad(dir.File("ok.dll").c_str(), nullptr, &image, kTrue, kTrue));
  EXPECT_EQ(GetLastError(), 5u);
  ClearCallFailures();
}

}  // namespace
}  // namespace win32
