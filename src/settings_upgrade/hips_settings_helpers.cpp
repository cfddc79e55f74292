/*
 * Finds, deletes, repairs and renumbers applications, resources and rules in the HIPS settings.
 * RenumberHipsApplications drives the whole: it asks the provider for ids, rewrites them in the
 * tree, the composites and the rules, runs MakeConsistent and then notifies the HIPS component.
 * Nodes live by value inside their parent's list, so a removal moves later siblings and makes
 * pointers to them stale; deletions are therefore gathered first, applied together, and followed
 * by a rebuild of the parent links. Tree walks share a depth limit and start below the root, which
 * is a member of the settings and is never removed.
 */
#include "settings_upgrade/hips_settings_helpers.h"

#include <set>
#include <string>
#include <vector>

#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/public/hips_host.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr const char* kSource = "settings_helpers";
constexpr uint32_t kLineProvider = 412;
constexpr uint32_t kLineAppId = 388;
constexpr uint32_t kLinePrepare = 425;
constexpr uint32_t kLineComponent = 447;
constexpr uint32_t kLineComponentCall = 452;
constexpr uint32_t kBelvokTraceLevel = 400;
// Trees come from the old file: walks stop below this depth.
constexpr uint32_t kMaxDepth = 64;
// The id and the name below belong together; MakeProtectedGroupConsistent deletes a node that has
// one without the other.
constexpr uint32_t kProtectedGroupId = 0x20000000;
constexpr char16_t kProtectedGroupName[] = u"MVProtected applications";
constexpr char16_t kIpRangesName[] = u"MVIPRanges";
constexpr char kHipsSettingsObjectText[] = "{22ca9742-e64b-405d-b001-77c123f7722e}";

std::string Name8(const cStringObj& name) { return ToNarrow(TextOf(name)); }
// Rules and composite members hold application ids unsigned while the tree holds them signed.
// Group -2 is 0xFFFFFFFE in this form.
uint32_t Unsigned(int32_t id) { return static_cast<uint32_t>(id); }
// Passing through 32 bits prevents sign extension: -2 gives 0xFFFFFFFE, not 0xFFFFFFFFFFFFFFFE.
// The keys thus equal those that the remap functions look up from 32-bit fields.
uint64_t Widened(int32_t id) { return uint64_t{Unsigned(id)}; }

// The element's bytes go, the later ones move down (no structure of the
// family points into itself).
template <class T>
void RemoveAt(cVectorObj<T>& list, uint32_t index) {
  list[index].T::~T();
  // The index must be below the size, or this subtraction wraps. Removing index 1 of 5 moves three
  // elements down.
  const uint32_t after = list.size() - index - 1;
  cVectorObj<T>::MoveBytes(list.data + index, list.data + index + 1, size_t{after} * sizeof(T));
  // The used count is in bytes. Lowering it also drops the stale last slot, whose bytes now live
  // one place lower, so that element is not destroyed twice.
  list.used -= sizeof(T);
}

// Pre-order below `node`; `visit` must not change the tree's shape.
template <class Node, class Visit>
void ForEachBelow(Node& node, Visit& visit, uint32_t depth = 0) {
  // Depth 0 visits the direct children, so nodes down to 64 levels below the start are reached and
  // deeper ones are passed over.
  if (depth >= kMaxDepth) return;
  for (uint32_t i = 0; i < node.children.size(); ++i) {
    visit(node.children[i]);
    ForEachBelow(node.children[i], visit, depth + 1);
  }
}

// The first node below `node` in pre-order that `match` takes, with the
// list that holds it and its index there.
template <class Node, class Match>
Node* LocateBelow(Node& node, Match& match, cVectorObj<Node>** list, uint32_t* index, uint32_t depth = 0) {
  // The starting node itself is not tested; callers that accept the root check it first. The two
  // outputs are written only on a hit, and the list and index they name hold until something is
  // removed.
  if (depth >= kMaxDepth) return nullptr;
  for (uint32_t i = 0; i < node.children.size(); ++i) {
    if (match(node.children[i])) {
      *list = &node.children;
      *index = i;
      return &node.children[i];
    }
    if (Node* found = LocateBelow(node.children[i], match, list, index, depth + 1)) return found;
  }
  return nullptr;
}

