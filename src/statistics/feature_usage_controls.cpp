#include "statistics/feature_usage_controls.h"

#include <string>
#include <utility>

#include "core/support/formatting.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace protection_statistics::feature_usage {

namespace {

template <size_t N>
std::string FlagText(uint32_t value, const char* const (&names)[N]) {
  if (value < N) return names[value];
  std::string text = names[0];
  for (uint32_t e = 1; e < N; ++e) {
    if ((value & e) == e) text += std::string("|") + names[e];
  }
  return text;
}

constexpr const char* kGroupNames[] = {"Alert",   "Balloon",     "Toast",        "MessageBox", "ProductWindow",
                                       "Protection", "ScanTask", "ScanSchedule", "Click",      "Onboarding",
                                       "WelcomeTour", "Settings", "Popup"};
constexpr const char* kActionNames[] = {"Shown",     "Action",   "SwitchedOn", "SwitchedOff", "Started",
                                        "Finished",  "Stopped",  "Set",        "IpmAction",   "Paused",
                                        "Resumed",   "BrowseBack", "StartStage", "FinishStage", "Apply"};

}  // namespace

std::string EventGroupToString(event_group::Enum group) { return FlagText(group, kGroupNames); }
std::string EventActionToString(event_action::Enum action) { return FlagText(action, kActionNames); }

}  // namespace protection_statistics::feature_usage

namespace statistics::feature_usage {

namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
constexpr uint32_t kStatisticsPermissionId = oru::serids::kFeatureUsageStatistics;

uint64_t NowSeconds() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return ticks < kUnixEpochFileTime ? 0 : (ticks - kUnixEpochFileTime) / 10'000'000;
}

oru::string8_t Narrow(const oru::string16_t& text) { return oru::text::Utf16ToMultiByte(text); }

template <class T>
oru::string8_t FormatRecord(oru::IServiceLocator* locator, const T& record) {
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::FindDescriptorBySerId(locator, oru::SerObjTraits<T>::eIID, &descriptor);
  oru::string8_t text;
  platform::helpers::FormatObject(locator, text, &record, descriptor, 0);
  return text;
}

bool Permitted(licensing::agreements::IPermissionChecker* checker) {
  return checker->IsPermitted(kStatisticsPermissionId) == 0;
}

}  // namespace

oru::string8_t BuildFeatureUsageEventJson(const oru::CompositeServiceStrategyHelper& services,
                                          const oru::string8_t& source, const oru::string8_t& action,
                                          const oru::anydescrptr_holder_t<>& data) {
  oru::IServiceLocator* locator = services.locator();
  SourceActionEvent event;
  event.source = source;
  event.action = action;
  event.time = NowSeconds();
  if (!data.empty()) event.data.assign(data, services.allocator());
  return FormatRecord(locator, event);
}

oru::objptr_t<licensing::agreements::IPermissionChecker> RequirePermissionChecker(oru::IServiceLocator* locator) {
  licensing::agreements::IPermissionChecker* raw = nullptr;
  const oru::result_t rc = oru::GetInterface(locator, &raw);
  oru::objptr_t<licensing::agreements::IPermissionChecker> checker(raw);
  if (rc < 0 || !checker)
    throw oru::CheckResultFailedException(kFeatureUsageControlSource, 159, rc < 0 ? rc : oru::eUnexpected);
  return checker;
}

// --- SimpleControl ---

SimpleControl::SimpleControl(oru::IServiceLocator* locator, oru::string8_t feature,
                             std::weak_ptr<FeatureUsageSender> engine)
    : LocatorObjectImpl(locator), m_feature(std::move(feature)), m_engine(std::move(engine)) {}

oru::result_t SimpleControl::Add(const oru::string8_t& text) {
  ORU_TRACE(tracer(), 700,
            << ("Add query with featureName=" + Quoted(m_feature) + " value=" + Quoted(text)).c_str());
  const std::shared_ptr<FeatureUsageSender> engine = m_engine.lock();
  if (!engine) return kNotReady;
  return engine->AddAction(m_feature, text);
}

