#include "settings_upgrade/upg_profile_ctx.h"

#include <cstdio>
#include <cstring>

#include "runtime/belvok_root.h"
#include "runtime/serializable.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/path_tokenizer.h"
#include "settings_upgrade/registry_loader.h"
#include "settings_upgrade/upg_freg_ctx.h"

namespace bl::upgrade {

namespace {

using oru::result_t;
namespace ff = belvok::field_flags;
namespace rt = belvok::reg_type;

constexpr result_t kNotOpen = oru::MakeResult(0x800000C2);
constexpr result_t kBadVector = oru::MakeResult(0x8000005A);
constexpr result_t kBadVectorStorage = oru::MakeResult(0x8000005C);
// Flags a written value may carry.
constexpr uint32_t kWritableFlagsMask = 0xCFFFF5FF;
constexpr uint32_t kMaxDepth = 32;
constexpr uint32_t kMaxElements = 1u << 16;
constexpr size_t kRootKeyLength = 9;  // "\\root key"

cStringObj MakeName(const char* name) {
  cStringObj text;
  static_cast<void>(text.assign_encoded(name == nullptr ? "" : name, belvok::kCodePageMinus14));
  return text;
}

cStringObj CopyName(const cStringObj& name) {
  cStringObj text;
  static_cast<void>(bv_oru::CopyString(text, name));
  return text;
}

bool NamesEqual(const cStringObj& name, const char16_t* text) { return FrameworkNamesEqual(name, text); }

struct VectorWords {
  uint8_t* data;
  uint32_t used;
  uint32_t allocated;
};

// Nested structures are left to the walk over the children.
uint32_t ImportFilter(uint32_t event, const oru::SerFieldDescriptor* field, void*) {
  if (event == belvok::kFilterEventField && field != nullptr && field->type >= belvok::kFirstStructureType + 1 &&
      (field->flags & (ff::kEmbedded | ff::kNoImport)) == 0) {
    return belvok::kFilterSkip;
  }
  return belvok::kFilterProcess;
}

std::string ElementKey(const std::string& path, uint32_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "%04u", index);
  return path + "\\" + name;
}

}  // namespace

UpgProfileCtx::ProfileNode* UpgProfileCtx::ProfileNode::Child(const char16_t* child_name) const {
  for (const auto& child : children) {
    if (NamesEqual(child->name, child_name)) return child.get();
  }
  return nullptr;
}

cSerializable* UpgProfileCtx::ProfileNode::Structure() const {
  if (data == nullptr) return nullptr;
  if ((flags & ff::kPointer) != 0) return *static_cast<cSerializable* const*>(data);
  return static_cast<cSerializable*>(data);
}

result_t UpgProfileCtx::Load(cProfileEx* profile) {
  if (profile == nullptr) return oru::eInvalidArgument;
  return LoadProfile(profile, m_root, 0);
}

