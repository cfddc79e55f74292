/*
 * Computes named parameters for content filtering on request and reports to the IPM parameter
 * manager when some of them change. The constructor pairs names with getters in a sorted table,
 * which GetParam searches and GetAllParams walks; the computed values are not stored here. A
 * getter has two ways to fail: an empty variant means that its parameter is absent, while an
 * exception fails the whole call. After SubscribeToChanges, event callbacks turn into lists of
 * names that Invalidate queues and RunInvalidation delivers, asking for new content when the
 * manager's answer calls for it.
 */
#include "ipm/filtering_params_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/environment_variables.h"
#include "common/sysinfo.h"
#include "contracts/product_info/custom_build_info.h"
#include "core/framework/logic_declaration.h"
#include "core/public/agreements_manager.h"
#include "core/public/system_info_provider.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/filtering_records.h"
#include "ipm/public/ipm_component.h"
#include "platform_utils/registry_key.h"
#include "runtime/boundary.h"
#include "runtime/event_sink_list.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/variant_trace.h"
#include "win32/registry/registry.h"

namespace ipm {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

constexpr const char* kSource = "ipm/filtering_params_provider";
// The one answer of IParamsManager::Invalidate that makes RunInvalidation request new content. It
// is not negative, so a plain failure test would not single it out.
constexpr oru::result_t kRefreshContent = static_cast<oru::result_t>(0x00300000);
// The lowest build number for which OsInfo reads the UBR registry value.
constexpr uint32_t kUbrFirstBuild = 15063;

// Paired by index with the getter list in the constructor, so a name added here needs its getter
// at the same position there. InvalidateAll sends this same list. The order is otherwise free,
// because the table is sorted after it is filled.
constexpr const char* kAllNames[] = {"Agreements", "ApplicationId", "ApplicationVersion", "BrowserInfo",
                                     "HardwareId", "HbxStatus",     "HbxUserId",          "Localization",
                                     "LocalizationList", "OsInfo",  "PpcsId",             "RebrandingCode"};

// Byte-by-byte and case-sensitive. The sort in the constructor and the search in Find must share
// this order, or the binary search would miss entries.
bool NameLess(const oru::string8_t& a, const oru::string8_t& b) {
  const std::string_view x(a.c_str(), a.size());
  const std::string_view y(b.c_str(), b.size());
  return x < y;
}

void TraceFailedCheck(oru::ITracer* tracer, int32_t line, const char* expression, oru::result_t rc) {
  oru::detail::TraceFailedSucceededCheck(tracer, kSource, line, expression, rc);
}

// Gives a zero-terminated std::string, as the sscanf calls need.
std::string Narrow(const oru::string16_t& text) {
  const oru::string8_t narrow = oru::text::Utf16ToMultiByte(text);
  return std::string(narrow.c_str(), narrow.size());
}

}  // namespace

// `constinit` makes this a compile-time constant, so it does not depend on the order in which
// static objects are constructed. The two required interfaces are those that AcquireDependencies
// fetches.
constinit const product_platform::LogicRegistration kFilteringParamsProviderRegistration =
    product_platform::DeclareLogic<FilteringParamsProvider,
                                   product_platform::Requires<hbx::facade::IDeviceInfoProvider, IProductHotfix>,
                                   product_platform::MayUse<product_platform::Id<0xDB0875CA>>>(
        {.clsid = kFilteringParamsProviderClassId});

