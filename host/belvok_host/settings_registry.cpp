#include "belvok_host/settings_registry.h"

#include <cstring>

#include "settings_upgrade/public/belvok_registry.h"

namespace belvok_host {

namespace {

constexpr char kMagic[4] = {'M', 'V', 's', 'w'};
// The smallest key and value records: a name length and two counts, and a
// name length, type and size.
constexpr size_t kMinKeyRecord = 2 + 4 + 4;
constexpr size_t kMinValueRecord = 2 + 4 + 4;

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!name.empty()) names.push_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

void MarkRemoved(RegistryNode& node) {
  node.removed = true;
  for (const auto& child : node.children) MarkRemoved(*child);
}

std::shared_ptr<RegistryNode> Clone(const RegistryNode& source, RegistryNode* parent) {
  auto copy = std::make_shared<RegistryNode>();
  copy->name = source.name;
  copy->parent = parent;
  copy->values = source.values;
  for (const auto& child : source.children) copy->children.push_back(Clone(*child, copy.get()));
  return copy;
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  size_t Left() const noexcept { return m_size - m_at; }
  bool AtEnd() const noexcept { return m_at == m_size; }

  template <class T>
  bool Get(T& value) {
    if (Left() < sizeof(T)) return false;
    value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(m_data[m_at + i]) << (8 * i));
    m_at += sizeof(T);
    return true;
  }
  bool Bytes(size_t count, const uint8_t** out) {
    if (Left() < count) return false;
    *out = m_data + m_at;
    m_at += count;
    return true;
  }
  bool Name(std::string& out) {
    uint16_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!Get(length) || length > belvok::kMaxKeyNameLength || !Bytes(length, &bytes)) return false;
    out.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

bool ReadKey(Reader& reader, RegistryNode& node, uint32_t depth) {
  if (depth > kRegistryMaxDepth) return false;
  uint32_t value_count = 0;
  if (!reader.Name(node.name) || !reader.Get(value_count) || value_count > reader.Left() / kMinValueRecord) {
    return false;
  }
  node.values.reserve(value_count);
  for (uint32_t i = 0; i < value_count; ++i) {
    RegistryValue value;
    uint32_t size = 0;
    const uint8_t* bytes = nullptr;
    if (!reader.Name(value.name) || !reader.Get(value.type) || !reader.Get(size) || !reader.Bytes(size, &bytes)) {
      return false;
    }
    if (!IsValidRegistryValue(value.type, size) || node.Value(value.name) != nullptr) return false;
    value.data.assign(bytes, bytes + size);
    node.values.push_back(std::move(value));
  }
  uint32_t child_count = 0;
  if (!reader.Get(child_count) || child_count > reader.Left() / kMinKeyRecord) return false;
  for (uint32_t i = 0; i < child_count; ++i) {
    auto child = std::make_shared<RegistryNode>();
    child->parent = &node;
    if (!ReadKey(reader, *child, depth + 1) || child->name.empty() || node.Child(child->name) != nullptr) {
      return false;
    }
    node.children.push_back(std::move(child));
  }
  return true;
}

template <class T>
void Put(std::vector<uint8_t>& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  Put(out, static_cast<uint16_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

void WriteKey(std::vector<uint8_t>& out, const RegistryNode& node) {
  PutName(out, node.name);
  Put(out, static_cast<uint32_t>(node.values.size()));
  for (const RegistryValue& value : node.values) {
    PutName(out, value.name);
    Put(out, value.type);
    Put(out, static_cast<uint32_t>(value.data.size()));
    out.insert(out.end(), value.data.begin(), value.data.end());
  }
  Put(out, static_cast<uint32_t>(node.children.size()));
  for (const auto& child : node.children) WriteKey(out, *child);
}

}  // namespace

std::shared_ptr<RegistryNode> RegistryNode::Child(std::string_view child_name) const {
  for (const auto& child : children) {
    if (SameRegistryName(child->name, child_name)) return child;
  }
  return nullptr;
}

const RegistryValue* RegistryNode::Value(std::string_view value_name) const {
  for (const RegistryValue& value : values) {
    if (SameRegistryName(value.name, value_name)) return &value;
  }
  return nullptr;
}

RegistryValue* RegistryNode::Value(std::string_view value_name) {
  return const_cast<RegistryValue*>(static_cast<const RegistryNode*>(this)->Value(value_name));
}

bool SameRegistryName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsValidRegistryValue(uint32_t type, size_t size) noexcept {
  namespace t = belvok::reg_type;
  switch (type) {
    case t::kUInt32:
    case t::kUInt32b:
      return size == 4;
    case t::kUInt64:
      return size == 8;
    case t::kText16:
    case t::kStringObj:
    case t::kOruString:
      return size % 2 == 0;
    case t::kText8:
    case t::kBytes:
      return true;
    default:
      return false;
  }
}

RegistryTree::RegistryTree() : m_root(std::make_shared<RegistryNode>()) {}

oru::result_t RegistryTree::Open(const std::shared_ptr<RegistryNode>& base, std::string_view path, bool create,
                                 std::shared_ptr<RegistryNode>* out) const {
  if (base == nullptr || out == nullptr) return oru::eInvalidArgument;
  if (base->removed) return belvok::kRegistryNotFound;
  const auto names = SplitPath(path);
  for (const std::string_view name : names) {
    if (name.size() > belvok::kMaxKeyNameLength) return oru::eInvalidArgument;
  }
  std::shared_ptr<RegistryNode> node = base;
  for (const std::string_view name : names) {
    std::shared_ptr<RegistryNode> next = node->Child(name);
    if (next == nullptr) {
      if (!create) return belvok::kRegistryNotFound;
      next = std::make_shared<RegistryNode>();
      next->name = std::string(name);
      next->parent = node.get();
      node->children.push_back(next);
    }
    node = std::move(next);
  }
  *out = std::move(node);
  return oru::sOk;
}

oru::result_t RegistryTree::SetValue(RegistryNode& key, std::string_view name, uint32_t type, const uint8_t* data,
                                     size_t size) {
  if (key.removed) return belvok::kRegistryNotFound;
  if (name.size() > belvok::kMaxKeyNameLength || !IsValidRegistryValue(type, size) ||
      (data == nullptr && size != 0)) {
    return oru::eInvalidArgument;
  }
  RegistryValue* value = key.Value(name);
  if (value == nullptr) {
    key.values.push_back(RegistryValue{std::string(name), type, {}});
    value = &key.values.back();
  }
  value->type = type;
  value->data.assign(data, data + size);
  return oru::sOk;
}

oru::result_t RegistryTree::DeleteSubkey(RegistryNode& key, std::string_view name) {
  if (key.removed) return belvok::kRegistryNotFound;
  for (auto it = key.children.begin(); it != key.children.end(); ++it) {
    if (SameRegistryName((*it)->name, name)) {
      MarkRemoved(**it);
      key.children.erase(it);
      return oru::sOk;
    }
  }
  return belvok::kRegistryNotFound;
}

void RegistryTree::Merge(const RegistryNode& source, RegistryNode& target) {
  const std::shared_ptr<RegistryNode> copy = Clone(source, nullptr);
  for (const RegistryValue& value : copy->values) {
    static_cast<void>(SetValue(target, value.name, value.type, value.data.data(), value.data.size()));
  }
  for (const auto& child : copy->children) {
    std::shared_ptr<RegistryNode> into = target.Child(child->name);
    if (into == nullptr) {
      into = std::make_shared<RegistryNode>();
      into->name = child->name;
      into->parent = &target;
      target.children.push_back(into);
    }
    Merge(*child, *into);
  }
}

std::string RegistryTree::FullPath(const RegistryNode& key) {
  std::vector<const RegistryNode*> chain;
  for (const RegistryNode* node = &key; node != nullptr && node->parent != nullptr; node = node->parent) {
    chain.push_back(node);
  }
  std::string path = belvok::kRootKeyName;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += '\\';
    path += (*it)->name;
  }
  return path;
}

oru::result_t RegistryTree::Set(std::string_view path, std::string_view name, uint32_t type,
                                const std::vector<uint8_t>& data) {
  std::shared_ptr<RegistryNode> key;
  const oru::result_t opened = Open(m_root, path, true, &key);
  if (oru::Failed(opened)) return opened;
  return SetValue(*key, name, type, data.data(), data.size());
}

oru::result_t RegistryTree::SetText(std::string_view path, std::string_view name, std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return Set(path, name, belvok::reg_type::kText16, bytes);
}

oru::result_t RegistryTree::SetUInt32(std::string_view path, std::string_view name, uint32_t value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return Set(path, name, belvok::reg_type::kUInt32, bytes);
}

oru::result_t RegistryTree::CreateKey(std::string_view path) {
  std::shared_ptr<RegistryNode> key;
  return Open(m_root, path, true, &key);
}

oru::result_t RegistryTree::Load(const uint8_t* data, size_t size) {
  if (data == nullptr && size != 0) return oru::eInvalidArgument;
  Reader reader(data, size);
  const uint8_t* magic = nullptr;
  uint32_t version = 0;
  if (!reader.Bytes(sizeof kMagic, &magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
      !reader.Get(version)) {
    return kBadRegistryBlob;
  }
  if (version != kRegistryBlobVersion) return oru::eNotSupported;
  auto root = std::make_shared<RegistryNode>();
  if (!ReadKey(reader, *root, 0) || !reader.AtEnd()) return kBadRegistryBlob;
  MarkRemoved(*m_root);
  m_root = std::move(root);
  return oru::sOk;
}

std::vector<uint8_t> RegistryTree::Save() const {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  Put(out, kRegistryBlobVersion);
  WriteKey(out, *m_root);
  return out;
}

bool RegistryTree::Equal(const RegistryNode& a, const RegistryNode& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.children.size() != b.children.size()) {
    return false;
  }
  for (size_t i = 0; i < a.values.size(); ++i) {
    const RegistryValue& x = a.values[i];
    const RegistryValue& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!Equal(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

}  // namespace belvok_host
