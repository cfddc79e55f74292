/*
 * Answers requests for in-product content by passing them to other components; its own state is
 * the current locale plus the object references it needs. A request is checked, given a locale by
 * Resolve where it needs one, and handed on either directly or through a private helper shared by
 * similar methods. A request that finds the product stopping returns 1, and an exception raised on
 * the way becomes a result code in the public method. Construction order matters: the status
 * subscription may be made only once the requests handler exists, because that sink calls it.
 */
#include "ipm/ipm_service.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/framework/logic_declaration.h"
#include "ipm/https_cert_handler.h"
#include "ipm/ipm_environment.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/ipm_service";
constexpr oru::iid_t kHandlerInterfaces[] = {IHttpsCertificateHandler::iid};

// Unscoped, so the values convert to the plain int that Subscribe takes; the class declaration
// does not know this enum.
enum SubscriptionKind { kObject = 0, kObjects = 1, kArray = 2 };

// Eleven characters hold the prefix, eight digits and the terminator, so 0x1A2B comes out as
// 0x00001A2B and is not cut.
std::string SeridText(oru::types::serid_t serid) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(serid));
  return text;
}

// Not padded, unlike a serid. A 64-bit address needs at most 18 characters and the terminator,
// which fits in 24.
std::string AddressText(const void* address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIXPTR, reinterpret_cast<uintptr_t>(address));
  return text;
}

oru::string16_t LocaleText(const IpmLocale& locale) {
  oru::string16_t text;
  FormatIpmLocale(&text, locale, false);
  return text;
}

}  // namespace

// The interfaces under Requires are used later without a null test, while the one under MayUse is
// tested in Resolve. Moving an interface from one list to the other means changing how its slot is
// read as well.
constinit const product_platform::LogicRegistration kIpmServiceRegistration =
    product_platform::DeclareLogic<IpmService,
                                   product_platform::Requires<IContentUpdatesSubscriptions, IContentProvider>,
                                   product_platform::MayUse<IIpmLocaleOverride>>({.clsid = kIpmServiceClassId});

IpmService::IpmService(product_platform::LogicContext* context) : LogicImpl(context, "IpmService") {
  // Comes first because OnContentStatusUpdated uses m_requests without a null test and may run as
  // soon as the subscription below is made.
  m_requests = oru::objptr_t<IIpmContentAsyncRequestsHandler>(new IpmContentAsyncRequestsHandler(locator()));

  // The environment serves for this one read and is released with the constructor; later changes
  // arrive through OnLocaleChanged.
  oru::objptr_t<IIpmEnvironment> environment;
  oru::CheckResult(CreateIpmEnvironment(locator(), environment.put()), kSource, __LINE__);
  IpmLocale read;
  oru::CheckResult(environment->GetLocale(&read), kSource, __LINE__);
  {
    // The lock covers just the assignment, not the call to the environment. It is needed even
    // here, since OnLocaleChanged writes the same field.
    std::lock_guard lock(m_locale_lock);
    m_locale = read;
  }

  // The inner cast chooses the base whose IObject is handed over, which matters in a class that
  // implements several interfaces.
  oru::CheckResult(SubscribeThrough<IContentUpdateStatusSubscription>(
                       IContentUpdateStatusEvents::iid, IContentUpdateStatusSubscription::iid,
                       static_cast<oru::IObject*>(static_cast<IContentUpdateStatusEvents*>(this))),
                   kSource, __LINE__);

  m_cert_handler = oru::objptr_t<IHttpsCertificateHandler>(new HttpsCertHandler(locator()));
  // The registration lasts until OnProductGoingToStop withdraws it under the same class id.
  const oru::objptr_t<IHostObjectRegistry> registry = oru::GetInterfaceChecked<IHostObjectRegistry>(locator());
  oru::CheckResult(registry->RegisterObject(kHttpsCertificateHandlerClassId, std::begin(kHandlerInterfaces),
                                            std::end(kHandlerInterfaces), m_cert_handler.get()),
                   kSource, __LINE__);
}

// Asks for the three interfaces ahead of the first request. The override is fetched as optional,
// so its absence is no error.
void IpmService::AcquireDependencies() {
  GetInterfaceLazy(m_subscriptions);
  GetInterfaceLazy(m_provider);
  GetOptionalInterfaceLazy(m_override);
}

