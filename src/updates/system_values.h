// The system values of the updater's filters: pairs key "=" value joined by
// ':' that describe the installed application and the system it runs on
// ("app", "lang", "patch", "os", "arch", "sysarch", in that order; the task
// filter adds "componentid"). No value is escaped. The components updater
// puts the text together; these are its parts that need no logic. Keep no
// state; any thread. Memory exhaustion throws std::bad_alloc.
#pragma once

#include <cstdint>

#include "common/additional_info.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace system_values {

inline constexpr const char* kSource = "system_values";
inline constexpr uint32_t kOsInfoLine = 54;

inline constexpr char16_t kAppKey[] = u"app";
inline constexpr char16_t kLangKey[] = u"lang";
inline constexpr char16_t kPatchKey[] = u"patch";
inline constexpr char16_t kOsKey[] = u"os";
inline constexpr char16_t kArchKey[] = u"arch";
inline constexpr char16_t kSysArchKey[] = u"sysarch";
inline constexpr char16_t kComponentIdKey[] = u"componentid";

// Appends ':' when `text` is not empty, then key "=" value.
void AppendValue(oru::string16_t& text, const char16_t* key, const oru::string16_t& value);

// The updater's name of the running Windows: GetModernOsName from major
// version 10 on, else GetLegacyOsName. When the system record cannot be read
// the failed check is traced at 300 through `tracer` and the name is empty.
oru::string16_t GetOsName(oru::ITracer* tracer);
// "Win-", major * 100 + minor, "-", "S-" on a server or "W-", and the upper
// 16 bits of the service-pack field: Win-1000-W-0.
oru::string16_t GetModernOsName(const AdditionalInfo::OsProductInfo& info);
// The fixed names before Windows 10 (Win-XP-SP3, Win-2008-R2, Win-2012R2,
// ...); "Win" for a version without one. SM_SERVERR2 tells Windows Server
// 2003 R2 from 2003.
oru::string16_t GetLegacyOsName(const AdditionalInfo::OsProductInfo& info);
// "-Rel" for 0, else "-SP" and the number.
oru::string16_t GetServicePackSuffix(uint32_t service_pack);

// The product's own architecture: always "i386".
oru::string16_t GetProductArchitecture();
// "x64" when the host's system-information provider (0xC32CAB85) says the
// system is 64-bit, else "i386" (also without a provider).
oru::string16_t GetSystemArchitecture(oru::IServiceLocator* locator);

}  // namespace system_values