template <class Node>
void SetParentLinks(Node& node, uint32_t depth = 0) {
  // The starting node loses its link, so this must be called with the root of a tree, not with a
  // subtree.
  if (depth == 0) node.parentNode = nullptr;
  for (uint32_t i = 0; i < node.children.size(); ++i) {
    node.children[i].parentNode = &node;
    if (depth + 1 < kMaxDepth) SetParentLinks(node.children[i], depth + 1);
  }
}

// Every marked node goes with its subtree. Each level's descendants are
// handled before any of its own elements moves, so no mark is stale.
template <class Node>
void RemoveMarked(Node& node, const std::set<const Node*>& marked, uint32_t depth = 0) {
  if (marked.empty()) return;
  if (depth + 1 < kMaxDepth) {
    for (uint32_t i = 0; i < node.children.size(); ++i) RemoveMarked(node.children[i], marked, depth + 1);
  }
  // Marks are addresses, so the order matters. With A, B, C and B marked, going backward tests C
  // before it slides into B's slot; going forward would find C at the marked address and delete it
  // too.
  for (uint32_t i = node.children.size(); i-- > 0;) {
    if (marked.count(&node.children[i]) != 0) RemoveAt(node.children, i);
  }
}

const char16_t* GroupName(int32_t level) {
  switch (level) {
    case kTrustedLevel:
      return u"MVAppTrusted";
    case kRestrictedLowLevel:
      return u"MVAppRestrictedLow";
    case kRestrictedHighLevel:
      return u"MVAppRestrictedHi";
    // Any level other than the three above is treated as untrusted.
    default:
      return u"MVAppUntrusted";
  }
}

bool IsGroupNamed(const cHipsApp& node, const char16_t* name) {
  // Groups have negative ids, so an application that merely bears a group's name is not taken for
  // one.
  return node.id < 0 && FrameworkNamesEqual(node.name, name);
}

// A group of that name in pre-order, leaving out the subtrees of `skipped`.
const cHipsApp* FindGroupBelow(const cHipsApp& node, const char16_t* name, const std::set<const cHipsApp*>& skipped,
                               uint32_t depth) {
  if (depth >= kMaxDepth) return nullptr;
  for (const cHipsApp& child : node.children) {
    if (skipped.count(&child) != 0) continue;
    if (IsGroupNamed(child, name)) return &child;
    if (const cHipsApp* found = FindGroupBelow(child, name, skipped, depth + 1)) return found;
  }
  return nullptr;
}

int32_t GroupIdOfLevel(const cHipsApp& tree, int32_t level, const std::set<const cHipsApp*>& skipped) {
  const char16_t* name = GroupName(level);
  if (IsGroupNamed(tree, name)) return tree.id;
  const cHipsApp* found = FindGroupBelow(tree, name, skipped, 0);
  // When no such group is left, the level value kRestrictedLowLevel is returned in place of a
  // group id, whichever level was asked for.
  return found != nullptr ? found->id : kRestrictedLowLevel;
}

bool IsComposite(const cHipsApp& app) { return (app.flags & cHipsApp::kComposite) != 0; }

bool HoldsMember(const cHipsApp& composite, uint32_t id) {
  for (const cNumber& member : composite.members) {
    if (member.value == id) return true;
  }
  return false;
}

// What a deletion takes: the application nodes (each with its subtree), the
// resources of protected applications and the rules of the applications.
// Gathered over the unchanged trees, then removed at once.
class AppDeletion {
 public:
  explicit AppDeletion(cHipsSettings& settings) : m_settings(settings) {}

