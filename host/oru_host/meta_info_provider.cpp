#include "oru_host/meta_info_provider.h"

#include "runtime/result.h"

namespace oru_host {

namespace {
constexpr oru::result_t kMetaInfoNotFound = oru::MakeResult(0x80000076);

// Lookup ids the host knows for structures of the module: the in-product
// message statistics records.
struct Alias {
  oru::types::serid_t lookup;
  oru::types::serid_t serid;
};
constexpr Alias kAliases[] = {{0xDDF88713, 0x25BEE0F2}, {0xED85A311, 0x8E455910}, {0x9D0C27A1, 0xD6588747}};
}  // namespace

oru::objptr_t<MetaInfoProvider> MetaInfoProvider::Create(const oru::SerDescriptorPublication* first) {
  return oru::objptr_t<MetaInfoProvider>(new MetaInfoProvider(first));
}

MetaInfoProvider::MetaInfoProvider(const oru::SerDescriptorPublication* first) {
  for (const oru::SerDescriptorPublication* p = first; p != nullptr; p = p->next()) {
    const oru::SerObjDescriptor* d = p->descriptor();
    if (d != nullptr && d->serid != 0) m_descriptors.try_emplace(d->serid, d);
  }
  for (const Alias& alias : kAliases) {
    const auto it = m_descriptors.find(alias.serid);
    if (it != m_descriptors.end()) m_descriptors.try_emplace(alias.lookup, it->second);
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
