/*
 * Answers lookups by state name from two maps that the constructor fills from fixed tables, one
 * for notification ids and one for report indices. The tables are independent, and so are their
 * rules for an unknown name: ConvertState throws, while GetReportState answers 0.
 */
#include "ui_bridge/state_to_notification_converter.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "runtime/boundary.h"

namespace ui_bridge {

namespace {

struct IdStates {
  uint32_t id;
  std::initializer_list<const char*> states;
};

// Several states may share one id, but a state may stand in one row only, or the constructor
// throws. The last row holds states that are known but have id 0; without its entry there, such a
// state would make ConvertState throw instead of returning 0.
const IdStates kNotificationIds[] = {
    {0x3001C, {"ProductNotAutoRun"}},
    {0x3000F, {"ProductNotProtected"}},
    {0x40020, {"ProductHasUnreadNews"}},
    {0x20007, {"TasksMalfunction"}},
    {0x30007, {"FirewallBlockAll", "ProtectionSafeMode"}},
    {0x4001D, {"UpdateNotAuto"}},
    {0x30014, {"UpdateNeedReboot"}},
    {0x20009, {"BasesCorrupted"}},
    {0x40022, {"SomeBasesNeedUpdate"}},
    {0x30012,
     {"ThreatsRiskwareUntreated", "ThreatsSuspiciousUntreated", "ThreatsAdwareUntreated", "ThreatsPackedUntreated",
      "ThreatsNetworkBlocked"}},
    {0x10023, {"ProtectionNotRunning", "ProtectionDisabled"}},
    {0x10024, {"ThreatsMalwareUntreated"}},
    {0,
     {"AntiSpamNeedTraining", "HighRiskTasksNotRunning", "NotImportantTasksDisabled", "ProductAdminPolicy",
      "ProductIsBeta", "ProductNeedRestart", "ProtectionNotInstalled", "TasksDisabledByPolicy", "TasksNotRunning",
      "ProductNoEula", "ThreatsNeedReboot", "NewVersionAvailable", "ProductForceUpdateNeedReboot",
      "HighRiskTasksDisabled", "TasksDisabled", "BasesOld", "BasesOldGrace", "BasesVeryOld", "BasesVeryOldGrace"}},
};

// A state with an id need not have an index: ThreatsSuspiciousUntreated converts to 0x30012 but
// reports 0. Conversely, BasesOld has index 7 and id 0. No entry uses index 0, so that value is
// free to mean "none".
const std::pair<const char*, uint32_t> kReportIndices[] = {
    {"ProductNotAutoRun", 1},  {"ProductNotProtected", 2},  {"ProductHasUnreadNews", 3},
    {"TasksMalfunction", 4},   {"FirewallBlockAll", 5},     {"ProtectionSafeMode", 6},
    {"BasesOld", 7},           {"BasesVeryOld", 8},         {"UpdateNotAuto", 9},
    {"UpdateNeedReboot", 10},  {"BasesCorrupted", 11},      {"SomeBasesNeedUpdate", 12},
    {"ThreatsRiskwareUntreated", 14}, {"ThreatsAdwareUntreated", 16}, {"ThreatsPackedUntreated", 17},
    {"ProtectionNotRunning", 18}, {"ProtectionDisabled", 19}, {"ThreatsMalwareUntreated", 20},
};

}  // namespace

StateToNotificationConverter::StateToNotificationConverter(product_platform::LogicContext* context)
    : LogicImpl(context, "StateToNotificationConverter") {
  for (const auto& [name, index] : kReportIndices) m_reportIndices.emplace(name, index);
  for (const IdStates& entry : kNotificationIds) {
    for (const char* name : entry.states) {
      // emplace leaves an existing entry alone and reports false, which is how a state listed
      // twice is noticed.
      if (!m_notificationIds.emplace(name, entry.id).second) {
        throw std::logic_error(std::string("Mapping already defined for value ") + name);
      }
    }
  }
}

uint32_t StateToNotificationConverter::ConvertState(const oru::string8_t& name) {
  const auto found = m_notificationIds.find(std::string(name.c_str(), name.size()));
  if (found == m_notificationIds.end()) {
    throw std::logic_error("Mapping for value " + std::string(name.c_str(), name.size()) + " is not defined");
  }
  return found->second;
}

uint32_t StateToNotificationConverter::GetReportState(const oru::string8_t& name) {
  const auto found = m_reportIndices.find(std::string(name.c_str(), name.size()));
  return found != m_reportIndices.end() ? found->second : 0;
}

oru::result_t MakeStateToNotificationConverter(product_platform::LogicContext* context,
                                               IStateToNotificationConverter** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundaryWithLocator(context->locator(), nullptr, [&]() -> oru::result_t {
    // An exception from the constructor becomes a result at the boundary, and *out is then left
    // unwritten.
    auto* converter = new StateToNotificationConverter(context);
    *out = static_cast<IStateToNotificationConverter*>(converter);
    return oru::sOk;
  });
}

}  // namespace ui_bridge
