#include "doubles/storage_tree_double.h"

#include <cstring>

namespace oru::test {

namespace {

constexpr result_t kInvalidArgument = static_cast<result_t>(0x80000046);
constexpr result_t kInvalidType = static_cast<result_t>(0x80000040);
constexpr result_t kBufferTooSmall = static_cast<result_t>(0x80000044);
constexpr result_t kNoMoreItems = static_cast<result_t>(0x8000004C);

std::string Shown(const std::string& name) { return name.empty() ? "(unnamed)" : name; }

}  // namespace

StorageTreeNode::StorageTreeNode(std::string name)
    : StorageTreeNode(std::move(name), std::string(), std::make_shared<std::vector<std::string>>(),
                      std::make_shared<long>(-1)) {}

StorageTreeNode::StorageTreeNode(std::string name, std::string path, std::shared_ptr<std::vector<std::string>> journal,
                                 std::shared_ptr<long> writes_left)
    : m_name(std::move(name)),
      m_path(std::move(path)),
      m_journal(std::move(journal)),
      m_writes_left(std::move(writes_left)) {}

void StorageTreeNode::StopWritingAfter(long writes) { *m_writes_left = writes; }

result_t StorageTreeNode::Write() const {
  if (*m_writes_left < 0) return 0;
  if (*m_writes_left == 0) return static_cast<result_t>(0x80010101);
  --*m_writes_left;
  return 0;
}

result_t StorageTreeNode::Fail(uint32_t slot) const {
  const auto it = m_failures.find(slot);
  return it != m_failures.end() ? it->second : 0;
}

void StorageTreeNode::FailSlot(uint32_t slot, result_t result) {
  if (result == 0) {
    m_failures.erase(slot);
  } else {
    m_failures[slot] = result;
  }
}

StorageTreeNode* StorageTreeNode::Find(const std::string& name) const {
  for (const auto& child : m_children) {
    if (child->m_name == name) return child.get();
  }
  return nullptr;
}

StorageTreeNode& StorageTreeNode::MakeChild(const std::string& name) {
  if (StorageTreeNode* found = Find(name)) return *found;
  const std::string path = m_path.empty() ? name : m_path + "/" + name;
  m_children.push_back(std::unique_ptr<StorageTreeNode>(new StorageTreeNode(name, path, m_journal, m_writes_left)));
  return *m_children.back();
}

StorageTreeNode& StorageTreeNode::Add(const std::string& name) { return MakeChild(name); }

StorageTreeNode& StorageTreeNode::AddAnother(const std::string& name) {
  const std::string path = m_path.empty() ? name : m_path + "/" + name;
  m_children.push_back(std::unique_ptr<StorageTreeNode>(new StorageTreeNode(name, path, m_journal, m_writes_left)));
  return *m_children.back();
}

void StorageTreeNode::Put(const std::string& name, const variant_t& value) {
  for (auto& [stored_name, stored] : m_values) {
    if (stored_name == name) {
      stored = value;
      return;
    }
  }
  m_values.emplace_back(name, value);
}

result_t StorageTreeNode::CopyName(const std::string& name, char* buffer, uint32_t* length) {
  if (length == nullptr) return kInvalidArgument;
  const auto size = static_cast<uint32_t>(name.size());
  if (buffer == nullptr) {
    *length = size + 1;
    return 0;
  }
  if (*length < size) {
    *length = size + 1;
    return kBufferTooSmall;
  }
  std::memcpy(buffer, name.data(), size);
  if (*length > size) buffer[size] = '\0';
  *length = size;
  return 0;
}

result_t StorageTreeNode::CreateChild(const char* name, IStorage** child) {
  if (const result_t rc = Fail(3)) return rc;
  if (name == nullptr || child == nullptr) return kInvalidArgument;
  const bool existed = Find(name) != nullptr;
  if (!existed) {
    if (const result_t rc = Write()) return rc;
  }
  StorageTreeNode& made = MakeChild(name);
  m_journal->push_back((existed ? "open " : "create ") + made.m_path);
  made.AddRef();
  *child = &made;
  return 0;
}

result_t StorageTreeNode::RemoveChild(const char* name) {
  if (const result_t rc = Fail(4)) return rc;
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if ((*it)->m_name == name) {
      if (const result_t rc = Write()) return rc;
      m_journal->push_back("remove " + (*it)->m_path);
      m_children.erase(it);
      return 0;
    }
  }
  return kNotFound;
}

