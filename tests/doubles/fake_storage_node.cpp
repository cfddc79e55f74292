#include "doubles/fake_storage_node.h"

#include <gtest/gtest.h>

namespace oru::test {

namespace {

// The value a reference tag refers to, as a variant of its own.
variant_t Dereferenced(const variant_t& v) {
  if (!v.is_reference()) return v;
  const void* p = v.value_address();
  switch (v.tag() & ~variant_t::kReferenceBit) {
    case variant_t::kEmpty:
      return variant_t();
    case variant_t::kBool:
      return variant_t(*static_cast<const bool*>(p));
    case variant_t::kInt8:
      return variant_t(*static_cast<const int8_t*>(p));
    case variant_t::kInt16:
      return variant_t(*static_cast<const int16_t*>(p));
    case variant_t::kInt32:
      return variant_t(*static_cast<const int32_t*>(p));
    case variant_t::kInt64:
      return variant_t(*static_cast<const int64_t*>(p));
    case variant_t::kUInt8:
      return variant_t(*static_cast<const uint8_t*>(p));
    case variant_t::kUInt16:
      return variant_t(*static_cast<const uint16_t*>(p));
    case variant_t::kUInt32:
      return variant_t(*static_cast<const uint32_t*>(p));
    case variant_t::kUInt64:
      return variant_t(*static_cast<const uint64_t*>(p));
    case variant_t::kDouble:
      return variant_t(*static_cast<const double*>(p));
    case variant_t::kDateTime:
      return variant_t(*static_cast<const variant_t::date_time_t*>(p));
    case variant_t::kString8:
      return variant_t(*static_cast<const string8_t*>(p));
    case variant_t::kString16:
      return variant_t(*static_cast<const string16_t*>(p));
    case variant_t::kBlob:
      return variant_t(*static_cast<const blob_t*>(p));
    default:
      ADD_FAILURE() << "FakeStorageNode cannot keep a reference of tag " << v.tag();
      return variant_t();
  }
}

template <class T>
bool WriteReferenced(const variant_t& stored, variant_t* target) {
  if (stored.tag() != variant_t::tag_of<T>()) return false;
  *target->get_reference<T>() = stored.get<T>();
  return true;
}

}  // namespace

result_t FakeStorageNode::CreateChild(const char* name, IStorage** child) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (name == nullptr || child == nullptr) return static_cast<result_t>(0x80000046);
  auto& slot = m_children[name];
  if (!slot) slot = std::make_unique<FakeStorageNode>();
  slot->AddRef();
  *child = slot.get();
  return 0;
}

result_t FakeStorageNode::OpenChild(const char* name, IStorage** child) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (name == nullptr || child == nullptr) return static_cast<result_t>(0x80000046);
  const auto it = m_children.find(name);
  if (it == m_children.end()) return kNotFound;
  it->second->AddRef();
  *child = it->second.get();
  return 0;
}

result_t FakeStorageNode::SetValue(const char* name, const variant_t& value, uint32_t flags) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back({12, name != nullptr ? name : "", value.tag(), flags});
  if (name == nullptr) return static_cast<result_t>(0x80000046);
  if (m_set_result != 0) return m_set_result;
  m_values[name] = Dereferenced(value);
  return 0;
}

result_t FakeStorageNode::GetValue(const char* name, variant_t* value, uint32_t flags) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back({14, name != nullptr ? name : "", value != nullptr ? value->tag() : 0, flags});
  if (name == nullptr || value == nullptr) return static_cast<result_t>(0x80000046);
  if (m_get_result != 0) return m_get_result;
  const auto it = m_values.find(name);
  if (it == m_values.end()) return kNotFound;
  if (!value->is_reference()) {
    *value = it->second;
    return 0;
  }
  const variant_t& stored = it->second;
  const bool written = WriteReferenced<bool>(stored, value) || WriteReferenced<int8_t>(stored, value) ||
                       WriteReferenced<int16_t>(stored, value) || WriteReferenced<int32_t>(stored, value) ||
                       WriteReferenced<int64_t>(stored, value) || WriteReferenced<uint8_t>(stored, value) ||
                       WriteReferenced<uint16_t>(stored, value) || WriteReferenced<uint32_t>(stored, value) ||
                       WriteReferenced<uint64_t>(stored, value) || WriteReferenced<double>(stored, value) ||
                       WriteReferenced<string8_t>(stored, value) || WriteReferenced<string16_t>(stored, value) ||
                       WriteReferenced<blob_t>(stored, value);
  return written ? 0 : static_cast<result_t>(0x8000005D);
}

void FakeStorageNode::SetSetValueResult(result_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set_result = result;
}

void FakeStorageNode::SetGetValueResult(result_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_get_result = result;
}

variant_t FakeStorageNode::Value(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_values.find(name);
  return it == m_values.end() ? variant_t() : it->second;
}

void FakeStorageNode::PutValue(const std::string& name, const variant_t& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_values[name] = Dereferenced(value);
}

std::vector<FakeStorageNode::ValueCall> FakeStorageNode::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

FakeStorageNode* FakeStorageNode::Child(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_children.find(name);
  return it == m_children.end() ? nullptr : it->second.get();
}

result_t FakeStorageNode::Unexpected(uint32_t slot) {
  ADD_FAILURE() << "oru::IStorage reserved slot " << slot << " called";
  return static_cast<result_t>(0x80000043);
}

}  // namespace oru::test
