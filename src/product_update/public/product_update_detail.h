// Settings, test overrides, registry keys and setup command-line pieces that
// the product-update logic, the setup process, the file downloader and the
// product update task share. Most reach the host through its service
// locator (bv_oru::GetHostServiceLocator).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipm/public/content_records.h"
#include "runtime/iobject.h"
#include "runtime/istorage.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "runtime/service_locator.h"

namespace bl::product_update {

// --- environment ---

// 0x8000004C when the variable is not defined (its expansion is itself);
// throws oru::CheckResultFailedException without the host's environment.
oru::result_t ExpandEnvironmentString(oru::IServiceLocator* locator, const char16_t* variable, std::u16string* out);
// Throws oru::CheckResultFailedException on every failure.
std::u16string ExpandEnvironmentStringOrThrow(oru::IServiceLocator* locator, const char16_t* variable);

// "%ProductUpdateTest%" exactly "1"; read once per process.
bool IsProductUpdateTest();
namespace testing {
// Forgets the cached test mode, for tests that change "%ProductUpdateTest%".
void ForgetProductUpdateTestMode();
}  // namespace testing
bool HasProductUpdateTestXmlPath();
// The offer of the file that "%ProductUpdateTestXmlPath%" names, read only
// when the file is trusted (owned by the service or the superuser, writable
// by no one else).
oru::result_t LoadTestXml(ipm::VerCheck* content);
bool ShouldShowNewAgreements();
// In 100-ns units: the minutes of "%ProductUpdateStartDelay%" (below 2 taken
// as 1); 15 minutes without it, 1 in test mode.
int64_t GetProductUpdateStartDelay();
int32_t GetPcType();
// The exclusive-or of the four little-endian words of the "%PCID%" GUID.
uint32_t GetPcidValue(oru::IServiceLocator* locator);

// --- registry ---

struct RegKey {
  std::u16string key;   // below HKEY_LOCAL_MACHINE, without the hive
  std::u16string node;  // a sub-key of `key`
  oru::IServiceLocator* serviceLocator = nullptr;

  std::u16string KeyPath() const;
  oru::result_t GetRegStorage(const std::u16string& path, oru::IStorage** storage, bool create) const;
  // 0x8000005D, *value unchanged, for a value of another type.
  oru::result_t GetUint(const char* value_name, uint32_t* value) const;
  void RemoveNode() const;
};

RegKey MakeProductTypeUpdateKey(oru::IServiceLocator* locator);
RegKey MakeCommonUpdateKey(oru::IServiceLocator* locator);
RegKey MakeProductUpdateKey(oru::IServiceLocator* locator);

// --- setup command line ---

std::u16string MakeRegistryKeySwitch(const RegKey& key);
std::u16string MakeOldProductDataDirArg();
// The campaign id goes in only as a GUID text; anything else is left out
// (traced), the switch itself stays.
std::u16string MakeSetupCommandLine(bool with_old_data_dir, const std::u16string& campaign_id, bool keep_protection);

// --- other helpers ---

// "%u.%u.%u.%u", each number's low 16 bits; throws oru::CheckFailedException
// for an empty text.
bool IsVersionLess(const std::u16string& a, const std::u16string& b);
// Always in test mode, else one time in five.
bool ShouldSendRandom();
// The file through the host's XML storage factory and storage serializer.
oru::result_t LoadObjFromXml(const std::u16string& path, const oru::anydescrptr_holder_t<>& object);

template <class T>
oru::result_t LoadObjFromXml(const std::u16string& path, T* object) {
  return LoadObjFromXml(path, oru::anydescrptr_holder_t<>(object, oru::SerObjDescriptorImpl<T>::GetDescriptor(), nullptr));
}

// A shared owner of a Windows handle that closes it with the last owner.
std::shared_ptr<void*> MakeSharedHandle(void* handle);

// Inside a catch-all: traces the exception in flight through the host's
// tracer and answers its result code; 0x80000040 without the tracer.
oru::result_t ManageExceptionWithHostTracer() noexcept;

}  // namespace bl::product_update
