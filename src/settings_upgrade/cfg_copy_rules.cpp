/*
 * Picks a fixed table of copy rules by target settings version and turns it into a list for the
 * rule engine. GetCopyRules chooses the table and passes its length on, BuildCopyRuleList walks
 * the records in order, and MakeRuleText makes a framework string of each C string. The tables are
 * compile-time constants, and the result is a new list returned by value. Failure leaves as an
 * exception: std::bad_alloc when a string cannot be stored, UpgradeException for a version without
 * a table.
 */
#include "settings_upgrade/cfg_copy_rules.h"

#include <iterator>
#include <new>

#include "runtime/serializable.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

namespace {

constexpr const char* kCopyRulesFile = "bl_vant/upgrade/cfg_copy_rules";

// Of the three tables, this one alone names OnlineBanking and ProcMon. The skip of
// "Product/profiles" stands before the entries that take parts of that branch back, and building
// the list keeps this order.
constexpr CfgCopyRule kRules13[] = {
    {"Product", nullptr, kRuleCopy},
    {"Product/profiles", nullptr, kRuleSkip},
    {"Product/profiles/Protection", "enabled", kRuleCopy},
    {"Product/profiles/Protection", "level", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask", "enabled", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask", "level", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask/settings", nullptr, kRuleCopy},
    {"Product/profiles/OnlineBanking/settings", nullptr, kRuleCopy},
    {"Product/profiles/OnlineBanking", "level", kRuleCopy},
    {"Product/profiles/Hips/settings", nullptr, kRuleCopy},
    {"Product/profiles/Hips", "level", kRuleCopy},
    {"Product/profiles/ProcMon/settings", nullptr, kRuleCopy},
    {"Product/profiles/ProcMon", "level", kRuleCopy},
    {"Product/profiles/Updater", nullptr, kRuleCopy},
    {"Product/profiles/Protection/profiles/SafeBanking/settings", nullptr, kRuleCopy},
    {"Product/profiles/Protection/profiles/SafeBanking", "enabled", kRuleCopy},
    {"Product/profiles/OruServicesSettings/settings", nullptr, kRuleCopy},
    {"Product/profiles/OruServicesPersistentSettings/settings", nullptr, kRuleCopy},
    {"Product/profiles/ExportedSettingsMetainfo/settings", nullptr, kRuleCopy},
};

// Differs from the version 13 table by having no OnlineBanking and ProcMon entries, so those
// branches stay under the skip of "Product/profiles".
constexpr CfgCopyRule kRules14[] = {
    {"Product", nullptr, kRuleCopy},
    {"Product/profiles", nullptr, kRuleSkip},
    {"Product/profiles/Protection", "enabled", kRuleCopy},
    {"Product/profiles/Protection", "level", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask", "enabled", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask", "level", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask/settings", nullptr, kRuleCopy},
    {"Product/profiles/Protection/profiles/SafeBanking/settings", nullptr, kRuleCopy},
    {"Product/profiles/Protection/profiles/SafeBanking", "enabled", kRuleCopy},
    {"Product/profiles/Hips/settings", nullptr, kRuleCopy},
    {"Product/profiles/Hips", "level", kRuleCopy},
    {"Product/profiles/Updater", nullptr, kRuleCopy},
    {"Product/profiles/OruServicesSettings/settings", nullptr, kRuleCopy},
    {"Product/profiles/OruServicesPersistentSettings/settings", nullptr, kRuleCopy},
    {"Product/profiles/ExportedSettingsMetainfo/settings", nullptr, kRuleCopy},
};

// Unlike the two tables above it has no Updater entry; it adds AVService as a whole node, and the
// settings and level of UiSettingsStorage.
constexpr CfgCopyRule kRules15To213[] = {
    {"Product", nullptr, kRuleCopy},
    {"Product/profiles", nullptr, kRuleSkip},
    {"Product/profiles/Protection", "enabled", kRuleCopy},
    {"Product/profiles/Protection", "level", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask", "enabled", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask", "level", kRuleCopy},
    {"Product/profiles/Protection/profiles/HipsTask/settings", nullptr, kRuleCopy},
    {"Product/profiles/Protection/profiles/SafeBanking/settings", nullptr, kRuleCopy},
    {"Product/profiles/Protection/profiles/SafeBanking", "enabled", kRuleCopy},
    {"Product/profiles/Hips/settings", nullptr, kRuleCopy},
    {"Product/profiles/Hips", "level", kRuleCopy},
    {"Product/profiles/OruServicesSettings/settings", nullptr, kRuleCopy},
    {"Product/profiles/OruServicesPersistentSettings/settings", nullptr, kRuleCopy},
    {"Product/profiles/ExportedSettingsMetainfo/settings", nullptr, kRuleCopy},
    {"Product/profiles/AVService", nullptr, kRuleCopy},
    {"Product/profiles/UiSettingsStorage/settings", nullptr, kRuleCopy},
    {"Product/profiles/UiSettingsStorage", "level", kRuleCopy},
};

// The copy constructor and assignment have no result to return, so a failed framework copy becomes
// an exception here.
void CopyText(cStringObj& to, const cStringObj& from) {
  if (oru::Failed(bv_oru::CopyString(to, from))) throw std::bad_alloc();
}

}  // namespace

// Both strings start empty and are filled in the body. If the second copy throws, the members
// already built are destroyed and no half-made rule is left.
CopyRule::CopyRule(const CopyRule& other) : flag(other.flag) {
  CopyText(node_path, other.node_path);
  CopyText(value_name, other.value_name);
}

CopyRule& CopyRule::operator=(const CopyRule& other) {
  if (this != &other) {
    // The copying that may throw happens on a local, and the move after it is noexcept. On
    // std::bad_alloc the target therefore keeps its old path, name and flag.
    CopyRule copy(other);
    *this = std::move(copy);
  }
  return *this;
}

cStringObj MakeRuleText(const char* text) {
  cStringObj out;
  // Null text is stored as empty text. That is how a table's null value name becomes the empty
  // name that means the whole node.
  if (oru::Failed(out.assign_cp_minus12(text == nullptr ? "" : text))) throw std::bad_alloc();
  return out;
}

CopyRuleList BuildCopyRuleList(const CfgCopyRule* records, size_t count) {
  // A throw midway destroys the list built so far with its elements.
  CopyRuleList list;
  // With a count of zero the records pointer is not read and the list comes back empty.
  for (size_t i = 0; i < count; ++i) {
    CopyRule rule;
    rule.node_path = MakeRuleText(records[i].node_path);
    rule.value_name = MakeRuleText(records[i].value_name);
    rule.flag = records[i].flag;
    // The move hands both strings to the list's element, so the throwing copy constructor is not
    // used here.
    list.push_back(std::move(rule));
  }
  return list;
}

CopyRuleList GetCopyRules(uint32_t version) {
  if (version == 13) return BuildCopyRuleList(kRules13, std::size(kRules13));
  if (version == 14) return BuildCopyRuleList(kRules14, std::size(kRules14));
  // Both ranges include their ends: 15, 21, 211 and 213 share this table, while 22 and 210 fall
  // through to the throw.
  if ((version >= 15 && version <= 21) || (version >= 211 && version <= 213)) {
    return BuildCopyRuleList(kRules15To213, std::size(kRules15To213));
  }
  // A version without a table never yields an empty list, so a caller cannot mistake it for one
  // with nothing to copy.
  throw UpgradeException(kCopyRulesFile, 139, oru::MakeResult(0x8000004C));
}

}  // namespace bl::upgrade
