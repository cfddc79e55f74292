/*
 * Holds one process-wide copy of the password-protection settings and serves part of it as the
 * product settings record. Setters replace the whole copy and readers take a full copy under the
 * same mutex, so a reader never sees half of an update. SettingsAccess takes such a snapshot for
 * each accepted request, so a change shows up in the next record without registering again.
 */
#include "oru_host/security/password_protection_settings.h"

#include <mutex>
#include <new>

#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

struct Source {
  std::mutex mutex;
  PasswordProtectionSettings settings;
};

// Made on first use and never deleted, so the mutex and the settings stay usable whatever the
// order of destruction at exit.
Source& TheSource() {
  static Source* source = new Source;  // read while statics go away
  return *source;
}

oru::string16_t Text(const std::u16string& text) {
  return oru::string16_t(text.data(), static_cast<oru::string16_t::size_type>(text.size()));
}

}  // namespace

void SetPasswordProtectionSettings(PasswordProtectionSettings settings) {
  Source& source = TheSource();
  std::lock_guard lock(source.mutex);
  source.settings = std::move(settings);
}

PasswordProtectionSettings GetPasswordProtectionSettings() {
  Source& source = TheSource();
  std::lock_guard lock(source.mutex);
  return source.settings;
}

// A default-constructed value also puts protected_areas back to 0x8000D10F and empties the
// principals.
void ResetPasswordProtectionSettings() { SetPasswordProtectionSettings(PasswordProtectionSettings()); }

SettingsAccess::SettingsAccess(oru::IAllocator* allocator)
    : m_allocator(oru::objptr_t<oru::IAllocator>::share(allocator)) {}

oru::objptr_t<SettingsAccess> SettingsAccess::Create(oru::IAllocator* allocator) {
  return oru::objptr_t<SettingsAccess>(new SettingsAccess(allocator));
}

oru::result_t SettingsAccess::GetSettings(oru::types::serid_t serid, oru::anydescrptr_holder_t<>* holder) {
  if (holder == nullptr) return oru::eInvalidArgument;
  if (serid != product::settings::kProductSettingsSerId) return oru::eNotFound;
  try {
    // Works on a copy, so the source's mutex is not held while the record is built and cloned.
    const PasswordProtectionSettings source = GetPasswordProtectionSettings();
    product::settings::ProductSettings record;
    record.passwordProtection.login = Text(source.login);
    record.passwordProtection.passwordHash = Text(source.password_hash);
    record.passwordProtection.salt = Text(source.salt);
    // Cloned into a local holder and swapped in last: if an allocation throws, the caller's holder
    // keeps its old content.
    oru::anydescrptr_holder_t<> made;
    made.clone_from(record, m_allocator.get());
    holder->swap(made);
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t RegisterSettingsAccess(ServiceLocator& locator) {
  oru::IAllocator* allocator = nullptr;
  const oru::result_t rc = oru::GetInterface<oru::IAllocator>(&locator, &allocator);
  if (oru::Failed(rc)) return rc;
  // Takes over the reference GetInterface handed out and drops it on return; the settings access
  // shares one of its own.
  const oru::objptr_t<oru::IAllocator> held(allocator);
  const auto access = SettingsAccess::Create(allocator);
  return locator.Register(product::settings::ISettingsAccess::iid, access.get());
}

}  // namespace oru_host
