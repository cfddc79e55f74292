// A double of a host storage node (oru::IStorage): named values kept as
// variants (a reference tag is stored as the value it refers to, and
// GetValue into a reference tag writes the referenced value), children made
// by CreateChild and found by OpenChild, every SetValue and GetValue call
// recorded, and chosen failures. Slots it does not model fail the test. Not part of
// the module object count.
//
// The test owns the double; Release never deletes it (children belong to
// their parent). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/variant.h"

namespace oru::test {

class FakeStorageNode : public UncountedObjectImpl<IStorage> {
 public:
  // GetValue's and OpenChild's answer for a missing name.
  static constexpr result_t kNotFound = static_cast<result_t>(0x80010102);

  struct ValueCall {
    uint32_t slot;  // 12 SetValue, 14 GetValue
    std::string name;
    uint32_t tag;   // the tag of the variant passed
    uint32_t flags;
    friend bool operator==(const ValueCall&, const ValueCall&) = default;
  };

  result_t CreateChild(const char* name, IStorage** child) override;
  result_t OpenChild(const char* name, IStorage** child) override;
  result_t SetValue(const char* name, const variant_t& value, uint32_t flags) override;
  result_t GetValue(const char* name, variant_t* value, uint32_t flags) override;
  // Slots the double does not model: they fail the test.
  result_t RemoveChild(const char*) override { return Unexpected(4); }
  result_t GetChild(uint32_t, IStorage**) override { return Unexpected(5); }
  result_t GetName(char*, uint32_t*) override { return Unexpected(7); }
  result_t GetChildCount(uint32_t*) override { return Unexpected(8); }
  result_t GetValueCount(uint32_t*) override { return Unexpected(9); }
  result_t GetValueByIndex(uint32_t, variant_t*, uint32_t) override { return Unexpected(10); }
  result_t GetValueName(uint32_t, char*, uint32_t*) override { return Unexpected(11); }
  result_t Reserved13() override { return Unexpected(13); }
  result_t Flush() override { return Unexpected(15); }

  // Non-zero: the slot answers it and changes nothing.
  void SetSetValueResult(result_t result);
  void SetGetValueResult(result_t result);

  // The stored value (a copy), empty when there is none.
  variant_t Value(const std::string& name) const;
  void PutValue(const std::string& name, const variant_t& value);
  std::vector<ValueCall> Calls() const;
  // The child of that name, null when there is none.
  FakeStorageNode* Child(const std::string& name) const;
  using UncountedObjectImpl<IStorage>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  result_t Unexpected(uint32_t slot);

  mutable std::mutex m_mutex;
  std::map<std::string, variant_t> m_values;
  std::map<std::string, std::unique_ptr<FakeStorageNode>> m_children;
  std::vector<ValueCall> m_calls;
  result_t m_set_result = 0;
  result_t m_get_result = 0;
};

}  // namespace oru::test
