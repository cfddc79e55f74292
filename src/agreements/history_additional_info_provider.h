// The additional information of one stored statistics record, for one send
// of it: the record's own bytes by id first, then the host's live provider.
#pragma once

#include "agreements/persistent_records.h"
#include "agreements/public/dnx_statistics.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace licensing::agreements {

class HistoryAdditionalInfoProvider final : public oru::ObjectImpl<IAdditionalDataProvider> {
 public:
  // Keeps a copy of `addons`, so the checker may hold the provider longer
  // than the send; asks `locator` for the live provider (none is no error).
  HistoryAdditionalInfoProvider(const oru::types::vector_t<AdditionalInfo>& addons, oru::IServiceLocator* locator);

  // 0 and the first stored bytes of that id; else the live provider's
  // answer; 1 without one.
  oru::result_t GetAdditionalInfo(uint32_t id, oru::types::vector_t<uint8_t>* bytes) override;

 private:
  ~HistoryAdditionalInfoProvider() override = default;

  const oru::types::vector_t<AdditionalInfo> m_addons;
  oru::objptr_t<IAdditionalInfoProvider> m_live;
};

}  // namespace licensing::agreements
