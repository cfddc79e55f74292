/*
 * Exercises the copy rules that prune an old settings registry, from the rule lists by version
 * through key paths and rule lookup to their effect on a loaded tree, and then the moves of
 * profiles to the places a template gives them. The tree tests build a RegistryTree, hand it over
 * in saved form with Load, select a node, run ApplyRules or MoveProfilesToTemplate, and then look
 * up keys and values in the context's registry. ApplyRules depends on that selection, since the
 * first rule has to name the selected node as a whole. Trace lines of every context in a test
 * gather in one vector of the fixture, so the loops that check them clear it for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "belvok_host/registry_objects.h"
#include "belvok_host/settings_registry.h"
#include "doubles/loaded_belvok_root.h"
#include "settings_upgrade/cfg_copy_rules.h"
#include "settings_upgrade/rule_tree.h"
#include "settings_upgrade/upg_freg_ctx.h"

namespace bl::upgrade {
namespace {

using belvok_host::RegistryNode;
using belvok_host::RegistryTree;
namespace rt = belvok::reg_type;

// The bytes go in without a terminator, so a kText8 value made from "21.2" is four bytes long.
std::vector<uint8_t> Text8(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Narrow(const cStringObj& text) { return ToNarrow(TextOf(text)); }

CopyRuleList Rules(const std::vector<CfgCopyRule>& records) { return BuildCopyRuleList(records.data(), records.size()); }

class CopyRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The line arrives as a view, and emplace_back makes a string of its own from it, so the
    // checks after the call don't depend on the tracer's buffer. The level is ignored here.
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
  }

  // Compares whole lines, so an expected text has to carry the "UPGR" prefix, its tabs and any
  // trailing backslash exactly.
  bool Traced(const std::string& text) const {
    return std::any_of(traces.begin(), traces.end(), [&](const std::string& line) { return line == text; });
  }

  std::unique_ptr<UpgFregCtx> Load(const RegistryTree& tree) {
    auto ctx = std::make_unique<UpgFregCtx>();
    // The context gets the saved form, not the tree itself, which leaves the caller's tree as a
    // reference to compare with after rules have run. EXPECT is used because the ASSERT macros
    // return without a value and can't stand in a function that returns one.
    EXPECT_EQ(ctx->Load(tree.Save()), 0);
    return ctx;
  }

  // Gives null both for a context without a tree and for a path that can't be opened, which is how
  // the tests see that a key was deleted. The shared pointer ends with this function, so the raw
  // pointer holds only while the tree itself keeps the node; look the key up again after rules or
  // moves have run.
  static RegistryNode* Key(UpgFregCtx& ctx, const std::string& path) {
    RegistryTree* tree = belvok_host::RegistryTreeOf(ctx.registry());
    std::shared_ptr<RegistryNode> node;
    if (tree == nullptr || tree->Open(tree->Root(), path, false, &node) != 0) return nullptr;
    return node.get();
  }

  // A missing key gives the same empty list as a key without values. Expectations that name at
  // least one value therefore also prove that the key is there. The names come in stored order,
  // and the comparisons rely on it.
  static std::vector<std::string> ValueNames(UpgFregCtx& ctx, const std::string& path) {
    std::vector<std::string> names;
    if (RegistryNode* node = Key(ctx, path)) {
      for (const auto& value : node->values) names.push_back(value.name);
    }
    return names;
  }

  // The synthetic old tree the edition's third list prunes.
  static RegistryTree OldTree() {
    RegistryTree tree;
    EXPECT_EQ(tree.Set("Product\\settings", "SettingsVersion", rt::kText8, Text8("21.2")), 0);
    const std::string p = "Product\\profiles\\";
    // Protection and HipsTask each mix names the edition list keeps, enabled and level, with one
    // it drops. Pruning can then be seen value by value inside a key that survives.
    for (const char* name : {"enabled", "level", "other"}) EXPECT_EQ(tree.SetUInt32(p + "Protection", name, 1), 0);
    for (const char* name : {"enabled", "level", "junk"}) {
      EXPECT_EQ(tree.SetUInt32(p + "Protection\\profiles\\HipsTask", name, 1), 0);
    }
    // The same contrast one level down: of these two subkeys the pruning keeps settings and
    // removes junkkey.
    EXPECT_EQ(tree.SetUInt32(p + "Protection\\profiles\\HipsTask\\settings", "a", 1), 0);
    EXPECT_EQ(tree.SetUInt32(p + "Protection\\profiles\\HipsTask\\junkkey", "a", 1), 0);
    for (const char* name : {"level", "x"}) EXPECT_EQ(tree.SetUInt32(p + "Hips", name, 1), 0);
    EXPECT_EQ(tree.SetUInt32(p + "Hips\\settings", "b", 1), 0);
    EXPECT_EQ(tree.SetUInt32(p + "AVService\\settings", "c", 1), 0);
    EXPECT_EQ(tree.SetUInt32(p + "AVService", "any", 1), 0);
    EXPECT_EQ(tree.SetUInt32(p + "UiSettingsStorage", "level", 1), 0);
    EXPECT_EQ(tree.SetUInt32(p + "UiSettingsStorage", "other", 1), 0);
    EXPECT_EQ(tree.SetUInt32(p + "UiSettingsStorage\\settings", "d", 1), 0);
    // No rule of the list names Foo, so it falls under the skip rule of Product\profiles and has
    // to vanish with its subkey.
    EXPECT_EQ(tree.SetUInt32(p + "Foo\\settings", "e", 1), 0);
    EXPECT_EQ(tree.SetUInt32("Product\\profiles", "", 7), 0);
    EXPECT_EQ(tree.SetUInt32(p + "Protection", "", 7), 0);
    return tree;
  }

  oru::test::LoadedBelvokRoot loaded;
  std::vector<std::string> traces;
};

// Pins the shape shared by the lists: copy the root, skip everything under profiles, then copy
// chosen exceptions back. A skip further down, or another order of the first two rules, fails
// here.
TEST_F(CopyRulesTest, ListsByVersion) {
  struct Case {
    uint32_t version;
    size_t size;
  };
  const std::vector<Case> cases = {{13, 19}, {14, 15}, {15, 17}, {18, 17}, {21, 17}, {211, 17}, {213, 17}};
  // Reference for each version whose list has 17 rules. Case 15 is the first of them, so the size
  // of a list for this same version is checked before later versions are compared with it.
  const CopyRuleList third = GetCopyRules(15);
  for (const Case& c : cases) {
    const CopyRuleList list = GetCopyRules(c.version);
    // Has to stop the test on a mismatch: the code below dereferences the first two elements and,
    // for 17 rules, walks this list by the end of the other one.
    ASSERT_EQ(list.size(), c.size) << c.version;
    auto it = list.begin();
    EXPECT_EQ(Narrow(it->node_path), "Product");
    EXPECT_EQ(it->value_name.length, 0u);
    EXPECT_EQ(it->flag, kRuleCopy);
    ++it;
    EXPECT_EQ(Narrow(it->node_path), "Product/profiles");
    EXPECT_EQ(it->value_name.length, 0u);
    EXPECT_EQ(it->flag, kRuleSkip);
    for (const CopyRule& rule : list) {
      // The two leading rules are told apart by address, not by content, so a second skip rule for
      // the same path further down would still be caught.
      if (&rule == &list.front() || &rule == &*std::next(list.begin())) continue;
      EXPECT_EQ(rule.flag, kRuleCopy);
    }
    if (c.size == 17) {
      auto a = list.begin();
      for (auto b = third.begin(); b != third.end(); ++a, ++b) {
        EXPECT_EQ(Narrow(a->node_path), Narrow(b->node_path));
        EXPECT_EQ(Narrow(a->value_name), Narrow(b->value_name));
      }
    }
  }
  // Record order kept: the settings branch before the value of its parent.
  std::vector<std::string> tail;
  // The dot is added even when there is no value name, so a whole-node rule ends in a dot, as in
  // "Product/profiles/UiSettingsStorage/settings.", while a value rule ends in its name.
  for (const CopyRule& rule : third) tail.push_back(Narrow(rule.node_path) + "." + Narrow(rule.value_name));
  // Guards the unsigned subtraction below: with fewer than two entries, size minus 2 would wrap to
  // a huge index.
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[tail.size() - 2], "Product/profiles/UiSettingsStorage/settings.");
  EXPECT_EQ(tail[tail.size() - 1], "Product/profiles/UiSettingsStorage.level");

  // These versions lie close to supported ones: 12 is just below 13, 22 just above 21, and 210 and
  // 214 just outside 211 and 213. A lookup by range or by nearest version would accept some of
  // them; they must throw instead.
  for (const uint32_t version : {12u, 22u, 214u, 0u, 210u}) {
    try {
      static_cast<void>(GetCopyRules(version));
      ADD_FAILURE() << version;
    } catch (const UpgradeException& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x8000004Cu);
      // The reported line is compared with a fixed number, so it belongs to the expected behaviour
      // and has to stay the same when code around the check moves.
      EXPECT_EQ(e.line(), 139u);
      EXPECT_STREQ(e.file(), "bl_vant/upgrade/cfg_copy_rules");
    }
  }
}

TEST_F(CopyRulesTest, MemoryRefusedMidwayLeaksNothing) {
  // The count has to be taken before the refusal is armed. It is the level the heap must return to
  // once the half-built list has been unwound.
  const size_t live = loaded.root.Heap().LiveBlocks();
  loaded.root.Heap().RefuseAt(9);
  EXPECT_THROW(static_cast<void>(GetCopyRules(13)), std::bad_alloc);
  EXPECT_EQ(loaded.root.Heap().LiveBlocks(), live);
  // Shows that the refusal doesn't linger: the same call succeeds afterwards and yields the full
  // 19 rules.
  EXPECT_EQ(GetCopyRules(13).size(), 19u);
}

TEST_F(CopyRulesTest, KeyPathFormsAndOrder) {
  // Text form of a key path: slashes become backslashes, a node ends in a backslash, and a value
  // name follows that backslash after a dot. Both spellings of a node therefore compare equal,
  // with or without the trailing separator.
  EXPECT_EQ(KeyPath(u"Product/profiles", u"").Text(), u"Product\\profiles\\");
  EXPECT_EQ(KeyPath::Compare(KeyPath(u"Product/profiles", u""), KeyPath(u"Product\\profiles\\", u"")), 0);
  EXPECT_EQ(KeyPath(u"Product/profiles/Protection", u"level").Text(), u"Product\\profiles\\Protection\\.level");
  EXPECT_EQ(KeyPath(u"/", u"").Text(), u"\\");
  try {
    KeyPath(u"", u"x");
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "key path is empty");
  }
  // Ancestors and whole nodes first.
  EXPECT_LT(KeyPath::Compare(KeyPath(u"A", u""), KeyPath(u"A", u"v")), 0);
  // Values of a node sort before its subkeys. By letters alone z would come after B, so this pair
  // shows that the kind of entry decides before the name does.
  EXPECT_LT(KeyPath::Compare(KeyPath(u"A", u"z"), KeyPath(u"A/B", u"")), 0);
  EXPECT_EQ(KeyPath::Compare(KeyPath(u"a/b", u"V"), KeyPath(u"A/B", u"v")), 0);

  struct Cover {
    KeyPath outer;
    KeyPath inner;
    bool covers;
  };
  // A whole-node path covers itself, its values and everything below, while a value path covers
  // just that value. The last row guards against a bare prefix match: A and AB share a letter, but
  // as "A\" and "AB\" neither contains the other.
  const std::vector<Cover> covers = {
      {KeyPath(u"A", u""), KeyPath(u"A", u"v"), true},     {KeyPath(u"A", u""), KeyPath(u"A/B", u""), true},
      {KeyPath(u"A", u"v"), KeyPath(u"A", u"v"), true},    {KeyPath(u"A", u"v"), KeyPath(u"A", u"w"), false},
      {KeyPath(u"A", u"v"), KeyPath(u"A/B", u""), false},  {KeyPath(u"A/B", u""), KeyPath(u"A", u""), false},
      {KeyPath(u"A", u""), KeyPath(u"AB", u""), false},
  };
  for (const Cover& c : covers) {
    EXPECT_EQ(c.outer.Covers(c.inner), c.covers) << ToNarrow(c.outer.Text()) << " " << ToNarrow(c.inner.Text());
  }
}

// Lookup answers from the nearest rule that covers a key and also tells whether rules further down
// disagree with it. That is what lets a caller treat a whole branch at once or forces it to
// descend.
TEST_F(CopyRulesTest, LookupStatuses) {
  RuleTree tree;
  tree.Put(KeyPath(u"P", u""), kRuleCopy);
  tree.Put(KeyPath(u"P/profiles", u""), kRuleSkip);
  tree.Put(KeyPath(u"P/profiles/A", u"level"), kRuleCopy);
  tree.Put(KeyPath(u"P/profiles/B", u""), kRuleSkip);
  tree.Put(KeyPath(u"P/profiles/B", u""), kRuleCopy);  // the later rule wins
  struct Case {
    KeyPath key;
    RuleTree::Status status;
    uint32_t operation;
  };
  // Traced for P/profiles/A: it has no rule of its own, so it takes skip from P/profiles, but the
  // copy rule for its value level lies below, hence kMixed with skip. Its value other meets no
  // exception and is plainly skip. P/profiles/B/x takes copy from the second rule put for B. For Q
  // no rule applies.
  const std::vector<Case> cases = {
      {KeyPath(u"Q", u""), RuleTree::kNoRule, 99},
      {KeyPath(u"P/settings", u""), RuleTree::kUniform, kRuleCopy},
      {KeyPath(u"P/profiles/C", u""), RuleTree::kUniform, kRuleSkip},
      {KeyPath(u"P/profiles/A", u""), RuleTree::kMixed, kRuleSkip},
      {KeyPath(u"P/profiles/A", u"level"), RuleTree::kUniform, kRuleCopy},
      {KeyPath(u"P/profiles/A", u"other"), RuleTree::kUniform, kRuleSkip},
      {KeyPath(u"P/profiles", u""), RuleTree::kMixed, kRuleSkip},
      {KeyPath(u"P/profiles/B/x", u""), RuleTree::kUniform, kRuleCopy},
  };
  for (const Case& c : cases) {
    // A value that is no operation here, set afresh for each case. The kNoRule row expects it
    // back, which proves that the output is left untouched when nothing covers the key.
    uint32_t operation = 99;
    EXPECT_EQ(tree.Lookup(c.key, &operation), c.status) << ToNarrow(c.key.Text());
    EXPECT_EQ(operation, c.operation) << ToNarrow(c.key.Text());
  }
}

TEST_F(CopyRulesTest, EditionListPrunesOldTree) {
  const RegistryTree old = OldTree();
  auto ctx = Load(old);
  // The selection must come before the rules, because the list is checked against the selected
  // node's name before it is applied.
  ASSERT_EQ(ctx->SelectNode(u"Product"), 0);
  const CopyRuleList rules = GetCopyRules(213);
  ASSERT_EQ(ctx->ApplyRules(&rules), 0);

  const std::string p = "Product\\profiles\\";
  EXPECT_EQ(Key(*ctx, p + "Foo"), nullptr);
  EXPECT_TRUE(Traced("UPGR\tDeleting whole branch Product\\profiles\\Foo"));
  EXPECT_EQ(ValueNames(*ctx, p + "Protection"), (std::vector<std::string>{"enabled", "level", ""}));
  // The generated rules name HipsTask directly under Product\profiles, although this tree holds it
  // only under Protection\profiles. The nested key is pruned by the same pattern, as the next
  // checks show.
  EXPECT_TRUE(Traced("UPGR\tGenerated rule Product\\profiles\\HipsTask\\ -> skip"));
  EXPECT_TRUE(Traced("UPGR\tGenerated rule Product\\profiles\\HipsTask\\.level -> copy"));
  EXPECT_EQ(ValueNames(*ctx, p + "Protection\\profiles\\HipsTask"), (std::vector<std::string>{"enabled", "level"}));
  EXPECT_NE(Key(*ctx, p + "Protection\\profiles\\HipsTask\\settings"), nullptr);
  EXPECT_EQ(Key(*ctx, p + "Protection\\profiles\\HipsTask\\junkkey"), nullptr);
  EXPECT_EQ(ValueNames(*ctx, p + "Hips"), (std::vector<std::string>{"level"}));
  EXPECT_NE(Key(*ctx, p + "Hips\\settings"), nullptr);
  EXPECT_NE(Key(*ctx, p + "AVService\\settings"), nullptr);
  // The value any survives together with the settings subkey, unlike the stray values in Hips and
  // UiSettingsStorage, so here the node is kept as a whole and not by single names.
  EXPECT_EQ(ValueNames(*ctx, p + "AVService"), (std::vector<std::string>{"any"}));
  EXPECT_EQ(ValueNames(*ctx, p + "UiSettingsStorage"), (std::vector<std::string>{"level"}));
  EXPECT_NE(Key(*ctx, p + "UiSettingsStorage\\settings"), nullptr);
  EXPECT_EQ(ValueNames(*ctx, "Product\\profiles"), (std::vector<std::string>{""}));
  EXPECT_NE(Key(*ctx, "Product\\settings"), nullptr);
  EXPECT_TRUE(Traced("UPGR\tDeleting path Product\\profiles\\Protection\\ value other"));
  EXPECT_TRUE(Traced("UPGR\tKeeping path Product\\profiles\\Protection\\ value level"));

  // The mirror follows the registry.
  EXPECT_EQ(ctx->FindNodeByPath(u"Product\\profiles\\Foo"), nullptr);
  // Must end the test on null, since the next line dereferences the same lookup. The one remaining
  // name is level; x has left the mirror as well as the registry.
  ASSERT_NE(ctx->FindNodeByPath(u"Product\\profiles\\Hips"), nullptr);
  EXPECT_EQ(ctx->FindNodeByPath(u"Product\\profiles\\Hips")->value_names.size(), 1u);
  EXPECT_EQ(ctx->selected_path(), u"Product");
}

// Each block loads a context of its own, because applying rules changes the registry the next
// block would start from.
TEST_F(CopyRulesTest, SmallListsAndUncoveredValues) {
  {
    const RegistryTree old = OldTree();
    auto ctx = Load(old);
    ASSERT_EQ(ctx->SelectNode(u"Product"), 0);
    // A single copy rule for the root covers every key and value below it, so the result has to
    // equal the old tree completely.
    const CopyRuleList root_only = Rules({{"Product", nullptr, kRuleCopy}});
    ASSERT_EQ(ctx->ApplyRules(&root_only), 0);
    EXPECT_TRUE(RegistryTree::Equal(*belvok_host::RegistryTreeOf(ctx->registry())->Root(), *old.Root()));
  }
  {
    const RegistryTree old = OldTree();
    auto ctx = Load(old);
    ASSERT_EQ(ctx->SelectNode(u"Product"), 0);
    // The two rules for Foo contradict each other. The later copy replaces the skip, so the branch
    // stays; had the first one won, the lookup below would find nothing.
    const CopyRuleList later_wins = Rules({{"Product", nullptr, kRuleCopy},
                                           {"Product/profiles/Foo", nullptr, kRuleSkip},
                                           {"Product/profiles/Foo", nullptr, kRuleCopy}});
    ASSERT_EQ(ctx->ApplyRules(&later_wins), 0);
    EXPECT_NE(Key(*ctx, "Product\\profiles\\Foo\\settings"), nullptr);
  }
  {
    // A tree without the root's whole-node rule leaves what no rule covers.
    const RegistryTree old = OldTree();
    auto ctx = Load(old);
    RuleTree tree;
    tree.Put(KeyPath(u"Product/profiles/Hips", u"level"), kRuleSkip);
    // Calls the inner step directly with an opened key. ApplyRules would turn such a tree down, as
    // its first rule is not a whole-node rule for the selected node.
    KeyHolder key(ctx->registry());
    ASSERT_EQ(key.Open(belvok::kRegRootParent, "Product\\profiles\\Hips", false), 0);
    ASSERT_EQ(ctx->ApplyRuleTree(key.registry(), key.key(), tree, u"Product\\profiles\\Hips"), 0);
    // The value level is deleted by its rule. The value x and the subkey settings have none, so
    // they stay and are reported, each with a different trace line.
    EXPECT_EQ(ValueNames(*ctx, "Product\\profiles\\Hips"), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(Traced("UPGR\tInternal logic error, path: Product\\profiles\\Hips\\, value: x"));
    EXPECT_TRUE(Traced("UPGR\tNo operation specified for Product\\profiles\\Hips\\settings"));
    EXPECT_NE(Key(*ctx, "Product\\profiles\\Hips\\settings"), nullptr);
  }
}

TEST_F(CopyRulesTest, RuleFailures) {
  const RegistryTree old = OldTree();
  struct Failing {
    std::vector<CfgCopyRule> rules;
  };
  // Three lists that don't start with the selected node as a whole: an empty one, one that names
  // only a value in Product, and one that starts at another node. Each must be refused and leave
  // the registry as it was.
  const std::vector<Failing> refused = {
      {{}},
      {{{"Product", "level", kRuleCopy}}},
      {{{"Other", nullptr, kRuleCopy}}},
  };
  for (const Failing& c : refused) {
    auto ctx = Load(old);
    ASSERT_EQ(ctx->SelectNode(u"Product"), 0);
    traces.clear();
    const CopyRuleList rules = Rules(c.rules);
    EXPECT_EQ(ctx->ApplyRules(&rules), oru::eInvalidArgument);
    EXPECT_TRUE(RegistryTree::Equal(*belvok_host::RegistryTreeOf(ctx->registry())->Root(), *old.Root()));
    // The message quotes the path of the first rule, which an empty list doesn't have, so front
    // must not be reached there. For the value rule both names in the message read Product: it is
    // refused for naming a value, not for its path.
    if (!c.rules.empty()) {
      EXPECT_TRUE(Traced(std::string("UPGR\tFirst rule is not root (selected) node name, selected node: Product, "
                                     "rules root node: ") +
                         c.rules.front().node_path));
    }
  }
  struct Thrown {
    const char* path;
    uint32_t line;
  };
  const std::vector<Thrown> thrown = {{"", 981}, {"[type", 989}, {"[type=ods", 992}};
  for (const Thrown& c : thrown) {
    auto ctx = Load(old);
    ASSERT_EQ(ctx->SelectNode(u"Product"), 0);
    // The valid root rule comes first so that the check on the list's start passes and the failure
    // arises from the second path. Each bad path is told apart by the line its exception reports;
    // "[type=ods", for one, lacks the closing bracket.
    const CopyRuleList rules = Rules({{"Product", nullptr, kRuleCopy}, {c.path, nullptr, kRuleCopy}});
    try {
      static_cast<void>(ctx->ApplyRules(&rules));
      ADD_FAILURE() << c.path;
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_STREQ(e.file(), "upg_freg_ctx");
    }
    EXPECT_TRUE(RegistryTree::Equal(*belvok_host::RegistryTreeOf(ctx->registry())->Root(), *old.Root()));
  }
}

TEST_F(CopyRulesTest, WildcardRulesPerMatchingProfile) {
  RegistryTree tree;
  ASSERT_EQ(tree.Set("Product\\settings", "SettingsVersion", rt::kText8, Text8("21.2")), 0);
  ASSERT_EQ(tree.SetText("Product\\profiles\\Scan1", "type", u"ods"), 0);
  ASSERT_EQ(tree.SetUInt32("Product\\profiles\\Scan1\\settings", "a", 1), 0);
  ASSERT_EQ(tree.SetUInt32("Product\\profiles\\Scan1\\other", "a", 1), 0);
  // Differs from Scan1 in several ways at once: the name is Type, the text is in capitals and
  // stored as 8-bit, and the profile is nested in another one. It still has to match the type ods.
  ASSERT_EQ(tree.Set("Product\\profiles\\Protection\\profiles\\Scan2", "Type", rt::kText8, Text8("ODS")), 0);
  ASSERT_EQ(tree.SetUInt32("Product\\profiles\\Protection\\profiles\\Scan2\\settings", "a", 1), 0);
  ASSERT_EQ(tree.SetText("Product\\profiles\\Mail", "type", u"mail"), 0);
  ASSERT_EQ(tree.SetUInt32("Product\\profiles\\Mail\\settings", "a", 1), 0);
  ASSERT_EQ(tree.SetUInt32("Product\\profiles\\Untyped\\settings", "a", 1), 0);
  auto ctx = Load(tree);

  NodePathList found;
  ASSERT_EQ(ctx->FindProfilesByType(u"ods", &found), 0);
  EXPECT_EQ(found, (NodePathList{u"Product\\profiles\\Scan1", u"Product\\profiles\\Protection\\profiles\\Scan2"}));
  // Protection and Untyped are the profiles of this tree without a type value. The same list
  // object is passed again and the earlier hits are gone from it, so a search replaces its output
  // instead of adding to it.
  ASSERT_EQ(ctx->FindProfilesByType(u"", &found), 0);
  EXPECT_EQ(found, (NodePathList{u"Product\\profiles\\Protection", u"Product\\profiles\\Untyped"}));

  ASSERT_EQ(ctx->SelectNode(u"Product"), 0);
  // A wildcard becomes one rule per matching profile, with the rest of the path appended, so
  // [type=ods]/settings yields Scan1\settings and Protection\profiles\Scan2\settings. A type that
  // no profile has yields no rule and is not an error.
  const CopyRuleList rules = Rules({{"Product", nullptr, kRuleCopy},
                                    {"Product/profiles", nullptr, kRuleSkip},
                                    {"[type=ods]/settings", nullptr, kRuleCopy},
                                    {"[type=none]/settings", nullptr, kRuleCopy}});
  ASSERT_EQ(ctx->ApplyRules(&rules), 0);
  EXPECT_TRUE(Traced("UPGR\tExpand wildcard. Find all profiles with type = ods"));
  EXPECT_TRUE(Traced("UPGR\t\tFound matching profile at Product\\profiles\\Scan1\\settings"));
  EXPECT_TRUE(Traced("UPGR\t\tFound matching profile at Product\\profiles\\Protection\\profiles\\Scan2\\settings"));
  EXPECT_NE(Key(*ctx, "Product\\profiles\\Scan1\\settings"), nullptr);
  EXPECT_EQ(Key(*ctx, "Product\\profiles\\Scan1\\other"), nullptr);
  // Protection itself falls under the skip rule, yet it has to stay because a copied key lies
  // beneath it. Mail and Untyped have nothing copied below them and go entirely.
  EXPECT_NE(Key(*ctx, "Product\\profiles\\Protection\\profiles\\Scan2\\settings"), nullptr);
  EXPECT_EQ(Key(*ctx, "Product\\profiles\\Mail"), nullptr);
  EXPECT_EQ(Key(*ctx, "Product\\profiles\\Untyped"), nullptr);
}

// Profile moves: the source and template trees, each "Product" with the
// profiles at the given paths below "Product\\profiles".
class ProfileMovesTest : public CopyRulesTest {
 protected:
  std::unique_ptr<UpgFregCtx> Tree(const std::vector<std::string>& profiles) {
    RegistryTree tree;
    EXPECT_EQ(tree.Set("Product\\settings", "SettingsVersion", rt::kText8, Text8("21.2")), 0);
    EXPECT_EQ(tree.CreateKey("Product\\profiles"), 0);
    // Writing a value also creates the keys on the way, so "Protection\profiles\HipsTask" gives
    // the tree a Protection profile too.
    for (const std::string& path : profiles) EXPECT_EQ(tree.SetUInt32("Product\\profiles\\" + path, "v", 1), 0);
    auto ctx = Load(tree);
    // The moves work from the selected node of both trees; with another selection in the template
    // its paths can't be translated, as a later test shows.
    EXPECT_EQ(ctx->SelectNode(u"Product\\profiles"), 0);
    return ctx;
  }
};

TEST_F(ProfileMovesTest, MovesToTemplatePlaces) {
  struct Case {
    std::vector<std::string> source;
    std::vector<std::string> templ;
    oru::result_t result;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string trace;
  };
  // In the fourth case B can't move at first because Product\profiles\A\profiles is missing. A
  // then moves up from X\profiles and brings C along, which creates the place, and B follows on a
  // later try. In the last case nothing ever creates Never\profiles, so B stays and the result is
  // eUnexpected. A profile the template doesn't know, like OnlyHere, is left where it is and
  // counts as success.
  const std::vector<Case> cases = {
      {{"Protection\\profiles\\HipsTask"},
       {"Protection", "HipsTask"},
       0,
       {"HipsTask"},
       {"Protection\\profiles\\HipsTask"},
       "UPGR\tMoving Product\\profiles\\Protection\\profiles\\HipsTask to Product\\profiles\\HipsTask"},
      {{"Protection\\profiles\\HipsTask"},
       {"Protection\\profiles\\HipsTask"},
       0,
       {"Protection\\profiles\\HipsTask"},
       {},
       "UPGR\tNo need to move Product\\profiles\\Protection\\profiles\\HipsTask. dst: "
       "Product\\profiles\\Protection\\profiles\\HipsTask"},
      {{"OnlyHere"}, {"Protection"}, 0, {"OnlyHere"}, {}, "UPGR\tNo need to move profiles\\OnlyHere: not found in template"},
      // B's place lies inside A, which must move first.
      {{"B", "X\\profiles\\A\\profiles\\C"},
       {"A\\profiles\\B"},
       0,
       {"A\\profiles\\B", "A\\profiles\\C"},
       {"B", "X\\profiles\\A"},
       "UPGR\tCannot move Product\\profiles\\B to Product\\profiles\\A\\profiles\\B: Product\\profiles\\A\\profiles "
       "doesn't exist"},
      {{"B"}, {"Never\\profiles\\B"}, oru::eUnexpected, {"B"}, {}, "UPGR\tFailed to move some profiles"},
  };
  for (const Case& c : cases) {
    traces.clear();
    auto source = Tree(c.source);
    auto templ = Tree(c.templ);
    EXPECT_EQ(source->MoveProfilesToTemplate(templ.get()), c.result) << c.trace;
    for (const std::string& path : c.present) {
      EXPECT_NE(Key(*source, "Product\\profiles\\" + path), nullptr) << path;
      // Looks in the mirror as well as the registry, since a move has to update both.
      EXPECT_NE(source->FindNodeByPath(u"Product\\profiles\\" + ToWide(path)), nullptr) << path;
    }
    for (const std::string& path : c.absent) EXPECT_EQ(Key(*source, "Product\\profiles\\" + path), nullptr) << path;
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
}

TEST_F(ProfileMovesTest, FailuresEndTheOperation) {
  {
    // The depth-first selection finds the nested profile; its target is taken.
    auto source = Tree({"Protection\\profiles\\HipsTask", "A\\profiles\\HipsTask"});
    auto templ = Tree({"A\\profiles\\HipsTask"});
    // A taken target has a result of its own, distinct from the eUnexpected given when a parent
    // never appears.
    EXPECT_EQ(source->MoveProfilesToTemplate(templ.get()), oru::MakeResult(0x800000D1));
  }
  {
    auto source = Tree({"Protection\\profiles\\HipsTask"});
    auto templ = Tree({"HipsTask"});
    // The profile is still found in the template, as the trace below shows, but its path no longer
    // lies under the template's selected node, so it can't be turned into a target. The source
    // keeps the profile in place.
    ASSERT_EQ(templ->SelectNode(u"Product\\settings"), 0);
    EXPECT_EQ(source->MoveProfilesToTemplate(templ.get()), oru::eInvalidArgument);
    EXPECT_TRUE(Traced("UPGR\tCannot move Product\\profiles\\Protection\\profiles\\HipsTask. Template path: "
                       "Product\\profiles\\HipsTask, err: 0x80000046"));
    EXPECT_NE(Key(*source, "Product\\profiles\\Protection\\profiles\\HipsTask"), nullptr);
  }
  std::u16string target;
  // The template's base is cut off, ignoring case, and the rest is joined to the new base:
  // product\profiles\A loses Product\profiles and becomes Old\A.
  EXPECT_EQ(TranslateTemplatePath(u"product\\profiles\\A", u"Product\\profiles", u"Old", &target), 0);
  EXPECT_EQ(target, u"Old\\A");
  EXPECT_EQ(TranslateTemplatePath(u"Other\\A", u"Product\\profiles", u"Old", &target), oru::eInvalidArgument);
  // The string held Old\A from the call before, so a failed translation clears it and leaves no
  // stale target to be used by mistake.
  EXPECT_TRUE(target.empty());
}

}  // namespace
}  // namespace bl::upgrade
