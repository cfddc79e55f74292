#include "portal/hbx_device_info_provider.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/environment_variables.h"
#include "common/md5_hasher.h"
#include "common/sysinfo.h"
#include "core/components/test_environment_checker.h"
#include "core/framework/logic_declaration.h"
#include "portal/public/portal_host_services.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/modules.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_model.h"
#include "win32/system/guid_text.h"
#include "win32/system/last_error.h"
#include "win32/system/system_facts.h"
#include "win32/system/version.h"

namespace hbx {

namespace {

constexpr uint32_t kTestCheckLine = 70;
constexpr uint32_t kComputerNameLine = 150;
constexpr uint32_t kOsNameLine = 170;
constexpr uint32_t kNameBufferSize = 256;

using GetComputerNameExProc = win32::BOOL (*)(win32::DWORD, char16_t*, win32::DWORD*);

// A REG_SZ value's text without its terminator; empty when it cannot be read.
bool ReadStringValue(win32::HKEY key, const char16_t* name, oru::string16_t* text) {
  win32::DWORD type = 0;
  win32::DWORD size = 0;
  if (win32::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != 0 || type != win32::REG_SZ) return false;
  std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, u'\0');
  if (win32::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<win32::BYTE*>(buffer.data()), &size) != 0) {
    return false;
  }
  size_t length = size / sizeof(char16_t);
  while (length > 0 && buffer[length - 1] == u'\0') --length;
  text->assign(buffer.data(), static_cast<uint32_t>(length));
  return true;
}

}  // namespace

constinit const product_platform::LogicRegistration kHbxDeviceInfoProviderRegistration =
    product_platform::DeclareLogic<HbxDeviceInfoProvider>({.clsid = kHbxDeviceInfoProviderClassId});

oru::string8_t HardwareIdOf(const oru::string8_t& first, const oru::string8_t& second, const oru::string8_t& third) {
  zad_common::Md5Hasher hasher;
  hasher.Update(first.data(), first.size());
  hasher.Update(second.data(), second.size());
  hasher.Update(third.data(), third.size());
  hasher.Final();
  const zad_common::Md5Hasher::Digest& d = hasher.digest();
  const bool bare = second.empty() && third.empty();
  // "FFFE" for an id of the first text alone, "FFFF" otherwise, then the digest from its third byte.
  uint8_t bytes[16] = {0xFF, static_cast<uint8_t>(bare ? 0xFE : 0xFF)};
  for (size_t i = 2; i < 16; ++i) bytes[i] = d[i];
  return ::win32::text::GuidText<oru::string8_t>(bytes, ::win32::text::HexCase::kUpper,
                                                 ::win32::text::GuidBraces::kBraced);
}

HbxDeviceInfoProvider::HbxDeviceInfoProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "HbxDeviceInfoProvider") {
  FillTestModeHardwareId();
}

void HbxDeviceInfoProvider::FillTestModeHardwareId() {
  m_test_hardware_id.clear();
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kTestHardwareIdKey, 0, win32::KEY_READ | win32::KEY_WOW64_32KEY,
                           &key) != 0) {
    ORU_TRACE(tracer(), 800, << " start FillTestModeHardwareId(): Open Not success.");
    return;
  }
  struct KeyCloser {
    win32::HKEY key;
    ~KeyCloser() { win32::RegCloseKey(key); }
  } closer{key};
  ORU_TRACE(tracer(), 800, << " start FillTestModeHardwareId(): Open success.");
  oru::string8_t value;
  oru::string16_t wide;
  if (ReadStringValue(key, kTestHardwareIdValue, &wide)) {
    value = oru::text::Utf16ToMultiByte(wide);
    ORU_TRACE(tracer(), 700, << "FillTestModeHardwareId(): Quered value: " << value);
  }
  if (value.empty()) {
    ORU_TRACE(tracer(), 800, << "TestHardwareId filled by empty string.");
    return;
  }
  oru::objptr_t<ITestEnvChecker> checker;
  oru::result_t rc = locator()->GetInterface(ITestEnvChecker::iid, 0, checker.put_void());
  if (rc >= 0 && !checker) rc = oru::eNoInterface;
  if (rc < 0) throw oru::CheckResultFailedException(kHbxDeviceInfoProviderSource, kTestCheckLine, rc);
  const oru::result_t verdict = checker->IsCertHolderValid();
  ORU_TRACE(tracer(), 800, << "FillTestModeHardwareId(): Try use test value result: " << oru::detail::HexValue32(
                               static_cast<uint32_t>(verdict)));
  if (verdict == oru::sOk) {
    m_test_hardware_id = value;
    ORU_TRACE(tracer(), 700, << "FillTestModeHardwareId(): Using test value allowed: " << value);
  }
}

