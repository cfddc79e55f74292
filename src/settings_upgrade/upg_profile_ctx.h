// A settings tree over a live task-manager profile: the profile is the root
// node, the fields of its configuration are values and child nodes (by the
// framework's field records), and child profiles hang under a node named
// "profiles". The tree holds no copy: nodes point into the profile's
// structures, values are read and written in place, and ImportNode
// deserialises an old tree's branch straight into them. The profile must
// outlive the tree, and nothing else may change it meanwhile. One thread at
// a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/public/profile_structures.h"
#include "runtime/belvok_abi.h"
#include "runtime/ser_descriptor.h"
#include "settings_upgrade/public/belvok_registry.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

class UpgProfileCtx final : public ISettingsTree {
 public:
  struct ValueEntry {
    cStringObj name;
    void* address = nullptr;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t size = 0;
  };
  struct ProfileNode {
    cStringObj name;
    void* data = nullptr;  // the field, or the structure of a structure node
    uint32_t type = 0;     // the field type, or the structure's serialization id
    uint32_t flags = 0;
    const oru::SerFieldDescriptor* field = nullptr;  // the record it was made from
    std::vector<ValueEntry> values;
    std::vector<std::unique_ptr<ProfileNode>> children;

    ProfileNode* Child(const char16_t* child_name) const;
    // The node's structure: its data, read through the pointer for 0x10.
    cSerializable* Structure() const;
  };

  UpgProfileCtx() = default;
  UpgProfileCtx(const UpgProfileCtx&) = delete;
  UpgProfileCtx& operator=(const UpgProfileCtx&) = delete;

  // Builds the tree of `profile` and its child profiles; 0x80000046 for a
  // null profile, else the first failure of the framework's descriptors.
  oru::result_t Load(cProfileEx* profile);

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
  oru::result_t ApplyRules(const CopyRuleList* rules) override;
  oru::result_t AddChildNode(const char16_t* name) override;
  oru::result_t ReadChildObjects(BelvokArray* out, uint32_t serid, bool pointers) override;
  oru::result_t WriteChildObject(const cSerializable* structure, uint32_t serid, const char16_t* name) override;
  oru::result_t DeleteChildNode(const char* name) override;
  oru::result_t MoveProfilesToTemplate(ISettingsTree* template_tree) override;
  oru::result_t GetChildNames(ChildNameList* names) override;
  oru::result_t GetProfileNames(ProfileNameSet* names) override;
  oru::result_t MoveNode(const char16_t* source_path, const char16_t* target_path) override;
  oru::result_t FindProfilesByType(const char16_t* type, NodePathList* paths) override;

  // Fills the selected node's structures from the branch at `key` of a
  // registry.
  oru::result_t DeserObjectFrom(belvok::ObjectRef* registry, belvok::RegKey key);

  const ProfileNode& root() const noexcept { return m_root; }
  const std::u16string& selected_path() const noexcept { return m_selected_path; }

 private:
  oru::result_t LoadProfile(cProfileEx* profile, ProfileNode& node, uint32_t depth);
  oru::result_t Build(void* structure, ProfileNode& node, uint32_t serid, uint32_t depth);
  oru::result_t ImportVectorOfStructures(ProfileNode& node, const std::string& path, uint32_t count,
                                         belvok::ObjectRef* registry);
  oru::result_t ImportVectorOfPointers(ProfileNode& node, belvok::RegKey key, uint32_t count,
                                       belvok::ObjectRef* registry);

  std::u16string m_selected_path;
  std::u16string m_search_path;
  ProfileNode m_root;
  ProfileNode* m_found = nullptr;
  ProfileNode* m_selected = nullptr;
};

}  // namespace bl::upgrade
