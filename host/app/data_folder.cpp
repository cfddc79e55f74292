/*
 * Turns a path into a resolved folder that has passed every check here, making it first if nothing
 * is there. PrepareDataFolder calls MakeFolders only when the path does not resolve for want of an
 * entry, then resolves it again. The checks of type, owner and mode run on the resolved path, so a
 * link is judged by its target. Each failure returns at once with a message in which paths have
 * passed through Printable.
 */
#include "data_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/text_conversion.h"

namespace ztr_app {
namespace {

// The path with bytes that are not printable ASCII as \xNN, for messages.
std::string Printable(const std::string& path) {
  std::string text;
  for (const char c : path) {
    // Plain char may be signed: without the cast, byte 0xC3 could widen to a negative int and
    // print as ffffffc3 instead of c3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

std::string Mode(mode_t mode) {
  char text[8];
  // The mask drops the file-type bits: a folder's 040775 gives "0775".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Makes `path` with mode 0700 (whatever the umask), and any missing parents
// the same way. True when it exists afterwards, made here or not.
bool MakeFolders(const std::string& path, std::string* error) {
  // The search starts at 1 so that the leading slash is no part of its own: "/a/b" gives "/a",
  // then the whole "/a/b" when no slash is left.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    // A part ending in a slash comes from a doubled or trailing one and was handled without it a
    // turn earlier.
    if (!part.empty() && part.back() != '/') {
      if (::mkdir(part.c_str(), 0700) == 0) {
        // Only the folder just made: an umask may have taken the owner's bits.
        const int fd = ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Works on the opened folder, not its name, so a rename in between cannot redirect the
        // change.
        const bool restricted = fd >= 0 && ::fchmod(fd, 0700) == 0;
        if (fd >= 0) ::close(fd);
        if (!restricted) {
          *error = "cannot restrict the new folder " + Printable(part) + ": " + std::strerror(errno);
          return false;
        }
      } else if (errno != EEXIST) {
        *error = "cannot create the data folder " + Printable(path) + ": " + Printable(part) + ": " +
                 std::strerror(errno);
        return false;
      }
    }
    if (end == std::string::npos) return true;
  }
}

}  // namespace

bool IsUtf8(const std::string& text) {
  const char* position = text.data();
  const char* const end = position + text.size();
  while (position < end) {
    uint32_t code_point = 0;
    const uint32_t used = oru::text::MultiByteCharConverter::Decode(position, end, &code_point);
    // Zero bytes used means an invalid sequence. An empty text never gets here and counts as
    // valid.
    if (used == 0) return false;
    position += used;
  }
  return true;
}

std::optional<std::string> PrepareDataFolder(const std::string& path, std::string* error) {
  const std::string name = Printable(path);
  if (path.empty()) {
    *error = "the data folder's path is empty";
    return std::nullopt;
  }
  if (!IsUtf8(path)) {
    *error = "the data folder's path is not valid UTF-8: " + name;
    return std::nullopt;
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    // Only a missing entry leads to making folders; a loop or a denied search ends here with
    // nothing made.
    if (errno != ENOENT) {
      *error = "cannot resolve the data folder " + name + ": " + std::strerror(errno);
      return std::nullopt;
    }
    std::string absolute = path;
    if (path[0] != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) == nullptr) {
        *error = "cannot resolve the data folder " + name + ": " + std::strerror(errno);
        return std::nullopt;
      }
      absolute = std::string(cwd) + "/" + path;
    }
    if (!MakeFolders(absolute, error)) return std::nullopt;
    // The first call gave no usable result. A dangling link also ends here: mkdir reports it as
    // existing, yet it still does not resolve.
    if (::realpath(path.c_str(), resolved) == nullptr) {
      *error = "cannot resolve the data folder " + name + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  const std::string real = resolved;
  const std::string shown = real == path ? name : name + " (" + Printable(real) + ")";
  // A link with a valid name may lead to a folder whose name is not UTF-8.
  if (!IsUtf8(real)) {
    *error = "the data folder's path is not valid UTF-8: " + shown;
    return std::nullopt;
  }
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) {
    *error = "cannot read the data folder " + shown + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = "the data folder " + shown + " is not a folder";
    return std::nullopt;
  }
  if (info.st_uid != ::geteuid()) {
    *error = "refusing the data folder " + shown + ": it is owned by uid " + std::to_string(info.st_uid) +
             ", not by this user (uid " + std::to_string(::geteuid()) + ")";
    return std::nullopt;
  }
  // Only write bits count: 0755 passes and 0775 is refused. With 0777 the message names others,
  // not the group.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = "refusing the data folder " + shown + ": it is writable by " +
             ((info.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " + Mode(info.st_mode) + ")";
    return std::nullopt;
  }
  return real;
}

}  // namespace ztr_app
