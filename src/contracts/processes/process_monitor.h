// The host's process monitor (IProcessMonitor 0x5553FB2B): process objects
// by id, their parents, users, state and image files (path, size and a
// read-only IO), and an enumerator of the running processes. Slots are
// binding; the reserved ones are not used here.
#pragma once

#include <cstdint>

#include "contracts/processes/application_control.h"
#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace process_monitor {

// How an image file is opened (IProcessImage::Open): the access, sharing,
// disposition and attribute words.
inline constexpr uint32_t kAccessRead = 0x1;
inline constexpr uint32_t kAccessForceRead = 0x100;
inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kOpenIfExist = 3;
inline constexpr uint32_t kAttributesNormal = 0x80;

}  // namespace process_monitor

struct IProcessImagePath : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB2F;

  virtual oru::result_t Reserved3() = 0;                        // slot 3
  virtual oru::result_t GetText(oru::string16_t* text) = 0;     // slot 4

 protected:
  ~IProcessImagePath() = default;
};

struct IProcessImage : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB2E;

  virtual oru::result_t Reserved3() = 0;                        // slot 3
  virtual oru::result_t GetPath(IProcessImagePath** path) = 0;  // slot 4
  // The file's size in bytes.
  virtual oru::result_t GetSize(uint64_t* size) = 0;            // slot 5
  // A read-only IO on the file (one reference for the caller); only reading
  // is granted, whatever else is asked.
  virtual oru::result_t Open(uint32_t access, uint32_t share, uint32_t disposition, uint32_t attributes,
                             oru::IIO** io) = 0;                // slot 6

 protected:
  ~IProcessImage() = default;
};

struct IMonitoredProcess : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB2C;

  virtual oru::result_t Reserved3() = 0;                                // slot 3
  virtual oru::result_t GetProcessId(uint32_t* pid) = 0;                // slot 4
  virtual oru::result_t GetImage(IProcessImage** image) = 0;            // slot 5
  // 0 when the process runs in the sandbox, positive when not, negative on
  // failure.
  virtual oru::result_t QuerySandbox() = 0;                             // slot 6
  virtual oru::result_t Reserved7() = 0;                                // slot 7
  virtual oru::result_t GetParent(IMonitoredProcess** parent) = 0;      // slot 8
  virtual oru::result_t Reserved9() = 0;                                // slot 9
  // 1 while the process runs, 0 (with its exit code) once it ended.
  virtual oru::result_t QueryTermination(uint32_t* exit_code) = 0;      // slot 10
  // Three texts of the process; the second is its command line.
  virtual oru::result_t GetDescription(oru::string16_t* first, oru::string16_t* command_line,
                                       oru::string16_t* third) = 0;    // slot 11
  virtual oru::result_t GetUserSid(oru::vector_t<uint8_t>* sid) = 0;    // slot 12

 protected:
  ~IMonitoredProcess() = default;
};

struct IProcessEnumerator : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB2D;

  virtual oru::result_t Reset() = 0;                                // slot 3
  // A result other than 0 ends the walk.
  virtual oru::result_t Next(IMonitoredProcess** process) = 0;      // slot 4

 protected:
  ~IProcessEnumerator() = default;
};

struct IProcessMonitor : oru::IObject {
  static constexpr oru::iid_t iid = 0x5553FB2B;

  virtual oru::result_t GetEnumerator(IProcessEnumerator** enumerator) = 0;       // slot 3
  // The application-control view of the same process (its application and
  // executable module); 0x8000004C for a process that does not exist.
  virtual oru::result_t GetApplicationProcess(uint64_t pid, app_ctrl::IProcess** process) = 0;  // slot 4
  // 0x8000004C for a process that does not exist.
  virtual oru::result_t GetProcess(uint32_t pid, IMonitoredProcess** process) = 0;  // slot 5

 protected:
  ~IProcessMonitor() = default;
};