  void Take(cHipsApp& node, uint32_t depth = 0) {
    // A node can be reached twice, as a child and as the holder of a deleted member. The failed
    // second insert ends the recursion and keeps its rules from being listed again.
    if (!m_apps.insert(&node).second) return;
    if (node.id < 0) {
      // The node is already in m_apps, so the search leaves out its subtree and cannot pick the
      // group being deleted. If the replacement is taken later, the same test moves the default on
      // once more.
      if (m_settings.DefaultGr == node.id) {
        m_settings.DefaultGr = GroupIdOfLevel(m_settings.applications, kRestrictedLowLevel, m_apps);
      }
      if (m_settings.secondGroup == node.id) {
        m_settings.secondGroup = GroupIdOfLevel(m_settings.applications, kRestrictedLowLevel, m_apps);
      }
      if (depth < kMaxDepth) {
        for (uint32_t i = 0; i < node.children.size(); ++i) Take(node.children[i], depth + 1);
      }
    } else if (!IsComposite(node)) {
      // A composite goes as a whole as soon as one of its members goes. An application's own
      // children get no Take; they leave with its subtree in RemoveMarked.
      TakeCompositesContaining(Unsigned(node.id), depth);
      TakeProtectedResource(node);
    }
    m_rule_ids.push_back(Unsigned(node.id));
  }

  // Runs once, after the last Take: the marks are addresses that mean nothing after the removal.
  // Rules can still be handled then, because they were noted by id. An application without rules
  // gives eNotFound, which is no error here.
  void Apply() {
    RemoveMarked(m_settings.applications, m_apps);
    RemoveMarked(m_settings.resources, m_resources);
    for (const uint32_t id : m_rule_ids) static_cast<void>(DeleteRulesForApp(m_settings, id));
    SetParentLinks(m_settings.applications);
    SetParentLinks(m_settings.resources);
  }

 private:
  void TakeCompositesContaining(uint32_t id, uint32_t depth) {
    if (depth >= kMaxDepth) return;
    std::vector<cHipsApp*> holders;
    auto collect = [&](cHipsApp& app) {
      if (IsComposite(app) && HoldsMember(app, id)) holders.push_back(&app);
    };
    ForEachBelow(m_settings.applications, collect);
    // Take only marks and leaves the tree's shape alone, so the collected pointers stay valid
    // through this loop.
    for (cHipsApp* holder : holders) Take(*holder, depth + 1);
  }

  void TakeProtectedResource(const cHipsApp& node) {
    cHipsResource* group = FindProtectedApplicationsGroup(m_settings);
    if (group == nullptr) return;
    // The name is wrapped in a text resource so that FindResourceByData can compare it; only a
    // resource with text data can match. The first match is taken, and if the copy fails the
    // resource simply stays.
    cHipsResourceText data;
    if (oru::Failed(bv_oru::CopyString(data.text, node.name))) return;
    if (cHipsResource* resource = FindResourceByData(*group, data)) m_resources.insert(resource);
  }

  cHipsSettings& m_settings;
  // Addresses of elements inside the settings trees, usable only while no list there has changed.
  std::set<const cHipsApp*> m_apps;
  std::set<const cHipsResource*> m_resources;
  std::vector<uint32_t> m_rule_ids;
};

// MakeChildAppConsistent: the nodes under a parent they do not name.
void CollectWrongParents(cHipsApp& node, std::vector<cHipsApp*>& wrong, uint32_t depth) {
  for (uint32_t i = 0; i < node.children.size(); ++i) {
    cHipsApp& child = node.children[i];
    // A child whose parentId is its parent's id is searched further. A stray is not entered, since
    // its whole subtree goes with it.
    if (child.parentId == node.id) {
      if (child.children.size() != 0 && depth + 1 < kMaxDepth) CollectWrongParents(child, wrong, depth + 1);
      continue;
    }
    bv_oru::CallBelvokRootFunction(
        nullptr, kBelvokTraceLevel,
        "bl\tMakeChildAppConsistent: wrong parent refrence (%s), delete all brunch of app (%08X)",
        Name8(child.name).c_str(), Unsigned(child.id));
    wrong.push_back(&child);
  }
}

void TraceRootKept(const char* what, uint32_t id) {
  bv_oru::CallBelvokRootFunction(nullptr, kBelvokTraceLevel, "bl\tMakeConsistent: %s (%08X) is the root, kept", what,
                                 id);
}

