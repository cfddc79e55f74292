/*
 * Turns the configured rules into iterator ranges over the agreement table and evaluates them into
 * a set of permitted keys. The ids are looked up only while the rules are built, so a later
 * Recompute just reads the states the ranges point at. The rule map must therefore be rebuilt when
 * the table's entries are replaced, and a changed state shows in the answers only after the next
 * Recompute. A rule needs one satisfied condition, while a condition needs all of its ranges.
 */
#include "agreements/permission_rules.h"

#include "agreements/agreements_text.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace licensing::agreements {

namespace {

constexpr const char* kSource = "permission_rules.cpp";

[[noreturn]] void ThrowUnknown(const oru::string8_t& id, const char* suffix, uint32_t line) {
  oru::string8_t message("Unknown agreement ");
  message.append(id);
  message.append(suffix);
  throw oru::CheckFailedException(kSource, line, WidenText(message));
}

ResolvedCondition Resolve(const PermissionCondition& condition, const AgreementTable& table) {
  ResolvedCondition ranges;
  // The plain ids count only when the condition lists no versions; with both filled in, the ids
  // are not looked at.
  if (condition.agreementVersions.empty()) {
    for (const oru::string8_t& id : condition.agreementIds) {
      // The range covers one entry, the first that is not auxiliary: of the entries auxiliary, A,
      // B under one id only A is tested.
      auto [it, end] = table.equal_range(id);
      while (it != end && it->second.auxiliary) ++it;
      if (it == end) ThrowUnknown(id, "", __LINE__);
      ranges.emplace_back(it, std::next(it));
    }
    return ranges;
  }
  for (const AgreementVersionRef& ref : condition.agreementVersions) {
    auto [it, end] = table.equal_range(ref.id);
    if (ref.version.empty()) {
      if (it == end) ThrowUnknown(ref.id, "()", __LINE__);
      // Without a version the range spans every entry of the id, auxiliary ones included, and one
      // accepted entry among them is enough.
      ranges.emplace_back(it, end);
      continue;
    }
    while (it != end && !(it->second.version == ref.version)) ++it;
    if (it == end) ThrowUnknown(ref.id, "", __LINE__);
    ranges.emplace_back(it, std::next(it));
  }
  return ranges;
}

bool Satisfied(const ResolvedCondition& condition) {
  for (const TableRange& range : condition) {
    bool accepted = false;
    for (auto it = range.first; it != range.second && !accepted; ++it) accepted = it->second.state == Accepted;
    if (!accepted) return false;
  }
  return true;
}

bool Satisfied(const std::vector<ResolvedCondition>& conditions) {
  // A rule without conditions permits its key unconditionally.
  if (conditions.empty()) return true;
  for (const ResolvedCondition& condition : conditions) {
    if (Satisfied(condition)) return true;
  }
  return false;
}

}  // namespace

PermissionRuleMap BuildPermissionRules(const AgreementsManagerSettings& settings, const AgreementTable& table) {
  size_t total = 0;
  for (const auto& list : settings.permissionRules) total += list.size();
  PermissionRuleMap rules;
  rules.max_load_factor(1.0f);
  rules.reserve(total);
  for (const auto& list : settings.permissionRules) {
    for (const PermissionRule& rule : list) {
      std::vector<ResolvedCondition> conditions;
      conditions.reserve(rule.conditions.size());
      for (const PermissionCondition& condition : rule.conditions) conditions.push_back(Resolve(condition, table));
      rules.try_emplace(PermissionKey{rule.id, rule.subId}, std::move(conditions));
    }
  }
  return rules;
}

oru::result_t PermittedKeySet::IsPermittedPart(uint32_t id, uint32_t sub_id) const {
  std::lock_guard lock(m_lock);
  return m_keys.count(PermissionKey{id, sub_id}) != 0 ? oru::sOk : oru::sFalse;
}

void PermittedKeySet::Recompute(const PermissionRuleMap& rules) {
  std::lock_guard lock(m_lock);
  for (const auto& [key, conditions] : rules) {
    if (Satisfied(conditions)) {
      m_keys.insert(key);
    } else {
      m_keys.erase(key);
    }
  }
}

}  // namespace licensing::agreements
