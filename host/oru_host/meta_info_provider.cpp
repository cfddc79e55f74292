#include "oru_host/meta_info_provider.h"

#include "runtime/result.h"

namespace oru_host {

namespace {
constexpr oru::result_t kMetaInfoNotFound = oru::MakeResult(0x80000076);
}  // namespace

oru::objptr_t<MetaInfoProvider> MetaInfoProvider::Create(const oru::SerDescriptorPublication* first) {
  return oru::objptr_t<MetaInfoProvider>(new MetaInfoProvider(first));
}

MetaInfoProvider::MetaInfoProvider(const oru::SerDescriptorPublication* first) {
  for (const oru::SerDescriptorPublication* p = first; p != nullptr; p = p->next()) {
    const oru::SerObjDescriptor* d = p->descriptor();
    if (d != nullptr && d->serid != 0) m_descriptors.try_emplace(d->serid, d);
  }
}

oru::result_t MetaInfoProvider::GetMetaInfo(oru::types::serid_t serid, const oru::SerObjDescriptor** descriptor) {
  if (descriptor == nullptr) return oru::eInvalidArgument;
  const auto it = m_descriptors.find(serid);
  if (it == m_descriptors.end()) {
    *descriptor = nullptr;
    return kMetaInfoNotFound;
  }
  *descriptor = it->second;
  return oru::sOk;
}

}  // namespace oru_host