// Deletes holders of `id` below the root until none is left there.
void DeleteAllApps(cHipsSettings& settings, int32_t id) {
  // Each round removes at least one node, so the loop ends. The search starts below the root, so a
  // root with this id can only be traced.
  while (DeleteHipsApp(settings, id)) {
  }
  if (settings.applications.id == id) TraceRootKept("application", Unsigned(id));
}

// Works in two passes: nodes whose parentId does not fit go first, then each id found more than
// once below the root. The second pass runs on the reduced tree, so a duplicate that left with a
// stray no longer counts.
bool MakeAppConsistent(cHipsSettings& settings) {
  SetParentLinks(settings.applications);
  std::vector<cHipsApp*> wrong;
  CollectWrongParents(settings.applications, wrong, 0);
  if (!wrong.empty()) {
    // One deletion serves all strays, because applying them one by one would move nodes that the
    // remaining pointers name.
    AppDeletion deletion(settings);
    for (cHipsApp* node : wrong) {
      bv_oru::CallBelvokRootFunction(nullptr, kBelvokTraceLevel, "bl\tMakeAppConsistent: delete app (%08X)",
                                     Unsigned(node->id));
      deletion.Take(*node);
    }
    deletion.Apply();
  }
  std::set<int32_t> seen;
  std::vector<int32_t> duplicates;
  auto collect = [&](cHipsApp& node) {
    if (seen.insert(node.id).second) return;
    bv_oru::CallBelvokRootFunction(
        nullptr, kBelvokTraceLevel, "bl\tMakeConsistent: duplicate application (%s)(id = %08X, flags = %08X), need delete",
        Name8(node.name).c_str(), Unsigned(node.id), node.flags);
    // Ids are kept instead of pointers, as each deletion below moves nodes. All holders go, not
    // just the later one: with id 7 held twice, both are deleted. An id held three times is listed
    // twice, and its second turn finds nothing.
    duplicates.push_back(node.id);
  };
  ForEachBelow(settings.applications, collect);
  for (const int32_t id : duplicates) {
    bv_oru::CallBelvokRootFunction(nullptr, kBelvokTraceLevel, "bl\tMakeAppConsistent: delete app (%08X)",
                                   Unsigned(id));
    DeleteAllApps(settings, id);
  }
  return !wrong.empty() || !duplicates.empty();
}

bool MakeChildResourceConsistent(cHipsResource& node, uint32_t depth) {
  bool changed = false;
  uint32_t i = 0;
  while (i < node.children.size()) {
    cHipsResource& child = node.children[i];
    if (child.children.size() != 0) {
      // A node that has children is never removed in this pass, even if the call just emptied it.
      if (depth + 1 < kMaxDepth && MakeChildResourceConsistent(child, depth + 1)) changed = true;
      ++i;
      continue;
    }
    // An empty leaf goes only if nothing speaks for it: no data, no kKeepEmpty flag, a name other
    // than MVIPRanges and an id that is not zero.
    const bool removable = !child.data && (child.flags & cHipsResource::kKeepEmpty) == 0 &&
                           !FrameworkNamesEqual(child.name, kIpRangesName) && child.id != 0;
    if (!removable) {
      ++i;
      continue;
    }
    bv_oru::CallBelvokRootFunction(nullptr, kBelvokTraceLevel, "bl\tMakeChildResourceConsistent: remove '%s'",
                                   Name8(child.name).c_str());
    // The index stays put after a removal, because the next sibling has slid into this slot.
    RemoveAt(node.children, i);
    changed = true;
  }
  return changed;
}

// The group of protected applications carries its own id, and only it.
bool MakeProtectedGroupConsistent(cHipsSettings& settings) {
  std::set<const cHipsResource*> wrong;
  auto check = [&](cHipsResource& node) {
    const bool named = FrameworkNamesEqual(node.name, kProtectedGroupName);
    // Passes a node that has both the name and the id, or neither. The right name with id
    // 0x20000001 is marked, and so is another name with id 0x20000000.
    if (named == (node.id == kProtectedGroupId)) return;
    bv_oru::CallBelvokRootFunction(nullptr, kBelvokTraceLevel, "bl\tMakeResConsistent: delete resource: %s (%d)",
                                   Name8(node.name).c_str(), static_cast<int>(node.id));
    wrong.insert(&node);
  };
  ForEachBelow(settings.resources, check);
  RemoveMarked(settings.resources, wrong);
  return !wrong.empty();
}