FilteringParamsProvider::FilteringParamsProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "FilteringParamsProvider") {
  // Localization and RebrandingCode read the locale through this environment, so it is created and
  // given the locator before a getter can run; a failure of either step ends the construction.
  oru::CheckResult(CreateIpmEnvironment(locator(), m_environment.put()), kSource, __LINE__);
  oru::CheckResult(m_environment->SetServiceLocator(locator()), kSource, __LINE__);
  // Same order as kAllNames.
  const Getter getters[] = {&FilteringParamsProvider::Agreements,       &FilteringParamsProvider::ApplicationId,
                            &FilteringParamsProvider::ApplicationVersion, &FilteringParamsProvider::BrowserInfo,
                            &FilteringParamsProvider::HardwareId,       &FilteringParamsProvider::HbxStatus,
                            &FilteringParamsProvider::HbxUserId,        &FilteringParamsProvider::Localization,
                            &FilteringParamsProvider::LocalizationList, &FilteringParamsProvider::OsInfo,
                            &FilteringParamsProvider::PpcsId,           &FilteringParamsProvider::RebrandingCode};
  for (size_t i = 0; i < std::size(kAllNames); ++i) m_table.push_back(Entry{oru::string8_t(kAllNames[i]), getters[i]});
  // Find relies on this order, and GetAllParams returns its parameters in it.
  std::sort(m_table.begin(), m_table.end(), [](const Entry& a, const Entry& b) { return NameLess(a.name, b.name); });
}

void FilteringParamsProvider::AcquireDependencies() {
  GetInterfaceLazy(m_device_info);
  GetInterfaceLazy(m_hotfix);
}

const FilteringParamsProvider::Entry* FilteringParamsProvider::Find(const oru::string8_t& name) const {
  const auto it = std::lower_bound(m_table.begin(), m_table.end(), name,
                                   [](const Entry& e, const oru::string8_t& n) { return NameLess(e.name, n); });
  // lower_bound finds the first entry not below the name, which may be a different one: "HbxZ"
  // lands on "Localization". The second comparison rejects such a neighbour.
  if (it == m_table.end() || NameLess(name, it->name)) return nullptr;
  return &*it;
}

template <class T>
oru::variant_t FilteringParamsProvider::Structure(const T& value) {
  // The getters pass structures that live on their own stack, so the variant is built from a clone
  // made with this object's allocator.
  oru::anydescrptr_holder_t<> holder;
  holder.clone_from(value, allocator());
  return oru::variant_t(holder);
}

// --- IFilteringParamsProvider ---

