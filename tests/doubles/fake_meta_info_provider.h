// Doubles of the two descriptor lookups: the host's meta-information
// provider (IMetaInfoProvider) and the fallback (IMetaInfoFallback). Each
// answers from a list of descriptors (by default every descriptor the module
// published), fails unknown serids with a chosen code and records the serids
// asked. Not part of the module object count.
//
// The test owns the double; Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

#include "runtime/descriptor_lookup.h"
#include "runtime/object_impl.h"
#include "runtime/ser_descriptor.h"

namespace oru::test {

// The list both doubles answer from.
class DescriptorTable {
 public:
  static constexpr result_t kDefaultMissing = static_cast<result_t>(0x8000004C);

  // Every descriptor the module published.
  DescriptorTable();
  explicit DescriptorTable(std::initializer_list<const SerObjDescriptor*> descriptors);

  // Answers the descriptor, or the missing code for a serid not in the list.
  result_t Find(types::serid_t serid, const SerObjDescriptor** out);
  void Add(const SerObjDescriptor* descriptor);
  void Remove(types::serid_t serid);
  void SetMissingResult(result_t result);
  std::vector<types::serid_t> Requests() const;
  size_t Size() const;

 private:
  mutable std::mutex m_mutex;
  std::map<types::serid_t, const SerObjDescriptor*> m_descriptors;
  std::vector<types::serid_t> m_requests;
  result_t m_missing = kDefaultMissing;
};

class FakeMetaInfoProvider : public UncountedObjectImpl<IMetaInfoProvider>, public DescriptorTable {
 public:
  using DescriptorTable::DescriptorTable;
  result_t GetMetaInfo(types::serid_t serid, const SerObjDescriptor** descriptor) override {
    return Find(serid, descriptor);
  }
  using UncountedObjectImpl<IMetaInfoProvider>::RefCount;

 protected:
  void DeleteThis() override {}
};

class FakeMetaInfoFallback : public UncountedObjectImpl<IMetaInfoFallback>, public DescriptorTable {
 public:
  using DescriptorTable::DescriptorTable;
  // Never called by the module: fails the test.
  result_t Reserved3() override;
  result_t GetMetaInfo(types::serid_t serid, const SerObjDescriptor** descriptor) override {
    return Find(serid, descriptor);
  }
  using UncountedObjectImpl<IMetaInfoFallback>::RefCount;

 protected:
  void DeleteThis() override {}
};

}  // namespace oru::test