// Keeps the top four bits and goes one above the highest id that shares them. For 0x20000005 in a
// tree whose highest such id is 0x20000009, the result is 0x2000000A. The root is raised
// separately because the walk leaves it out.
uint32_t FreshResourceId(cHipsSettings& settings, uint32_t id) {
  const uint32_t kind = id & 0xF0000000u;
  uint32_t next = kind;
  auto raise = [&](cHipsResource& node) {
    if ((node.id & 0xF0000000u) == kind && node.id >= next) next = node.id + 1;
  };
  raise(settings.resources);
  ForEachBelow(settings.resources, raise);
  return next;
}

bool UsedByValidRule(cHipsSettings& settings, uint32_t resource_id) {
  for (const cHipsRule& rule : settings.rules) {
    if (rule.resourceId == resource_id && IsHipsRuleValid(settings, rule)) return true;
  }
  return false;
}

// The first holder of an id keeps it. A later holder gets a fresh id when no valid rule names the
// old one; otherwise the rule could mean either holder, so the rules with that resourceId and all
// holders below the root are deleted.
bool MakeResourceIdsUnique(cHipsSettings& settings) {
  bool changed = false;
  std::set<uint32_t> seen;
  std::vector<uint32_t> doomed;
  auto check = [&](cHipsResource& node) {
    if (seen.insert(node.id).second) return;
    if (UsedByValidRule(settings, node.id)) {
      // Only noted here, since a visit must not change the tree's shape.
      doomed.push_back(node.id);
      return;
    }
    const uint32_t fresh = FreshResourceId(settings, node.id);
    node.id = fresh;
    // The children name their parent by id, so they must follow the change.
    for (cHipsResource& child : node.children) child.parentId = fresh;
    seen.insert(fresh);
    changed = true;
  };
  ForEachBelow(settings.resources, check);
  for (const uint32_t id : doomed) {
    for (uint32_t i = settings.rules.size(); i-- > 0;) {
      if (settings.rules[i].resourceId != id) continue;
      RemoveAt(settings.rules, i);
      changed = true;
    }
    auto holds = [id](const cHipsResource& node) { return node.id == id; };
    cVectorObj<cHipsResource>* list = nullptr;
    uint32_t index = 0;
    // The place is searched anew each round, because a removal moves nodes and outdates the last
    // list and index.
    while (LocateBelow(settings.resources, holds, &list, &index) != nullptr) {
      bv_oru::CallBelvokRootFunction(nullptr, kBelvokTraceLevel, "bl\tMakeResConsistent: delete resource: (%d)",
                                     static_cast<int>(id));
      RemoveAt(*list, index);
      changed = true;
    }
    if (settings.resources.id == id) TraceRootKept("resource", id);
  }
  return changed;
}

result_t CreateHipsComponentObject(oru::IServiceLocator* locator, FrameworkObject& object) {
  if (locator == nullptr) return oru::eNoInterface;
  oru::objptr_t<IHipsComponent> component;
  const result_t rc = locator->GetInterface(IHipsComponent::iid, 0, component.put_void());
  if (oru::Failed(rc)) return rc;
  // The interface itself is never called; having it decides whether the object is created at all.
  if (!component) return oru::eNoInterface;
  return CreateFrameworkObject(hips::kHipsObjectInterface, hips::kHipsObjectPlugin, object.out());
}

