#include "core/logics/integration_policy.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"

namespace bl_lib {

namespace {

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

constexpr bool IsLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool IsUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr char AsciiLower(char c) noexcept { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The variant of "ll[-Ssss][-(RR|ddd)[-variant]]", matched in full; each part
// is told apart by its first two characters, so no backtracking is needed.
std::string_view VariantOf(std::string_view tag) noexcept {
  size_t at = 0;
  auto run = [&](size_t count, bool (*accepts)(char)) {
    if (tag.size() - at < count) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!accepts(tag[at + i])) return false;
    }
    at += count;
    return true;
  };
  auto lower = [](char c) { return IsLower(c); };
  auto upper = [](char c) { return IsUpper(c); };
  auto digit = [](char c) { return IsDigit(c); };
  auto dash = [&]() { return at < tag.size() && tag[at] == '-'; };

  if (!run(2, lower)) return {};
  if (dash() && tag.size() - at >= 3 && IsUpper(tag[at + 1]) && IsLower(tag[at + 2])) {
    ++at;
    if (!run(1, upper) || !run(3, lower)) return {};
  }
  if (at == tag.size()) return {};
  if (!dash()) return {};
  ++at;
  if (!run(2, upper) && !run(3, digit)) return {};
  if (at == tag.size()) return {};
  if (!dash()) return {};
  ++at;
  const size_t variant = at;
  while (at < tag.size() && (IsLower(tag[at]) || IsDigit(tag[at]))) ++at;
  if (at == variant || at != tag.size()) return {};
  return tag.substr(variant);
}

// The non-empty parts between the ";" of `text`.
std::vector<std::string_view> SplitCustomizations(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(';', begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

}  // namespace

constinit const LogicRegistration kVantIntegrationPolicyRegistration =
    product_platform::DeclareLogic<VantIntegrationPolicy, product_platform::Requires<IHbxInterproductSettings>>(
        {.clsid = kVantIntegrationPolicyClassId});

oru::string8_t LocalizationCustomization(const oru::string8_t& localization) {
  return oru::string8_t(VariantOf(localization.view()));
}

VantIntegrationPolicy::VantIntegrationPolicy(product_platform::LogicContext* context)
    : LogicImpl(context, "VantIntegrationPolicy"), m_sinks(allocator()) {
  PortalClient();
  oru::CheckResult(m_initialized.Create(false), kVantIntegrationPolicySource, 83);
}

void VantIntegrationPolicy::AcquireDependencies() { PortalClient(); }

IHbxInterproductSettings* VantIntegrationPolicy::PortalClient() { return GetInterfaceLazy(m_portal_client); }

oru::result_t VantIntegrationPolicy::InitializeIntegration(const oru::string8_t& own_localization,
                                                           const oru::string8_t& base_localization,
                                                           const oru::string8_t& own_compatible,
                                                           const oru::string8_t& base_compatible) {
  return oru::CallAtBoundary(tracer(), "InitializeIntegration: ", [&] {
    Decide(own_localization, base_localization, own_compatible, base_compatible);
    // A failed signal leaves the queries timing out, which they report.
    static_cast<void>(::win32::SetEvent(m_initialized.get()));
    OfferCredentialServices();
    return OnHbxConnected();
  });
}

void VantIntegrationPolicy::Decide(const oru::string8_t& own_localization, const oru::string8_t& base_localization,
                                   const oru::string8_t& own_compatible, const oru::string8_t& base_compatible) {
  std::lock_guard lock(state_lock());
  const std::string_view vant = VariantOf(own_localization.view());
  const std::string_view dru = VariantOf(base_localization.view());
  const auto base_list = SplitCustomizations(base_compatible.view());
  ORU_TRACE(tracer(), 700,
            << "Vant customization: [" << oru::string8_t(vant) << "], supported customization: [" << own_compatible
            << "]; Dru customization: [" << oru::string8_t(dru) << "], supported customization: [" << base_compatible
            << "]");
  if (vant == dru) {
    ORU_TRACE(tracer(), 700, << "Support all integration features");
    m_credential_sharing_allowed = m_partial_integration_allowed = m_full_integration_allowed = true;
  } else if (!vant.empty()) {
    ORU_TRACE(tracer(), 700, << "Integration not supported");
    m_credential_sharing_allowed = m_partial_integration_allowed = m_full_integration_allowed = false;
  } else {
    ORU_TRACE(tracer(), 700, << "Partial integration is supported");
    bool found = base_list.empty();
    for (const std::string_view part : base_list) found = found || EqualsIgnoringAsciiCase(part, vant);
    m_credential_sharing_allowed = m_full_integration_allowed = found;
    m_partial_integration_allowed = m_partial_features_enabled.load() || found;
  }
}

void VantIntegrationPolicy::OfferCredentialServices() {
  if (IsCredentialSharingSupported() != oru::sOk) return;
  IdList services;
  {
    std::lock_guard lock(state_lock());
    services = m_credential_services;
  }
  IHbxInterproductSettings* const portal = PortalClient();
  for (const uint32_t service : services) {
    ORU_TRACE(tracer(), 700, << "Add product with supported credentials, service = " << service);
    if (portal != nullptr) portal->AddCredentialsSource(service);
  }
}

oru::result_t VantIntegrationPolicy::OnHbxConnected() {
  return oru::CallAtBoundary(tracer(), "OnHbxConnected: ", [&] {
    if (IsCredentialSharingSupported() != oru::sOk) {
      ORU_TRACE(tracer(), 700, << "Hbx credentials sharing permission prohibited");
      return oru::sOk;
    }
    ExecuteAsync([this] {
      ORU_TRACE(tracer(), 700, << "Notify about hbx connected");
      product_platform::FireEvent(m_sinks, &IHbxConnectedEvents::OnHbxConnected);
    });
    return oru::sOk;
  });
}

oru::result_t VantIntegrationPolicy::WaitInitializationCompleted() {
  const ::win32::DWORD waited = ::win32::WaitForSingleObjectEx(m_initialized.get(), kIntegrationWaitMs, ::win32::kFalse);
  return waited == ::win32::WAIT_OBJECT_0 ? oru::sOk : kNotReady;
}

oru::result_t VantIntegrationPolicy::Permission(const bool VantIntegrationPolicy::*flag, int32_t line,
                                                const char* context) {
  return oru::CallAtBoundary(tracer(), context, [&] {
    const oru::result_t waited = WaitInitializationCompleted();
    if (oru::Failed(waited)) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kVantIntegrationPolicySource, line, "WaitInitializationCompleted()", waited);
      return waited;
    }
    std::lock_guard lock(state_lock());
    return this->*flag ? oru::sOk : oru::sFalse;
  });
}

