#include "agreements/permission_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/exception.h"
#include "runtime/text_conversion.h"

namespace licensing::agreements {
namespace {

struct Def {
  const char* id;
  const char* version;
  bool auxiliary;
};

AgreementTable MakeTable(std::initializer_list<Def> defs) {
  AgreementTable table;
  for (const Def& d : defs) {
    AgreementEntry entry;
    entry.version = d.version;
    entry.kind = "explicit";
    entry.auxiliary = d.auxiliary;
    table.emplace(oru::string8_t(d.id), entry);
  }
  return table;
}

PermissionCondition Ids(std::initializer_list<const char*> ids) {
  PermissionCondition condition;
  for (const char* id : ids) condition.agreementIds.push_back(oru::string8_t(id));
  return condition;
}

PermissionCondition Versions(std::initializer_list<std::pair<const char*, const char*>> refs) {
  PermissionCondition condition;
  for (const auto& [id, version] : refs) condition.agreementVersions.push_back(AgreementVersionRef{id, version});
  return condition;
}

PermissionRule Rule(uint32_t id, uint32_t sub_id, std::vector<PermissionCondition> conditions) {
  PermissionRule rule;
  rule.id = id;
  rule.subId = sub_id;
  for (auto& c : conditions) rule.conditions.push_back(c);
  return rule;
}

void SetState(AgreementTable& table, const char* id, const char* version, AcceptanceState state) {
  for (auto [it, end] = table.equal_range(oru::string8_t(id)); it != end; ++it) {
    if (it->second.version == version) it->second.state = state;
  }
}

std::string MessageOf(const oru::Exception& e) {
  oru::string8_t narrow;
  oru::text::detail::ConvertUtf16ToMultiByte(e.message().data(), e.message().data() + e.message().size(), narrow);
  return std::string(narrow.c_str(), narrow.size());
}

// One table: each case is settings, then steps of (agreement, version,
// state) each followed by the expected answer of one key.
TEST(PermissionRulesTest, RulesAnswerFromTheStatesOfTheirAgreements) {
  struct Step {
    const char* id;
    const char* version;
    AcceptanceState state;
    uint32_t key_id;
    uint32_t key_sub;
    oru::result_t expected;
  };
  struct Case {
    const char* name;
    std::vector<PermissionRule> rules;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"both of A and B",
       {Rule(0x1234, 0, {Ids({"A", "B"})})},
       {{"", "", NotAccepted, 0x1234, 0, 1},
        {"A", "1", Accepted, 0x1234, 0, 1},
        {"B", "1", Accepted, 0x1234, 0, 0},
        {"A", "1", Rejected, 0x1234, 0, 1}}},
      {"any version of A, auxiliary included",
       {Rule(0x10, 0, {Versions({{"A", ""}})})},
       {{"", "", NotAccepted, 0x10, 0, 1}, {"A", "2", Accepted, 0x10, 0, 0}}},
      {"exactly A/2",
       {Rule(0x11, 0, {Versions({{"A", "2"}})})},
       {{"A", "1", Accepted, 0x11, 0, 1}, {"A", "2", Accepted, 0x11, 0, 0}}},
      {"no conditions", {Rule(0x20, 0, {})}, {{"", "", NotAccepted, 0x20, 0, 0}}},
      {"an empty condition", {Rule(0x21, 0, {Ids({})})}, {{"", "", NotAccepted, 0x21, 0, 0}}},
      {"subId 7 answers only its own key",
       {Rule(0x30, 7, {})},
       {{"", "", NotAccepted, 0x30, 0, 1}, {"", "", NotAccepted, 0x30, 7, 0}}},
      {"the first of two rules with one key decides",
       {Rule(0x40, 0, {Ids({"B"})}), Rule(0x40, 0, {})},
       {{"", "", NotAccepted, 0x40, 0, 1}, {"B", "1", Accepted, 0x40, 0, 0}}},
      {"one satisfied condition of two is enough",
       {Rule(0x50, 0, {Ids({"A"}), Ids({"B"})})},
       {{"", "", NotAccepted, 0x50, 0, 1}, {"B", "1", Accepted, 0x50, 0, 0}}},
  };
  for (const Case& c : cases) {
    AgreementTable table = MakeTable({{"A", "1", false}, {"A", "2", true}, {"B", "1", false}});
    AgreementsManagerSettings settings;
    for (const auto& r : c.rules) settings.permissionRules[1].push_back(r);
    const PermissionRuleMap rules = BuildPermissionRules(settings, table);
    PermittedKeySet keys;
    for (const Step& step : c.steps) {
      if (*step.id != '\0') SetState(table, step.id, step.version, step.state);
      keys.Recompute(rules);
      EXPECT_EQ(keys.IsPermittedPart(step.key_id, step.key_sub), step.expected)
          << c.name << " after " << step.id << "/" << step.version;
    }
  }
}

TEST(PermissionRulesTest, NoKeyIsPermittedBeforeARecomputation) {
  PermittedKeySet keys;
  EXPECT_EQ(keys.IsPermittedPart(0x20, 0), 1);
}

TEST(PermissionRulesTest, TheFourListsAreMergedInOrder) {
  AgreementTable table = MakeTable({{"A", "1", false}});
  AgreementsManagerSettings settings;
  settings.permissionRules[3].push_back(Rule(0x60, 0, {}));
  settings.permissionRules[0].push_back(Rule(0x60, 0, {Ids({"A"})}));
  const PermissionRuleMap rules = BuildPermissionRules(settings, table);
  PermittedKeySet keys;
  keys.Recompute(rules);
  EXPECT_EQ(keys.IsPermittedPart(0x60, 0), 1);
}

TEST(PermissionRulesTest, AKeyWhoseRuleLeftTheSettingsKeepsItsAnswer) {
  AgreementTable table = MakeTable({{"A", "1", false}});
  AgreementsManagerSettings with_rule;
  with_rule.permissionRules[0].push_back(Rule(0x70, 0, {}));
  PermittedKeySet keys;
  keys.Recompute(BuildPermissionRules(with_rule, table));
  ASSERT_EQ(keys.IsPermittedPart(0x70, 0), 0);
  keys.Recompute(BuildPermissionRules(AgreementsManagerSettings(), table));
  EXPECT_EQ(keys.IsPermittedPart(0x70, 0), 0);
}

TEST(PermissionRulesTest, AnUnknownAgreementFailsTheBuildEvenInADroppedDuplicate) {
  AgreementTable table = MakeTable({{"A", "1", false}, {"X", "1", true}});
  const struct {
    PermissionCondition condition;
    const char* message;
  } cases[] = {
      {Ids({"Nope"}), "Unknown agreement Nope"},
      // An id listed only as auxiliary is not found by id.
      {Ids({"X"}), "Unknown agreement X"},
      {Versions({{"Nope", ""}}), "Unknown agreement Nope()"},
      {Versions({{"A", "9"}}), "Unknown agreement A"},
  };
  for (const auto& c : cases) {
    AgreementsManagerSettings settings;
    settings.permissionRules[0].push_back(Rule(1, 0, {}));
    settings.permissionRules[2].push_back(Rule(1, 0, {c.condition}));
    try {
      BuildPermissionRules(settings, table);
      ADD_FAILURE() << c.message << ": no exception";
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(MessageOf(e), c.message);
    }
  }
}

}  // namespace
}  // namespace licensing::agreements
