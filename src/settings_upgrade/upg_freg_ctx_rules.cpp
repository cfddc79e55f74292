// The copy-rule engine and the profile moves of UpgFregCtx.
#include <algorithm>
#include <cstring>
#include <list>

#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "settings_upgrade/upg_freg_ctx.h"
#include "settings_upgrade/upg_profile_ctx.h"

namespace bl::upgrade {

namespace {

using oru::result_t;
namespace rt = belvok::reg_type;

constexpr const char* kEngineFile = "upg_freg_ctx";
constexpr uint32_t kMaxRuleDepth = 64;
constexpr std::u16string_view kProfilesInPath = u"/profiles/";

std::string N(const std::u16string& text) { return ToNarrow(text); }

// Where `needle` next occurs in `text` from `from`, by the framework's
// comparison; npos when nowhere.
size_t FindName(const std::u16string& text, std::u16string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::u16string::npos;
  cStringObj whole;
  if (oru::Failed(whole.assign_utf16(text.c_str()))) throw std::bad_alloc();
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    const cStringObj part = whole.substr(static_cast<uint32_t>(at), static_cast<uint32_t>(needle.size()));
    if (FrameworkTextEqual(part, needle)) return at;
  }
  return std::u16string::npos;
}

std::u16string TextOfValue(const std::vector<uint8_t>& data, uint32_t type) {
  std::u16string text;
  if (type == rt::kText8) {
    text = ToWide(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } else if (type == rt::kText16 || type == rt::kStringObj || type == rt::kOruString) {
    text.resize(data.size() / 2);
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
  }
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

const char* OperationWord(uint32_t operation) { return operation == kRuleCopy ? "copy" : "skip"; }

void PutGenerated(RuleTree& generated, const KeyPath& key, uint32_t operation) {
  generated.Put(key, operation);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tGenerated rule %s -> %s", N(key.Text()).c_str(),
                                 OperationWord(operation));
}

const std::u16string* SelectedPathOf(ISettingsTree* tree) {
  if (auto* freg = dynamic_cast<UpgFregCtx*>(tree)) return &freg->selected_path();
  if (auto* profile = dynamic_cast<UpgProfileCtx*>(tree)) return &profile->selected_path();
  return nullptr;
}

}  // namespace

NodePathList UpgFregCtx::FindProfilesWithValue(const char16_t* name, std::u16string_view text) {
  NodePathList found;
  if (name == nullptr) return found;
  std::vector<std::pair<const TreeNode*, std::u16string>> profiles;
  ForEachProfile([&](const TreeNode& profile, const std::u16string& path) {
    profiles.emplace_back(&profile, path + u"\\" + TextOf(profile.name));
  });
  for (const auto& [profile, path] : profiles) {
    std::u16string value;
    const cStringObj* value_name = nullptr;
    for (const cStringObj& candidate : profile->value_names) {
      if (FrameworkNamesEqual(candidate, name)) {
        value_name = &candidate;
        break;
      }
    }
    if (value_name != nullptr) {
      KeyHolder key(m_registry.get());
      uint32_t type = rt::kRefused;
      uint32_t size = 0;
      const std::string name8 = ToNarrow(TextOf(*value_name));
      if (oru::Succeeded(key.Open(m_root_key, ToNarrow(path), false)) &&
          oru::Succeeded(key.registry().QueryValue(key.key(), name8, &size, &type)) && size != 0) {
        std::vector<uint8_t> data(size);
        if (oru::Succeeded(key.registry().GetValue(key.key(), name8, &type, data.data(), size, &size))) {
          data.resize(std::min<size_t>(size, data.size()));
          value = TextOfValue(data, type);
        }
      }
    }
    cStringObj read;
    if (oru::Failed(read.assign_utf16(value.c_str()))) throw std::bad_alloc();
    if (FrameworkTextEqual(read, text)) found.push_back(path);
  }
  return found;
}

result_t UpgFregCtx::FindProfilesByType(const char16_t* type, NodePathList* paths) {
  if (type == nullptr || paths == nullptr) return oru::eInvalidArgument;
  *paths = FindProfilesWithValue(u"type", type);
  return oru::sOk;
}

CopyRuleList UpgFregCtx::ExpandWildcardRules(const CopyRuleList& rules) {
  CopyRuleList expanded;
  for (const CopyRule& rule : rules) {
    const std::u16string path = TextOf(rule.node_path);
    if (path.empty()) throw oru::CheckFailedException(kEngineFile, 981);
    if (path.front() != u'[') {
      expanded.push_back(rule);
      continue;
    }
    const size_t equals = path.find(u'=');
    if (equals == std::u16string::npos) throw oru::CheckFailedException(kEngineFile, 989);
    const size_t close = path.find(u']', equals);
    if (close == std::u16string::npos) throw oru::CheckFailedException(kEngineFile, 992);
    const std::u16string name = path.substr(1, equals - 1);
    const std::u16string value = path.substr(equals + 1, close - equals - 1);
    // The rest is written "/settings": its separator is the one the
    // profile path is joined with, not a second one.
    std::u16string rest = path.substr(close + 1);
    const size_t named = rest.find_first_not_of(u"\\/");
    rest.erase(0, named == std::u16string::npos ? rest.size() : named);
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tExpand wildcard. Find all profiles with %s = %s",
                                   N(name).c_str(), N(value).c_str());
    for (const std::u16string& profile : FindProfilesWithValue(name.c_str(), value)) {
      const std::u16string new_path = profile + u"\\" + rest;
      CopyRule matched;
      if (oru::Failed(matched.node_path.assign_utf16(new_path.c_str()))) throw std::bad_alloc();
      if (oru::Failed(bv_oru::CopyString(matched.value_name, rule.value_name))) throw std::bad_alloc();
      matched.flag = rule.flag;
      expanded.push_back(std::move(matched));
      bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\t\tFound matching profile at %s", N(new_path).c_str());
    }
  }
  return expanded;
}