oru::result_t VantIntegrationPolicy::IsCredentialSharingSupported() {
  return Permission(&VantIntegrationPolicy::m_credential_sharing_allowed, 94, "IsCredentialSharingSupported: ");
}

oru::result_t VantIntegrationPolicy::IsPartialIntegrationSupported() {
  return Permission(&VantIntegrationPolicy::m_partial_integration_allowed, 103, "IsPartialIntegrationSupported: ");
}

oru::result_t VantIntegrationPolicy::IsFullIntegrationSupported() {
  return Permission(&VantIntegrationPolicy::m_full_integration_allowed, 112, "IsFullIntegrationSupported: ");
}

oru::result_t VantIntegrationPolicy::Subscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Subscribe: ", [&] { return m_sinks.Subscribe(sink); });
}

oru::result_t VantIntegrationPolicy::Unsubscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Unsubscribe: ", [&] { return m_sinks.Unsubscribe(sink); });
}

void VantIntegrationPolicy::SetPartialFeaturesEnabled(bool enabled) { m_partial_features_enabled.store(enabled); }

void VantIntegrationPolicy::SetCredentialServices(const IdList& services) {
  try {
    IdList copy = services;
    std::lock_guard lock(state_lock());
    m_credential_services.swap(copy);
  } catch (...) {
    ManageCurrentException("SetCredentialServices: ");
  }
}

}  // namespace bl_lib
