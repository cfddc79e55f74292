// The host services the memory manager's warm-up runs over the product's
// helper executable so that its most used code comes back into memory. What
// each does is the host's; the product only makes the calls and ignores
// what they answer. Slots not used here are reserved.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace device_modes {

// What the file-range service reports of one pass; the product drops it.
struct FileRangeResult {
  oru::result_t result = 0;
  uint64_t bytes = 0;
};

// A callback of the file-range service's pass. The warm-up hands two that
// do nothing: they answer 0, 0xDB4B22F7 and 0x1DBB3965 and count no
// references.
struct IFileRangeCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xDB4B22F7;
  static constexpr oru::iid_t kSecondIid = 0x1DBB3965;
  virtual oru::result_t OnProgress() = 0;  // slot 3

 protected:
  ~IFileRangeCallback() = default;
};

struct IFileRangeService : oru::IObject {
  static constexpr oru::iid_t iid = 0x67E0A8B3;
  virtual oru::result_t Reserved3() = 0;  // slot 3
  // Passes over `file` (named by the character range [name_begin,
  // name_end)) from `offset` (-1: the whole file) with the given kind, time
  // limit in ms and extra names.
  virtual oru::result_t ProcessFile(oru::IIO* file, const char16_t* name_begin, const char16_t* name_end,
                                    int64_t offset, uint32_t kind, uint32_t time_limit_ms,
                                    const oru::vector_t<oru::string16_t>* names, IFileRangeCallback* first,
                                    IFileRangeCallback* second, FileRangeResult* result) = 0;  // slot 4

 protected:
  ~IFileRangeService() = default;
};

struct IPathObjectService : oru::IObject {
  static constexpr oru::iid_t iid = 0x163BDB22;
  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  // An object standing for the file at `path` (one reference).
  virtual oru::result_t GetPathObject(const char16_t* path, oru::IObject** object) = 0;  // slot 5

 protected:
  ~IPathObjectService() = default;
};

inline constexpr oru::clsid_t kPathObjectProcessorClassId = 0x4AE30F79;

struct IPathObjectProcessor : oru::IObject {
  static constexpr oru::iid_t iid = 0x12536E52;
  // Runs over the object `GetPathObject` gave; `made` (may be null) gets
  // what the pass made, one reference.
  virtual oru::result_t Process(oru::IObject* object, oru::IObject** made) = 0;  // slot 3

 protected:
  ~IPathObjectProcessor() = default;
};

}  // namespace device_modes