// Whether the provider gave an id for the application's name; a failure
// throws. An answer that is no id (a positive code, or one that would make
// the application a group) leaves the application as it is.
bool GetAppIdFromProvider(IAppIdProvider& provider, const cHipsApp& app, uint32_t* id) {
  const std::u16string name = TextOf(app.name);
  uint32_t answer = 0;
  const result_t rc = provider.GetAppId(name.c_str(), &answer);
  oru::CheckResult(rc, kSource, kLineAppId);
  // The output is written only when this returns true. An answer of 0x80000001 is refused because
  // it is negative as a signed id.
  if (rc != oru::sOk || static_cast<int32_t>(answer) < 0) return false;
  *id = answer;
  return true;
}

// Uses the search as an "is there any" test that stops at the first differing id. Applications the
// provider has no id for count as current, and so does a tree without ordinary applications. A
// provider failure throws through the search.
bool AreHipsAppIdsCurrent(IAppIdProvider& provider, cHipsSettings& settings) {
  auto differs = [&](const cHipsApp& app) {
    if (!IsOrdinaryHipsApp(app)) return false;
    uint32_t id = 0;
    return GetAppIdFromProvider(provider, app, &id) && id != Unsigned(app.id);
  };
  cVectorObj<cHipsApp>* list = nullptr;
  uint32_t index = 0;
  return LocateBelow(settings.applications, differs, &list, &index) == nullptr;
}

void RemapCompositeAppMembers(const std::vector<cHipsApp*>& composites, const HipsIdMap& ids) {
  for (cHipsApp* composite : composites) {
    for (cNumber& member : composite->members) {
      // Each member is looked up once by its old value, so with 5->9 and 9->5 in the map the two
      // swap correctly.
      const auto found = ids.find(uint64_t{member.value});
      if (found != ids.end()) member.value = static_cast<uint32_t>(found->second);
    }
  }
}

void RemapRuleAppIds(cHipsSettings& settings, const HipsIdMap& ids) {
  for (cHipsRule& rule : settings.rules) {
    const auto found = ids.find(uint64_t{rule.appId});
    if (found != ids.end()) rule.appId = static_cast<uint32_t>(found->second);
  }
}

void NotifyHipsComponent(oru::IServiceLocator* locator) {
  FrameworkObject object;
  const result_t made = CreateHipsComponentObject(locator, object);
  oru::CheckResult(made, kSource, kLineComponent);
  // A success code other than sOk ends the notification quietly; only a failure throws.
  if (made != oru::sOk) return;
  oru::Check(object.get() != nullptr, kSource, kLineComponent);
  uintptr_t out = 0;
  const result_t rc = belvok::ObjectOperation<hips::HipsSettingsChangedOp>(object.get(), hips::kOpHipsSettingsChanged)(
      object.get(), 0, 0x17, kHipsSettingsObjectText, -1, 1, 0x100, &out);
  // The call answers with a framework error code, which has to be translated before CheckResult
  // can judge it.
  oru::CheckResult(bv_oru::BelvokErrorToOruResult(rc), kSource, kLineComponentCall);
}

}  // namespace

bool IsOrdinaryHipsApp(const cHipsApp& app) {
  // Leaves out groups, composites and applications flagged to keep their id.
  return app.id >= 0 && (app.flags & (cHipsApp::kKeepId | cHipsApp::kComposite)) == 0;
}

cHipsApp* FindHipsApp(cHipsSettings& settings, int32_t id) {
  if (settings.applications.id == id) return &settings.applications;
  return FindHipsAppBelowRoot(settings, id);
}

cHipsApp* FindHipsAppBelowRoot(cHipsSettings& settings, int32_t id) {
  auto holds = [id](const cHipsApp& node) { return node.id == id; };
  cVectorObj<cHipsApp>* list = nullptr;
  uint32_t index = 0;
  return LocateBelow(settings.applications, holds, &list, &index);
}

cHipsResource* FindHipsResource(cHipsSettings& settings, uint32_t id) {
  if (settings.resources.id == id) return &settings.resources;
  auto holds = [id](const cHipsResource& node) { return node.id == id; };
  cVectorObj<cHipsResource>* list = nullptr;
  uint32_t index = 0;
  return LocateBelow(settings.resources, holds, &list, &index);
}

