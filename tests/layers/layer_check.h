// Reads every quoted #include of src/ and host/ and checks it against the
// layer table (layers.conf at the root of the tree): the layers, each
// contract's line and each subsystem's uses; and the contract lines for a
// cycle.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct Violation {
  std::string file;  // relative to the root, e.g. "src/core/framework/logic_base.h"; or "layers.conf"
  int line;
  std::string include;  // as written; for a cycle, the contract it is reported at
  std::string rule;     // which rule it breaks
};

// Throws std::runtime_error when the table cannot be read or names an
// unknown directive.
std::vector<Violation> CheckTree(const std::filesystem::path& root);

std::string Describe(const Violation& v);

}  // namespace layers
