// ZIP archives as a tool nobody here wrote reads and writes them: python3's
// zipfile, run as a child process. What the product writes is checked by it,
// and what the product reads is made by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oru::test {

struct OutsideZipEntry {
  std::string name;
  std::string data;
  uint32_t method = 0;
  uint32_t dos_date = 0;
  uint64_t size = 0;
};

struct OutsideZip {
  // False when zipfile refused the archive or a CRC did not match
  // (ZipFile.testzip); `error` then holds what it said.
  bool ok = false;
  std::string error;
  std::vector<OutsideZipEntry> entries;
};

// The archive at the Linux path as zipfile reads it, entries in the central
// directory's order; with `with_data` false the entries' data is left out
// (their CRCs are still checked).
OutsideZip ReadOutsideZip(const std::string& path, bool with_data = true);

// Runs a python3 script with the arguments; its exit status (0 on success),
// and what it printed, both streams, in `output`.
int RunPython(const std::string& script, const std::vector<std::string>& arguments, std::string* output = nullptr);

// Runs a shell command; its exit status, what it printed in `output`.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace oru::test