void UpgFregCtx::BuildRuleTree(const CopyRuleList& rules, RuleTree* tree) {
  for (const CopyRule& rule : rules) tree->Put(KeyPath(rule.node_path, rule.value_name), rule.flag);
  RuleTree generated;
  for (const CopyRule& rule : rules) {
    std::u16string s = TextOf(rule.node_path);
    std::replace(s.begin(), s.end(), u'\\', u'/');
    const size_t first = FindName(s, kProfilesInPath, 0);
    if (first == std::u16string::npos) continue;
    const std::u16string prefix = s.substr(0, first + kProfilesInPath.size());
    for (size_t at = FindName(s, kProfilesInPath, first + 1); at != std::u16string::npos;
         at = FindName(s, kProfilesInPath, at + 1)) {
      const size_t begin = at + kProfilesInPath.size();
      size_t end = s.find(u'/', begin);
      if (end == std::u16string::npos) end = s.size();
      uint32_t operation = kRuleCopy;
      static_cast<void>(tree->Lookup(KeyPath(s.substr(0, end), u""), &operation));
      PutGenerated(generated, KeyPath(prefix + s.substr(begin, end - begin), u""), operation);
      PutGenerated(generated, KeyPath(prefix + s.substr(begin), TextOf(rule.value_name)), rule.flag);
    }
  }
  for (const auto& [key, operation] : generated.entries()) tree->Put(key, operation);
}

