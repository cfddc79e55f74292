// The permission rules of the agreements manager: each key (id, subId) tied
// to the agreements that must be accepted for it. Rules are resolved once
// per settings change against the new agreement table, re-evaluated after
// every change of the acceptance states, and queries are answered from the
// set of permitted keys.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agreements/agreement_table.h"
#include "core/public/agreements_settings.h"
#include "runtime/iobject.h"

namespace licensing::agreements {

struct PermissionKey {
  uint32_t id = 0;
  uint32_t subId = 0;
  friend bool operator==(const PermissionKey&, const PermissionKey&) = default;
};

struct PermissionKeyHash {
  size_t operator()(const PermissionKey& key) const noexcept { return static_cast<uint32_t>(key.id + key.subId); }
};

// Consecutive entries of one id in the table: [first, second).
using TableRange = std::pair<AgreementTable::const_iterator, AgreementTable::const_iterator>;
// Satisfied when every range holds an accepted entry.
using ResolvedCondition = std::vector<TableRange>;
using PermissionRuleMap = std::unordered_map<PermissionKey, std::vector<ResolvedCondition>, PermissionKeyHash>;

// The rules of the four lists, in order, resolved against `table`; of two
// rules with one key the first is kept, though the second is resolved too.
// An agreement the table lacks throws oru::CheckFailedException "Unknown
// agreement " and the id ("()" after it for a reference without version).
PermissionRuleMap BuildPermissionRules(const AgreementsManagerSettings& settings, const AgreementTable& table);

// The keys that a rule has satisfied, under a lock of its own.
class PermittedKeySet {
 public:
  // 0 when the key is permitted, 1 when not.
  oru::result_t IsPermittedPart(uint32_t id, uint32_t sub_id) const;
  // Inserts every satisfied rule's key and removes every unsatisfied one's;
  // keys no rule names keep their answer. The caller holds the lock of the
  // table the rules point into. May throw std::bad_alloc.
  void Recompute(const PermissionRuleMap& rules);

 private:
  mutable std::mutex m_lock;
  std::unordered_set<PermissionKey, PermissionKeyHash> m_keys;
};

}  // namespace licensing::agreements
