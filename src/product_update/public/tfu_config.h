// The TFU configuration ("tfucfg.xms"): the campaigns that offer a new
// product version to the computers their filters select, as the document's
// structures, and the holder's hook for the updater component that keeps
// the file current.
#pragma once

#include <atomic>
#include <memory>

#include "ipm/public/content_records.h"
#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

namespace bl::product_update {

namespace serids {
inline constexpr oru::types::serid_t kTfuUpdatableConfig = 0x72E3B7CD;
inline constexpr oru::types::serid_t kTfuCampaign = 0x50AC86C8;
inline constexpr oru::types::serid_t kTfuFilter = 0x1FB836C7;
}  // namespace serids

struct Filter {
  oru::string8_t name;
  oru::string8_t val;
};
ORU_SER_OBJECT(Filter, serids::kTfuFilter);

struct Campaign {
  oru::types::vector_t<Filter> filter;
  ipm::VerCheck vercheck;
};
ORU_SER_OBJECT(Campaign, serids::kTfuCampaign);

struct TfuUpdatableConfig {
  oru::types::vector_t<Campaign> campaign;
};
ORU_SER_OBJECT(TfuUpdatableConfig, serids::kTfuUpdatableConfig);

// The holder's side of the component: turns the unpacked file into a
// configuration and takes it into use (possibly on the updater's thread).
class ITfuConfigHandler {
 public:
  virtual void LoadComponentData(TfuUpdatableConfig& config, oru::IIO* stream) = 0;
  virtual void ApplyComponentData(const TfuUpdatableConfig& config, bool isDataFromUpdater) = 0;

 protected:
  ~ITfuConfigHandler() = default;
};

// The registered updater component of "tfucfg.xms"; unregistered when it
// goes.
class ITfuConfigComponent {
 public:
  virtual ~ITfuConfigComponent() = default;
  // Loads and applies the installed copy; the failure's code, traced.
  virtual oru::result_t LoadCurrentState() = 0;
};

// Makes the component of `file` in the updater component `component` with
// `handler` (not held; it outlives the component); throws what the
// registration throws. Set by the product's composition.
using TfuConfigComponentMaker = std::unique_ptr<ITfuConfigComponent> (*)(oru::IServiceLocator* locator,
                                                                          const oru::string16_t& file,
                                                                          const oru::string16_t& component,
                                                                          ITfuConfigHandler* handler);
namespace detail {
inline std::atomic<TfuConfigComponentMaker>& TfuConfigComponentMakerSlot() noexcept {
  static std::atomic<TfuConfigComponentMaker> maker{nullptr};
  return maker;
}
}  // namespace detail

// Null removes the maker.
inline void SetTfuConfigComponentMaker(TfuConfigComponentMaker maker) noexcept {
  detail::TfuConfigComponentMakerSlot().store(maker);
}
inline TfuConfigComponentMaker GetTfuConfigComponentMaker() noexcept {
  return detail::TfuConfigComponentMakerSlot().load();
}

}  // namespace bl::product_update