oru::result_t FilteringParamsProvider::GetParam(const oru::string8_t& name, oru::variant_t* value) {
  try {
    oru::Check(value != nullptr, kSource, __LINE__);
    const Entry* entry = Find(name);
    oru::variant_t found;
    if (entry != nullptr) found = (this->*entry->getter)();
    // An unknown name and a known parameter without a value give the same eNotFound. In both cases
    // `*value` is left untouched.
    const oru::result_t rc = entry == nullptr || found.is_empty() ? oru::eNotFound : 0;
    if (rc != 0) {
      ORU_TRACE(tracer(), 700, << name << ", rc: " << oru::detail::HexValue32{rc});
      return rc;
    }
    ORU_TRACE(tracer(), 700, << name << " = " << found);
    *value = std::move(found);
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t FilteringParamsProvider::GetAllParams(FilteringParams* params) {
  try {
    oru::Check(params != nullptr, kSource, __LINE__);
    ORU_TRACE(tracer(), 700, << "GetAllParams");
    // Collected aside and swapped in at the end, so the caller's list stays as it was when a
    // getter throws.
    FilteringParams collected;
    collected.reserve(m_table.size());
    for (const Entry& entry : m_table) {
      oru::variant_t value = (this->*entry.getter)();
      // Absent parameters are left out rather than failing the call. A missing HbxUserId shortens
      // the list by one, whereas a failing HardwareId throws and no list is returned.
      if (!value.is_empty()) collected.push_back(FilteringParam(entry.name, std::move(value)));
    }
    params->swap(collected);
    for (const FilteringParam& param : *params) ORU_TRACE(tracer(), 700, << param.first << " = " << param.second);
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- getters ---

oru::variant_t FilteringParamsProvider::Agreements() {
  const auto manager = oru::GetInterfaceChecked<licensing::agreements::IAgreementsManager>(locator());
  oru::types::vector_t<licensing::agreements::AgreementDefinition> agreements;
  oru::CheckResult(manager->GetAgreements(&agreements), kSource, __LINE__);
  oru::types::vector_t<AcceptanceFact> facts;
  oru::CheckResult(manager->GetAllAcceptanceFacts(&facts), kSource, __LINE__);
  ipm::Agreements value;
  // One entry is produced per agreement, whether or not a fact exists for it. Facts without a
  // known agreement are dropped.
  for (const auto& agreement : agreements) {
    AgreementFact fact;
    fact.T = agreement.id;
    fact.V = agreement.version;
    for (const AcceptanceFact& accepted : facts) {
      // Matched by id alone, without regard to the version; the first matching fact decides. With
      // no match, `A` keeps its initial value.
      if (std::string_view(accepted.agreementId.c_str(), accepted.agreementId.size()) ==
          std::string_view(agreement.id.c_str(), agreement.id.size())) {
        fact.A = accepted.accepted;
        break;
      }
    }
    value.agreements.push_back(fact);
  }
  return Structure(value);
}

oru::variant_t FilteringParamsProvider::ApplicationId() {
  const auto info = oru::GetInterfaceChecked<edition::ICustomBuildInfoProvider>(locator());
  uint32_t id = 0;
  // A failure throws, so this parameter is never reported as merely absent.
  oru::CheckResult(info->GetApplicationId(&id), kSource, __LINE__);
  return oru::variant_t(id);
}

oru::variant_t FilteringParamsProvider::ApplicationVersion() {
  oru::string16_t expanded;
  environment::ExpandVariable(*this, &expanded, oru::string16_t(u"ProductVersion"), u"");
  const std::string text = Narrow(expanded);
  ipm::ApplicationVersion version;
  if (text.empty()) {
    version.Major = 21;
    version.Minor = 3;
    version.Build = 10;
    version.Compilation = 391;
  } else {
    // Preset to zero because sscanf leaves unmatched parts alone: "21.3" gives 21.3.0.0. That is
    // why its count can be ignored.
    unsigned parts[4] = {0, 0, 0, 0};
    static_cast<void>(std::sscanf(text.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]));
    version.Major = parts[0];
    version.Minor = parts[1];
    version.Build = parts[2];
    version.Compilation = parts[3];
  }
  oru::string16_t patch;
  // Unlike a missing version text, a failed hotfix query has no fallback and fails the whole
  // getter.
  oru::CheckResult(GetInterfaceLazy(m_hotfix)->GetHotfixNumber(patch), kSource, __LINE__);
  version.Patch = oru::text::Utf16ToMultiByte(patch);
  return Structure(version);
}

oru::variant_t FilteringParamsProvider::BrowserInfo() {
  oru::string16_t text;
  platform_utils::ReadRegistryKey key;
  if (key.Open(win32::HKEY_LOCAL_MACHINE, oru::string16_t(u"Software\\Microsoft\\Internet Explorer"), win32::KEY_READ) >=
      0) {
    // Order matters: from Internet Explorer 10 on, "Version" holds a 9.x number for compatibility,
    // and the real one is in "svcVersion".
    if (key.QueryStringValue(oru::string16_t(u"svcVersion"), &text, false) < 0 &&
        key.QueryStringValue(oru::string16_t(u"Version"), &text, false) < 0) {
      text = oru::string16_t();
    }
  }
  unsigned short parts[4] = {0, 0, 0, 0};
  const std::string narrow = Narrow(text);
  if (!narrow.empty()) {
    static_cast<void>(std::sscanf(narrow.c_str(), "%hu.%hu.%hu.%hu", &parts[0], &parts[1], &parts[2], &parts[3]));
  }
  ipm::BrowserInfo info;
  info.Type = oru::string8_t("IE");
  info.Version.Major = parts[0];
  info.Version.Minor = parts[1];
  info.Version.Build = parts[2];
  info.Version.Compilation = parts[3];
  const uint32_t major = parts[0];
  // Steps by major version: 11 and up give 11001, 8 to 10 give 8888, 7 gives 7000. Anything lower
  // gives 6000, including the 0 of an unknown browser.
  info.Compatibility = major >= 11 ? 11001 : major >= 8 ? 8888 : major == 7 ? 7000 : 6000;
  return Structure(info);
}

oru::variant_t FilteringParamsProvider::HardwareId() {
  hbx::facade::DeviceInfo info;
  // Throws on failure, which makes GetAllParams fail as a whole.
  oru::CheckResult(GetInterfaceLazy(m_device_info)->GetDeviceInfo(&info), kSource, __LINE__);
  return oru::variant_t(info.hardwareId);
}

oru::variant_t FilteringParamsProvider::HbxStatus() {
  oru::objptr_t<hbx::IHbxStatus> provider;
  // Both a failed lookup and a successful one without an object count as no provider. The result
  // is an empty variant, so GetAllParams goes on with the other parameters.
  if (const oru::result_t rc = oru::GetInterface(locator(), provider.put()); rc < 0 || !provider) {
    TraceFailedCheck(tracer(), __LINE__, "oru::GetInterface(GetServiceLocator(), hbxStatusIface.Ref())",
                     rc < 0 ? rc : oru::eUnexpected);
    return oru::variant_t();
  }
  uint32_t status = 0;
  if (const oru::result_t rc = provider->GetHbxStatus(&status); rc < 0) {
    TraceFailedCheck(tracer(), __LINE__, "hbxStatusIface->GetHbxStatus(status)", rc);
    return oru::variant_t();
  }
  // Renumbers the status for filters: 1 becomes 2, 2 becomes 3, and any other value, 0 included,
  // becomes 1.
  const uint32_t mapped = status == 1 ? 2 : status == 2 ? 3 : 1;
  return oru::variant_t(mapped);
}

oru::variant_t FilteringParamsProvider::HbxUserId() {
  const auto provider = oru::GetInterfaceChecked<hbx::IHbxAgentFacade>(locator());
  oru::string8_t id;
  const oru::result_t rc = provider->GetUserId(&id);
  // Stricter than the `rc < 0` tests of the neighbouring getters: a positive code also counts as
  // no id.
  if (rc != 0) {
    ORU_TRACE(tracer(), 500, << "HbxUserId not found, rc = " << oru::detail::HexValue32{rc});
    return oru::variant_t();
  }
  return oru::variant_t(id);
}

oru::variant_t FilteringParamsProvider::Localization() {
  IpmLocale locale;
  // A failed locale query makes the parameter absent instead of throwing; RebrandingCode does the
  // same.
  if (const oru::result_t rc = m_environment->GetLocale(&locale); rc < 0) {
    TraceFailedCheck(tracer(), __LINE__, "m_environment->GetLocale(locale)", rc);
    return oru::variant_t();
  }
  // No locale adjuster is implemented in this system: the IPM locale text.
  oru::string16_t text;
  FormatIpmLocale(&text, locale, false);
  return oru::variant_t(oru::text::Utf16ToMultiByte(text));
}

oru::variant_t FilteringParamsProvider::LocalizationList() {
  oru::string8_t list;
  environment::ExpandNarrowString(*this, &list, "%LocalizationList%", "");
  return oru::variant_t(list);
}

oru::variant_t FilteringParamsProvider::OsInfo() {
  Os os;
  // Starting values that hold when the lookups below fail. Those lookups are optional: a failed
  // one skips its own fields and the getter carries on.
  os.Platform = 1;
  os.PlatformBits = 32;
  oru::objptr_t<ISystemInfoProvider> system;
  if (oru::GetInterface(locator(), system.put()) >= 0 && system) {
    uint32_t info = 0;
    bool is64 = false;
    // Changed to 64 only when the call succeeds and also says so; a failure leaves 32.
    if (system->IsOs64Bit(&info, &is64) >= 0 && is64) os.PlatformBits = 64;
    system.reset();
  }
  // Points at data cached by sysinfo, so it is read here and not released.
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  if (sysinfo::GetOsVersionInfoCached(&version) >= 0 && version != nullptr) {
    os.Version.Major = version->dwMajorVersion;
    os.Version.Minor = version->dwMinorVersion;
    os.Version.Build = version->dwBuildNumber;
  }
  // The build number must be filled in before this test. For example, build 19045 passes it, and a
  // UBR of 3803 becomes Compilation 3803; an earlier build skips the registry read.
  if (os.Version.Build >= kUbrFirstBuild) {
    platform_utils::ReadRegistryKey key;
    uint32_t ubr = 0;
    if (key.Open(win32::HKEY_LOCAL_MACHINE, oru::string16_t(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                 win32::KEY_READ) >= 0 &&
        key.QueryUInt32Value(oru::string16_t(u"UBR"), &ubr) >= 0) {
      os.Version.Compilation = ubr;
    }
  }
  return Structure(os);
}

oru::variant_t FilteringParamsProvider::PpcsId() {
  return oru::variant_t(environment::GetVariableAsUIntByName(*this, "PpcsId", 0));
}

oru::variant_t FilteringParamsProvider::RebrandingCode() {
  IpmLocale locale;
  if (const oru::result_t rc = m_environment->GetLocale(&locale); rc < 0) {
    TraceFailedCheck(tracer(), __LINE__, "m_environment->GetLocale(locale)", rc);
    return oru::variant_t();
  }
  return oru::variant_t(locale.rebrandingCode);
}

// --- the change watch ---

template <class Subscription, class Sink>
void FilteringParamsProvider::SubscribeOne(oru::iid_t events, Sink* sink, const char* failure) {
  // Each step runs only if the one before it succeeded, with `rc` carrying the first failure to
  // the trace at the end.
  oru::objptr_t<Subscription> subscription;
  oru::result_t rc = oru::GetInterface(locator(), subscription.put());
  // A successful lookup without an object is turned into an error, since the next step
  // dereferences the pointer.
  if (rc >= 0 && !subscription) rc = oru::eUnexpected;
  if (rc >= 0) rc = subscription->Subscribe(sink);
  if (rc >= 0) {
    // Records how to undo the subscription under the event id, which is the key that
    // UnsubscribeFromChanges uses later. The lambda holds a reference that keeps the subscription
    // object alive until then, and it is `mutable` so that it can release that reference. The sink
    // is a plain pointer and must stay valid until the undo has run.
    rc = RegisterSubscription(
        rc,
        [subscription, sink]() mutable -> oru::result_t {
          const oru::result_t unsubscribed = subscription->Unsubscribe(sink);
          subscription.reset();
          return unsubscribed;
        },
        events, nullptr, Subscription::iid);
  }
  // Failure is traced and not returned, so that one missing event source does not stop the
  // remaining subscriptions.
  if (rc < 0) ORU_TRACE(tracer(), 500, << failure);
}

oru::result_t FilteringParamsProvider::SubscribeToChanges() {
  // The result is 0 even when some subscriptions failed; only an exception changes it. Parameters
  // whose event source is missing are then not invalidated by that source.
  try {
    SubscribeOne<IAgreementChangedEventsSubscription>(IAcceptanceFactChangedEvent::iid,
                                                      static_cast<IAcceptanceFactChangedEvent*>(this),
                                                      "Subscription to IAcceptanceFactChangedEvent failed");
    // The inner cast selects the event interface and the outer one takes that interface's IObject,
    // which is the pointer type handed to this subscription.
    SubscribeOne<hbx::IHbxStatusEventSubscription>(
        hbx::IHbxStatusEvents::iid, static_cast<oru::IObject*>(static_cast<hbx::IHbxStatusEvents*>(this)),
        "Subscription to IHbxStatusEvents failed");
    // The locale events come through the business logic's event dispatcher.
    if (Subscribe<edition::ILocaleChangedEvent>(static_cast<edition::ILocaleChangedEvent*>(this)) < 0) {
      ORU_TRACE(tracer(), 500, << "Subscription to ILocaleChangedEvent failed");
    }
    SubscribeOne<hbx::IHbxConnectionStatusEventSubscription>(
        hbx::IHbxConnectionStatusEvents::iid,
        static_cast<oru::IObject*>(static_cast<hbx::IHbxConnectionStatusEvents*>(this)),
        "Subscription to IHbxConnectionStatusEventSubscription failed");
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

void FilteringParamsProvider::UnsubscribeFromChanges() {
  for (const oru::iid_t events : {IAcceptanceFactChangedEvent::iid, hbx::IHbxStatusEvents::iid,
                                  edition::ILocaleChangedEvent::iid, hbx::IHbxConnectionStatusEvents::iid}) {
    // Skips events whose subscription did not succeed. The result of each removal is dropped so
    // that the loop reaches the remaining ones.
    if (IsSubscribed(events)) static_cast<void>(UnsubscribeEvents(events));
  }
}

void FilteringParamsProvider::InvalidateAll() { Invalidate(std::vector<const char*>(std::begin(kAllNames), std::end(kAllNames))); }

oru::result_t FilteringParamsProvider::OnAcceptanceFactChanged(const AcceptanceFact& fact) {
  // A change to the agreement with the exact id "Eula" is ignored; a change to another one
  // invalidates the whole Agreements parameter, not a single entry.
  if (std::string_view(fact.agreementId.c_str(), fact.agreementId.size()) != "Eula") Invalidate({"Agreements"});
  return 0;
}

oru::result_t FilteringParamsProvider::OnHbxStatusChanged(const uint32_t&) {
  Invalidate({"HbxStatus"});
  return 0;
}

void FilteringParamsProvider::OnLocaleChanged(const oru::string8_t&, const oru::string8_t&) {
  // Both parameters are sent in one list, so the manager gets one call and at most one content
  // request follows.
  Invalidate({"Localization", "LocalizationList"});
}

oru::result_t FilteringParamsProvider::OnConnectionStatusChanged(const uint32_t& status) {
  // Other status values leave the user id as it is.
  if (status == 0 || status == 4) Invalidate({"HbxUserId"});
  return 0;
}

void FilteringParamsProvider::Invalidate(std::vector<const char*> names) {
  // An empty list queues no task.
  if (names.empty()) return;
  // Queued so that the event callback does not carry out the invalidation itself. The vector moves
  // into the task, but its elements are plain pointers: names must be string literals or otherwise
  // outlive the task. `this` is captured without a reference, so the provider must still exist
  // when the task runs.
  ExecuteAsync([this, names = std::move(names)]() { RunInvalidation(names); });
}

void FilteringParamsProvider::RunInvalidation(const std::vector<const char*>& names) {
  // Built twice over: `list` goes to the manager, `joined` is for the trace alone.
  oru::types::vector_t<oru::string8_t> list;
  std::string joined;
  for (const char* name : names) {
    list.push_back(oru::string8_t(name));
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  ORU_TRACE(tracer(), 700, << "Going to invalidate " << joined);
  // Looked up on each run and not kept as a member. A missing component or manager throws out of
  // the task.
  oru::objptr_t<IIpmComponentProvider> component = oru::GetInterfaceChecked<IIpmComponentProvider>(locator());
  oru::objptr_t<IParamsManager> manager;
  oru::CheckResult(component->GetParamsManager(manager.put()), kSource, __LINE__);
  oru::Check(manager.get() != nullptr, kSource, __LINE__);
  // Not passed to CheckResult, because the code is an answer to be compared and not just success
  // or failure.
  const oru::result_t rc = manager->Invalidate(list);
  ORU_TRACE(tracer(), 700, << "Invalidate result: " << oru::detail::HexValue32{rc});
  // Plain success and errors both end here: without this particular answer, no content is
  // requested.
  if (rc != kRefreshContent) return;
  ORU_TRACE(tracer(), 700, << "Going to update content...");
  oru::objptr_t<IContentRequestInitiator> initiator;
  oru::CheckResult(oru::GetInterface(locator(), initiator.put()), kSource, __LINE__);
  oru::Check(initiator.get() != nullptr, kSource, __LINE__);
  // The outcome is traced only; a failed request is not repeated here.
  const oru::result_t updated = initiator->PokeRequest(0);
  ORU_TRACE(tracer(), 700, << "UpdateContent result: " << oru::detail::HexValue32{updated});
}

}  // namespace ipm
