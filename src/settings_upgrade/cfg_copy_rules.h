// The edition's copy rules: which branches and values of an old settings
// tree a version step carries over. Three fixed lists, chosen by the target
// settings version; each begins with the selected node "Product" (whole,
// copy) and skips "Product/profiles" but for the branches and values named
// after it.
#pragma once

#include <cstdint>
#include <list>

#include "runtime/belvok_abi.h"

namespace bl::upgrade {

inline constexpr uint32_t kRuleCopy = 0;
inline constexpr uint32_t kRuleSkip = 1;

// One record of a list as the edition writes it; a null value name stands
// for the whole node.
struct CfgCopyRule {
  const char* node_path;
  const char* value_name;
  uint32_t flag;
};

// One rule handed to the rule engine; an empty value name means the whole
// node. Copies throw std::bad_alloc when the framework heap gives no memory.
struct CopyRule {
  cStringObj node_path;
  cStringObj value_name;
  uint32_t flag = kRuleCopy;

  CopyRule() = default;
  CopyRule(const CopyRule& other);
  CopyRule& operator=(const CopyRule& other);
  CopyRule(CopyRule&&) noexcept = default;
  CopyRule& operator=(CopyRule&&) noexcept = default;
};

class CopyRuleList : public std::list<CopyRule> {};

// A framework string of 8-bit text (selector -12); std::bad_alloc when it
// cannot be stored.
cStringObj MakeRuleText(const char* text);

// The rules of `records` in their order; all or nothing.
CopyRuleList BuildCopyRuleList(const CfgCopyRule* records, size_t count);

// The list for a target settings version (13, 14, 15 to 21, 211 to 213);
// UpgradeException 0x8000004C for any other.
CopyRuleList GetCopyRules(uint32_t version);

}  // namespace bl::upgrade
