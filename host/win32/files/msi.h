// The installer's functions ("msi.dll" of the system-modules table) over an
// installer store of this layer. A patch package is a SQLite database with
// the tables _SummaryInformation(PropertyId, Value) and
// MsiPatchSequence(PatchFamily, ProductCode, Sequence); its revision number
// (property 9) starts with the patch code. A view runs the caller's SQL in
// SQLite with its "?" bound from the record's fields 1, 2, ...
//
// Applying a package records its patch code as applied to every product code
// its MsiPatchSequence names (the empty one when it names none) and keeps a
// copy of it, the patch's "LocalPackage", in the store folder. The store is
// the file "installer.db" of that folder.
//
// Results are the installer's: 6 for a bad handle, 87 for a bad argument,
// 110 when a database cannot be opened, 234 for a short buffer (the length
// needed, without the terminator, in the length argument), 259 past the end,
// 1605 for an unknown patch, 1608 for an unknown patch property, 1615 for
// SQL that does not prepare, 1619 for a package that cannot be opened.
// Handles are counted while open.
//
// Threading: every call is thread-safe. Every call can be made to fail on
// demand (call_faults.h) under its Windows name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using MSIHANDLE = uint32_t;
using UINT = uint32_t;

inline constexpr UINT kMsiPatchFilePersist = 0x20;  // MSIDBOPEN_PATCHFILE, read-only
inline constexpr int kMsiNullInteger = static_cast<int>(0x80000000u);
inline constexpr int kInstallUiLevelNone = 2;

UINT MsiEnableLogW(DWORD mode, const char16_t* path, DWORD attributes) noexcept;
// `patch` holds 39 characters.
UINT MsiEnumPatchesW(const char16_t* product, DWORD index, char16_t* patch, char16_t* transforms,
                     DWORD* transforms_length) noexcept;
UINT MsiGetPatchInfoW(const char16_t* patch, const char16_t* property, char16_t* value, DWORD* length) noexcept;
// The previous level; 0 when the installer refuses.
int MsiSetInternalUI(int level, void** window) noexcept;
UINT MsiApplyPatchW(const char16_t* package, const char16_t* install_package, int install_type,
                    const char16_t* command_line) noexcept;
UINT MsiOpenDatabaseW(const char16_t* path, uintptr_t persist, MSIHANDLE* database) noexcept;
MSIHANDLE MsiCreateRecord(UINT fields) noexcept;
MSIHANDLE MsiGetLastErrorRecord() noexcept;
UINT MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, char16_t* buffer, DWORD* length) noexcept;
UINT MsiGetSummaryInformationW(MSIHANDLE database, const char16_t* path, UINT update_count,
                               MSIHANDLE* summary) noexcept;
UINT MsiSummaryInfoGetPropertyW(MSIHANDLE summary, UINT property, UINT* data_type, int* integer, void* time,
                                char16_t* buffer, DWORD* length) noexcept;
UINT MsiDatabaseOpenViewW(MSIHANDLE database, const char16_t* query, MSIHANDLE* view) noexcept;
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE record) noexcept;
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) noexcept;
int MsiRecordGetInteger(MSIHANDLE record, UINT field) noexcept;
UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, char16_t* buffer, DWORD* length) noexcept;
UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value) noexcept;
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, const char16_t* value) noexcept;
UINT MsiCloseHandle(MSIHANDLE handle) noexcept;
// The installed products of `upgrade_code`, one a call by `index`: 0 and a
// braced code in `product` (39 characters), 259 past the end, 87 for a null
// argument.
UINT MsiEnumRelatedProductsW(const char16_t* upgrade_code, DWORD reserved, DWORD index, char16_t* product) noexcept;
// An installed product's property: without a buffer 0 and the length (no
// terminator) in `length`; a short buffer 234 and the length; 1605 for an
// unknown product, 1608 for an unknown property.
UINT MsiGetProductInfoW(const char16_t* product, const char16_t* property, char16_t* value, DWORD* length) noexcept;
// 0 for an installed product, 1605 for an unknown one; the installation
// itself does not change.
UINT MsiConfigureProductExW(const char16_t* product, int level, int state, const char16_t* command_line) noexcept;

// --- beyond Windows ---

// The Linux folder of the installer store (made 0700 on first use).
void SetInstallerStoreFolder(const std::string& folder);
// What applying the package with the patch code `patch` answers (0, 1603,
// 3010, 1641, ...); 0 and the reboot codes record it as applied.
void SetPatchApplyResult(const std::u16string& patch, UINT result);
// MsiSetInternalUI answers 0 while refused.
void SetInternalUIRefused(bool refused);
// The interface level set now.
int GetInternalUILevel();
// The handles open now.
uint32_t MsiOpenHandleCount();
// Makes `product` (braced) an installed product of `upgrade_code` with these
// properties ("VersionMajor", "InstallLocation", ...), after those already
// listed for the code; the properties replace earlier ones.
void SetInstalledProduct(const std::u16string& upgrade_code, const std::u16string& product,
                         const std::map<std::u16string, std::u16string>& properties);
// The next `calls` enumerations of `upgrade_code` answer 259 as if nothing
// were installed yet.
void SetRelatedProductsDelay(const std::u16string& upgrade_code, uint32_t calls);
// The enumeration calls made so far.
uint32_t RelatedProductsCallCount();
// Forgets the settings above and closes every handle (the store stays).
void ResetInstaller();

}  // namespace win32

#pragma GCC visibility pop