oru::result_t SimpleControl::Finish(uint32_t limit) {
  ORU_TRACE(tracer(), 700, << ("Finish query with size='" + std::to_string(limit) + "'").c_str());
  const std::shared_ptr<FeatureUsageSender> engine = m_engine.lock();
  if (!engine) return kNotReady;
  uint32_t size = 0;
  engine->SendByPartial(m_feature, limit, &size);
  return oru::sOk;
}

oru::result_t SimpleControl::Finish() {
  ORU_TRACE(tracer(), 700, << "Finish query");
  const std::shared_ptr<FeatureUsageSender> engine = m_engine.lock();
  if (!engine) return kNotReady;
  return engine->SendAll(m_feature);
}

// --- FeatureUsageControl ---

FeatureUsageControl::FeatureUsageControl(oru::IServiceLocator* locator, SimpleControl* control)
    : LocatorObjectImpl(locator),
      m_control(oru::objptr_t<SimpleControl>::share(control)),
      m_checker(RequirePermissionChecker(locator)) {}

oru::result_t FeatureUsageControl::AddEvent(const oru::string16_t& key, const oru::string16_t& value) {
  if (!Permitted(m_checker.get())) return 1;
  const oru::string8_t narrow_key = Narrow(key);
  ORU_TRACE(tracer(), 700, << ("AddEvent query with key=" + Quoted(narrow_key)).c_str());
  KeyValueEvent event;
  event.key = narrow_key;
  event.value = Narrow(value);
  event.time = NowSeconds();
  m_control->Add(FormatRecord(services().locator(), event));
  return oru::sOk;
}

oru::result_t FeatureUsageControl::Finish() { return m_control->Finish(); }

// --- UiStatisticsControl ---

UiStatisticsControl::UiStatisticsControl(oru::IServiceLocator* locator, SimpleControl* control)
    : LocatorObjectImpl(locator),
      m_control(oru::objptr_t<SimpleControl>::share(control)),
      m_checker(RequirePermissionChecker(locator)) {}

oru::result_t UiStatisticsControl::FormatEvent(const protection_statistics::feature_usage::event_group::Enum& group,
                                               const protection_statistics::feature_usage::event_action::Enum& action,
                                               const oru::anydescrptr_holder_t<>& data, oru::string8_t* text) {
  if (text == nullptr) return oru::eInvalidArgument;
  const std::string source = protection_statistics::feature_usage::EventGroupToString(group);
  const std::string action_text = protection_statistics::feature_usage::EventActionToString(action);
  *text = BuildFeatureUsageEventJson(services(), oru::string8_t(source.c_str()),
                                     oru::string8_t(action_text.c_str()), data);
  return oru::sOk;
}

oru::result_t UiStatisticsControl::AddEvent(const protection_statistics::feature_usage::event_group::Enum& group,
                                            const protection_statistics::feature_usage::event_action::Enum& action,
                                            const oru::anydescrptr_holder_t<>& data) {
  // The event leaves at once once enough gathered: the same consent as the
  // key/value events.
  if (!Permitted(m_checker.get())) return 1;
  oru::string8_t text;
  FormatEvent(group, action, data, &text);
  m_control->Add(text);
  m_control->Finish(m_limit);
  return oru::sOk;
}

// --- StructuredFeatureUsageControl ---

StructuredFeatureUsageControl::StructuredFeatureUsageControl(oru::IServiceLocator* locator, SimpleControl* control)
    : LocatorObjectImpl(locator),
      m_control(oru::objptr_t<SimpleControl>::share(control)),
      m_checker(RequirePermissionChecker(locator)) {}

oru::result_t StructuredFeatureUsageControl::AddData(const oru::string16_t& source, const oru::string16_t& action,
                                                     const oru::anydescrptr_holder_t<>& data) {
  if (!Permitted(m_checker.get())) return 1;
  const oru::string8_t narrow_source = Narrow(source);
  const oru::string8_t narrow_action = Narrow(action);
  ORU_TRACE(tracer(), 700,
            << ("AddData query: source = '" + std::string(narrow_source.c_str()) + "'; action = '" +
                std::string(narrow_action.c_str()) + "';")
                   .c_str());
  m_control->Add(BuildFeatureUsageEventJson(services(), narrow_source, narrow_action, data));
  return oru::sOk;
}

oru::result_t StructuredFeatureUsageControl::Finish() { return m_control->Finish(); }

}  // namespace statistics::feature_usage
