// The business logic's persistent values: a storage object over a node tree
// of the host's settings storage, handing out one value object per (node
// name, value name). A value is read once, when its object is made, and
// every effective Set writes through at once. One recursive lock per
// storage, shared with all its value objects; a value object already made
// is found without it, and a plain value is read without it (ReadPlain).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "runtime/iobject.h"
#include "runtime/istorage.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "runtime/variant.h"

namespace oru::detail {

// An exception carrying a copy of its text.
class StdStringError : public std::exception {
 public:
  explicit StdStringError(std::string text) : m_text(std::move(text)) {}
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

}  // namespace oru::detail

namespace bl {

inline constexpr const char* kPersistentStorageSource = "tolvan/zad_platform/src/bl_lib/persistent_storage_impl";

struct IPersistentValue : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual void Lock() = 0;                                       // slot 3
  virtual bool TryLock() = 0;                                    // slot 4
  virtual void Unlock() = 0;                                     // slot 5
  // 0 written, 1 unchanged (nothing written), else the storage's failure.
  virtual oru::result_t Set(const oru::variant_t& value) = 0;    // slot 6
  // Valid while the object lives; read under Lock when others may Set.
  virtual const oru::variant_t& Get() = 0;                       // slot 7
  // A plain value (bool, an integer, double) without the lock: its tag and
  // its bytes from the first on, as they were after one Set. False, nothing
  // given, for any other kind of value or an object that keeps no copy:
  // read it under Lock.
  virtual bool ReadPlain(uint32_t* tag, uint64_t* bits) {  // slot 8
    (void)tag;
    (void)bits;
    return false;
  }

 protected:
  ~IPersistentValue() = default;
};

struct IPersistentStructure : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual void Lock() = 0;     // slot 3
  virtual bool TryLock() = 0;  // slot 4
  virtual void Unlock() = 0;   // slot 5
  // Compared by content: 0 written, 1 unchanged, else the failure.
  virtual oru::result_t Set(const oru::anydescrptr_holder_t<>& value) = 0;  // slot 6
  // A view owning nothing, valid while the object lives and until the next
  // successful Set.
  virtual oru::anydescrptr_holder_t<> Get() = 0;  // slot 7

 protected:
  ~IPersistentStructure() = default;
};

struct IPersistentStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0xE2E06DE0;

  virtual void Lock() = 0;     // slot 3
  virtual bool TryLock() = 0;  // slot 4
  virtual void Unlock() = 0;   // slot 5
  // The caller owns the returned reference. A sensitive value (a password,
  // token data) is traced as "<hidden>"; the first request of a key decides.
  virtual IPersistentValue* GetValue(const std::string& node, const std::string& name,
                                     const oru::variant_t& default_value, bool sensitive = false) = 0;  // slot 6
  // A key is of one kind: asking for a value's key as a structure (or the
  // reverse) throws oru::BadQueryInterfaceException.
  virtual IPersistentStructure* GetStructure(const std::string& node, const std::string& name,
                                             const oru::anydescrptr_holder_t<>& default_value,
                                             bool sensitive = false) = 0;  // slot 7

 protected:
  ~IPersistentStorage() = default;
};

// Opens "hklm\" + the product's data key through the registry storage
// factory, creating it when missing. 0 and the storage, or the failure and
// null (traced, never thrown). Throws oru::GetInterfaceException when the
// locator has no registry storage factory or serializer factory.
oru::result_t OpenPersistentStorage(oru::IServiceLocator* locator, IPersistentStorage** storage);
// The same over an explicit 8-bit storage path.
oru::result_t OpenPersistentStorageAt(oru::IServiceLocator* locator, const std::string& path,
                                      IPersistentStorage** storage);
// A storage over a node obtained elsewhere; `create_directly` false opens a
// node before creating it.
IPersistentStorage* CreatePersistentStorageView(oru::IServiceLocator* locator, oru::IStorage* root,
                                                bool create_directly);

// The bytes of hexadecimal text: whitespace around pairs, never inside one.
// Throws oru::detail::StdStringError "bad hex character at position " + p.
oru::blob_t DecodeHex(const char16_t* text, size_t length);

}  // namespace bl