result_t UpgFregCtx::ApplyRuleTree(const Registry& registry, belvok::RegKey key, const RuleTree& tree,
                                   const std::u16string& path, uint32_t depth) {
  // The loaded registry is bounded; a deeper walk than the mirror's is a
  // crafted file.
  if (depth > kMaxRuleDepth) return oru::eInvalidArgument;
  std::vector<std::string> values_to_delete;
  std::vector<std::string> keys_to_delete;
  uint32_t count = 0;
  result_t rc = registry.ValueCount(key, &count);
  if (oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    rc = registry.ValueName(key, i, &name);
    if (oru::Failed(rc)) return rc;
    if (name.empty()) continue;
    const KeyPath value_key(path, ToWide(name));
    uint32_t operation = kRuleCopy;
    if (tree.Lookup(value_key, &operation) == RuleTree::kNoRule) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tInternal logic error, path: %s, value: %s",
                                     N(value_key.Path()).c_str(), name.c_str());
    }
    const char* word = "Keeping";
    if (operation == kRuleSkip) {
      values_to_delete.push_back(name);
      word = "Deleting";
    }
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\t%s path %s value %s", word, N(value_key.Path()).c_str(),
                                   name.c_str());
  }
  rc = registry.SubkeyCount(key, &count);
  if (oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    rc = registry.SubkeyName(key, i, &name);
    if (oru::Failed(rc)) return rc;
    std::u16string child_path = path;
    if (!child_path.empty() && child_path.back() != u'\\' && child_path.back() != u'/') {
      const size_t last = child_path.find_last_of(u"\\/");
      child_path.push_back(last == std::u16string::npos ? u'\\' : child_path[last]);
    }
    child_path += ToWide(name);
    uint32_t operation = kRuleCopy;
    const RuleTree::Status status = tree.Lookup(KeyPath(child_path, u""), &operation);
    if (status == RuleTree::kNoRule) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tNo operation specified for %s", N(child_path).c_str());
    } else if (status == RuleTree::kUniform) {
      const char* word = "Keeping";
      if (operation == kRuleSkip) {
        keys_to_delete.push_back(name);
        word = "Deleting";
      }
      bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\t%s whole branch %s", word, N(child_path).c_str());
    } else {
      KeyHolder child(registry.ref());
      rc = child.Open(key, name, false);
      if (oru::Failed(rc)) return rc;
      rc = ApplyRuleTree(registry, child.key(), tree, child_path, depth + 1);
      if (oru::Failed(rc)) return rc;
    }
  }
  for (const std::string& name : values_to_delete) {
    rc = registry.DeleteValue(key, name);
    if (oru::Failed(rc)) return rc;
  }
  for (const std::string& name : keys_to_delete) {
    rc = registry.DeleteKey(key, name);
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

result_t UpgFregCtx::ApplyRules(const CopyRuleList* rules) {
  if (rules == nullptr || rules->empty()) return oru::eInvalidArgument;
  if (m_selected == nullptr) return oru::eNotFound;
  const CopyRule& root_rule = rules->front();
  if (!FrameworkNamesEqual(m_selected->name, root_rule.node_path) || root_rule.value_name.length != 0) {
    bv_oru::CallBelvokRootFunction(nullptr, 300,
                                   "UPGR\tFirst rule is not root (selected) node name, selected node: %s, rules "
                                   "root node: %s",
                                   N(TextOf(m_selected->name)).c_str(), N(TextOf(root_rule.node_path)).c_str());
    return oru::eInvalidArgument;
  }
  KeyHolder key(m_registry.get());
  result_t rc = OpenSelected(key, true);
  if (oru::Failed(rc)) return rc;
  RuleTree tree;
  {
    const CopyRuleList expanded = ExpandWildcardRules(*rules);
    BuildRuleTree(expanded, &tree);
  }
  rc = ApplyRuleTree(key.registry(), key.key(), tree, TextOf(m_selected->name), 0);
  if (oru::Failed(rc)) return rc;
  key.Close();
  m_selected->children.clear();
  m_selected->value_names.clear();
  std::u16string parent;
  std::u16string name;
  SplitNodePath(m_selected_path, &parent, &name);
  return BuildNodeMirror(m_root_key, ToNarrow(parent), *m_selected, 0);
}

result_t TranslateTemplatePath(const std::u16string& template_path, const std::u16string& template_root,
                               const std::u16string& source_root, std::u16string* target) {
  target->clear();
  if (template_path.size() < template_root.size()) return oru::eInvalidArgument;
  cStringObj head;
  if (oru::Failed(head.assign_utf16(template_path.substr(0, template_root.size()).c_str()))) {
    return oru::eOutOfMemory;
  }
  if (!FrameworkTextEqual(head, template_root)) return oru::eInvalidArgument;
  *target = source_root + template_path.substr(template_root.size());
  return oru::sOk;
}

result_t UpgFregCtx::MoveProfile(const std::u16string& name, ISettingsTree* template_tree,
                                 const std::u16string& source_root, const std::u16string& template_root) {
  const std::u16string relative = u"profiles\\" + name;
  result_t rc = template_tree->SelectNode(relative.c_str());
  if (rc == oru::eNotFound) {
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tNo need to move %s: not found in template",
                                   N(relative).c_str());
    return oru::sOk;
  }
  if (oru::Failed(rc)) return rc;
  rc = SelectNode(relative.c_str());
  if (oru::Failed(rc)) return rc;
  const std::u16string* template_selected = SelectedPathOf(template_tree);
  const std::u16string template_path = template_selected != nullptr ? *template_selected : std::u16string();
  std::u16string target;
  rc = TranslateTemplatePath(template_path, template_root, source_root, &target);
  if (oru::Failed(rc)) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tCannot move %s. Template path: %s, err: %terr",
                                   N(m_selected_path).c_str(), N(template_path).c_str(), rc);
    return rc;
  }
  cStringObj own;
  if (oru::Failed(own.assign_utf16(m_selected_path.c_str()))) return oru::eOutOfMemory;
  if (FrameworkTextEqual(own, target)) {
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tNo need to move %s. dst: %s", N(m_selected_path).c_str(),
                                   N(template_path).c_str());
    return oru::sOk;
  }
  std::u16string parent;
  std::u16string target_name;
  SplitNodePath(target, &parent, &target_name);
  if (FindNodeByPath(parent) == nullptr) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tCannot move %s to %s: %s doesn't exist",
                                   N(m_selected_path).c_str(), N(target).c_str(), N(parent).c_str());
    return 3;
  }
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tMoving %s to %s", N(m_selected_path).c_str(),
                                 N(target).c_str());
  const std::u16string source = m_selected_path;
  rc = MoveNode(source.c_str(), target.c_str());
  return oru::Failed(rc) ? rc : oru::sOk;
}

result_t UpgFregCtx::MoveProfilesToTemplate(ISettingsTree* template_tree) {
  if (template_tree == nullptr) return oru::eInvalidArgument;
  const std::u16string* template_selected = SelectedPathOf(template_tree);
  if (template_selected == nullptr) return oru::eNotImplemented;
  const std::u16string source_root = m_selected_path;
  const std::u16string template_root = *template_selected;
  std::list<std::u16string> pending;
  ForEachProfile([&](const TreeNode& profile, const std::u16string&) { pending.push_back(TextOf(profile.name)); });
  bool removed = true;
  while (removed && !pending.empty()) {
    removed = false;
    for (auto it = pending.begin(); it != pending.end();) {
      const result_t rc = MoveProfile(*it, template_tree, source_root, template_root);
      if (oru::Failed(rc)) return rc;
      if (rc == 0) {
        it = pending.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  if (!pending.empty()) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tFailed to move some profiles");
    return oru::eUnexpected;
  }
  return oru::sOk;
}

}  // namespace bl::upgrade