result_t StorageTreeNode::GetChild(uint32_t index, IStorage** child) {
  if (const result_t rc = Fail(5)) return rc;
  if (child == nullptr) return kInvalidArgument;
  if (index >= m_children.size()) return kNoMoreItems;
  m_children[index]->AddRef();
  *child = m_children[index].get();
  return 0;
}

result_t StorageTreeNode::OpenChild(const char* name, IStorage** child) {
  if (const result_t rc = Fail(6)) return rc;
  if (name == nullptr || child == nullptr) return kInvalidArgument;
  StorageTreeNode* found = Find(name);
  if (found == nullptr) return kNotFound;
  m_journal->push_back("open " + found->m_path);
  found->AddRef();
  *child = found;
  return 0;
}

result_t StorageTreeNode::GetName(char* buffer, uint32_t* length) {
  if (const result_t rc = Fail(7)) return rc;
  return CopyName(m_name, buffer, length);
}

result_t StorageTreeNode::GetChildCount(uint32_t* count) {
  if (const result_t rc = Fail(8)) return rc;
  *count = static_cast<uint32_t>(m_children.size());
  return 0;
}

result_t StorageTreeNode::GetValueCount(uint32_t* count) {
  if (const result_t rc = Fail(9)) return rc;
  *count = static_cast<uint32_t>(m_values.size());
  return 0;
}

result_t StorageTreeNode::GetValueByIndex(uint32_t index, variant_t* value, uint32_t) {
  if (const result_t rc = Fail(10)) return rc;
  if (index >= m_values.size()) return kNoMoreItems;
  *value = m_values[index].second;
  return 0;
}

result_t StorageTreeNode::GetValueName(uint32_t index, char* buffer, uint32_t* length) {
  if (const result_t rc = Fail(11)) return rc;
  if (index >= m_values.size()) return kNoMoreItems;
  return CopyName(m_values[index].first, buffer, length);
}

result_t StorageTreeNode::SetValue(const char* name, const variant_t& value, uint32_t) {
  if (const result_t rc = Fail(12)) return rc;
  if (name == nullptr || value.is_reference()) return kInvalidArgument;
  if (const result_t rc = Write()) return rc;
  m_journal->push_back("set " + (m_path.empty() ? std::string() : m_path + "/") + Shown(name));
  Put(name, value);
  return 0;
}

result_t StorageTreeNode::GetValue(const char* name, variant_t* value, uint32_t) {
  if (const result_t rc = Fail(14)) return rc;
  if (name == nullptr || value == nullptr) return kInvalidArgument;
  for (const auto& [stored_name, stored] : m_values) {
    if (stored_name != name) continue;
    if (!value->is_reference()) {
      *value = stored;
      return 0;
    }
    if (value->tag() == (variant_t::kReferenceBit | variant_t::tag_of<uint32_t>()) &&
        stored.tag() == variant_t::tag_of<uint32_t>()) {
      *value->get_reference<uint32_t>() = stored.get<uint32_t>();
      return 0;
    }
    if (value->tag() != (variant_t::kReferenceBit | variant_t::kString8) || stored.tag() != variant_t::kString8) {
      return kInvalidType;
    }
    *value->get_reference<string8_t>() = stored.get<string8_t>();
    return 0;
  }
  return kNotFound;
}

StorageTreeNode* StorageTreeNode::Child(const std::string& name) const { return Find(name); }

variant_t StorageTreeNode::Value(const std::string& name) const {
  for (const auto& [stored_name, stored] : m_values) {
    if (stored_name == name) return stored;
  }
  return variant_t();
}

std::vector<std::string> StorageTreeNode::ValueNames() const {
  std::vector<std::string> names;
  for (const auto& entry : m_values) names.push_back(entry.first);
  return names;
}

std::vector<std::string> StorageTreeNode::ChildNames() const {
  std::vector<std::string> names;
  for (const auto& child : m_children) names.push_back(child->m_name);
  return names;
}

result_t StorageSetDouble::GetStorage(clsid_t class_id, IStorage** node) {
  m_asked.push_back(class_id);
  *node = nullptr;
  const auto it = m_nodes.find(class_id);
  if (it == m_nodes.end() || it->second == nullptr) return StorageTreeNode::kNotFound;
  it->second->AddRef();
  *node = it->second;
  return 0;
}

}  // namespace oru::test