// A context without a core counts as running, so requests are still served then.
bool IpmService::IsStopping() const {
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

IpmLocale IpmService::CurrentLocale() const {
  std::lock_guard lock(m_locale_lock);
  return m_locale;
}

// The override is applied to a locale given by the caller as well as to the current one. It works
// on a copy, so the caller's locale stays as it was, and its result is dropped: the request goes
// on with whatever the copy holds afterwards.
IpmLocale IpmService::Resolve(const IpmLocale* locale) {
  IpmLocale resolved = locale != nullptr ? *locale : CurrentLocale();
  if (IIpmLocaleOverride* override_ = GetOptionalInterfaceLazy(m_override)) {
    static_cast<void>(override_->OverrideLocale(&resolved));
  }
  return resolved;
}

// Replaces just the locale text; the other members are taken from the current locale. An empty
// string is not the same as null here: it does not fall back to the current locale.
IpmLocale IpmService::Resolve(const char16_t* locale) {
  // The cast selects the other overload, as a bare nullptr would fit both.
  if (locale == nullptr) return Resolve(static_cast<const IpmLocale*>(nullptr));
  IpmLocale given = CurrentLocale();
  const std::u16string_view text(locale);
  given.locale = oru::text::Utf16ToMultiByte(text.data(), text.data() + text.size());
  return Resolve(&given);
}

// The caller passes its own __LINE__, so the trace points at the check that failed and not at this
// helper. The expression is fixed trace text and need not match a parameter name, as with
// anyContent for object.
oru::result_t IpmService::FailedCheck(int line, const char* expression) {
  const oru::detail::CheckLocation location{kSource, line, expression, "bool"};
  ORU_TRACE(tracer(), 300, << location << "result = false");
  return oru::eInvalidArgument;
}

// --- IIPMService ---

oru::result_t IpmService::GetContent(oru::types::serid_t serid, const IpmLocale* locale,
                                     oru::anydescrptr_holder_t<>* object, bool* isDefault) {
  try {
    // The null test comes before the stopping test, so a null target gives eInvalidArgument even
    // during a stop. Asynchronous requests and unsubscribing test in the opposite order and return
    // 1 then.
    if (object == nullptr) return FailedCheck(__LINE__, "!!anyContent");
    if (IsStopping()) return 1;
    const IpmLocale resolved = Resolve(locale);
    if (locale == nullptr) {
      ORU_TRACE(tracer(), 700, << "GetContent(" << SeridText(serid) << ")");
    } else {
      ORU_TRACE(tracer(), 700, << "GetContent(" << SeridText(serid) << "), for locale: " << LocaleText(*locale));
    }
    oru::objptr_t<IContent> content;
    const oru::result_t rc = GetInterfaceLazy(m_provider)->GetContent(serid, resolved, content.put());
    ORU_TRACE(tracer(), 700, << "GetContent(" << SeridText(serid) << "), rc: " << oru::detail::HexValue32{rc});
    // A non-zero code leaves both outputs untouched. With 0 the provider must also have delivered
    // a content object, which the next check enforces.
    if (rc != 0) return rc;
    oru::Check(static_cast<bool>(content), kSource, __LINE__);
    // The flag is optional. It is written before the content is handed over, so it can be set
    // although the call then fails.
    if (isDefault != nullptr) *isDefault = !content->IsNotDefault();
    oru::CheckResult(content->GetContent(object), kSource, __LINE__);
    return rc;
  } catch (...) {
    return ManageCurrentException();
  }
}

// The provider gets the resolved locale; the given one is there for the trace and may be null.
// Exceptions pass through to the catch of the calling public method.
oru::result_t IpmService::ReadArray(oru::types::serid_t serid, const IpmLocale* given, const IpmLocale& resolved,
                                    oru::objptr_t<IContentArray>* array) {
  if (given == nullptr) {
    ORU_TRACE(tracer(), 700, << "GetContentArray(" << SeridText(serid) << ")");
  } else {
    ORU_TRACE(tracer(), 700, << "GetContentArray(" << SeridText(serid) << "), for locale: " << LocaleText(*given));
  }
  const oru::result_t rc = GetInterfaceLazy(m_provider)->GetContentArray(serid, resolved, array->put());
  ORU_TRACE(tracer(), 700, << "GetContentArray(" << SeridText(serid) << "), rc: " << oru::detail::HexValue32{rc});
  return rc;
}

oru::result_t IpmService::GetContentArray(oru::types::serid_t serid, const IpmLocale* locale,
                                          oru::types::vector_t<oru::anydescrptr_holder_t<>>* objects) {
  try {
    if (objects == nullptr) return FailedCheck(__LINE__, "!!contentAnyArray");
    if (IsStopping()) return 1;
    oru::objptr_t<IContentArray> array;
    const oru::result_t rc = ReadArray(serid, locale, Resolve(locale), &array);
    if (rc != 0) return rc;
    ContentHelper helper;
    helper.Attach(array.get());
    // Appends, so entries already in the caller's vector stay. An empty array adds nothing and the
    // result is still 0.
    for (uint32_t i = 0; i < helper.Size(); ++i) objects->push_back(helper.GetContent(i));
    return rc;
  } catch (...) {
    return ManageCurrentException();
  }
}

// The shared path of both asynchronous requests, which differ in the update flag and the name
// shown in the trace. It relies on the caller's catch.
oru::result_t IpmService::AddAsyncRequest(const char* name, oru::types::serid_t serid, const IpmLocale* locale,
                                          IContentRequestCallback* callback, bool update) {
  if (IsStopping()) return 1;
  if (callback == nullptr) return FailedCheck(__LINE__, "!!callback");
  // A locale given for an updated-content request is left out of the trace, but it is still
  // resolved and used below.
  if (!update && locale != nullptr) {
    ORU_TRACE(tracer(), 700, << name << "(" << SeridText(serid) << "), callback: " << AddressText(callback)
                             << ", locale: " << LocaleText(*locale));
  } else {
    ORU_TRACE(tracer(), 700, << name << "(" << SeridText(serid) << "), callback: " << AddressText(callback));
  }
  const oru::result_t rc = m_requests->AddRequest(serid, Resolve(locale), callback, update);
  ORU_TRACE(tracer(), 700, << name << "(" << SeridText(serid) << "), rc: " << oru::detail::HexValue32{rc});
  return rc;
}

oru::result_t IpmService::GetCustomizableContentAsync(oru::types::serid_t serid, const IpmLocale* locale,
                                                      IContentRequestCallback* callback) {
  try {
    return AddAsyncRequest("GetContentAsync", serid, locale, callback, false);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmService::GetUpdatedCustomizableContentAsync(oru::types::serid_t serid, const IpmLocale* locale,
                                                             IContentRequestCallback* callback) {
  try {
    return AddAsyncRequest("GetUpdatedContentAsync", serid, locale, callback, true);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmService::CancelContentAsyncRequest(oru::types::serid_t serid, IContentRequestCallback* callback) {
  try {
    if (IsStopping()) return 1;
    if (callback == nullptr) return FailedCheck(__LINE__, "!!callback");
    ORU_TRACE(tracer(), 700, << "Content async request cancellation, serid: " << SeridText(serid)
                             << ", callback: " << AddressText(callback));
    // Just the serid and the callback identify the request to cancel; the locale it was added with
    // plays no part.
    const oru::result_t rc = m_requests->RemoveRequest(serid, callback);
    ORU_TRACE(tracer(), 700, << "Content async request has been canceled, rc: " << oru::detail::HexValue32{rc});
    return rc;
  } catch (...) {
    return ManageCurrentException();
  }
}

// The subscriber arrives as a plain IObject, and kind alone tells which interface it is cast back
// to. The cast is unchecked, so a caller must keep kind and the pointer's real type in step.
oru::result_t IpmService::Subscribe(const char* name, oru::types::serid_t serid, const IpmLocale& locale,
                                    oru::IObject* subscriber, int kind) {
  if (subscriber == nullptr) return FailedCheck(__LINE__, "!!callback");
  // Affects nothing but the wording of the two traces.
  const bool objects = kind == kObjects;
  ORU_TRACE(tracer(), 700, << name << ": " << SeridText(serid) << (objects ? ", callback " : ", callback: ")
                           << AddressText(subscriber));
  IContentUpdatesSubscriptions* subscriptions = GetInterfaceLazy(m_subscriptions);
  oru::result_t rc = 0;
  switch (kind) {
    case kObject:
      rc = subscriptions->Subscribe(serid, locale, static_cast<IContentUpdatesSubscriber*>(subscriber));
      break;
    case kObjects:
      rc = subscriptions->SubscribeContentObjects(serid, locale, static_cast<IContentUpdatesSubscriber*>(subscriber));
      break;
    // kArray lands here, and so would a kind added to the enum without a case of its own.
    default:
      rc = subscriptions->SubscribeContentArray(serid, locale,
                                                static_cast<IContentArrayUpdatesSubscriber*>(subscriber));
      break;
  }
  if (objects) {
    ORU_TRACE(tracer(), 700, << name << "(" << SeridText(serid) << "), rc: " << oru::detail::HexValue32{rc});
  } else {
    ORU_TRACE(tracer(), 700, << name << ": " << SeridText(serid) << ", rc: " << oru::detail::HexValue32{rc});
  }
  return rc;
}

// Neither subscribe operation of this interface looks at stopping: the
// updates handler refuses on its own.
oru::result_t IpmService::SubscribeToContentUpdates(oru::types::serid_t serid, const IpmLocale* locale,
                                                    IContentUpdatesSubscriber* subscriber) {
  try {
    // Resolve runs before Subscribe tests the pointer, so the override is consulted even when the
    // subscriber is null.
    return Subscribe("SubscribeToContentUpdates", serid, Resolve(locale), subscriber, kObject);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmService::SubscribeToContentArrayUpdates(oru::types::serid_t serid, const IpmLocale* locale,
                                                         IContentUpdatesSubscriber* subscriber) {
  try {
    return Subscribe("SubscribeToContentArrayUpdates", serid, Resolve(locale), subscriber, kObjects);
  } catch (...) {
    return ManageCurrentException();
  }
}

// Serves both interfaces. No kind is needed, as the updates handler takes any subscriber as an
// IObject.
oru::result_t IpmService::Unsubscribe(oru::IObject* subscriber) {
  if (IsStopping()) return 1;
  if (subscriber == nullptr) return FailedCheck(__LINE__, "!!callback");
  ORU_TRACE(tracer(), 700, << "UnsubscribeFromContentUpdates: " << AddressText(subscriber));
  return GetInterfaceLazy(m_subscriptions)->Unsubscribe(subscriber);
}

oru::result_t IpmService::UnsubscribeFromContentUpdates(oru::IObject* subscriber) {
  try {
    return Unsubscribe(subscriber);
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- IIpmService2 ---

oru::result_t IpmService::GetCustomizableContent(oru::types::serid_t serid, const char16_t* locale,
                                                 IContentArray** array) {
  try {
    if (array == nullptr) return FailedCheck(__LINE__, "!!contentArray");
    if (IsStopping()) return 1;
    // With a locale given, shown points at the already resolved value, so the trace names that
    // one. Without it shown stays null and the trace names no locale.
    IpmLocale given;
    const IpmLocale* shown = nullptr;
    if (locale != nullptr) {
      given = Resolve(locale);
      shown = &given;
    }
    oru::objptr_t<IContentArray> read;
    // A given locale has been through the override above and is not resolved again, so the
    // override is applied once per request.
    const oru::result_t rc = ReadArray(serid, shown, shown != nullptr ? given : Resolve(shown), &read);
    // The reference passes to the caller, who has to release it. With a non-zero result the
    // caller's pointer is not written.
    if (rc == 0) *array = read.detach();
    return rc;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmService::Reserved4() { return oru::eNotImplemented; }
oru::result_t IpmService::Reserved5() { return oru::eNotImplemented; }

oru::result_t IpmService::SubscribeToContentUpdates(oru::types::serid_t serid, const char16_t* locale,
                                                    IContentArrayUpdatesSubscriber* subscriber) {
  try {
    // Tested here because the shared Subscribe does not look at stopping.
    if (IsStopping()) return 1;
    return Subscribe("SubscribeToContentUpdates", serid, Resolve(locale), subscriber, kArray);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t IpmService::UnsubscribeFromContentUpdates(IContentArrayUpdatesSubscriber* subscriber) {
  try {
    return Unsubscribe(subscriber);
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- sinks ---

oru::result_t IpmService::OnContentStatusUpdated(ContentUpdateStatus status) {
  // The handler's result is dropped, so the sender is told 0 in either case.
  static_cast<void>(m_requests->OnContentStatusUpdated(status));
  return 0;
}

// Changes the text alone and keeps the members read at construction. A request that has already
// copied the locale finishes with the old one.
void IpmService::OnLocaleChanged(const oru::string8_t&, const oru::string8_t& new_locale) {
  std::lock_guard lock(m_locale_lock);
  m_locale.locale = new_locale;
}

void IpmService::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "OnGoingToStop");
  // Asynchronous requests are shut down first, then the certificate handler registered in the
  // constructor is withdrawn.
  m_requests->Shutdown();
  const oru::objptr_t<IHostObjectRegistry> registry = oru::GetInterfaceChecked<IHostObjectRegistry>(locator());
  oru::CheckResult(registry->UnregisterObject(kHttpsCertificateHandlerClassId), kSource, __LINE__);
}

}  // namespace ipm
