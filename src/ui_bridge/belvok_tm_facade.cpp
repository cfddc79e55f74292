#include "ui_bridge/belvok_tm_facade.h"

#include <cstdint>

#include "core/lifecycle/product_info.h"
#include "runtime/belvok_result.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "security/public/secure_desktop.h"
#include "security/public/security_controller.h"

namespace ui_bridge {
namespace {

constexpr oru::result_t kUnspecifiedError = static_cast<oru::result_t>(0x8000004B);
constexpr oru::result_t kProhibited = static_cast<oru::result_t>(0x80000066);
constexpr oru::result_t kNotImplemented = static_cast<oru::result_t>(0x80000001);

// The leading decimal digits of the value; `fallback` for none.
uint64_t UnsignedDecimal(const oru::string16_t& text, uint64_t fallback) {
  size_t i = 0;
  const char16_t* p = text.c_str();
  uint64_t value = 0;
  for (; i < text.size() && p[i] >= u'0' && p[i] <= u'9' && value < (uint64_t{1} << 40); ++i) {
    value = value * 10 + static_cast<uint64_t>(p[i] - u'0');
  }
  return i == 0 ? fallback : value;
}

}  // namespace

oru::result_t MapTmResult(oru::result_t code) noexcept {
  const uint32_t raw = static_cast<uint32_t>(code);
  if (raw >= 0x80000240u && raw <= 0x80000243u) return kUnspecifiedError;
  const oru::result_t mapped = bv_oru::BelvokErrorToOruResult(code);
  if (((static_cast<uint32_t>(mapped) >> 16) & 0x7FFFu) == 0x0002u) return kUnspecifiedError;
  return mapped;
}

bool IsSlowUpdaterProfile(std::string_view profile_name) {
  if (profile_name != "Updater") return false;
  try {
    const oru::string16_t value = platform::ProductInfo::GetInstance().GetEnvironmentValue(oru::string16_t(u"FastUpdate"));
    return UnsignedDecimal(value, 1) == 0;
  } catch (...) {
    return false;
  }
}

oru::result_t ApproveExit(oru::ITracer* tracer, oru::IServiceLocator* locator) {
  try {
    void* raw = nullptr;
    const oru::result_t rc = locator == nullptr ? oru::eUnexpected
                                                : locator->GetInterface(halcor_common::ISecureDesktopLauncher::iid, 0, &raw);
    if (rc == kNotImplemented) {
      if (!halcor_common::IsPasswordProtectionOn(locator, kExitApprovalReason)) return oru::sOk;
      ORU_TRACE(tracer, 300, << "Exit prohibited: no secure desktop while the settings are password protected");
      return kProhibited;
    }
    if (oru::Failed(rc) || raw == nullptr) {
      ORU_TRACE(tracer, 300, << "Exit prohibited: no secure desktop, rc = " << oru::detail::HexValue32(rc));
      return kProhibited;
    }
    const oru::objptr_t<halcor_common::ISecureDesktopLauncher> launcher(
        static_cast<halcor_common::ISecureDesktopLauncher*>(raw));
    uint32_t verdict = 0;
    const oru::result_t asked = launcher->RequestSecureDesktop(kExitApprovalReason, 0, nullptr, &verdict);
    if (asked == oru::sOk && verdict == 1) return oru::sOk;
    ORU_TRACE(tracer, 300, << "Exit prohibited by the secure desktop, rc = " << oru::detail::HexValue32(asked)
                           << ", verdict = " << verdict);
    return kProhibited;
  } catch (...) {
    return kProhibited;
  }
}

oru::result_t ApproveChangeSettings(oru::ITracer* tracer, oru::IServiceLocator* locator,
                                    std::string_view profile_name) {
  try {
    void* raw = nullptr;
    const oru::result_t rc =
        locator == nullptr
            ? oru::eUnexpected
            : locator->GetInterface(halcor_common::secure_desktop::ISecurityController::iid, 0, &raw);
    if (rc == kNotImplemented) {
      if (!halcor_common::IsPasswordProtectionOn(locator, kSettingsApprovalReason)) {
        ORU_TRACE(tracer, 800, << "approved because ISecurityController not implemented");
        return oru::sOk;
      }
      ORU_TRACE(tracer, 300, << "Change prohibited: no ISecurityController while the settings are password protected");
      return kProhibited;
    }
    if (oru::Failed(rc) || raw == nullptr) return kProhibited;
    const oru::objptr_t<halcor_common::secure_desktop::ISecurityController> controller(
        static_cast<halcor_common::secure_desktop::ISecurityController*>(raw));
    bool approved = false;
    const oru::string8_t name(profile_name.data(), static_cast<uint32_t>(profile_name.size()));
    if (controller->IsApprovedChangeSettings(name, &approved) != oru::sOk || !approved) return kProhibited;
    return oru::sOk;
  } catch (...) {
    return kProhibited;
  }
}

}  // namespace ui_bridge
