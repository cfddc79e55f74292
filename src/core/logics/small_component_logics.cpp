/*
 * Implements three small logics, two of which reach other subsystems through process-wide maker
 * pointers. The setters store those pointers atomically, and CreateObjectsCache and WithLocator
 * load them on each call, so a maker set late works from the next call on. GetLanguageCodes needs
 * no maker, and the third logic only subscribes a sink that ignores what it receives.
 */
#include "core/logics/small_component_logics.h"

#include <atomic>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

// Both pointers are constant-initialised, so a setter called during another file's static
// initialisation is not overwritten later.
std::atomic<ReportDbObjectsCacheMaker> g_cache_maker{nullptr};
std::atomic<AgreementFilesLocatorMaker> g_locator_maker{nullptr};

}  // namespace

constinit const LogicRegistration kReportDbObjectsCacheFactoryRegistration =
    product_platform::DeclareLogic<ReportDbObjectsCacheFactory>({.clsid = kReportDbObjectsCacheFactoryClassId});

constinit const LogicRegistration kAgreementsRegistration =
    product_platform::DeclareLogic<Agreements>({.clsid = kAgreementsClassId});

constinit const LogicRegistration kProductUpdateNotificationsSubscriberStubRegistration =
    product_platform::DeclareLogic<ProductUpdateNotificationsSubscriberStub>(
        {.clsid = kProductUpdateNotificationsSubscriberStubClassId});

// Passing null withdraws the maker. A call that has already loaded the old pointer still uses it.
void SetReportDbObjectsCacheMaker(ReportDbObjectsCacheMaker maker) noexcept { g_cache_maker.store(maker); }
void SetAgreementFilesLocatorMaker(AgreementFilesLocatorMaker maker) noexcept { g_locator_maker.store(maker); }

// --- ReportDbObjectsCacheFactory ---

oru::result_t ReportDbObjectsCacheFactory::CreateObjectsCache(const ReportDbCacheParameters* parameters,
                                                              oru::IObject** out) {
  // A usable out is nulled even when parameters is null, so the caller does not read a stale
  // pointer after the refusal.
  if (out == nullptr || parameters == nullptr) {
    if (out != nullptr) *out = nullptr;
    return oru::eInvalidArgument;
  }
  *out = nullptr;
  try {
    if (parameters->kind == kUnsupportedCacheKind) return oru::eNotImplemented;
    oru::objptr_t<IReportDb> report_db;
    oru::result_t rc = locator()->GetInterface(IReportDb::iid, 0, report_db.put_void());
    // Without this, a success with no interface would hand the maker a null database.
    if (oru::Succeeded(rc) && !report_db) rc = oru::eUnexpected;
    if (oru::Failed(rc)) {
      // Not a success: the caller would take a null cache for one.
      ORU_TRACE(tracer(), 300, << "IReportDb unavailable");
      return rc;
    }
    // Loaded once into a local, so the null test and the call below see the same pointer even if
    // the setter runs in between. As the database is asked for first, its failure wins when both
    // are missing.
    const ReportDbObjectsCacheMaker maker = g_cache_maker.load();
    if (maker == nullptr) return oru::eNotImplemented;
    // Owns the new reference until detach hands it to the caller. If the maker fails or throws
    // after writing it, the reference is released and *out stays null.
    oru::objptr_t<oru::IObject> cache;
    rc = maker(locator(), report_db.get(), *parameters, cache.put());
    if (oru::Failed(rc)) return rc;
    if (!cache) return oru::eUnexpected;
    *out = cache.detach();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- Agreements ---

template <class Call>
oru::result_t Agreements::WithLocator(const char* context, Call&& call) {
  // The locator lives only for the duration of this lambda, so the callback must not keep the raw
  // pointer it is given. The callback's result becomes the answer of the whole call.
  return oru::CallAtBoundary(tracer(), context, [&] {
    const AgreementFilesLocatorMaker maker = g_locator_maker.load();
    if (maker == nullptr) return oru::eNotImplemented;
    oru::objptr_t<IAgreementFilesLocator> files_locator;
    oru::result_t rc = maker(locator(), files_locator.put());
    if (oru::Failed(rc)) return rc;
    if (!files_locator) return oru::eUnexpected;
    return call(files_locator.get());
  });
}

oru::result_t Agreements::GetEulaAgreementFiles(AgreementFileList& files) {
  // The list is passed on as the caller filled it. When no locator can be made, it stays
  // untouched.
  return WithLocator("GetEulaAgreementFiles: ",
                     [&](IAgreementFilesLocator* files_locator) { return files_locator->GetEulaAgreementFiles(files); });
}

oru::result_t Agreements::GetDnxAgreementFiles(AgreementFileList& files) {
  return WithLocator("GetDnxAgreementFiles: ",
                     [&](IAgreementFilesLocator* files_locator) { return files_locator->GetDnxAgreementFiles(files); });
}

oru::result_t Agreements::GetLanguageCodes(LanguageCodeList& codes) {
  return oru::CallAtBoundary(tracer(), "GetLanguageCodes: ", [&] {
    // Built aside with the caller's allocator and moved in last, so a throw while adding leaves
    // codes as it was. Earlier entries are replaced, not extended: a list of two codes comes back
    // with one.
    LanguageCodeList fresh(codes.get_allocator());
    fresh.push_back(oru::string16_t(u"de"));
    codes = std::move(fresh);
    return oru::sOk;
  });
}

// --- ProductUpdateNotificationsSubscriberStub ---

void ProductUpdateNotificationsSubscriberStub::OnDelayedStartup() {
  try {
    SubscribeThrough<IProductUpdateNotificationsSubscription>(IProductUpdateNotifications::iid,
                                                              IProductUpdateNotificationsSubscription::iid,
                                                              static_cast<IProductUpdateNotifications*>(this));
  } catch (...) {
    // The method returns nothing, so a failed subscription ends here and does not reach whoever
    // raised the start-up event.
    ManageCurrentException("OnDelayedStartup: ");
  }
}

}  // namespace bl_lib
