/*
 * Finds a structure's descriptor by trying the field's type record first and then the provider's
 * lookup by type number; null stands for nothing found, whether the provider is absent or answers
 * with a failure.
 */
#include "oru_host/storage/descriptor_walker.h"

namespace oru_host::descriptor_walk {

const oru::SerObjDescriptor* NestedDescriptor(const oru::SerFieldDescriptor& f, IMetaInfoProvider* provider) {
  const oru::SerFieldDescriptor* t = f.GetNestedDescriptor();
  if (t != nullptr && t->descriptor_slot != nullptr && *t->descriptor_slot != nullptr) return *t->descriptor_slot;
  return DescriptorBySerid(f.type, provider);
}

const oru::SerObjDescriptor* DescriptorBySerid(oru::types::serid_t serid, IMetaInfoProvider* provider) {
  const oru::SerObjDescriptor* d = nullptr;
  if (provider != nullptr && provider->GetMetaInfo(serid, &d) >= 0) return d;
  return nullptr;
}

}  // namespace oru_host::descriptor_walk