oru::result_t HbxDeviceInfoProvider::SetDeviceType(uint32_t type) {
  std::lock_guard lock(state_lock());
  m_device_type = type;
  return oru::sOk;
}

bool HbxDeviceInfoProvider::GetHardwareId(oru::string8_t* id) {
  if (!m_test_hardware_id.empty()) {
    ORU_TRACE(tracer(), 700, << "GetHardwareId(): Use hardwareId for tests: " << m_test_hardware_id);
    *id = m_test_hardware_id;
    return true;
  }
  oru::objptr_t<ISystemInformation> system;
  oru::result_t rc = locator()->GetInterface(ISystemInformation::iid, 0, system.put_void());
  if (rc >= 0 && !system) rc = oru::eNoInterface;
  if (rc < 0) {
    ORU_TRACE(tracer(), 300, << "ISystemInformation interface not found. Error " << oru::detail::HexValue32(
                                 static_cast<uint32_t>(rc)));
    return false;
  }
  oru::string8_t first;
  oru::string8_t second;
  oru::string8_t third;
  rc = system->GetMachineComponent(&first);
  if (rc < 0) {
    first.clear();
    ORU_TRACE(tracer(), 300, << "Failed to get hardwareId's component 1: " << oru::detail::HexValue32(
                                 static_cast<uint32_t>(rc)));
  }
  oru::string16_t disk;
  environment::ExpandString(*this, &disk, u"%SystemDrive%", u"");
  if (disk.empty()) {
    ORU_TRACE(tracer(), 300, << "Get disk name failed. Using 'c:' forcibly.");
    disk = u"C:";
  }
  rc = system->GetDiskComponent(disk, &second);
  if (rc < 0) {
    second.clear();
    ORU_TRACE(tracer(), 500, << "Failed to get hardwareId's component 2: " << oru::detail::HexValue32(
                                 static_cast<uint32_t>(rc)));
  }
  rc = system->GetBoardComponent(&third);
  if (rc < 0) {
    third.clear();
    ORU_TRACE(tracer(), 500, << "Failed to get hardwareId's component 3: " << oru::detail::HexValue32(
                                 static_cast<uint32_t>(rc)));
  }
  *id = HardwareIdOf(first, second, third);
  ORU_TRACE(tracer(), 700, << "HardwareId is " << *id);
  return true;
}

oru::string16_t HbxDeviceInfoProvider::DeviceName() {
  char16_t buffer[kNameBufferSize];
  win32::DWORD size = kNameBufferSize;
  const auto extended = reinterpret_cast<GetComputerNameExProc>(
      win32::GetProcAddress(win32::GetModuleHandleW(u"kernel32.dll"), "GetComputerNameExW"));
  if (extended != nullptr && extended(win32::ComputerNamePhysicalDnsFullyQualified, buffer, &size) && size != 0) {
    return oru::string16_t(buffer, size);
  }
  size = kNameBufferSize;
  if (!win32::GetComputerNameW(buffer, &size)) {
    throw oru::CheckResultFailedException(kHbxDeviceInfoProviderSource, kComputerNameLine,
                                          oru::windows::ResultFromLastError());
  }
  return oru::string16_t(buffer, size);
}

oru::result_t HbxDeviceInfoProvider::GetDeviceInfo(facade::DeviceInfo* info) {
  try {
    std::lock_guard lock(state_lock());
    ORU_TRACE(tracer(), 700, << "GetDeviceInfo");
    if (info == nullptr) return oru::eInvalidArgument;
    if (m_has_cached) {
      *info = m_cached;
      return oru::sOk;
    }
    facade::DeviceInfo made;
    // Without the machine's components the id stays empty, and the record is
    // not kept: a later request tries again.
    const bool has_hardware_id = GetHardwareId(&made.hardwareId);
    made.deviceName = DeviceName();
    made.deviceType = m_device_type;
    win32::OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.wProductType = static_cast<win32::BYTE>(win32::VER_NT_WORKSTATION);
    made.osType = win32::VerifyVersionInfoW(&version, win32::VER_PRODUCT_TYPE,
                                            win32::VerSetConditionMask(0, win32::VER_PRODUCT_TYPE, win32::VER_EQUAL))
                      ? 1
                      : 6;
    oru::string16_t os_name;
    oru::CheckResult(sysinfo::GetWindowsName(&os_name), kHbxDeviceInfoProviderSource, kOsNameLine);
    made.osName = oru::text::Utf16ToMultiByte(os_name);
    environment::ExpandNarrowString(*this, &made.ppcsId, "%PpcsId%", "");
    *info = made;
    if (has_hardware_id) {
      m_cached = made;
      m_has_cached = true;
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("GetDeviceInfo error: ");
  }
}

}  // namespace hbx
