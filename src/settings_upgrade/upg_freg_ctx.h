// A settings tree held in an older-framework registry loaded from a blob
// (the settings of an old installation, an exported file or a defaults
// file), with a mirror of the "Product" branch's names: selection and
// existence checks work on the mirror, values are read from and written to
// the registry, and operations that change keys keep the mirror in step.
// After a failed registry change the mirror is not rebuilt.
//
// Names in selections and the mirror compare by the framework's kernel
// comparison (ASCII letters without regard to case); value names in
// GetNodeValue likewise. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/belvok_abi.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/cfg_copy_rules.h"
#include "settings_upgrade/public/settings_tree.h"
#include "settings_upgrade/rule_tree.h"

namespace bl::upgrade {

class UpgFregCtx final : public ISettingsTree {
 public:
  struct TreeNode {
    cStringObj name;
    std::vector<cStringObj> value_names;
    std::vector<std::unique_ptr<TreeNode>> children;

    // The first child of that name, or null.
    TreeNode* Child(const char16_t* child_name) const;
    std::unique_ptr<TreeNode> DeepCopy() const;
  };

  UpgFregCtx() = default;
  ~UpgFregCtx();
  UpgFregCtx(const UpgFregCtx&) = delete;
  UpgFregCtx& operator=(const UpgFregCtx&) = delete;

  // Reads the blob into a registry this tree owns, its settings version and
  // the mirror. Throws oru::CheckResultFailedException when no stream can
  // be made over the blob; every other failure is returned.
  oru::result_t Load(const std::vector<uint8_t>& blob);

  oru::result_t GetSettingsVersion(uint8_t* version) override;
  oru::result_t SelectNode(const char16_t* path) override;
  oru::result_t SelectRelative(ITokenSource* tokens) override;
  oru::result_t GetNodeValue(ValueRecord* value, const char16_t* name) override;
  oru::result_t GetRootValue(ValueRecord* value, const char* name) override;
  oru::result_t SetNodeValue(const ValueRecord& value, const char16_t* name) override;
  oru::result_t DeleteNodeValue(const char16_t* name) override;
  oru::result_t ExportNode(belvok::ObjectRef* target_registry) override;
  oru::result_t ReadNodeObject(cSerializable** structure, uint32_t serid) override;
  oru::result_t ImportNode(ISettingsTree* source) override;
  // Prunes the selected node's registry branch to what the rules keep
  // (deletions only), then reads its mirror again. 0x80000046 for an empty
  // list or a first rule other than the selected node as a whole node;
  // oru::CheckFailedException for a malformed wildcard rule. After a
  // registry failure midway the mirror is left as it was.
  oru::result_t ApplyRules(const CopyRuleList* rules) override;
  oru::result_t AddChildNode(const char16_t* name) override;
  // One structure per child, in place or (pointer mode) as pointers to new
  // structures; what the array held is destroyed and given back first.
  oru::result_t ReadChildObjects(BelvokArray* out, uint32_t serid, bool pointers) override;
  oru::result_t WriteChildObject(const cSerializable* structure, uint32_t serid, const char16_t* name) override;
  oru::result_t DeleteChildNode(const char* name) override;
  // Moves every profile to the place the template's profile of that name
  // has, relative to the two trees' selected paths, in passes until no
  // move is left that can be made: 0x80000040 when some stay unmoved, the
  // first failing move's result otherwise.
  oru::result_t MoveProfilesToTemplate(ISettingsTree* template_tree) override;
  oru::result_t GetChildNames(ChildNameList* names) override;
  oru::result_t GetProfileNames(ProfileNameSet* names) override;
  oru::result_t MoveNode(const char16_t* source_path, const char16_t* target_path) override;
  // Full paths of the profiles whose "type" reads `type`.
  oru::result_t FindProfilesByType(const char16_t* type, NodePathList* paths) override;

