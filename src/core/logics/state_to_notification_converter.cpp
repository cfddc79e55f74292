/*
 * Wraps a base converter and lets through only the codes of this edition. The constructor reads
 * the factory once, so it must be set before the logic is created, and a later change does not
 * affect existing converters. ConvertState uses m_base unchecked because construction fails when
 * there is none.
 */
#include "core/logics/state_to_notification_converter.h"

#include <atomic>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/result.h"

namespace bl_lib {

namespace {

constexpr uint32_t kLowestOwnCode = 200;
constexpr uint32_t kBaseLine = 24;

std::atomic<BaseStateConverterFactory> g_base_factory{nullptr};

}  // namespace

constinit const LogicRegistration kVantStateToNotificationConverterRegistration =
    product_platform::DeclareLogic<VantStateToNotificationConverter>(
        {.clsid = kVantStateToNotificationConverterClassId});

BaseStateConverterFactory SetBaseStateConverterFactory(BaseStateConverterFactory factory) noexcept {
  // The exchange swaps in one atomic step, so a caller can put the previous factory back
  // afterwards.
  return g_base_factory.exchange(factory);
}

VantStateToNotificationConverter::VantStateToNotificationConverter(product_platform::LogicContext* context)
    : LogicImpl(context, "VantStateToNotificationConverter") {
  const BaseStateConverterFactory factory = g_base_factory.load();
  oru::result_t rc = factory != nullptr ? factory(context, m_base.put()) : oru::eNotImplemented;
  if (oru::Succeeded(rc) && !m_base) rc = oru::eUnexpected;
  oru::CheckResult(rc, kVantStateToNotificationConverterSource, kBaseLine);
}

uint32_t VantStateToNotificationConverter::ConvertState(const oru::string8_t& name) {
  try {
    const uint32_t code = m_base->ConvertState(name);
    // Only the low 16 bits are compared, but the whole code is returned. 0x000100C7 has 199 there
    // and gives 0; 0x000100C8 has 200 and comes back unchanged, upper bits included.
    return (code & 0xFFFF) >= kLowestOwnCode ? code : 0;
  } catch (...) {
    // A failure code is no notification code: traced, and no notification.
    ManageCurrentException("ConvertState: ");
    return 0;
  }
}

}  // namespace bl_lib
