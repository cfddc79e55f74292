// Reads every quoted #include of src/ and host/ and checks it against the
// layer table (layers.conf at the root of the tree).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct Violation {
  std::string file;  // relative to the root, e.g. "src/core/framework/logic_base.h"
  int line;
  std::string include;  // as written
  std::string rule;     // which rule it breaks
};

// Throws std::runtime_error when the table cannot be read or names an
// unknown directive.
std::vector<Violation> CheckTree(const std::filesystem::path& root);

std::string Describe(const Violation& v);

}  // namespace layers
