#include "product_update/tfu_config_provider.h"

#include "common/json_read_helpers.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace bl::product_update {
namespace {

constexpr const char* kConfigSource = "zad_platform/src/product_update/tfu_updatable_config";
constexpr const char* kProviderSource = "zad_platform/src/product_update/tfu_config_provider";

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

}  // namespace

constinit const oru::SerFieldDescriptor kTfuFilterFields[] = {
    SerField(ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(Filter, name)),
    SerField(ser_type::kString8, "val", 0, ORU_SER_OFFSET_SIZE(Filter, val)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Filter, "bl::product_update::Filter", kTfuFilterFields);

constinit const oru::SerFieldDescriptor kTfuCampaignFields[] = {
    SerVectorField(serids::kTfuFilter, "filter", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(Campaign, filter),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<Filter>>::kHelper),
    SerField(ipm::serids::kVerCheck, "vercheck", ser_flags::kStruct, ORU_SER_OFFSET_SIZE(Campaign, vercheck)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Campaign, "bl::product_update::Campaign", kTfuCampaignFields);

constinit const oru::SerFieldDescriptor kTfuUpdatableConfigFields[] = {
    SerVectorField(serids::kTfuCampaign, "campaign", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(TfuUpdatableConfig, campaign),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<Campaign>>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(TfuUpdatableConfig, "bl::product_update::TfuUpdatableConfig", kTfuUpdatableConfigFields);

TfuUpdatableConfig ParseTfuConfig(oru::IServiceLocator* locator, oru::IIO* stream) {
  const oru::objptr_t<oru::IStorage> storage = dnx_tools::OpenJsonStorage(locator, stream);
  const oru::SerObjDescriptor* descriptor = oru::SerObjDescriptorImpl<TfuUpdatableConfig>::GetDescriptor();
  if (descriptor == nullptr) throw oru::CheckFailedException(kConfigSource, __LINE__);
  TfuUpdatableConfig config;
  dnx_tools::Deserialize(locator, oru::anydescrptr_holder_t<>(&config, descriptor, nullptr), storage.get());
  return config;
}

TfuConfigProvider::TfuConfigProvider(oru::IServiceLocator* locator, oru::ITracer* tracer)
    : m_locator(locator), m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {
  const TfuConfigComponentMaker maker = GetTfuConfigComponentMaker();
  if (maker == nullptr) throw oru::CheckFailedException(kProviderSource, __LINE__, u"No TFU config component");
  m_component = maker(locator, kTfuConfigFileName, kTfuConfigComponentName, this);
  if (!m_component) throw oru::CheckFailedException(kProviderSource, __LINE__, u"No TFU config component");
  if (m_component->LoadCurrentState() < 0) ORU_TRACE(m_tracer.get(), 300, << "Failed to load TFU config. TFU disabled");
}

// The component goes first: an update in progress must not reach a
// half-destroyed holder.
TfuConfigProvider::~TfuConfigProvider() { m_component.reset(); }

void TfuConfigProvider::LoadComponentData(TfuUpdatableConfig& config, oru::IIO* stream) {
  ORU_TRACE(m_tracer.get(), 700, << "Load component data");
  config = ParseTfuConfig(m_locator, stream);
  ORU_TRACE(m_tracer.get(), 700, << "Loaded");
}

void TfuConfigProvider::ApplyComponentData(const TfuUpdatableConfig& config, bool isDataFromUpdater) {
  ORU_TRACE(m_tracer.get(), 700, << "Apply component data. isDataFromUpdater: " << isDataFromUpdater);
  std::lock_guard lock(m_lock);
  m_configuration = config;
}

TfuUpdatableConfig TfuConfigProvider::configuration() {
  std::lock_guard lock(m_lock);
  return m_configuration;
}

}  // namespace bl::product_update
