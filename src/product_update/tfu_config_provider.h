// The TFU configuration as the product update reads it: parsing the
// unpacked "tfucfg.xms", and the holder that keeps the configuration of
// the updater component "DRUCFG" current.
#pragma once

#include <memory>
#include <mutex>

#include "product_update/public/tfu_config.h"
#include "runtime/io.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace bl::product_update {

inline constexpr const char16_t* kTfuConfigFileName = u"tfucfg.xms";
inline constexpr const char16_t* kTfuConfigComponentName = u"DRUCFG";

// The JSON document in `stream` as a configuration; failures throw (the
// JSON storage's and the serializer's, oru::CheckFailedException without
// the configuration's descriptor).
TfuUpdatableConfig ParseTfuConfig(oru::IServiceLocator* locator, oru::IIO* stream);

class TfuConfigProvider final : public ITfuConfigHandler {
 public:
  // Registers the component and loads the installed copy; a copy that
  // cannot be loaded leaves no campaigns until an update brings a good
  // file. Without a component maker, or when registering fails, throws.
  // `tracer` is the owning logic's, held counted: the updater may still
  // hand data over on its own thread until the component is gone.
  TfuConfigProvider(oru::IServiceLocator* locator, oru::ITracer* tracer);
  virtual ~TfuConfigProvider();

  void LoadComponentData(TfuUpdatableConfig& config, oru::IIO* stream) override;
  void ApplyComponentData(const TfuUpdatableConfig& config, bool isDataFromUpdater) override;

  TfuUpdatableConfig configuration();

 private:
  oru::IServiceLocator* const m_locator;
  const oru::objptr_t<oru::ITracer> m_tracer;
  std::mutex m_lock;
  TfuUpdatableConfig m_configuration;
  std::unique_ptr<ITfuConfigComponent> m_component;
};

}  // namespace bl::product_update
