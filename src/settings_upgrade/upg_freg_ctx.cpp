/*
 * Loads a settings blob into a registry, mirrors the key and value names of its Product branch as
 * a tree of nodes, and serves reads, writes, copies and deletions on it. Load comes first;
 * SelectNode or SelectRelative then picks the node that most operations work on, held both as a
 * mirror pointer and as a path for opening registry keys. Changes go to the registry first and
 * reach the mirror only after success. MoveNode is built from CopyNode, SelectNode and
 * DeleteChildNode, and so changes the selection.
 */
#include "settings_upgrade/upg_freg_ctx.h"

#include <cstring>

#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/serializable.h"
#include "settings_upgrade/memory_io.h"
#include "settings_upgrade/path_tokenizer.h"
#include "settings_upgrade/registry_loader.h"

namespace bl::upgrade {

namespace {

using oru::result_t;
namespace rt = belvok::reg_type;

constexpr result_t kAlreadyExists = oru::MakeResult(0x800000D1);
constexpr result_t kNotOpen = oru::MakeResult(0x800000C2);
// A value that exists but is empty gets a different code from GetNodeValue than from GetRootValue,
// so a caller that tests for one must know which method it called.
constexpr result_t kEmptyNodeValue = oru::eUnexpected;
constexpr result_t kEmptyRootValue = oru::eUnspecified;
// The root node is depth 0, so nodes down to depth 64 are mirrored and one at 65 makes the build
// fail.
constexpr uint32_t kMirrorDepth = 64;

char16_t LowerAscii(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Folds A to Z only; other letters must match exactly. The length test comes first because the
// loop indexes both texts by the size of the first.
bool SameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

cStringObj MakeName(std::u16string_view text) {
  cStringObj name;
  // A view need not end in a zero, but assign_utf16 is given only a pointer, so a terminated copy
  // is made first.
  const std::u16string copy(text);
  static_cast<void>(name.assign_utf16(copy.c_str()));
  return name;
}

std::string Path8(const std::u16string& path) { return ToNarrow(path); }

}  // namespace

// Reads "21.3" as 21 and 3, and "21" as 21 and 0. Text after the second number is ignored, so
// "21.3.10" gives the same as "21.3". A text that does not begin with a digit leaves both at 0 and
// still counts as parsed.
bool ParseVersionText(std::u16string_view text, uint32_t* major, uint32_t* minor) {
  *major = 0;
  *minor = 0;
  size_t at = 0;
  // Reads digits from the shared position and moves it on. The target is written only when at
  // least one digit was read.
  auto number = [&](uint32_t* out) {
    uint64_t value = 0;
    bool any = false;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      value = value * 10 + static_cast<uint32_t>(text[at] - u'0');
      // Tested after every digit: the value before a step fits 32 bits, so ten times it plus nine
      // cannot overflow the 64-bit sum.
      if (value > UINT32_MAX) return false;
      any = true;
      ++at;
    }
    if (any) *out = static_cast<uint32_t>(value);
    return any;
  };
  if (!number(major)) return true;
  if (at < text.size() && text[at] == u'.') {
    ++at;
    const uint32_t kept = *minor;
    if (!number(minor)) *minor = kept;
  }
  // A number too long for 32 bits reads as nothing.
  return !(at < text.size() && text[at] >= u'0' && text[at] <= u'9');
}

UpgFregCtx::TreeNode* UpgFregCtx::TreeNode::Child(const char16_t* child_name) const {
  for (const auto& child : children) {
    if (FrameworkNamesEqual(child->name, child_name)) return child.get();
  }
  return nullptr;
}

// Copies the whole subtree into nodes of its own, so the copy can be renamed or hung elsewhere
// without touching the source. Only names are copied; the registry keys are CopyNode's business.
std::unique_ptr<UpgFregCtx::TreeNode> UpgFregCtx::TreeNode::DeepCopy() const {
  auto copy = std::make_unique<TreeNode>();
  static_cast<void>(bv_oru::CopyString(copy->name, name));
  for (const cStringObj& value : value_names) {
    copy->value_names.emplace_back();
    static_cast<void>(bv_oru::CopyString(copy->value_names.back(), value));
  }
  for (const auto& child : children) copy->children.push_back(child->DeepCopy());
  return copy;
}

UpgFregCtx::~UpgFregCtx() {
  // The root key is closed here in the body, while m_registry is still held; members are released
  // only after the body ends.
  if (m_root_key != belvok::kRegClosedKey) static_cast<void>(Registry(m_registry.get()).CloseKey(m_root_key));
}

result_t UpgFregCtx::Load(const std::vector<uint8_t>& blob) {
  oru::objptr_t<oru::IIO> stream;
  const result_t made = CreateMemoryIo(blob, &stream);
  if (oru::Failed(made)) throw oru::CheckResultFailedException(__FILE__, __LINE__, made);
  result_t rc = CreateRegistryFromStream(&m_registry, stream.get(), 0);
  if (oru::Failed(rc)) return rc;
  const Registry registry(m_registry.get());
  rc = registry.OpenKey(&m_root_key, belvok::kRegRootParent, std::string(), false);
  if (oru::Failed(rc)) {
    // Marks the key as closed again so that the destructor does not try to close a key that was
    // never opened.
    m_root_key = belvok::kRegClosedKey;
    return rc;
  }
  KeyHolder settings(m_registry.get());
  rc = settings.Open(m_root_key, "Protection\\settings", false);
  // The second place is tried only when the first is not found; another failure ends the load. One
  // of the two settings keys must therefore exist, even though the version itself is optional.
  if (rc == belvok::kRegistryNotFound) rc = settings.Open(m_root_key, "Product\\settings", false);
  if (oru::Failed(rc)) return rc;
  // A version that cannot be read does not stop the load.
  static_cast<void>(ReadVersion(settings));
  settings.Close();
  // BuildNodeMirror finds a node's key by the node's name, so the root must be named before the
  // call. The mirror starts at Product even when the version came from the Protection branch.
  m_root.name = MakeName(u"Product");
  return BuildNodeMirror(m_root_key, std::string(), m_root, 0);
}

// Looks for the value by walking the indexes, comparing its name with exact case. When it is
// absent or its text does not parse, the version stays 0 and the result is still success.
result_t UpgFregCtx::ReadVersion(const KeyHolder& settings) {
  m_version = 0;
  const Registry& registry = settings.registry();
  uint32_t count = 0;
  result_t rc = registry.ValueCount(settings.key(), &count);
  if (oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (oru::Failed(registry.ValueName(settings.key(), i, &name)) || name != "SettingsVersion") continue;
    uint32_t type = 1;
    uint32_t size = 0;
    // The first call passes no buffer and only learns the size; the second one fetches the bytes.
    rc = registry.GetValueByIndex(settings.key(), i, &type, nullptr, 0, &size);
    if (oru::Failed(rc)) return rc;
    // The text of a version is short; more is not read.
    std::vector<uint8_t> buffer(size);
    rc = registry.GetValueByIndex(settings.key(), i, &type, buffer.data(), size, &size);
    if (oru::Failed(rc)) return rc;
    std::u16string text;
    if (type == rt::kText8) {
      for (const uint8_t byte : buffer) text.push_back(byte);
    } else {
      // Text that is not 8-bit is taken as two-byte characters, and an odd last byte is dropped.
      text.resize(buffer.size() / 2);
      if (!text.empty()) std::memcpy(text.data(), buffer.data(), text.size() * 2);
    }
    // The stored size may include the terminator or more behind it, so the text ends at its first
    // zero.
    const size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
    uint32_t major = 0;
    uint32_t minor = 0;
    if (!ParseVersionText(text, &major, &minor)) return oru::sOk;
    const uint64_t version = uint64_t{major} * 10 + minor;
    if (version > UINT32_MAX) return oru::sOk;
    // Versions below 21.1 are kept as the major number alone, later ones as major times ten plus
    // minor. So "8.5" gives 85 and is kept as 8, "21.0" gives 210 and is kept as 21, and "21.3" is
    // kept as 213.
    m_version = version < 211 ? major : static_cast<uint32_t>(version);
    return oru::sOk;
  }
  return oru::sOk;
}

// Fills a node from the key at parent_path plus the node's own name, then recurses into its
// subkeys. It appends to the node's lists, so a node that is read again must have been emptied
// first. A failure part way leaves the names gathered so far in the node.
result_t UpgFregCtx::BuildNodeMirror(belvok::RegKey base, const std::string& parent_path, TreeNode& node,
                                     uint32_t depth) {
  if (depth > kMirrorDepth) return oru::eInvalidArgument;
  std::string path = parent_path.empty() ? ToNarrow(TextOf(node.name)) : parent_path + "\\" + ToNarrow(TextOf(node.name));
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  KeyHolder key(m_registry.get());
  result_t rc = key.Open(base, path, false);
  if (oru::Failed(rc)) return rc;
  const Registry& registry = key.registry();
  uint32_t count = 0;
  rc = registry.ValueCount(key.key(), &count);
  if (oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    rc = registry.ValueName(key.key(), i, &name);
    if (oru::Failed(rc)) return rc;
    node.value_names.push_back(MakeName(ToWide(name)));
  }
  rc = registry.SubkeyCount(key.key(), &count);
  if (oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    rc = registry.SubkeyName(key.key(), i, &name);
    if (oru::Failed(rc)) return rc;
    node.children.push_back(std::make_unique<TreeNode>());
    // The reference stays good while the recursion runs, since the vector holds pointers and the
    // node itself does not move.
    TreeNode& child = *node.children.back();
    child.name = MakeName(ToWide(name));
    bv_oru::CallBelvokRootFunction(nullptr, 400, "UPGR\t[%s\\%s]", path.c_str(), name.c_str());
    rc = BuildNodeMirror(base, path, child, depth + 1);
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

result_t UpgFregCtx::OpenSelected(KeyHolder& key, bool create) const {
  return key.Open(m_root_key, Path8(m_selected_path), create);
}

// Hands out the low byte of the number kept by ReadVersion, which is 0 when no version was found.
result_t UpgFregCtx::GetSettingsVersion(uint8_t* version) {
  if (version == nullptr) return oru::eInvalidArgument;
  *version = static_cast<uint8_t>(m_version & 0xFF);
  return oru::sOk;
}

result_t UpgFregCtx::SelectNode(const char16_t* path) {
  // The old selection is dropped before the search, so after a failed call nothing is selected and
  // the node operations answer with an error.
  m_selected_path.clear();
  m_search_path.clear();
  m_selected = nullptr;
  m_found = nullptr;
  if (path == nullptr) return oru::eNotFound;
  TreeNode* found = nullptr;
  std::u16string found_path;
  const result_t rc = SelectDepthFirst(
      m_root, TextOf(m_root.name), path,
      [](const cStringObj& name, const char16_t* text) { return FrameworkNamesEqual(name, text); }, &found,
      &found_path);
  if (oru::Failed(rc)) return rc;
  m_search_path = found_path;
  m_selected_path = std::move(found_path);
  // m_found stays as the base for SelectRelative, while m_selected may later move below it.
  m_found = found;
  m_selected = found;
  return oru::sOk;
}

// Starts from the node SelectNode found, not from the last relative selection, so repeated calls
// do not add up. With "Product\profiles" found, selecting A and then B leads to B under profiles,
// not under A. A miss clears m_selected but keeps the base for the next try.
result_t UpgFregCtx::SelectRelative(ITokenSource* tokens) {
  if (m_found == nullptr || tokens == nullptr) return oru::eNotFound;
  m_selected_path = m_search_path;
  m_selected = SelectByTokens(m_found, *tokens, &m_selected_path);
  return m_selected != nullptr ? oru::sOk : oru::eNotFound;
}

// The record points into m_value, so its data holds only until the next GetNodeValue or
// GetRootValue call on this tree.
result_t UpgFregCtx::GetNodeValue(ValueRecord* value, const char16_t* name) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (value == nullptr || name == nullptr) return oru::eInvalidArgument;
  const cStringObj* found = nullptr;
  for (const cStringObj& value_name : m_selected->value_names) {
    if (SameIgnoringAsciiCase(TextOf(value_name), name)) {
      found = &value_name;
      break;
    }
  }
  if (found == nullptr) return oru::eNotFound;
  KeyHolder key(m_registry.get());
  result_t rc = OpenSelected(key, false);
  if (oru::Failed(rc)) return rc;
  // The registry is asked with the spelling kept in the mirror, not the caller's, which may differ
  // in case.
  const std::string name8 = ToNarrow(TextOf(*found));
  uint32_t type = rt::kRefused;
  uint32_t size = 0;
  rc = key.registry().QueryValue(key.key(), name8, &size, &type);
  if (oru::Failed(rc) || size == 0 || type == rt::kRefused) return kEmptyNodeValue;
  m_value.assign(size, 0);
  *value = ValueRecord{m_value.data(), type, size, 0};
  return key.registry().GetValue(key.key(), name8, &type, m_value.data(), size, &size);
}

// Reads directly under the registry's root key and needs no selection. Unlike in GetNodeValue, a
// failed query is passed on with its own code.
result_t UpgFregCtx::GetRootValue(ValueRecord* value, const char* name) {
  if (value == nullptr || name == nullptr) return oru::eInvalidArgument;
  const Registry registry(m_registry.get());
  uint32_t type = rt::kRefused;
  uint32_t size = 0;
  result_t rc = registry.QueryValue(m_root_key, name, &size, &type);
  if (oru::Failed(rc)) return rc;
  if (size == 0 || type == rt::kRefused) return kEmptyRootValue;
  m_value.assign(size, 0);
  rc = registry.GetValue(m_root_key, name, &type, m_value.data(), size, &size);
  if (oru::Failed(rc)) return rc;
  *value = ValueRecord{m_value.data(), type, size, 0};
  return oru::sOk;
}

result_t UpgFregCtx::SetNodeValue(const ValueRecord& value, const char16_t* name) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (name == nullptr) return oru::eInvalidArgument;
  KeyHolder key(m_registry.get());
  result_t rc = OpenSelected(key, false);
  if (oru::Failed(rc)) return rc;
  if (value.data == nullptr) return oru::eInvalidArgument;
  const std::string name8 = ToNarrow(name);
  // The integer types are written with their fixed size of 4 or 8 bytes whatever value.size says;
  // only raw bytes use it.
  switch (value.type) {
    case rt::kUInt32:
      rc = key.registry().SetValue(key.key(), name8, rt::kUInt32, value.data, 4);
      break;
    case rt::kUInt64:
      rc = key.registry().SetValue(key.key(), name8, rt::kUInt64, value.data, 8);
      break;
    case rt::kBytes:
      rc = key.registry().SetValue(key.key(), name8, rt::kBytes, value.data, value.size);
      break;
    case rt::kStringObj: {
      const auto* text = static_cast<const cStringObj*>(value.data);
      static const char16_t kEmpty[1] = {0};
      const char16_t* data = text->data == nullptr ? kEmpty : text->data;
      // A string object is stored as plain 16-bit text with its size in bytes, so a length of 5
      // gives 10. A null text becomes a valid pointer with size 0.
      rc = key.registry().SetValue(key.key(), name8, rt::kText16, data, text->data == nullptr ? 0 : text->length * 2);
      break;
    }
    default:
      return oru::eNotImplemented;
  }
  if (oru::Failed(rc)) return rc;
  // Overwriting a value must not list its name twice in the mirror.
  for (const cStringObj& existing : m_selected->value_names) {
    if (FrameworkNamesEqual(existing, name)) return oru::sOk;
  }
  m_selected->value_names.push_back(MakeName(name));
  return oru::sOk;
}

result_t UpgFregCtx::DeleteNodeValue(const char16_t* name) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (name == nullptr) return oru::eInvalidArgument;
  KeyHolder key(m_registry.get());
  result_t rc = OpenSelected(key, false);
  if (oru::Failed(rc)) return rc;
  rc = key.registry().DeleteValue(key.key(), ToNarrow(name));
  if (oru::Failed(rc)) return rc;
  auto& names = m_selected->value_names;
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (FrameworkNamesEqual(*it, name)) {
      names.erase(it);
      break;
    }
  }
  return oru::sOk;
}

