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
#include "settings_upgrade/public/settings_tree.h"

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
  // Copy rules come with the version steps (0x80000043 until then).
  oru::result_t ApplyRules(const CopyRuleList* rules) override;
  oru::result_t AddChildNode(const char16_t* name) override;
  // One structure per child, in place or (pointer mode) as pointers to new
  // structures; what the array held is destroyed and given back first.
  oru::result_t ReadChildObjects(BelvokArray* out, uint32_t serid, bool pointers) override;
  oru::result_t WriteChildObject(const cSerializable* structure, uint32_t serid, const char16_t* name) override;
  oru::result_t DeleteChildNode(const char* name) override;
  // Profile moves come with the version steps (0x80000043 until then).
  oru::result_t MoveProfilesToTemplate(ISettingsTree* template_tree) override;
  oru::result_t GetChildNames(ChildNameList* names) override;
  oru::result_t GetProfileNames(ProfileNameSet* names) override;
  oru::result_t MoveNode(const char16_t* source_path, const char16_t* target_path) override;
  // Searching by value comes with the copy rules (0x80000043 until then).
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
bool ParseVersionText(std::u16string_view text, uint32_t* major, uint32_t* minor);

}  // namespace bl::upgrade