// Deletes the first holder of the id in pre-order, together with what depends on it. The root is
// never matched, so its id gives false unless a node below shares it.
bool DeleteHipsApp(cHipsSettings& settings, int32_t id) {
  auto holds = [id](const cHipsApp& node) { return node.id == id; };
  cVectorObj<cHipsApp>* list = nullptr;
  uint32_t index = 0;
  cHipsApp* node = LocateBelow(settings.applications, holds, &list, &index);
  if (node == nullptr) return false;
  AppDeletion deletion(settings);
  deletion.Take(*node);
  deletion.Apply();
  return true;
}

// Group ids are passed in unsigned form. Walking backward lets a removal shift only rules that
// were already tested.
result_t DeleteRulesForApp(cHipsSettings& settings, uint32_t id) {
  bool removed = false;
  for (uint32_t i = settings.rules.size(); i-- > 0;) {
    if (settings.rules[i].appId != id) continue;
    RemoveAt(settings.rules, i);
    removed = true;
  }
  return removed ? oru::sOk : oru::eNotFound;
}

bool IsHipsRuleValid(cHipsSettings& settings, const cHipsRule& rule) {
  // An appId of 0 needs no application and a resourceId2 of 0 needs no resource, but resourceId
  // must always name an existing one.
  if (rule.appId != 0 && FindHipsApp(settings, static_cast<int32_t>(rule.appId)) == nullptr) return false;
  if (rule.resourceId == 0 || FindHipsResource(settings, rule.resourceId) == nullptr) return false;
  return rule.resourceId2 == 0 || FindHipsResource(settings, rule.resourceId2) != nullptr;
}

int32_t FindAppGroupId(const cHipsApp& tree, int32_t level) { return GroupIdOfLevel(tree, level, {}); }

cHipsResource* FindProtectedApplicationsGroup(cHipsSettings& settings) {
  auto is_group = [](const cHipsResource& node) {
    // A leaf that bears the name but holds data is an ordinary resource, not the group.
    return FrameworkNamesEqual(node.name, kProtectedGroupName) && (!node.data || node.children.size() != 0);
  };
  if (is_group(settings.resources)) return &settings.resources;
  cVectorObj<cHipsResource>* list = nullptr;
  uint32_t index = 0;
  return LocateBelow(settings.resources, is_group, &list, &index);
}

bool ResourceDataMatch(const cSerializable& a, const cSerializable& b) {
  // Equal type ids make the casts below valid. Structures without a case never match, even against
  // themselves.
  if (a.GetSerId() != b.GetSerId()) return false;
  switch (a.GetSerId()) {
    case cHipsResourceText::eIID:
      return FrameworkNamesEqual(static_cast<const cHipsResourceText&>(a).text,
                                 static_cast<const cHipsResourceText&>(b).text);
    case cHipsResourceTwoTexts::eIID: {
      const auto& x = static_cast<const cHipsResourceTwoTexts&>(a);
      const auto& y = static_cast<const cHipsResourceTwoTexts&>(b);
      return FrameworkNamesEqual(x.text1, y.text1) && FrameworkNamesEqual(x.text2, y.text2);
    }
    case cHipsResourceValuesC::eIID:
      return static_cast<const cHipsResourceValuesC&>(a).value1 == static_cast<const cHipsResourceValuesC&>(b).value1;
    case cHipsResourceValuesE::eIID:
      return static_cast<const cHipsResourceValuesE&>(a).value1 == static_cast<const cHipsResourceValuesE&>(b).value1;
    case cHipsResourceValues12::eIID:
      return static_cast<const cHipsResourceValues12&>(a).value1 ==
             static_cast<const cHipsResourceValues12&>(b).value1;
    default:
      return false;
  }
}

cHipsResource* FindResourceByData(cHipsResource& group, const cSerializable& data) {
  // Nodes without data are passed over before the dereference.
  auto matches = [&data](const cHipsResource& node) { return node.data && ResourceDataMatch(*node.data.get(), data); };
  cVectorObj<cHipsResource>* list = nullptr;
  uint32_t index = 0;
  return LocateBelow(group, matches, &list, &index);
}

