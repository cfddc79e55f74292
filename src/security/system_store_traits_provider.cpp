#include "security/system_store_traits_provider.h"

#include <exception>
#include <set>
#include <string>

#include "runtime/boundary.h"
#include "win32/security/acl.h"
#include "win32/security/certificates.h"

namespace product::certificates {
namespace {

constexpr win32::DWORD kLocations[] = {win32::CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                       win32::CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY,
                                       win32::CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE};

// The callback's argument: the output and what stopped an enumeration, so
// that nothing is thrown through the platform's call.
struct Enumeration {
  SystemStoreTraits* traits;
  std::exception_ptr failure;
};

// The store's localized name; empty when it cannot be read.
oru::string16_t LocalizedName(const char16_t* name, win32::DWORD flags) {
  oru::string16_t localized;
  win32::HCERTSTORE store =
      win32::CertOpenStore(win32::CERT_STORE_PROV_SYSTEM_W, 0, 0,
                           flags | win32::CERT_STORE_READONLY_FLAG | win32::CERT_STORE_SET_LOCALIZED_NAME_FLAG, name);
  if (store == nullptr) return localized;
  win32::DWORD size = 0;
  if (win32::CertGetStoreProperty(store, win32::CERT_STORE_LOCALIZED_NAME_PROP_ID, nullptr, &size) && size > 0) {
    void* block = win32::LocalAlloc(win32::LMEM_ZEROINIT, size);
    if (block != nullptr) {
      if (win32::CertGetStoreProperty(store, win32::CERT_STORE_LOCALIZED_NAME_PROP_ID, block, &size)) {
        // The text ends at its zero, and never past the bytes given.
        const auto* text = static_cast<const char16_t*>(block);
        const size_t units = size / sizeof(char16_t);
        size_t length = 0;
        while (length < units && text[length] != u'\0') ++length;
        try {
          localized.assign(text, static_cast<oru::string16_t::size_type>(length));
        } catch (...) {
          win32::LocalFree(block);
          win32::CertCloseStore(store, 0);
          throw;
        }
      }
      win32::LocalFree(block);
    }
  }
  win32::CertCloseStore(store, 0);
  return localized;
}

win32::BOOL AddStore(const void* system_store, win32::DWORD flags, win32::CERT_SYSTEM_STORE_INFO*, void*, void* arg) {
  auto* enumeration = static_cast<Enumeration*>(arg);
  if (enumeration == nullptr || system_store == nullptr || (flags & win32::CERT_SYSTEM_STORE_RELOCATE_FLAG) != 0)
    return win32::kFalse;
  try {
    const auto* name = static_cast<const char16_t*>(system_store);
    oru::string16_t system_name(name);
    oru::string16_t localized = LocalizedName(name, flags);
    enumeration->traits->emplace_back(std::move(system_name), std::move(localized));
    return win32::kTrue;
  } catch (...) {
    enumeration->failure = std::current_exception();
    return win32::kFalse;
  }
}

}  // namespace

oru::result_t SystemStoreTraitsProviderImpl::GetSystemStoreTraits(SystemStoreTraits& traits) {
  return oru::CallAtBoundary(tracer(), "", [&] {
    traits.clear();
    for (win32::DWORD location : kLocations) {
      Enumeration enumeration{&traits, nullptr};
      win32::CertEnumSystemStore(location, nullptr, &enumeration, &AddStore);
      if (enumeration.failure) std::rethrow_exception(enumeration.failure);
    }
    std::set<std::u16string> seen;
    for (auto it = traits.begin(); it != traits.end();) {
      if (seen.emplace(it->first.data(), it->first.size()).second) {
        ++it;
      } else {
        it = traits.erase(it);
      }
    }
    return oru::sOk;
  });
}

}  // namespace product::certificates