result_t UpgFregCtx::ExportNode(belvok::ObjectRef* target_registry) {
  if (m_selected == nullptr) return oru::eNotFound;
  return Registry(m_registry.get()).Export(Path8(m_selected_path), target_registry);
}

result_t UpgFregCtx::ReadNodeObject(cSerializable** structure, uint32_t serid) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (structure == nullptr) return oru::eInvalidArgument;
  return DeserializeFromRegistry(structure, m_registry.get(), Path8(m_selected_path), serid);
}

result_t UpgFregCtx::ImportNode(ISettingsTree* source) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (source == nullptr) return oru::eInvalidArgument;
  // The source is exported into a temporary registry first, so a source that fails to export
  // leaves this tree's registry and mirror untouched.
  FrameworkObject temporary;
  result_t rc = CreateEmptyRegistry(&temporary);
  if (oru::Succeeded(rc)) rc = SetObjectUint32(temporary.get(), belvok::kPropertyRegistryReadOnly, 0);
  if (oru::Succeeded(rc)) rc = FinishObject(temporary.get());
  if (oru::Failed(rc)) return rc;
  rc = source->ExportNode(temporary.get());
  if (oru::Failed(rc)) return rc;
  KeyHolder key(m_registry.get());
  rc = OpenSelected(key, true);
  if (oru::Failed(rc)) return rc;
  rc = Registry(temporary.get()).CopyKey(belvok::kRegRootParent, m_registry.get(), key.key());
  if (oru::Failed(rc)) return rc;
  // The mirror is read again from the registry after the copy, and BuildNodeMirror appends, so the
  // old names must go first.
  m_selected->children.clear();
  m_selected->value_names.clear();
  std::u16string parent;
  std::u16string name;
  // BuildNodeMirror adds the node's name itself and therefore wants the parent's path: for
  // "Product\profiles\A" it gets "Product\profiles" and the node A.
  SplitNodePath(m_selected_path, &parent, &name);
  return BuildNodeMirror(m_root_key, Path8(parent), *m_selected, 0);
}

