/*
 * Answers a request for additional bytes by id from a copied list first, and falls back to a live
 * provider looked up once at construction.
 */
#include "agreements/history_additional_info_provider.h"

#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace licensing::agreements {

HistoryAdditionalInfoProvider::HistoryAdditionalInfoProvider(const oru::types::vector_t<AdditionalInfo>& addons,
                                                             oru::IServiceLocator* locator)
    : m_addons(addons) {
  IAdditionalInfoProvider* live = nullptr;
  if (oru::GetInterface<IAdditionalInfoProvider>(locator, &live) >= 0) m_live.attach(live);
}

oru::result_t HistoryAdditionalInfoProvider::GetAdditionalInfo(uint32_t id, oru::types::vector_t<uint8_t>* bytes) {
  if (bytes == nullptr) return oru::eInvalidArgument;
  for (const AdditionalInfo& info : m_addons) {
    if (info.id != id) continue;
    try {
      *bytes = info.data;
    } catch (...) {
      // An exception thrown while the bytes are copied becomes a result code here, so callers need
      // to check only the returned value.
      return oru::eOutOfMemory;
    }
    return oru::sOk;
  }
  if (!m_live) return oru::sFalse;
  return m_live->GetAdditionalInfo(id, bytes);
}

}  // namespace licensing::agreements
