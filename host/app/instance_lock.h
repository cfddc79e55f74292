// One ztr-service per data folder: an exclusive flock on "ztr-service.lock"
// in the folder, held while the object lives (so for the program's life),
// with the holder's pid written in the file for the one that is refused.
// The lock goes with the process, however it ends; the file stays.
#pragma once

#include <string>

namespace ztr_app {

class InstanceLock {
 public:
  static constexpr const char* kFileName = "ztr-service.lock";

  enum class Outcome {
    kHeld,    // this object holds the folder
    kBusy,    // another one does
    kFailed,  // the lock file cannot be made or locked
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of `folder` without waiting. For kBusy and kFailed,
  // `message` names the folder and (for kBusy) the holder's pid when known.
  Outcome Acquire(const std::string& folder, std::string* message);

 private:
  int m_fd = -1;
};

}  // namespace ztr_app
