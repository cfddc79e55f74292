/*
 * Builds the operating-system and architecture texts and joins key and value pairs into one
 * string. GetOsName loads the product record and picks the modern or the legacy naming by major
 * version; the legacy names take their service-pack ending from GetServicePackSuffix. Failures to
 * learn a fact are not thrown: the name comes back empty and the architecture falls back to i386.
 */
#include "updates/system_values.h"

#include "core/public/system_info_provider.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/system_facts.h"

namespace system_values {

namespace {

void AppendDecimal(oru::string16_t& text, uint32_t value) {
  // Ten digits are enough for the largest uint32_t, 4294967295. Digits come out lowest first and
  // are appended in reverse, and the do-while makes 0 yield one digit instead of nothing.
  char16_t digits[10];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) text.push_back(digits[--n]);
}

oru::string16_t WithServicePack(const char16_t* name, uint32_t service_pack) {
  oru::string16_t text(name);
  text.append(GetServicePackSuffix(service_pack));
  return text;
}

}  // namespace

void AppendValue(oru::string16_t& text, const char16_t* key, const oru::string16_t& value) {
  if (!text.empty()) text.push_back(u':');
  text.append(key);
  text.push_back(u'=');
  text.append(value);
}

oru::string16_t GetOsName(oru::ITracer* tracer) {
  AdditionalInfo::OsProductInfo info{};
  if (oru::Failed(AdditionalInfo::LoadCachedProductInfo(&info))) {
    const oru::detail::CheckLocation location{kSource, static_cast<int32_t>(kOsInfoLine), "ORU_SUCCEEDED(rc)",
                                              "bool"};
    ORU_TRACE(tracer, 300, << location << "result = false");
    return oru::string16_t();
  }
  return info.major_version >= 10 ? GetModernOsName(info) : GetLegacyOsName(info);
}

oru::string16_t GetModernOsName(const AdditionalInfo::OsProductInfo& info) {
  oru::string16_t text(u"Win-");
  // Version 10.0 gives 10 * 100 + 0 = 1000, and a service-pack field of 0x00020000 gives 2 at the
  // end.
  AppendDecimal(text, info.major_version * 100 + info.minor_version);
  text.push_back(u'-');
  text.append(info.server == 1 ? u"S-" : u"W-");
  AppendDecimal(text, info.service_pack_major >> 16);
  return text;
}

oru::string16_t GetLegacyOsName(const AdditionalInfo::OsProductInfo& info) {
  const bool server = info.server != 0;
  const uint32_t sp = info.service_pack_major;
  switch (info.major_version) {
    case 5:
      switch (info.minor_version) {
        case 0: return WithServicePack(server ? u"Win-2000-Srv" : u"Win-2000-Pro", sp);
        case 1: return WithServicePack(u"Win-XP", sp);
        case 2:
          if (!server) return WithServicePack(u"Win-XPx64", sp);
          if (win32::GetSystemMetrics(win32::SM_SERVERR2) == 0) return WithServicePack(u"Win-2003", sp);
          // With R2 present, service packs 0 and 1 give Win-2003-R2 without a suffix, while from 2
          // on the name is the same as without R2, such as Win-2003-SP2.
          return sp < 2 ? oru::string16_t(u"Win-2003-R2") : WithServicePack(u"Win-2003", sp);
        default: return oru::string16_t(u"Win");
      }
    case 6:
      switch (info.minor_version) {
        case 0: return WithServicePack(server ? u"Win-2008" : u"Win-Vista", sp);
        // From 6.1 on the service pack is left out, so Windows 7 with SP1 is still Win-7.
        case 1: return oru::string16_t(server ? u"Win-2008-R2" : u"Win-7");
        case 2: return oru::string16_t(server ? u"Win-2012" : u"Win-8");
        case 3: return oru::string16_t(server ? u"Win-2012R2" : u"Win-81");
        default: return oru::string16_t(u"Win");
      }
    default:
      return oru::string16_t(u"Win");
  }
}

oru::string16_t GetServicePackSuffix(uint32_t service_pack) {
  if (service_pack == 0) return oru::string16_t(u"-Rel");
  oru::string16_t text(u"-SP");
  AppendDecimal(text, service_pack);
  return text;
}

oru::string16_t GetProductArchitecture() { return oru::string16_t(u"i386"); }

oru::string16_t GetSystemArchitecture(oru::IServiceLocator* locator) {
  ISystemInfoProvider* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<ISystemInfoProvider>(locator, &raw);
  const oru::objptr_t<ISystemInfoProvider> provider(oru::Succeeded(rc) ? raw : nullptr);
  // Stays false without a provider; the result of IsOs64Bit is not examined, so this start value
  // also stands when the call writes nothing.
  bool is_64bit = false;
  if (provider) {
    uint32_t value = 0;
    provider->IsOs64Bit(&value, &is_64bit);
  }
  return oru::string16_t(is_64bit ? u"x64" : u"i386");
}

}  // namespace system_values
