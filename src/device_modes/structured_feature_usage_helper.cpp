/*
 * Sends feature usage data through a statistics control that is created on first use and then
 * shared by all later calls. The constructor only stores a factory; MakeCell runs it under a lock
 * and publishes the result in an atomic pointer, which later calls read without locking. A missing
 * statistics service is remembered as an empty control, so sending then returns false and
 * finishing does nothing.
 */
#include "device_modes/structured_feature_usage_helper.h"

#include <utility>

#include "platform_utils/lenient_utf8.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace device_modes {

namespace {
constexpr uint32_t kSendLine = 39;
constexpr uint32_t kCreateLine = 66;
}  // namespace

StructuredFeatureUsageHelper::StructuredFeatureUsageHelper(oru::IServiceLocator* locator, oru::ITracer* tracer,
                                                           std::u16string feature)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {
  oru::IServiceLocator* held = m_locator.get();
  // Captures a plain pointer, which m_locator keeps valid for the life of the helper.
  m_factory = [held, feature = std::move(feature)]() -> Control* {
    void* raw = nullptr;
    const oru::result_t got =
        held != nullptr ? held->GetInterface(statistics::feature_usage::IFeatureUsageStatistics::iid, 0, &raw)
                        : oru::eNoInterface;
    if (oru::Failed(got) || raw == nullptr) return nullptr;
    const oru::objptr_t<statistics::feature_usage::IFeatureUsageStatistics> statistics(
        static_cast<statistics::feature_usage::IFeatureUsageStatistics*>(raw));
    Control* control = nullptr;
    const oru::result_t rc = statistics->CreateStructuredFeatureUsageControl(feature, &control);
    if (oru::Failed(rc)) {
      // A failed call may still have handed out a control, so it is released before the throw.
      if (control != nullptr) control->Release();
      throw oru::CheckResultFailedException(kStructuredFeatureUsageHelperSource, kCreateLine, rc);
    }
    return control;
  };
}

StructuredFeatureUsageHelper::~StructuredFeatureUsageHelper() { delete m_cell.exchange(nullptr); }

const StructuredFeatureUsageHelper::Cell* StructuredFeatureUsageHelper::MakeCell() {
  Cell* cell = m_cell.load(std::memory_order_acquire);
  if (cell != nullptr) return cell;
  std::lock_guard lock(m_making);
  // Another thread may have filled the cell while this one waited for the lock.
  cell = m_cell.load(std::memory_order_acquire);
  if (cell == nullptr) {
    auto fresh = std::make_unique<Cell>();
    // Takes over the factory's reference without adding one. A null control is stored as well, so
    // the service is not asked again; if the factory throws, nothing is published and the next
    // call tries anew.
    fresh->control.attach(m_factory());
    cell = fresh.release();
    // The release half makes the filled cell visible to threads that load the pointer with
    // acquire.
    m_cell.exchange(cell, std::memory_order_acq_rel);
  }
  return cell;
}

oru::objptr_t<StructuredFeatureUsageHelper::Control> StructuredFeatureUsageHelper::TakeControl() {
  return oru::objptr_t<Control>::share(MakeCell()->control.get());
}

// Creates the control if no call has done so yet.
bool StructuredFeatureUsageHelper::IsAvailable() { return MakeCell()->control.get() != nullptr; }

bool StructuredFeatureUsageHelper::SendSettingsStatistic(const oru::string16_t& source, const oru::string16_t& action,
                                                         const oru::anydescrptr_holder_t<>& details) {
  try {
    const oru::objptr_t<Control> control = TakeControl();
    if (!control) return false;
    ORU_TRACE(m_tracer.get(), 700, << "Sending settings statistic -- source = "
                                   << platform_utils::LenientUtf8(std::u16string_view(source.c_str(), source.size()))
                                   << ", action = "
                                   << platform_utils::LenientUtf8(std::u16string_view(action.c_str(), action.size())));
    // A failure code becomes an exception here, which the handler below turns into false.
    oru::CheckResult(control->AddData(source, action, details), kStructuredFeatureUsageHelperSource, kSendLine);
    return true;
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
    return false;
  }
}

void StructuredFeatureUsageHelper::FinishStatistics() {
  const oru::objptr_t<Control> control = TakeControl();
  if (control) control->Finish();
}

}  // namespace device_modes