// Applications come first, because the resource pass asks whether rules are valid and that depends
// on the application tree. The rules are swept after all other deletions, so none is left naming
// something just removed. The result tells whether any step changed the settings.
bool MakeConsistent(cHipsSettings& settings) {
  bool changed = MakeAppConsistent(settings);
  SetParentLinks(settings.resources);
  // The call stands left of the operator on purpose: with changed first, a true value would skip
  // the repair.
  changed = MakeChildResourceConsistent(settings.resources, 0) || changed;
  changed = MakeProtectedGroupConsistent(settings) || changed;
  changed = MakeResourceIdsUnique(settings) || changed;
  // Values 0 to 3 are accepted without a lookup. A group id such as -2 becomes a large unsigned
  // number and must name an existing group; 12 is reset even if an application has that id.
  if (Unsigned(settings.DefaultGr) > 3) {
    const cHipsApp* group = FindHipsApp(settings, settings.DefaultGr);
    if (group == nullptr || group->id >= 0) {
      bv_oru::CallBelvokRootFunction(nullptr, kBelvokTraceLevel,
                                     "bl\tMakeConsistent: Resetting DefaultGr due to it has a wrong value (%d)",
                                     static_cast<int>(settings.DefaultGr));
      settings.DefaultGr = kRestrictedLowLevel;
      changed = true;
    }
  }
  for (uint32_t i = settings.rules.size(); i-- > 0;) {
    if (IsHipsRuleValid(settings, settings.rules[i])) continue;
    RemoveAt(settings.rules, i);
    changed = true;
  }
  // The removals above moved nodes, so links set earlier may point to old places.
  SetParentLinks(settings.applications);
  SetParentLinks(settings.resources);
  return changed;
}

result_t RenumberHipsApplications(oru::IServiceLocator* locator, cHipsSettings& settings, HipsIdMap& ids) {
  try {
    oru::objptr_t<IAppIdProvider> provider;
    result_t rc = locator == nullptr ? oru::eNoInterface : locator->GetInterface(IAppIdProvider::iid, 0, provider.put_void());
    if (oru::Succeeded(rc) && !provider) rc = oru::eNoInterface;
    oru::CheckResult(rc, kSource, kLineProvider);
    // Returns before anything is touched: without a differing id there is no consistency pass and
    // no notification either.
    if (AreHipsAppIdsCurrent(*provider, settings)) return oru::sFalse;
    oru::CheckResult(provider->PrepareAppIds(), kSource, kLinePrepare);
    std::vector<cHipsApp*> composites;
    auto renumber = [&](cHipsApp& node) {
      if (node.id >= 0 && (node.flags & cHipsApp::kKeepId) != 0) return;
      if (IsComposite(node)) {
        // Members may name applications the walk has not reached yet, so composites wait until the
        // map is complete. The pointers hold because this visit changes no list.
        composites.push_back(&node);
        return;
      }
      if (node.id < 0) return;
      uint32_t fresh = 0;
      if (!GetAppIdFromProvider(*provider, node, &fresh)) return;
      // The entry needs the old id, so it is made before node.id is overwritten. Applications
      // whose id stays the same are entered as well.
      ids[Widened(node.id)] = uint64_t{fresh};
      // Its children follow, or the consistency pass would take them for
      // strays and delete them.
      for (cHipsApp& child : node.children) {
        if (child.parentId == node.id) child.parentId = static_cast<int32_t>(fresh);
      }
      node.id = static_cast<int32_t>(fresh);
    };
    ForEachBelow(settings.applications, renumber);
    // Members and rules must have the new ids before MakeConsistent runs, which would otherwise
    // delete rules that still name old ones.
    RemapCompositeAppMembers(composites, ids);
    RemapRuleAppIds(settings, ids);
    static_cast<void>(MakeConsistent(settings));
    NotifyHipsComponent(locator);
    return oru::sOk;
  } catch (...) {
    // The helpers above report failure by throwing; here that becomes a result code for the
    // caller.
    return oru::ManageExceptionWithLocator(locator, "bl\tRenumberHipsApplications: ");
  }
}

}  // namespace bl::upgrade
