// The host's persistent storage as the settings upgrade writes a service's
// persistent settings into it: an object of class 0xA126B8E4 made by the
// host's object factory (asked for 0x5B27B9C0), whose 0xB548F4D8 opens the
// store at a path and adds or replaces byte values of its nodes. The host
// does not offer it yet (nothing in the product writes it); tests use a
// double.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/istorage.h"
#include "runtime/variant.h"

inline constexpr oru::clsid_t kHostPersistentStorageClassId = 0xA126B8E4;

// What the object is made as.
struct IHostPersistentStorageObject : oru::IObject {
  static constexpr oru::iid_t iid = 0x5B27B9C0;

 protected:
  ~IHostPersistentStorageObject() = default;
};

struct IHostPersistentStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0xB548F4D8;

  // The store kept at `path` (made when absent).
  virtual oru::result_t Open(const char16_t* path) = 0;  // slot 3
  // A node of the open store's root.
  virtual oru::result_t GetNode(const char* name, oru::IStorage** node) = 0;  // slot 4
  // 0x80010105 when the node has a value of that name.
  virtual oru::result_t AddValue(oru::IStorage* node, const char* name, const oru::blob_t& bytes) = 0;  // slot 5
  virtual oru::result_t ReplaceValue(oru::IStorage* node, const char* name,
                                     const oru::blob_t& bytes) = 0;  // slot 6

 protected:
  ~IHostPersistentStorage() = default;
};
