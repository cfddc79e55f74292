/*
 * Folds an array of migration settings into its first element once the base decorator has finished
 * with it. DecorateArray lets a single serid through to MergeSettings, which picks the product
 * type and the delay in two separate scans and writes both back through the first content's
 * IDecoratableContent. Failed calls and missing structures become exceptions in the helpers;
 * DecorateArray handles them and still returns 0.
 */
#include "ipm/decorators/migration_settings_decorator.h"

#include "ipm/decorators/decorator_support.h"
#include "runtime/boundary.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/migration_settings_decorator";

oru::anydescrptr_holder_t<> StructureAt(IContentArray* array, uint32_t index, oru::objptr_t<IContent>* out) {
  oru::objptr_t<IContent> content;
  oru::CheckResult(array->GetAt(index, content.put()), kSource, __LINE__);
  oru::anydescrptr_holder_t<> structure;
  oru::CheckResult(content->GetContent(&structure), kSource, __LINE__);
  if (out != nullptr) *out = content;
  return structure;
}

// The reference points into the holder's structure, so the holder must outlive its use.
MigrationSettings& SettingsOf(oru::anydescrptr_holder_t<>& structure) {
  MigrationSettings* settings = structure.get<MigrationSettings>();
  oru::Check(settings != nullptr, kSource, __LINE__);
  return *settings;
}

}  // namespace

MigrationSettingsDecorator::MigrationSettingsDecorator(oru::IServiceLocator* locator)
    : m_tracer(decorators::NamedTracer(locator, "MigrationSettingsDecorator")) {}

oru::result_t MigrationSettingsDecorator::DecorateArray(oru::types::serid_t serid,
                                                        oru::objptr_t<IContentArray>& contentArray) {
  const oru::result_t rc = IContentDecorator::DecorateArray(serid, contentArray);
  if (rc != 0) return rc;
  if (serid != serids::kMigrationSettings) return 0;
  try {
    oru::Check(static_cast<bool>(contentArray), kSource, __LINE__);
    MergeSettings(contentArray.get());
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return 0;
}

void MigrationSettingsDecorator::MergeSettings(IContentArray* array) {
  uint32_t size = 0;
  oru::CheckResult(array->GetSize(&size), kSource, __LINE__);
  if (size < 2) return;

  // Each value comes from the first entry that has one, so the two may come from different
  // entries: {"", delay 60} followed by {"B", no delay} merges to {"B", delay 60}.
  oru::string8_t advertized;
  for (uint32_t i = 0; i < size; ++i) {
    oru::anydescrptr_holder_t<> structure = StructureAt(array, i, nullptr);
    const MigrationSettings& settings = SettingsOf(structure);
    if (!settings.advertizeProductType.empty()) {
      advertized = settings.advertizeProductType;
      break;
    }
  }
  bool delaySet = false;
  uint32_t delay = 0;
  for (uint32_t i = 0; i < size; ++i) {
    oru::anydescrptr_holder_t<> structure = StructureAt(array, i, nullptr);
    const MigrationSettings& settings = SettingsOf(structure);
    if (settings.isDelaySet) {
      delaySet = true;
      delay = settings.wobAutomaticMigrationDelayInSec;
      break;
    }
  }

  oru::objptr_t<IContent> first;
  oru::anydescrptr_holder_t<> merged = StructureAt(array, 0, &first);
  MigrationSettings& settings = SettingsOf(merged);
  // Assigned even when a scan found nothing: the delay then becomes 0, whatever number the first
  // entry carried beside its unset flag.
  settings.advertizeProductType = advertized;
  settings.isDelaySet = delaySet;
  settings.wobAutomaticMigrationDelayInSec = delay;
  ORU_TRACE(m_tracer.get(), 700,
            << "Result migration settings: " << "\nadvertizeProductType: " << advertized.c_str() << ", "
            << "isDelaySet: " << (delaySet ? 1 : 0) << ", " << "wobAutomaticMigrationDelayInSec: " << delay);
  oru::objptr_t<IDecoratableContent> decoratable;
  oru::CheckResult(first->QueryInterface(IDecoratableContent::iid, decoratable.put_void()), kSource, __LINE__);
  // Only the first content is rewritten; the array keeps its size and its other entries.
  oru::CheckResult(decoratable->SetContent(merged), kSource, __LINE__);
}

}  // namespace ipm
