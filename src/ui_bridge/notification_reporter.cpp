/*
 * Turns a reported state name into a queued balloon and later judges whether that balloon still
 * holds. Report runs the name through a row of gates (settings, init mode, first start, converter
 * id, hidden set) and builds a payload, a tag and an id from what passes. The queue then calls
 * back through the two slots connected in the constructor, and DropCheck and SameBalloon read that
 * payload again. OnProductStateChanged finds balloons by the tag instead, so both places must
 * build it alike. Reports that arrive before OnSettingsSet are dropped, not stored for later.
 */
#include "ui_bridge/notification_reporter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/framework/logic_declaration.h"
#include "core/public/scheduler_interfaces.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace ui_bridge {

namespace {

constexpr uint32_t kStartKindFirstStart = 3;
constexpr uint32_t kMalwareOldId = 0x10012;
constexpr uint32_t kLineNoReportConverter = 210;
constexpr uint32_t kLineUnexpectedState = 236;
constexpr int32_t kLineDropReportConverter = 301;
// Shared by Report, which tags balloons with it, and OnProductStateChanged, which removes them by
// the same text.
const char* const kTagPrefix = "ProductState:";

// The codes of the report indices 0 to 20.
constexpr uint32_t kStateCodes[] = {0,       0x3001C, 0x3000F, 0x40020, 0x200D4, 0x30968, 0x30969,
                                    0x300D0, 0x100CF, 0x4001D, 0x30014, 0x20967, 0x40022, 0x30012,
                                    0x30012, 0x30012, 0x30012, 0x30012, 0x10023, 0x10023, 0x10024};

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string Text(const oru::string8_t& text) { return std::string(text.c_str(), text.size()); }

}  // namespace

