// Shell links as the library edits them: CoCreateInstance of CLSID_ShellLink
// for IShellLinkW (see wmi.h for COM itself), and the link's IPersistFile.
// A link file of this layer is a small UTF-8 text of our own:
//   "[ShellLink]\n" "Target=<raw target>\n" "Description=<description>\n"
// Load reads one (STGM_READ or STGM_READWRITE), Save writes one over the
// path given (null: the loaded one).
//
// GetPath with SLGP_RAWPATH answers the target as stored; when `size` is
// too short nothing is copied and the answer is the size needed
// (terminator included), a positive value. SetPath, SetDescription, Load
// and Save can be made to fail on demand (call_faults.h) under
// "IShellLinkW::SetPath", "IShellLinkW::SetDescription", "IPersistFile::Load"
// and "IPersistFile::Save", the injected value being the HRESULT.
//
// Threading: an object belongs to one thread at a time.
#pragma once

#include "win32/files/files.h"
#include "win32/system/guid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr GUID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr DWORD SLGP_RAWPATH = 0x4;
inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_READWRITE = 0x2;

class IPersistFile {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual HRESULT Load(const char16_t* path, DWORD mode) = 0;
  virtual HRESULT Save(const char16_t* path, BOOL remember) = 0;

 protected:
  virtual ~IPersistFile() = default;
};

class IShellLinkW {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual HRESULT GetPath(char16_t* buffer, int size, WIN32_FIND_DATAW* data, DWORD flags) = 0;
  virtual HRESULT SetPath(const char16_t* path) = 0;
  virtual HRESULT GetDescription(char16_t* buffer, int size) = 0;
  virtual HRESULT SetDescription(const char16_t* description) = 0;

 protected:
  virtual ~IShellLinkW() = default;
};

// --- beyond Windows ---

// CoCreateInstance's maker for CLSID_ShellLink: a new link for IShellLinkW
// or IPersistFile, else E_NOINTERFACE.
HRESULT CreateShellLink(const GUID& iid, void** object) noexcept;
// Writes a link file of this layer (for tests and seed files): 0, or the
// Win32 error.
DWORD WriteShellLinkFile(const char16_t* path, const std::u16string& target, const std::u16string& description);
// Reads one: 0 with both texts, 2 when missing, 13 when it is no link file.
DWORD ReadShellLinkFile(const char16_t* path, std::u16string* target, std::u16string* description);

}  // namespace win32

#pragma GCC visibility pop
