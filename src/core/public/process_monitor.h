// The host's process monitor (0x5553FB2B): what the product learns about a
// running process by its id. For now the process's executable: its path, its
// size and a read-only IO on it.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"

namespace process_monitor {

// How an image is opened (OpenProcessImage): the access, sharing,
// disposition and attribute words.
inline constexpr uint32_t kAccessRead = 0x1;
inline constexpr uint32_t kAccessForceRead = 0x100;
inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kOpenIfExist = 3;
inline constexpr uint32_t kAttributesNormal = 0x80;

struct IProcessMonitor : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB2B;

  // The executable of process `pid`: its full path and size. 0x8000004C for
  // a process that does not exist.
  virtual oru::result_t GetProcessImage(uint32_t pid, oru::string16_t* path, uint64_t* size) = 0;  // slot 3
  // A read-only IO on that executable (one reference for the caller); only
  // reading is granted, whatever else is asked.
  virtual oru::result_t OpenProcessImage(uint32_t pid, uint32_t access, uint32_t share, uint32_t disposition,
                                         uint32_t attributes, oru::IIO** io) = 0;  // slot 4

 protected:
  ~IProcessMonitor() = default;
};

}  // namespace process_monitor