// Mixes four bytes per round, then the one to three left over, then a final scramble. An empty
// name skips both byte steps and hashes to the scrambled seed.
size_t StateNameHash::operator()(const std::string& name) const noexcept {
  constexpr uint32_t m = 0x5BD1E995;
  const auto* data = reinterpret_cast<const unsigned char*>(name.data());
  size_t length = name.size();
  uint32_t h = 0xC70F6907u ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    // Built byte by byte, so the data needs no alignment and the hash is the same on either byte
    // order.
    uint32_t k = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                 (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  // The cases fall through on purpose: a 7-byte name takes one full round, then case 3 adds bytes
  // 2, 1 and 0 before the single multiply. With no bytes left that multiply is skipped.
  switch (length) {
    case 3:
      h ^= static_cast<uint32_t>(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= data[0];
      h *= m;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

constinit const product_platform::LogicRegistration kNotificationReporterRegistration = product_platform::DeclareLogic<
    NotificationReporter, product_platform::Requires<bl_lib::IProductLifeCycleState, IStateToNotificationConverter,
                                                     bl_lib::IBalloonQueue, bl_lib::IProductStateInfo>>(
    {.clsid = kNotificationReporterClassId});

NotificationReporter::NotificationReporter(product_platform::LogicContext* context)
    : LogicImpl(context, "NotificationReporter") {
  m_hiddenStates.max_load_factor(1.0f);
  // The result is not checked because the report sink is optional: it is absent from the required
  // interfaces above, and SendProductStateReport tests the pointer for null.
  locator()->GetInterface(IReportWriter::iid, 0, m_reportSink.put_void());
  const oru::objptr_t<bl_lib::IBalloonQueue> balloons = Fetch<bl_lib::IBalloonQueue>();
  // The lambda captures a bare this pointer, so the slot may run only while this object lives.
  AddConnection(balloons->ConnectDropCheck(
      [this](const bl_lib::BalloonInfo& balloon, oru::IObject*, const bl_lib::UiState*) { return DropCheck(balloon); },
      GetSelfPtr()));
  // The slot only compares. It leaves the merged balloon as it was passed, although it could write
  // to it.
  AddConnection(balloons->ConnectMerge(
      [](bl_lib::BalloonInfo& merged, oru::IObject*, const bl_lib::BalloonInfo& older, oru::IObject*) {
        return SameBalloon(merged, older);
      },
      GetSelfPtr()));
}

void NotificationReporter::AcquireDependencies() { GetInterfaceLazy(m_converter); }

template <class I>
oru::objptr_t<I> NotificationReporter::Fetch() {
  product_platform::InterfaceSlot<I> slot;
  return oru::objptr_t<I>::share(GetInterfaceLazy(slot));
}

// The three entry points differ only in two flags: missed affects the display mode of some threat
// states, old affects the payload, the report record and one id.
oru::result_t NotificationReporter::ReportNotification(const oru::string8_t& name) {
  return Report(name, false, false);
}

oru::result_t NotificationReporter::ReportOldNotification(const oru::string8_t& name) {
  return Report(name, false, true);
}

oru::result_t NotificationReporter::ReportMissedNotification(const oru::string8_t& name) {
  return Report(name, true, false);
}

// Hiding a name twice changes nothing. No method here erases from the set, so a name stays hidden
// as long as this object lives. Balloons already queued are not touched.
oru::result_t NotificationReporter::HideBalloon(const oru::string8_t& name) {
  std::lock_guard lock(state_lock());
  m_hiddenStates.insert(Text(name));
  return oru::sOk;
}

void NotificationReporter::OnSettingsSet(const cBLSettings*) {
  ORU_TRACE(tracer(), 700, << "OnSetSettings");
  // Only the fact that settings arrived matters. The flag is never cleared again.
  m_settingsReady = true;
}

// Every skipped report returns sOk as well, so the caller cannot tell a skipped state from a
// queued one.
oru::result_t NotificationReporter::Report(const oru::string8_t& state, bool missed, bool old) {
  const std::string name = Text(state);
  ORU_TRACE(tracer(), 700,
            << "ReportNotification " << name << ", is missed: " << TrueFalse(missed)
            << ", is old: " << TrueFalse(old));
  if (!m_settingsReady.load()) {
    ORU_TRACE(tracer(), 700, << "Skip " << name << " product settigs not ready");
    return oru::sOk;
  }
  const oru::objptr_t<bl_lib::IProductLifeCycleState> construction = Fetch<bl_lib::IProductLifeCycleState>();
  if (construction->IsInitMode()) {
    ORU_TRACE(tracer(), 700, << "Skip " << name << " in init mode");
    return oru::sOk;
  }
  // Set after the two checks above, so reports skipped there do not count as the first. Any state
  // name uses the mark up: if another state comes first, a later ProtectionNotRunning is not
  // skipped. The exchange lets just one of several concurrent callers see false.
  const bool reported_before = m_firstReportDone.exchange(true);
  if (name == "ProtectionNotRunning" && !reported_before) {
    // Stays zero if the call writes nothing, and the state is then reported as usual.
    uint32_t start_kind = 0;
    construction->GetStartKind(&start_kind);
    if (start_kind == kStartKindFirstStart) {
      ORU_TRACE(tracer(), 700, << "Skip " << name << " first start after install");
      return oru::sOk;
    }
  }
  uint32_t id = GetInterfaceLazy(m_converter)->ConvertState(state);
  if (id == 0) {
    ORU_TRACE(tracer(), 700, << "No notification should be reported for state " << name);
    return oru::sOk;
  }
  // Comes after the zero test, so a state the converter maps to nothing stays silent even when
  // old.
  if (name == "ThreatsMalwareUntreated" && old) id = kMalwareOldId;
  bool hidden = false;
  {
    // The lock covers the lookup alone and is released before the calls to the queue and the
    // report sink.
    std::lock_guard lock(state_lock());
    hidden = m_hiddenStates.count(name) != 0;
  }
  ORU_TRACE(tracer(), 700, << "IsNeedToHideBaloon(" << Hex(id) << ", " << name << ") = " << TrueFalse(hidden));
  if (hidden) return oru::sOk;

  ProductStateNotification payload;
  payload.isOld = old ? 1 : 0;
  // SameBalloon compares this checksum, while DropCheck asks for the state by the full name.
  payload.nameCrc32 = bl::MakeScheduleIdOf(name.c_str());
  payload.name = oru::string8_t(name.c_str(), static_cast<uint32_t>(name.size()));

  bl_lib::BalloonInfo balloon;
  balloon.notificationType = id;
  balloon.payload.clone_from(payload, allocator());
  balloon.toast.tag = oru::string8_t((kTagPrefix + name).c_str());
  balloon.toast.timeToLive = 604800000;
  balloon.toast.displayMode = bl_lib::kToastShow;
  if (name == "ProductHasUnreadNews") {
    balloon.toast.displayMode = bl_lib::kToastGhost;
  } else if (name == "ThreatsRiskwareUntreated" || name == "ThreatsSuspiciousUntreated" ||
             name == "ThreatsPackedUntreated") {
    // A missed threat of these kinds is shown, a fresh one is only a ghost:
    // ReportMissedNotification gives kToastShow, ReportNotification and ReportOldNotification give
    // kToastGhost.
    balloon.toast.displayMode = missed ? bl_lib::kToastShow : bl_lib::kToastGhost;
  }
  balloon.displayType =
      name == "SomeBasesNeedUpdate" || name == "UpdateNeedReboot" || name == "ProductHasUnreadNews" ? 1 : 0;
  // Runs before the balloon is added, so an exception thrown here also keeps the balloon out of
  // the queue.
  if (m_productStateReportEnabled.load()) SendProductStateReport(name, old);
  Fetch<bl_lib::IBalloonQueue>()->AddBalloon(balloon, nullptr);
  return oru::sOk;
}

// The returned pointer is borrowed from holder and is valid only while holder keeps it. Null means
// the converter lacks the interface: SendProductStateReport throws then, DropCheck keeps the
// balloon.
IStateToReportProductStateConverter* NotificationReporter::ReportConverter(
    oru::objptr_t<IStateToReportProductStateConverter>& holder) {
  GetInterfaceLazy(m_converter)->QueryInterface(IStateToReportProductStateConverter::iid, holder.put_void());
  return holder.get();
}

uint32_t NotificationReporter::GetProductStateCode(IStateToReportProductStateConverter* converter,
                                                   const std::string& name) {
  const uint32_t index = converter->GetReportState(oru::string8_t(name.c_str()));
  ORU_TRACE(tracer(), 700, << "state = " << name << ", productState = " << index);
  // Index 20 is the last one with a code, 21 the first to throw.
  if (index >= std::size(kStateCodes)) {
    const std::string message = "Unexpected product state: " + std::to_string(index);
    throw oru::CheckResultFailedException(kNotificationReporterSource, kLineUnexpectedState, oru::eUnexpected,
                                          oru::string16_t(std::u16string(message.begin(), message.end()).c_str()));
  }
  // Different states can share a code: indices 13 to 17 all give 0x30012.
  return kStateCodes[index];
}

void NotificationReporter::SendProductStateReport(const std::string& name, bool old) {
  oru::objptr_t<IStateToReportProductStateConverter> holder;
  IStateToReportProductStateConverter* converter = ReportConverter(holder);
  if (converter == nullptr) {
    throw oru::CheckResultFailedException(
        kNotificationReporterSource, kLineNoReportConverter, oru::eNoInterface,
        u"Cannot query interface from IStateToNotificationConverter to IStateToReportProductStateConverter");
  }
  const uint32_t code = GetProductStateCode(converter, name);
  // Code 0 marks a state with nothing to report. The conversion has already run, so an index out
  // of range throws even when there is no sink.
  if (code == 0 || !m_reportSink) return;
  ProductStateReport report;
  // The code is split into 16-bit halves: 0x30968 gives low 0x968 and high 3.
  report.codeLow = code & 0xFFFF;
  report.codeHigh = code >> 16;
  report.time = win32::GetClock().SystemTimeAsFileTime();
  report.isOld = old ? 1 : 0;
  m_reportSink->WriteReport(
      oru::anydescrptr_holder_t<>(&report, oru::SerObjDescriptorImpl<ProductStateReport>::GetDescriptor(), nullptr));
}

// True tells the queue to drop the balloon. Payloads of neither known type are not judged and
// stay.
bool NotificationReporter::DropCheck(const bl_lib::BalloonInfo& balloon) {
  if (const ProductStateNotification* state = balloon.payload.get<ProductStateNotification>()) {
    bool actual = false;
    Fetch<bl_lib::IProductStateInfo>()->HasState(state->name.c_str(), &actual);
    if (actual) return false;
    ORU_TRACE(tracer(), 700, << "Balloon is suppressed because product state " << state->name << " not actual now");
    return true;
  }
  if (balloon.payload.get<ProductStateReport>() == nullptr) return false;
  oru::objptr_t<IStateToReportProductStateConverter> holder;
  IStateToReportProductStateConverter* converter = ReportConverter(holder);
  if (converter == nullptr) {
    oru::TraceIfFailed(tracer(), oru::eNoInterface,
                       {kNotificationReporterSource, kLineDropReportConverter,
                        "converter.QueryInterface(reportConverter.Ref())", "ORU_SUCCEEDED(_result)"});
    return false;
  }
  bl_lib::StateList states;
  Fetch<bl_lib::IProductStateInfo>()->GetStates(states);
  // A report balloon is matched by code, not by name: one with type 0x30012 stays while any
  // present state converts to that code.
  for (const oru::string8_t& state : states) {
    if (GetProductStateCode(converter, Text(state)) == balloon.notificationType) return false;
  }
  ORU_TRACE(tracer(), 700,
            << "Balloon is suppressed because product state " << (balloon.notificationType & 0xFFFF)
            << " not actual now");
  return true;
}

bool NotificationReporter::SameBalloon(const bl_lib::BalloonInfo& a, const bl_lib::BalloonInfo& b) {
  const ProductStateNotification* first = a.payload.get<ProductStateNotification>();
  const ProductStateNotification* second = b.payload.get<ProductStateNotification>();
  // The ids are not compared, so an old and a new ThreatsMalwareUntreated count as the same
  // balloon despite their different ids.
  if (first != nullptr && second != nullptr) return first->nameCrc32 == second->nameCrc32;
  if (a.payload.get<ProductStateReport>() != nullptr && b.payload.get<ProductStateReport>() != nullptr) {
    return a.notificationType == b.notificationType;
  }
  // A notification and a report record never match, even for the same state.
  return false;
}

// Acts only on states that disappeared: from {A, B} to {B, C} it removes the balloon of A and does
// nothing for C.
void NotificationReporter::OnProductStateChanged(const bl_lib::StateList& current, const bl_lib::StateList& previous) {
  for (const oru::string8_t& name : previous) {
    const bool still = std::any_of(current.begin(), current.end(),
                                   [&name](const oru::string8_t& c) { return Text(c) == Text(name); });
    if (still) continue;
    Fetch<bl_lib::IBalloonQueue>()->RemoveByToastTag(oru::string8_t((kTagPrefix + Text(name)).c_str()));
  }
}

}  // namespace ui_bridge