result_t UpgFregCtx::AddChildNode(const char16_t* name) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (name == nullptr) return oru::eInvalidArgument;
  PathTokenizer tokens(name);
  const TreeNode* at = m_selected;
  // The name may be a path of several parts. The walk stops at the first part that is missing, and
  // only a path that exists whole is reported as already there.
  for (const char16_t* part = tokens.Next(); part != nullptr && at != nullptr; part = tokens.Next()) {
    at = at->Child(part);
  }
  if (tokens.too_long()) return oru::eInvalidArgument;
  if (at != nullptr) return kAlreadyExists;
  KeyHolder key(m_registry.get());
  const result_t rc = key.Open(m_root_key, Path8(m_selected_path + u"\\" + name), true);
  if (oru::Failed(rc)) return rc;
  m_selected->children.push_back(std::make_unique<TreeNode>());
  m_selected->children.back()->name = MakeName(name);
  return oru::sOk;
}

// Builds one element per mirrored child, in the order GetChildNames gives. On a failure the
// elements made so far stay in the array, for the caller to give to ReleaseArray with the same
// serid and mode.
result_t UpgFregCtx::ReadChildObjects(BelvokArray* out, uint32_t serid, bool pointers) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (out == nullptr) return oru::eInvalidArgument;
  uint32_t size = sizeof(cSerializable*);
  if (!pointers) {
    const result_t rc = GetTypeSize(serid, &size);
    if (oru::Failed(rc)) return rc;
    if (size == 0) return oru::eInvalidType;
  }
  const uint64_t count = m_selected->children.size();
  const uint64_t bytes = count * size;
  // The product is formed in 64 bits because the array counts bytes in 32: 0x20000000 children of
  // 8 bytes would need 0x100000000 and are refused.
  if (bytes > UINT32_MAX) return oru::eOutOfMemory;
  // What the array held goes first, so that nothing it owned is lost.
  ReleaseArray(out, serid, pointers);
  if (count == 0) return oru::sOk;
  auto* block = static_cast<uint8_t*>(FrameworkAlloc(static_cast<uint32_t>(bytes)));
  if (block == nullptr) return oru::eOutOfMemory;
  *out = BelvokArray{block, 0, static_cast<uint32_t>(bytes)};
  for (size_t i = 0; i < count; ++i) {
    uint8_t* slot = block + i * size;
    cSerializable* element = nullptr;
    result_t rc = oru::sOk;
    if (pointers) {
      rc = CreateStructure(serid, reinterpret_cast<cSerializable**>(slot));
      element = *reinterpret_cast<cSerializable**>(slot);
    } else {
      rc = ConstructInPlace(serid, slot, size);
      element = reinterpret_cast<cSerializable*>(slot);
    }
    if (oru::Failed(rc)) return rc;
    // An element counts as used once it is constructed, before its content is read, so
    // ReleaseArray also destroys one whose reading failed.
    out->used += size;
    rc = DeserializeFromRegistry(&element, m_registry.get(),
                                 Path8(m_selected_path + u"\\" + TextOf(m_selected->children[i]->name)), serid);
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

void ReleaseArray(BelvokArray* array, uint32_t serid, bool pointers) {
  if (array->data == nullptr) {
    *array = BelvokArray{};
    return;
  }
  uint32_t size = sizeof(cSerializable*);
  if (!pointers && oru::Failed(GetTypeSize(serid, &size))) size = 0;
  // Walks whole elements only: with 24 bytes used and a size of 8 it visits 0, 8 and 16. The test
  // for size 0 keeps the loop from running forever when the type's size is not known.
  for (uint32_t at = 0; size != 0 && at + size <= array->used; at += size) {
    if (pointers) {
      static_cast<void>(DestroyStructure(*reinterpret_cast<cSerializable**>(array->data + at)));
    } else {
      static_cast<void>(DestroyInPlace(reinterpret_cast<cSerializable*>(array->data + at)));
    }
  }
  FrameworkFree(array->data);
  *array = BelvokArray{};
}

result_t UpgFregCtx::WriteChildObject(const cSerializable* structure, uint32_t serid, const char16_t* name) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (structure == nullptr || name == nullptr) return oru::eInvalidArgument;
  // The structure is written before the mirror changes. Its node is then replaced by one read back
  // from the registry, because writing may create values and subkeys of its own; a replaced child
  // moves to the end of the list.
  result_t rc = SerializeToRegistry(structure, serid, m_registry.get(), Path8(m_selected_path + u"\\" + name));
  if (oru::Failed(rc)) return rc;
  auto& children = m_selected->children;
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (FrameworkNamesEqual((*it)->name, name)) {
      children.erase(it);
      break;
    }
  }
  children.push_back(std::make_unique<TreeNode>());
  children.back()->name = MakeName(name);
  return BuildNodeMirror(m_root_key, Path8(m_selected_path), *children.back(), 0);
}

