// The host's meta-information provider (IMetaInfoProvider 0xFE7DA4E6): the
// descriptor of a structure by its serid, from the descriptors published
// in this program (FirstPublishedDescriptor), as they stand when the
// provider is made, and under the lookup ids of its alias table. An unknown
// serid gives 0x80000076, a null out pointer
// 0x80000046.
//
// A host object, not counted in the module object count. Immutable after
// construction, so thread-safe.
#pragma once

#include <map>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"

namespace oru_host {

class MetaInfoProvider final : public oru::UncountedObjectImpl<IMetaInfoProvider> {
 public:
  // Of the publications from `first` on; where two share a serid the
  // newer one (the earlier in the list) answers.
  static oru::objptr_t<MetaInfoProvider> Create(
      const oru::SerDescriptorPublication* first = oru::FirstPublishedDescriptor());

  oru::result_t GetMetaInfo(oru::types::serid_t serid, const oru::SerObjDescriptor** descriptor) override;

 private:
  explicit MetaInfoProvider(const oru::SerDescriptorPublication* first);
  ~MetaInfoProvider() override = default;

  std::map<oru::types::serid_t, const oru::SerObjDescriptor*> m_descriptors;
};

}  // namespace oru_host