  // Copies the branch at S (a full path from "Product") to T: 0x800000D1
  // when T exists, 0x8000004C when S or T's parent does not.
  oru::result_t CopyNode(const std::u16string& source_path, const std::u16string& target_path);
  // The node at a full path ("Product\\..."), or null.
  TreeNode* FindNodeByPath(const std::u16string& path) const;
  // Calls fn(profile node, path of its "profiles" node) for every profile,
  // a nested profile before the one that holds it.
  template <class Fn>
  void ForEachProfile(Fn fn) const {
    WalkProfiles(m_root, TextOf(m_root.name), fn);
  }
  // Full paths of the profiles whose value `name` reads `text` (a missing
  // value or one that is no text reads empty).
  NodePathList FindProfilesWithValue(const char16_t* name, std::u16string_view text);
  // A list where each rule whose path begins with "[name=text]" stands for
  // one rule per matching profile.
  CopyRuleList ExpandWildcardRules(const CopyRuleList& rules);
  // The rules by key, then the rules lifted from nested profiles to
  // directly under the first "profiles" node, which win over the list's.
  static void BuildRuleTree(const CopyRuleList& rules, RuleTree* tree);
  // Prunes `key` (whose path from the selected node's name is `path`) by
  // the tree: values and whole branches marked skip go once the key's
  // enumeration is over; branches with mixed rules are entered.
  oru::result_t ApplyRuleTree(const Registry& registry, belvok::RegKey key, const RuleTree& tree,
                              const std::u16string& path, uint32_t depth = 0);
  // Parent path and last name at the last "\\".
  static void SplitNodePath(const std::u16string& path, std::u16string* parent, std::u16string* name);

  const std::u16string& selected_path() const noexcept { return m_selected_path; }
  const TreeNode& root() const noexcept { return m_root; }
  belvok::ObjectRef* registry() const noexcept { return m_registry.get(); }
  uint32_t settings_version() const noexcept { return m_version; }

 private:
  oru::result_t BuildNodeMirror(belvok::RegKey base, const std::string& parent_path, TreeNode& node, uint32_t depth);
  oru::result_t ReadVersion(const KeyHolder& settings);
  oru::result_t OpenSelected(KeyHolder& key, bool create) const;
  oru::result_t MoveProfile(const std::u16string& name, ISettingsTree* template_tree,
                            const std::u16string& source_root, const std::u16string& template_root);

  template <class Fn>
  static void WalkProfiles(const TreeNode& node, const std::u16string& path, Fn& fn) {
    for (const auto& child : node.children) {
      const std::u16string child_path = path + u"\\" + TextOf(child->name);
      WalkProfiles(*child, child_path, fn);
      if (FrameworkNamesEqual(node.name, u"profiles")) fn(*child, path);
    }
  }

  std::u16string m_selected_path;
  std::u16string m_search_path;
  FrameworkObject m_registry;
  belvok::RegKey m_root_key = belvok::kRegClosedKey;
  TreeNode m_root;
  TreeNode* m_selected = nullptr;
  TreeNode* m_found = nullptr;
  std::vector<uint8_t> m_value;
  uint32_t m_version = 0;
};

// Destroys the elements of a framework array of structures of `serid` (in
// place, or pointed to) and gives its block back; the array is left empty.
void ReleaseArray(BelvokArray* array, uint32_t serid, bool pointers);

// Parses "%u.%u" from the start of the text: digits, a point, digits. A part
// that is missing stays 0; false for a number beyond 32 bits.
// Where a template's selected path lies below the source's: the source
// root followed by what follows the template root in `template_path`;
// 0x80000046 when the template path does not begin with the template root.
oru::result_t TranslateTemplatePath(const std::u16string& template_path, const std::u16string& template_root,
                                    const std::u16string& source_root, std::u16string* target);

bool ParseVersionText(std::u16string_view text, uint32_t* major, uint32_t* minor);

}  // namespace bl::upgrade
