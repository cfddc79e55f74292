#include "win32/files/pe_image.h"

#include <cstring>
#include <string>
#include <vector>

#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kErrorBadExeFormat = 193;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint64_t kMaxResourceSection = 64u << 20;

bool ReadAt(HANDLE file, uint64_t offset, void* buffer, size_t size) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || size > 0xFFFFFFFFu) return false;
  if (!SetFilePointerEx(file, static_cast<int64_t>(offset), nullptr, FILE_BEGIN)) return false;
  DWORD read = 0;
  return ReadFile(file, buffer, static_cast<DWORD>(size), &read, nullptr) && read == size;
}

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct PeHeaders {
  uint64_t file_header = 0;  // offset of the COFF file header
  uint8_t coff[20] = {};
  uint16_t optional_size = 0;
  uint8_t optional[64] = {};
};

bool ReadHeaders(HANDLE file, PeHeaders& h) {
  uint8_t dos[64];
  if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t pe = U32(dos + 0x3C);
  uint8_t signature[4];
  if (!ReadAt(file, pe, signature, 4) || std::memcmp(signature, "PE\0\0", 4) != 0) return false;
  h.file_header = uint64_t{pe} + 4;
  if (!ReadAt(file, h.file_header, h.coff, sizeof h.coff)) return false;
  h.optional_size = U16(h.coff + 16);
  // Both the 32-bit and the 64-bit optional header hold SizeOfImage at 56.
  if (h.optional_size < 60) return false;
  return ReadAt(file, h.file_header + 20, h.optional, sizeof h.optional < h.optional_size ? sizeof h.optional
                                                                                           : h.optional_size);
}

HANDLE OpenUtf8(const char* path) {
  const std::u16string wide = detail::Utf8ToUtf16(path);
  return CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

BOOL MapAndLoad(const char* image_name, const char*, LOADED_IMAGE* image, BOOL, BOOL) noexcept {
  if (FailOnDemand("MapAndLoad")) return kFalse;
  if (image_name == nullptr || image == nullptr) {
    SetLastError(87);
    return kFalse;
  }
  try {
    const HANDLE file = OpenUtf8(image_name);
    if (file == INVALID_HANDLE_VALUE) return kFalse;
    PeHeaders h;
    const bool ok = ReadHeaders(file, h);
    CloseHandle(file);
    if (!ok) {
      SetLastError(kErrorBadExeFormat);
      return kFalse;
    }
    image->Machine = U16(h.coff);
    image->NumberOfSections = U16(h.coff + 2);
    image->TimeDateStamp = U32(h.coff + 4);
    image->SizeOfImage = U32(h.optional + 56);
    image->Loaded = kTrue;
    return kTrue;
  } catch (...) {
    SetLastError(8);
    return kFalse;
  }
}

BOOL UnMapAndLoad(LOADED_IMAGE* image) noexcept {
  if (image == nullptr || !image->Loaded) {
    SetLastError(87);
    return kFalse;
  }
  image->Loaded = kFalse;
  return kTrue;
}

BOOL ReadPeFixedFileVersion(HANDLE file, WORD parts[4]) noexcept {
  try {
    PeHeaders h;
    if (!ReadHeaders(file, h)) return kFalse;
    const uint16_t sections = U16(h.coff + 2);
    const uint64_t table = h.file_header + 20 + h.optional_size;
    for (uint16_t i = 0; i < sections; ++i) {
      uint8_t s[40];
      if (!ReadAt(file, table + uint64_t{i} * 40, s, sizeof s)) return kFalse;
      if (std::memcmp(s, ".rsrc\0\0\0", 8) != 0) continue;
      const uint32_t size = U32(s + 16);
      const uint32_t offset = U32(s + 20);
      if (size > kMaxResourceSection) return kFalse;
      std::vector<uint8_t> data(size);
      if (!ReadAt(file, offset, data.data(), data.size())) return kFalse;
      for (size_t at = 0; at + 52 <= data.size(); at += 4) {
        if (U32(&data[at]) != kFixedInfoSignature) continue;
        const uint32_t ms = U32(&data[at + 8]);
        const uint32_t ls = U32(&data[at + 12]);
        parts[0] = static_cast<WORD>(ms >> 16);
        parts[1] = static_cast<WORD>(ms & 0xFFFF);
        parts[2] = static_cast<WORD>(ls >> 16);
        parts[3] = static_cast<WORD>(ls & 0xFFFF);
        return kTrue;
      }
      return kFalse;
    }
    return kFalse;
  } catch (...) {
    return kFalse;
  }
}

}  // namespace win32
