// Tickets for test secure-desktop host programs that never register: a file
// holding a count that a test adds to and a host program started meanwhile
// takes one from, both under the file's lock, so that a host of a request
// made after the ticket was added stays mute whatever else is running.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace oru::test {

namespace mute_host_detail {

// Calls `change` with the count under the lock and stores what it leaves;
// false when the file cannot be opened.
template <class Change>
bool WithTickets(const std::string& path, Change change) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  long count = got > 0 ? std::strtol(text, nullptr, 10) : 0;
  const long before = count;
  change(count);
  if (count != before) {
    const std::string stored = std::to_string(count);
    const bool kept = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, stored.data(), stored.size(), 0) >= 0;
    static_cast<void>(kept);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return true;
}

}  // namespace mute_host_detail

inline void AddMuteHostTicket(const std::string& path) {
  mute_host_detail::WithTickets(path, [](long& count) { ++count; });
}

// True when a ticket was taken.
inline bool TakeMuteHostTicket(const std::string& path) {
  bool taken = false;
  mute_host_detail::WithTickets(path, [&](long& count) {
    if (count > 0) {
      --count;
      taken = true;
    }
  });
  return taken;
}

// The tickets not taken yet.
inline long MuteHostTickets(const std::string& path) {
  long left = 0;
  mute_host_detail::WithTickets(path, [&](long& count) { left = count; });
  return left;
}

}  // namespace oru::test
