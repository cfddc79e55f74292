/*
 * Checks reading a four-part version out of a named section of an ELF file and packing the parts
 * into one 64-bit number. A helper builds a small ELF image in memory, the tests write it to a
 * temporary folder and read it back through the call. On failure the reason is in the last error.
 * The last test reads a built library instead and needs the fixtures.
 */
#include "win32/files/file_version.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "doubles/fixture_files.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/files/files.h"
#include "win32/files/resources.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// A minimal ELF64 file: its header, one named section and the name table.
std::vector<uint8_t> ElfWithSection(const char* name, std::vector<uint8_t> contents) {
  // The table starts with an empty string, so offset 0 means no name. A section refers to its name
  // by byte offset: ".ztr_version" has 12 characters, so it starts at 1 and ".shstrtab" at 14.
  std::vector<char> names{'\0'};
  const uint32_t name_offset = static_cast<uint32_t>(names.size());
  names.insert(names.end(), name, name + std::strlen(name) + 1);
  const uint32_t table_name_offset = static_cast<uint32_t>(names.size());
  const char* table_name = ".shstrtab";
  names.insert(names.end(), table_name, table_name + std::strlen(table_name) + 1);

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_ehsize = sizeof header;
  header.e_shentsize = sizeof(Elf64_Shdr);
  // Section 0 is the null entry that ELF reserves and stays all zero, so one real section and the
  // name table make three, with the name table at index 2.
  header.e_shnum = 3;
  header.e_shstrndx = 2;
  const uint64_t contents_at = sizeof header;
  const uint64_t names_at = contents_at + contents.size();
  // The order is header, contents, names, section table. With 8 bytes in ".ztr_version" the
  // contents start at 64, the 24 bytes of names at 72 and the table at 96.
  header.e_shoff = names_at + names.size();

  Elf64_Shdr sections[3] = {};
  sections[1].sh_name = name_offset;
  sections[1].sh_type = SHT_PROGBITS;
  sections[1].sh_offset = contents_at;
  sections[1].sh_size = contents.size();
  sections[2].sh_name = table_name_offset;
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = names_at;
  sections[2].sh_size = names.size();

  // Sized once and copied into, not inserted after the header: GCC 12 at -O3
  // warns falsely (-Warray-bounds, "offset 64 is out of the bounds [0, 64]")
  // on the insert's reallocation.
  std::vector<uint8_t> file(header.e_shoff + sizeof sections);
  std::memcpy(file.data(), &header, sizeof header);
  std::copy(contents.begin(), contents.end(), file.begin() + contents_at);
  std::copy(names.begin(), names.end(), file.begin() + names_at);
  // Copied as bytes because the offset need not be aligned: with 8 bytes in ".data" the table
  // starts at 89.
  std::memcpy(file.data() + header.e_shoff, sections, sizeof sections);
  return file;
}

TEST(FileVersionTest, ReadsTheFourPartsOfTheSection) {
  oru::test::TempFolder dir;
  // Each part is two bytes, low byte first: 21, 0 is 21 and 0x34, 0x12 is 0x1234.
  oru::test::WriteFileBytes(dir.File("v.so"), ElfWithSection(".ztr_version", {21, 0, 3, 0, 10, 0, 0x34, 0x12}));
  WORD parts[4] = {};
  ASSERT_TRUE(GetFileVersionFromSection(dir.Wide("v.so").c_str(), parts));
  EXPECT_EQ(parts[0], 21);
  EXPECT_EQ(parts[1], 3);
  EXPECT_EQ(parts[2], 10);
  EXPECT_EQ(parts[3], 0x1234);
  // The first part takes the highest 16 bits, so 21, 3, 10 and 0x1234 give 0x0015, 0x0003, 0x000A
  // and 0x1234 from left to right.
  EXPECT_EQ(PackFileVersion(parts), 0x0015'0003'000A'1234ull);
}

TEST(FileVersionTest, FilesWithoutAVersionGiveError1813AndKeepTheParts) {
  oru::test::TempFolder dir;
  oru::test::WriteFileBytes(dir.File("other_section.so"), ElfWithSection(".data", {1, 0, 2, 0, 3, 0, 4, 0}));
  // The name is right, but four bytes hold only two of the four parts.
  oru::test::WriteFileBytes(dir.File("short.so"), ElfWithSection(".ztr_version", {1, 0, 2, 0}));
  oru::test::WriteFileBytes(dir.File("text.txt"), {'n', 'o', ' ', 'e', 'l', 'f'});
  std::vector<uint8_t> big_endian = ElfWithSection(".ztr_version", {1, 0, 2, 0, 3, 0, 4, 0});
  // Only the byte order mark changes, so the refusal must come from that mark.
  big_endian[EI_DATA] = ELFDATA2MSB;
  oru::test::WriteFileBytes(dir.File("big_endian.so"), big_endian);
  for (const char* name : {"other_section.so", "short.so", "text.txt", "big_endian.so"}) {
    // The nines show whether a failed call wrote into the caller's array.
    WORD parts[4] = {9, 9, 9, 9};
    EXPECT_FALSE(GetFileVersionFromSection(dir.Wide(name).c_str(), parts)) << name;
    EXPECT_EQ(GetLastError(), kErrorResourceTypeNotFound) << name;
    EXPECT_EQ(parts[0], 9) << name;
  }
  WORD parts[4] = {};
  EXPECT_FALSE(GetFileVersionFromSection(dir.Wide("missing.so").c_str(), parts));
  // A file that is not there is told apart from one that has no version.
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(FileVersionTest, ReadsTheSectionOfABuiltLibrary) {
  ZTR_REQUIRE_FIXTURES();
  WORD parts[4] = {};
  ASSERT_TRUE(GetFileVersionFromSection(oru::test::Widen(oru::test::FixturePath("product_info.so")).c_str(), parts));
  EXPECT_EQ(PackFileVersion(parts), 0x0016'0001'0005'0007ull);
}

}  // namespace
}  // namespace win32