result_t UpgFregCtx::DeleteChildNode(const char* name) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (name == nullptr) return oru::eInvalidArgument;
  KeyHolder key(m_registry.get());
  result_t rc = OpenSelected(key, false);
  if (oru::Failed(rc)) return rc;
  rc = key.registry().DeleteKey(key.key(), name);
  if (oru::Failed(rc)) return rc;
  const std::u16string wide = ToWide(name);
  auto& children = m_selected->children;
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (FrameworkNamesEqual((*it)->name, wide.c_str())) {
      children.erase(it);
      return oru::sOk;
    }
  }
  // Reached when the registry deleted the key but the mirror held no child of that name.
  return oru::eNotFound;
}

result_t UpgFregCtx::GetChildNames(ChildNameList* names) {
  if (m_selected == nullptr) return kNotOpen;
  if (names == nullptr) return oru::eInvalidArgument;
  names->clear();
  for (const auto& child : m_selected->children) {
    names->emplace_back();
    static_cast<void>(bv_oru::CopyString(names->back(), child->name));
  }
  return oru::sOk;
}

result_t UpgFregCtx::GetProfileNames(ProfileNameSet* names) {
  if (names == nullptr) return oru::eInvalidArgument;
  // Names are added to what the set already holds, and nested profiles are included.
  ForEachProfile([&](const TreeNode& profile, const std::u16string&) { names->insert(TextOf(profile.name)); });
  return oru::sOk;
}

