// The rule engine's map from a key (node path, value name) to a copy rule's
// operation. Paths use "\\" and end with it; an empty value name is the
// whole node, which covers its values and everything below it. Names order
// and compare by the framework's kernel comparison, which ignores ASCII
// case: ordering, coverage and the engine's name tests use that one rule.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runtime/belvok_abi.h"

namespace bl::upgrade {

class KeyPath {
 public:
  // std::logic_error "key path is empty" for an empty path; "/" becomes
  // "\\" and a final "\\" is added when missing.
  KeyPath(std::u16string_view path, std::u16string_view value_name);
  KeyPath(const cStringObj& path, const cStringObj& value_name);
  KeyPath(const KeyPath& other);
  KeyPath& operator=(const KeyPath& other);
  KeyPath(KeyPath&&) noexcept = default;
  KeyPath& operator=(KeyPath&&) noexcept = default;

  // The path, then "." and the value name when there is one.
  std::u16string Text() const;
  std::u16string Path() const;
  std::u16string ValueName() const;
  bool IsWholeNode() const noexcept { return value_name.length == 0; }
  // Whether `inner` lies inside this key.
  bool Covers(const KeyPath& inner) const;
  // -1, 0 or 1: by path, then by value name.
  static int Compare(const KeyPath& a, const KeyPath& b);

  cStringObj path;
  cStringObj value_name;
};

struct KeyPathLess {
  bool operator()(const KeyPath& a, const KeyPath& b) const { return KeyPath::Compare(a, b) < 0; }
};

class RuleTree {
 public:
  enum Status : uint32_t { kNoRule = 0, kUniform = 1, kMixed = 2 };

  // A key already present takes the new operation.
  void Put(const KeyPath& key, uint32_t operation);
  // kNoRule leaves *operation untouched; otherwise *operation is that of
  // the nearest covering rule, kMixed when a rule inside `key` says other.
  Status Lookup(const KeyPath& key, uint32_t* operation) const;

  const std::map<KeyPath, uint32_t, KeyPathLess>& entries() const noexcept { return m_entries; }

 private:
  std::map<KeyPath, uint32_t, KeyPathLess> m_entries;
};

// The kernel comparison of two texts: -1, 0 or 1, ASCII letters without
// regard to case. Texts the kernel cannot compare order by their units.
int CompareFrameworkText(const cStringObj& a, std::u16string_view b);
bool FrameworkTextEqual(const cStringObj& a, std::u16string_view b);

}  // namespace bl::upgrade