result_t UpgProfileCtx::LoadProfile(cProfileEx* profile, ProfileNode& node, uint32_t depth) {
  if (depth > kMaxDepth) return oru::eInvalidArgument;
  node.name = CopyName(profile->sName);
  result_t rc = Build(&profile->m_cfg, node, profile->m_cfg.GetSerId(), depth);
  if (oru::Failed(rc)) return rc;
  if (profile->m_children.m_items.empty()) return oru::sOk;
  node.children.push_back(std::make_unique<ProfileNode>());
  ProfileNode& profiles = *node.children.back();
  profiles.name = MakeName("profiles");
  for (cProfileExPtr& child : profile->m_children.m_items) {
    if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) continue;
    profiles.children.push_back(std::make_unique<ProfileNode>());
    rc = LoadProfile(static_cast<cProfileEx*>(child.holder.get()), *profiles.children.back(), depth + 1);
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

result_t UpgProfileCtx::Build(void* structure, ProfileNode& node, uint32_t serid, uint32_t depth) {
  if (depth > kMaxDepth) return oru::eInvalidArgument;
  const oru::SerFieldDescriptor* records = nullptr;
  result_t rc = GetFieldRecords(serid, &records);
  if (oru::Failed(rc)) return rc;
  if (records == nullptr) return oru::eNotFound;
  if (static_cast<cSerializable*>(structure)->GetSerId() == serid) {
    if (node.data == nullptr) node.data = structure;
    node.type = serid;
  }
  auto* base = static_cast<uint8_t*>(structure);
  for (const oru::SerFieldDescriptor* f = records; !f->is_end(); ++f) {
    uint8_t* at = base + f->offset;
    const bool named = f->name != nullptr && *f->name != '\0';
    auto child = [&](void* data, uint32_t type) -> ProfileNode& {
      node.children.push_back(std::make_unique<ProfileNode>());
      ProfileNode& made = *node.children.back();
      made.name = MakeName(f->name);
      made.data = data;
      made.type = type;
      made.flags = f->flags;
      made.field = f;
      return made;
    };
    if (f->type < belvok::kFirstStructureType) {
      if (named) node.values.push_back(ValueEntry{MakeName(f->name), at, f->type, f->flags, f->size});
      continue;
    }
    if (f->type == belvok::kNamedStructureVector && (f->flags & (ff::kPointer | ff::kVector)) == (ff::kPointer | ff::kVector)) {
      ProfileNode& list = child(nullptr, belvok::kNamedStructureVector);
      VectorWords v;
      std::memcpy(&v, at, sizeof v);
      for (uint32_t i = 0; v.data != nullptr && uint64_t{i + 1} * sizeof(void*) <= v.used; ++i) {
        auto* element = *reinterpret_cast<cSerializable**>(v.data + uint64_t{i} * sizeof(void*));
        if (element == nullptr) continue;
        list.children.push_back(std::make_unique<ProfileNode>());
        ProfileNode& item = *list.children.back();
        if (element->IsBasedOn(cProfileBase::eIID)) item.name = CopyName(static_cast<cProfileBase*>(element)->sName);
        item.data = element;
        item.type = element->GetSerId();
        rc = Build(element, item, element->GetSerId(), depth + 1);
        if (oru::Failed(rc)) return rc;
      }
    } else if ((f->flags & ff::kVector) != 0) {
      child(at, f->type);
    } else if ((f->flags & ff::kEmbedded) != 0) {
      rc = Build(at, node, f->type, depth + 1);
    } else if ((f->flags & ff::kPointer) != 0) {
      ProfileNode& made = child(at, f->type);
      auto* pointed = *reinterpret_cast<cSerializable**>(at);
      if (pointed != nullptr) rc = Build(pointed, made, pointed->GetSerId(), depth + 1);
    } else if ((f->flags & ~ff::kTypeRecord) != 0) {
      continue;
    } else if (!named) {
      rc = Build(at, node, f->type, depth + 1);
    } else {
      ProfileNode& made = child(nullptr, 0);
      rc = Build(at, made, f->type, depth + 1);
    }
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

result_t UpgProfileCtx::GetSettingsVersion(uint8_t*) { return oru::eNotImplemented; }

result_t UpgProfileCtx::SelectNode(const char16_t* path) {
  m_selected_path.clear();
  m_search_path.clear();
  m_selected = nullptr;
  m_found = nullptr;
  if (path == nullptr) return oru::eNotFound;
  ProfileNode* found = nullptr;
  std::u16string found_path;
  const result_t rc = SelectDepthFirst(m_root, TextOf(m_root.name), path, &NamesEqual, &found, &found_path);
  if (oru::Failed(rc)) return rc;
  m_search_path = found_path;
  m_selected_path = std::move(found_path);
  m_found = found;
  m_selected = found;
  return oru::sOk;
}

result_t UpgProfileCtx::SelectRelative(ITokenSource* tokens) {
  if (m_found == nullptr || tokens == nullptr) return oru::eNotFound;
  m_selected_path = m_search_path;
  m_selected = SelectByTokens(m_found, *tokens, &m_selected_path);
  return m_selected != nullptr ? oru::sOk : oru::eNotFound;
}

result_t UpgProfileCtx::GetNodeValue(ValueRecord* value, const char16_t* name) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (value == nullptr || name == nullptr) return oru::eInvalidArgument;
  for (const ValueEntry& entry : m_selected->values) {
    if (NamesEqual(entry.name, name)) {
      *value = ValueRecord{entry.address, entry.type, entry.size, 0};
      return oru::sOk;
    }
  }
  return oru::eNotFound;
}

result_t UpgProfileCtx::GetRootValue(ValueRecord*, const char*) { return oru::eNotImplemented; }

result_t UpgProfileCtx::SetNodeValue(const ValueRecord& value, const char16_t* name) {
  if (m_selected == nullptr || name == nullptr) return oru::eNotFound;
  const ValueEntry* entry = nullptr;
  for (const ValueEntry& candidate : m_selected->values) {
    if (NamesEqual(candidate.name, name)) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr || entry->address == nullptr) return oru::eNotFound;
  if (value.data == nullptr && value.size != 0) return oru::eInvalidArgument;
  const uint32_t type = value.type == rt::kRefused && value.reserved != 0 ? rt::kText16 : value.type;
  if (entry->type >= belvok::kFirstStructureType || (entry->flags & kWritableFlagsMask) != 0) {
    return oru::eNotSupported;
  }
  switch (entry->type) {
    case rt::kText8:
    case rt::kText16:
      return oru::eNotSupported;
    case 0x26:
      if (value.data == nullptr || value.size < 1) return oru::eInvalidArgument;
      std::memcpy(entry->address, value.data, 1);
      return oru::sOk;
    case rt::kStringObj: {
      auto* field = static_cast<cStringObj*>(entry->address);
      if (type == rt::kText8) return field->assign_encoded(value.data, belvok::kCodePageMinus14, value.size);
      if (type == rt::kText16) {
        if (value.size % 2 != 0) return oru::eInvalidArgument;
        return field->assign_encoded(value.data, belvok::kCodePageUtf16, value.size);
      }
      if (type == rt::kStringObj) return bv_oru::CopyString(*field, *static_cast<const cStringObj*>(value.data));
      return oru::eNotSupported;
    }
    case rt::kOruString: {
      auto* field = static_cast<oru::string16_t*>(entry->address);
      try {
        if (type == rt::kText8) {
          const std::u16string text = ToWide(std::string_view(static_cast<const char*>(value.data), value.size));
          field->assign(text.data(), text.size());
        } else if (type == rt::kText16) {
          const auto* text = static_cast<const char16_t*>(value.data);
          size_t length = 0;
          while (length < value.size / 2 && text[length] != 0) ++length;
          field->assign(text, length);
        } else if (type == rt::kStringObj) {
          const std::u16string text = TextOf(*static_cast<const cStringObj*>(value.data));
          field->assign(text.data(), text.size());
        } else if (type == rt::kOruString) {
          *field = *static_cast<const oru::string16_t*>(value.data);
        } else {
          return oru::eNotSupported;
        }
      } catch (const std::bad_alloc&) {
        return oru::eOutOfMemory;
      }
      return oru::sOk;
    }
    default: {
      uint32_t size = 0;
      if (oru::Failed(GetTypeSize(entry->type, &size))) return oru::eNotSupported;
      if (size != 1 && size != 2 && size != 4 && size != 8) return oru::eNotSupported;
      if (value.data == nullptr || value.size < size) return oru::eInvalidArgument;
      std::memcpy(entry->address, value.data, size);
      return oru::sOk;
    }
  }
}

result_t UpgProfileCtx::DeleteNodeValue(const char16_t*) { return oru::eNotImplemented; }
result_t UpgProfileCtx::ExportNode(belvok::ObjectRef*) { return oru::eNotImplemented; }

result_t UpgProfileCtx::ReadNodeObject(cSerializable** structure, uint32_t serid) {
  if (m_selected == nullptr) return kNotOpen;
  if (structure == nullptr) return oru::eInvalidArgument;
  if (m_selected->type != serid) return oru::eInvalidType;
  const cSerializable* source = m_selected->Structure();
  if (source == nullptr) return oru::eUnexpected;
  if (*structure == nullptr) {
    const result_t rc = CreateStructure(source->GetSerId(), structure);
    if (oru::Failed(rc)) return rc;
  }
  return (*structure)->Assign(source, false, false);
}

result_t UpgProfileCtx::ImportNode(ISettingsTree* source) {
  if (m_selected == nullptr) return oru::eNotFound;
  if (source == nullptr) return oru::eInvalidArgument;
  if ((m_selected->flags & ff::kVector) != 0) {
    if ((m_selected->flags & (ff::kNoImport | ff::kPointer)) != 0) return oru::eNotSupported;
    return source->ReadChildObjects(static_cast<BelvokArray*>(m_selected->data), m_selected->type, false);
  }
  FrameworkObject temporary;
  result_t rc = CreateEmptyRegistry(&temporary);
  if (oru::Succeeded(rc)) rc = SetObjectUint32(temporary.get(), belvok::kPropertyRegistryReadOnly, 0);
  if (oru::Succeeded(rc)) rc = FinishObject(temporary.get());
  if (oru::Failed(rc)) return rc;
  rc = source->ExportNode(temporary.get());
  if (oru::Failed(rc)) return rc;
  return DeserObjectFrom(temporary.get(), belvok::kRegRootParent);
}

result_t UpgProfileCtx::DeserObjectFrom(belvok::ObjectRef* registry, belvok::RegKey key) {
  if (m_selected == nullptr) return oru::eNotFound;
  ProfileNode* const node = m_selected;
  const Registry reg(registry);
  if (cSerializable* structure = node->Structure()) {
    std::string path;
    result_t rc = reg.KeyPath(key, &path);
    if (oru::Failed(rc)) return rc;
    if (path.compare(0, kRootKeyLength, belvok::kRootKeyName) == 0) path.erase(0, kRootKeyLength);
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tdeserObjectFrom, parent ser iid: %08x, %s, path: %s",
                                   structure->GetSerId(), ToNarrow(TextOf(node->name)).c_str(), path.c_str());
    rc = FilteredDeserialize(structure, registry, path, &ImportFilter, nullptr);
    if (oru::Failed(rc)) return rc;
  }
  for (const auto& child : node->children) {
    ProfileNode& e = *child;
    if ((e.flags & ff::kNoImport) != 0) continue;
    KeyHolder sub(registry);
    result_t rc = sub.Open(key, ToNarrow(TextOf(e.name)), false);
    if (rc == belvok::kRegistryNotFound) continue;
    if (oru::Failed(rc)) return rc;
    if ((e.flags & ff::kVector) == 0) {
      m_selected = &e;
      rc = DeserObjectFrom(registry, sub.key());
      if (oru::Failed(rc)) return rc;
      continue;
    }
    uint32_t count = 0;
    rc = reg.SubkeyCount(sub.key(), &count);
    if (oru::Failed(rc)) return rc;
    if (count > kMaxElements) return oru::eInvalidArgument;
    if ((e.flags & ff::kPointer) == 0) {
      std::string path;
      rc = reg.KeyPath(sub.key(), &path);
      if (oru::Failed(rc)) return rc;
      if (path.compare(0, kRootKeyLength, belvok::kRootKeyName) == 0) path.erase(0, kRootKeyLength);
      rc = ImportVectorOfStructures(e, path, count, registry);
    } else {
      rc = ImportVectorOfPointers(e, sub.key(), count, registry);
    }
    if (oru::Failed(rc)) return rc;
  }
  m_selected = node;
  return oru::sOk;
}

result_t UpgProfileCtx::ImportVectorOfStructures(ProfileNode& node, const std::string& path, uint32_t count,
                                                 belvok::ObjectRef* registry) {
  auto* vector = static_cast<BelvokArray*>(node.data);
  const oru::SerVectorHelper* helper = node.field == nullptr ? nullptr : node.field->vector_helper;
  if (vector == nullptr) return oru::eUnexpected;
  if (helper == nullptr) return oru::eNotSupported;
  // The old elements are destroyed and their block given back before the
  // new ones are made.
  result_t rc = helper->resize(vector, 0);
  if (oru::Failed(rc)) return rc;
  FrameworkFree(vector->data);
  *vector = BelvokArray{};
  rc = helper->resize(vector, count);
  if (oru::Failed(rc)) return rc;
  if (count != 0 && vector->data == nullptr) return oru::eUnexpected;
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    rc = helper->at(vector, i, &element);
    if (oru::Failed(rc)) return rc;
    auto* structure = static_cast<cSerializable*>(element);
    rc = DeserializeFromRegistry(&structure, registry, ElementKey(path, i), node.type);
    if (rc == belvok::kRegistryNotFound) continue;
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

result_t UpgProfileCtx::ImportVectorOfPointers(ProfileNode& node, belvok::RegKey key, uint32_t count,
                                               belvok::ObjectRef* registry) {
  auto* vector = static_cast<BelvokArray*>(node.data);
  const oru::SerVectorHelper* helper = node.field == nullptr ? nullptr : node.field->vector_helper;
  if (vector == nullptr) return oru::eUnexpected;
  if (helper == nullptr) return oru::eNotSupported;
  result_t rc = helper->resize(vector, count);
  if (oru::Failed(rc)) return rc;
  const Registry reg(registry);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    rc = helper->at(vector, i, &element);
    if (oru::Failed(rc)) return rc;
    auto** slot = static_cast<cSerializable**>(element);
    static_cast<void>(DestroyStructure(*slot));
    *slot = nullptr;
    rc = CreateStructure(node.type, slot);
    if (oru::Failed(rc)) return rc;
    belvok::RegKey element_key = belvok::kRegClosedKey;
    rc = belvok::ObjectOperation<belvok::RegOpenSubkeyByIndexOp>(registry, belvok::kRegOpenSubkeyByIndex)(
        registry, &element_key, key, i, 0);
    if (oru::Failed(rc)) return rc;
    std::string path;
    rc = reg.KeyPath(element_key, &path);
    reg.CloseKey(element_key);
    if (oru::Failed(rc)) return rc;
    if (path.compare(0, kRootKeyLength, belvok::kRootKeyName) == 0) path.erase(0, kRootKeyLength);
    rc = DeserializeFromRegistry(slot, registry, path, node.type);
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

result_t UpgProfileCtx::ApplyRules(const CopyRuleList*) { return oru::sOk; }
result_t UpgProfileCtx::AddChildNode(const char16_t*) { return oru::eNotImplemented; }

result_t UpgProfileCtx::ReadChildObjects(BelvokArray* out, uint32_t serid, bool pointers) {
  if (m_selected == nullptr || m_selected->type != serid) return oru::eNotFound;
  if (out == nullptr) return oru::eInvalidArgument;
  if ((m_selected->flags & ff::kVector) == 0) return oru::eNotSupported;
  const bool pointer_vector = (m_selected->flags & ff::kPointer) != 0;
  if (pointer_vector != pointers || m_selected->data == nullptr) return kBadVector;
  const auto* source = static_cast<const BelvokArray*>(m_selected->data);
  if (source->data == nullptr || source->used > source->allocated) return kBadVectorStorage;
  uint32_t size = sizeof(cSerializable*);
  if (!pointers) {
    const result_t rc = GetTypeSize(serid, &size);
    if (oru::Failed(rc)) return rc;
    if (size == 0) return oru::eInvalidType;
  }
  ReleaseArray(out, serid, pointers);
  auto* block = static_cast<uint8_t*>(FrameworkAlloc(source->used == 0 ? 1 : source->used));
  if (block == nullptr) return oru::eOutOfMemory;
  *out = BelvokArray{block, 0, source->used};
  for (uint32_t at = 0; at + size <= source->used; at += size) {
    cSerializable* target = nullptr;
    const cSerializable* from = nullptr;
    result_t rc = oru::sOk;
    if (pointers) {
      from = *reinterpret_cast<cSerializable* const*>(source->data + at);
      if (from == nullptr) {
        out->used += size;
        continue;
      }
      rc = CreateStructure(from->GetSerId(), reinterpret_cast<cSerializable**>(block + at));
      target = *reinterpret_cast<cSerializable**>(block + at);
    } else {
      from = reinterpret_cast<const cSerializable*>(source->data + at);
      rc = ConstructInPlace(serid, block + at, size);
      target = reinterpret_cast<cSerializable*>(block + at);
    }
    if (oru::Succeeded(rc)) {
      out->used += size;
      rc = target->Assign(from, false, false);
    }
    if (oru::Failed(rc)) {
      ReleaseArray(out, serid, pointers);
      return rc;
    }
  }
  return oru::sOk;
}

result_t UpgProfileCtx::WriteChildObject(const cSerializable*, uint32_t, const char16_t*) {
  return oru::eNotImplemented;
}
result_t UpgProfileCtx::DeleteChildNode(const char*) { return oru::eNotImplemented; }
result_t UpgProfileCtx::MoveProfilesToTemplate(ISettingsTree*) { return oru::eNotImplemented; }

result_t UpgProfileCtx::GetChildNames(ChildNameList* names) {
  if (m_selected == nullptr) return kNotOpen;
  if (names == nullptr) return oru::eInvalidArgument;
  names->clear();
  for (const auto& child : m_selected->children) names->push_back(CopyName(child->name));
  return oru::sOk;
}

result_t UpgProfileCtx::GetProfileNames(ProfileNameSet*) { return oru::eNotImplemented; }
result_t UpgProfileCtx::MoveNode(const char16_t*, const char16_t*) { return oru::eNotImplemented; }
result_t UpgProfileCtx::FindProfilesByType(const char16_t*, NodePathList*) { return oru::eNotImplemented; }

}  // namespace bl::upgrade