result_t UpgFregCtx::MoveNode(const char16_t* source_path, const char16_t* target_path) {
  if (source_path == nullptr || target_path == nullptr) return oru::eInvalidArgument;
  // A copy is kept because the source path is needed again after CopyNode.
  const std::u16string source(source_path);
  // Copying comes before deleting, so a failed copy leaves the source in place; if the deletion
  // fails, both branches exist. After a successful move the source's parent is the selected node.
  result_t rc = CopyNode(source, target_path);
  if (oru::Failed(rc)) return rc;
  std::u16string parent;
  std::u16string name;
  SplitNodePath(source, &parent, &name);
  rc = SelectNode(parent.c_str());
  if (oru::Failed(rc)) return rc;
  return DeleteChildNode(ToNarrow(name).c_str());
}

result_t UpgFregCtx::CopyNode(const std::u16string& source_path, const std::u16string& target_path) {
  std::u16string source_parent;
  std::u16string source_name;
  std::u16string target_parent;
  std::u16string target_name;
  SplitNodePath(source_path, &source_parent, &source_name);
  SplitNodePath(target_path, &target_parent, &target_name);
  // Existence and parents are checked on the mirror before a key is opened, since opening the
  // target creates it.
  if (FindNodeByPath(target_path) != nullptr) return kAlreadyExists;
  TreeNode* parent = FindNodeByPath(target_parent);
  const TreeNode* source = FindNodeByPath(source_path);
  if (parent == nullptr || source == nullptr) return oru::eNotFound;
  KeyHolder from(m_registry.get());
  KeyHolder into(m_registry.get());
  result_t rc = from.Open(m_root_key, Path8(source_path), false);
  if (oru::Failed(rc)) return rc;
  rc = into.Open(m_root_key, Path8(target_path), true);
  if (oru::Failed(rc)) return rc;
  rc = from.registry().CopyKey(from.key(), m_registry.get(), into.key());
  if (oru::Failed(rc)) return rc;
  // The subtree is copied before it is attached, then given the target's last name: copying
  // "Product\profiles\A" to "Product\profiles\B" adds a node B with A's content.
  std::unique_ptr<TreeNode> copy = source->DeepCopy();
  copy->name = MakeName(target_name);
  parent->children.push_back(std::move(copy));
  return oru::sOk;
}

UpgFregCtx::TreeNode* UpgFregCtx::FindNodeByPath(const std::u16string& path) const {
  PathTokenizer tokens(path);
  const char16_t* first = tokens.Next();
  if (first == nullptr || !FrameworkNamesEqual(m_root.name, first)) return nullptr;
  const TreeNode* at = &m_root;
  for (const char16_t* name = tokens.Next(); name != nullptr; name = tokens.Next()) {
    at = at->Child(name);
    if (at == nullptr) return nullptr;
  }
  // An over-long part ends the walk early, and without this test the node reached so far would
  // pass for the whole path.
  if (tokens.too_long()) return nullptr;
  return const_cast<TreeNode*>(at);
}

// Splits "Product\profiles\A" into "Product\profiles" and "A". A path without a backslash, such as
// "Product", gets an empty parent and is itself the name.
void UpgFregCtx::SplitNodePath(const std::u16string& path, std::u16string* parent, std::u16string* name) {
  const size_t at = path.rfind(u'\\');
  if (at == std::u16string::npos) {
    parent->clear();
    *name = path;
    return;
  }
  *parent = path.substr(0, at);
  *name = path.substr(at + 1);
}

}  // namespace bl::upgrade
