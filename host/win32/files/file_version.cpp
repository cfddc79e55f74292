/*
 * Reads a four-part version from a file on disk, first from a named ELF section and otherwise from
 * the PE fixed version. GetFileVersionFromSection opens the file, checks the ELF identification
 * bytes and picks the 32-bit or 64-bit form of FindSection, which walks the section headers and
 * fetches the matching section's first 8 bytes. The reads in this path go through File, whose
 * destructor closes the handle on every return. The caller's array is written only after a version
 * was found.
 */
#include "win32/files/file_version.h"

#include <elf.h>

#include <cstring>
#include <vector>

#include "win32/files/files.h"
#include "win32/files/pe_image.h"
#include "win32/files/resources.h"
#include "win32/processes/handles.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// Bounds the memory that a damaged header can ask for to 1 MiB.
constexpr uint64_t kMaxNameTable = 1 << 20;

class File {
 public:
  explicit File(HANDLE handle) : m_handle(handle) {}
  ~File() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool ok() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return m_handle; }
  // Exactly `size` bytes at `offset`.
  bool ReadAt(uint64_t offset, void* buffer, size_t size) {
    // The offset must fit the signed 64-bit seek and the size a DWORD, or the casts below would
    // change them.
    if (offset > static_cast<uint64_t>(INT64_MAX) || size > 0xFFFFFFFFu) return false;
    if (!SetFilePointerEx(m_handle, static_cast<int64_t>(offset), nullptr, FILE_BEGIN)) return false;
    DWORD read = 0;
    // ReadFile succeeds with fewer bytes at the end of the file, so the count must be compared to
    // notice a truncated file.
    return ReadFile(m_handle, buffer, static_cast<DWORD>(size), &read, nullptr) && read == size;
  }

 private:
  HANDLE m_handle;
};

// The fields needed from either ELF class, widened to 64 bits so that the search below is written
// once.
struct Section {
  uint64_t name;
  uint64_t offset;
  uint64_t size;
};

template <class Ehdr, class Shdr>
bool FindSection(File& file, std::vector<uint8_t>* contents) {
  Ehdr header{};
  if (!file.ReadAt(0, &header, sizeof header)) return false;
  // The headers are read in steps of sizeof(Shdr), so the file's entry size must agree. The name
  // table's index is checked here because it indexes `sections` below.
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) return false;
  std::vector<Section> sections;
  for (uint32_t i = 0; i < header.e_shnum; ++i) {
    Shdr s{};
    if (!file.ReadAt(header.e_shoff + uint64_t{i} * sizeof(Shdr), &s, sizeof s)) return false;
    // A NOBITS section takes no bytes in the file; with size 0 it fails the length test below
    // instead of yielding unrelated data.
    sections.push_back({s.sh_name, s.sh_offset, s.sh_type == SHT_NOBITS ? 0 : uint64_t{s.sh_size}});
  }
  const Section& names = sections[header.e_shstrndx];
  if (names.size == 0 || names.size > kMaxNameTable) return false;
  std::vector<char> table(names.size);
  if (!file.ReadAt(names.offset, table.data(), table.size())) return false;
  // Forces an end on the last name, so that strcmp cannot run past the table.
  table.back() = '\0';
  for (const Section& s : sections) {
    if (s.name >= table.size() || std::strcmp(&table[s.name], kFileVersionSection) != 0) continue;
    // Four WORDs make 8 bytes. A longer section is accepted and the rest ignored; a shorter one
    // ends the search.
    if (s.size < 4 * sizeof(WORD)) return false;
    contents->resize(4 * sizeof(WORD));
    return file.ReadAt(s.offset, contents->data(), contents->size());
  }
  return false;
}

}  // namespace

BOOL GetFileVersionFromSection(const char16_t* path, WORD parts[4]) noexcept {
  if (FailOnDemand("GetFileVersionFromSection")) return kFalse;
  if (parts == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  try {
    File file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.ok()) return kFalse;
    unsigned char ident[EI_NIDENT] = {};
    std::vector<uint8_t> contents;
    // The headers are copied straight into structs without swapping bytes, so a file of the other
    // byte order cannot be read this way.
    constexpr unsigned char kOwnByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    bool found = false;
    if (file.ReadAt(0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
        ident[EI_DATA] == kOwnByteOrder) {
      if (ident[EI_CLASS] == ELFCLASS64) found = FindSection<Elf64_Ehdr, Elf64_Shdr>(file, &contents);
      if (ident[EI_CLASS] == ELFCLASS32) found = FindSection<Elf32_Ehdr, Elf32_Shdr>(file, &contents);
    }
    if (!found) {
      // A local array takes the PE answer, so `parts` stays unchanged if that reader fails.
      WORD pe_parts[4] = {};
      if (ReadPeFixedFileVersion(file.handle(), pe_parts)) {
        std::memcpy(parts, pe_parts, sizeof pe_parts);
        return kTrue;
      }
      SetLastError(kErrorResourceTypeNotFound);
      return kFalse;
    }
    std::memcpy(parts, contents.data(), 4 * sizeof(WORD));
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

}  // namespace win32
