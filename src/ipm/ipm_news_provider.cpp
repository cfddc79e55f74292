/*
 * Builds each user's news list from two kinds of content, regular and security, and tells
 * subscribers when that list may have changed. A provider object serves one user and reads
 * content, settings and marks anew on each request, so it holds no list that could go stale. The
 * logic creates these objects and listens to content and preference changes. It also keeps one
 * schedule for the moment when the next read mark expires, at which a repeating item turns unread
 * again.
 */
#include "ipm/ipm_news_provider.h"

#include <string>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "ipm/content.h"
#include "ipm/public/content_records.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/ipm_news_provider";
// One hour in FILETIME units of 100 nanoseconds, used to turn a repeat period in hours into an end
// time.
constexpr uint64_t kHour = 36'000'000'000;

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

// Takes the caller's line so that the exception points at the failed type test and not at this
// helper.
[[noreturn]] void ThrowMismatch(uint32_t line) {
  throw oru::InvalidArgumentException(kSource, line,
                                      oru::string16_t(u"Containted serializable doesn`t match the requested one"));
}

}  // namespace

// The records and payloads are declared with their descriptors in the public
// header; the serializers find the nested ones by serid.
[[maybe_unused]] const oru::SerDescriptorPublication kIpmNewsRecordPublication(&IpmNewsRecord_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmNewsListPayloadPublication(
    &IpmNewsListPayload_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmNewsItemPayloadPublication(
    &IpmNewsItemPayload_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmSecurityNewsPayloadPublication(
    &IpmSecurityNewsPayload_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmUnreadCountPublication(
    &IpmUnreadCount_SerObjTraits::descriptor);

constinit const product_platform::LogicRegistration kIpmNewsProviderRegistration = product_platform::DeclareLogic<
    IpmNewsProviderLogic, product_platform::Requires<bl::IScheduler, IIPMService, statistics::ipm::IIpmStatistics>,
    product_platform::Fires<product_platform::Id<kNewsContentSubscriptionEvents>,
                            product_platform::Id<kUserPreferencesSubscriptionEvents>>>(
    {.clsid = kIpmNewsProviderClassId});

// --- IpmNewsProvider ---

IpmNewsProvider::IpmNewsProvider(oru::IServiceLocator* locator, oru::string8_t userSid, IIPMService* content,
                                 statistics::ipm::IIpmStatistics* statistics)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_allocator(oru::GetInterfaceChecked<oru::IAllocator>(locator)),
      m_sid(std::move(userSid)),
      m_content(oru::objptr_t<IIPMService>::share(content)),
      m_statistics(oru::objptr_t<statistics::ipm::IIpmStatistics>::share(statistics)) {
  // Everything the methods use without a test is obtained here, and whatever is lacking throws, so
  // a provider that exists is complete. The prefix marks its trace lines.
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  m_tracer = oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), "IpmNewsProvider"));
  oru::Check(static_cast<bool>(m_content), kSource, __LINE__);
  // GetCustomizableContent is called through this second interface of the content service, so a
  // service without it cannot be used.
  oru::CheckResult(m_content->QueryInterface(IIpmService2::iid, m_content2.put_void()), kSource, __LINE__);
  m_preferences = oru::GetInterfaceChecked<IIpmUserPreferences>(locator);
  oru::CheckResult(m_preferences->GetUserPreferences(m_sid, m_user.put()), kSource, __LINE__);
  oru::Check(static_cast<bool>(m_user), kSource, __LINE__);
}

oru::objptr_t<IContentArray> IpmNewsProvider::ReadArray(oru::types::serid_t serid) {
  oru::objptr_t<IContentArray> array;
  const oru::result_t rc = m_content2->GetCustomizableContent(serid, nullptr, array.put());
  oru::CheckResult(rc, kSource, __LINE__);
  // Negative codes have thrown already, so this catches the success codes other than 0: they count
  // as no content of this kind, and null is returned.
  if (rc != 0) array.reset();
  return array;
}

bool IpmNewsProvider::Accepted(const oru::string8_t& contentId) {
  bool accepted = false;
  // The code is ignored and the answer starts as false, so a failed query does not stop the list
  // from being built.
  static_cast<void>(m_user->IsIpmContentAccepted(contentId, &accepted));
  return accepted;
}

bool IpmNewsProvider::Read(const oru::string8_t& contentId) {
  bool read = false;
  static_cast<void>(m_user->IsIpmContentRead(contentId, &read));
  return read;
}

// Filters both kinds of content by settings and earlier acceptance, then converts them to one
// record type, regular news first. It also writes: each item that gets through is marked as
// accepted for the user.
oru::objptr_t<IContentArray> IpmNewsProvider::ReadNews() {
  ORU_TRACE(m_tracer.get(), 700, << "GetNews for user " << m_sid);
  ContentHelper simple;
  simple.Attach(ReadArray(serids::kNewsItem).get());
  ContentHelper security;
  security.Attach(ReadArray(serids::kSecurityNews).get());
  ORU_TRACE(m_tracer.get(), 700, << "There are total " << simple.Size() << " simple news and " << security.Size()
                                 << " security news");
  IpmNewsSettings system;
  oru::CheckResult(m_preferences->GetSystemGlobalSettings(&system), kSource, __LINE__);
  IpmNewsSettings user;
  oru::CheckResult(m_user->GetUserSettings(&user), kSource, __LINE__);

  ContentVector contents;
  // Wraps a record as content without a locale of its own, so callers can read the merged list
  // through the same ContentHelper as the source arrays.
  const auto append = [&](const IpmNewsRecord& record) {
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(record, m_allocator.get());
    contents.push_back(CreateContent(m_locator.get(), nullptr, IpmLocale{}, holder));
  };

  for (uint32_t i = 0; i < simple.Size(); ++i) {
    const oru::anydescrptr_holder_t<> object = simple.GetContent(i);
    const NewsItem* item = object.get<NewsItem>();
    // One item of an unexpected type fails the whole request; it is not skipped.
    if (item == nullptr) ThrowMismatch(__LINE__);
    const bool accepted = Accepted(item->contentId);
    ORU_TRACE(m_tracer.get(), 700,
              << "Process ipm::NewsItem with content id: " << item->contentId
              << " item.ignoreUserSettings: " << uint32_t{item->ignoreUserSettings}
              << " systemGlobalSettings.enableNews: " << uint32_t{system.enableNews}
              << " systemGlobalSettings.enableSimpleNews: " << uint32_t{system.enableSimpleNews}
              << " userSettings.enableNews: " << uint32_t{user.enableNews}
              << " userSettings.enableSimpleNews: " << uint32_t{user.enableSimpleNews}
              << " item was previously accepted: " << uint32_t{accepted} << " severity: " << item->severity);
    // Both switches, the general one and the one for this kind of news, must be on in the system
    // settings and in the user's. One switch off out of the four is enough to hide new items.
    const bool allowed = system.enableNews && system.enableSimpleNews && user.enableNews && user.enableSimpleNews;
    // An item is dropped only if all three ways in fail. For example, with the user's
    // enableSimpleNews off, a new item is hidden, one accepted earlier stays in the list, and one
    // with ignoreUserSettings appears anyway.
    if (!item->ignoreUserSettings && !allowed && !Accepted(item->contentId)) continue;
    IpmNewsRecord record;
    record.ipmContentId = item->contentId;
    record.severity = item->severity;
    record.text1 = item->text1;
    record.text2 = item->text2;
    record.text4 = item->text3;
    record.narrowText = item->narrowText;
    record.autoOpen = item->autoOpen;
    // The mark can expire: MarkNewsItemAsRead may set an end time, after which a repeating item is
    // listed as unread again.
    record.isRead = Read(item->contentId);
    record.repeatPeriod = item->repeatPeriod;
    record.repeatCount = item->repeatCount;
    // Makes the decision lasting: once listed, an item passes the filter above even if the user
    // later turns this kind of news off.
    static_cast<void>(m_user->MarkIpmContentAsAccepted(item->contentId));
    append(record);
  }

  for (uint32_t i = 0; i < security.Size(); ++i) {
    const oru::anydescrptr_holder_t<> object = security.GetContent(i);
    const SecurityNews* item = object.get<SecurityNews>();
    if (item == nullptr) ThrowMismatch(__LINE__);
    const bool accepted = Accepted(item->contentId);
    ORU_TRACE(m_tracer.get(), 700,
              << "Process ipm::SecurityNews with content id: " << item->contentId
              << " systemGlobalSettings.enableNews: " << uint32_t{system.enableNews}
              << " systemGlobalSettings.enableSecurityNews: " << uint32_t{system.enableSecurityNews}
              << " userSettings.enableNews: " << uint32_t{user.enableNews}
              << " userSettings.enableSecurityNews: " << uint32_t{user.enableSecurityNews}
              << " item was previously accepted: " << uint32_t{accepted} << " isRead: " << uint32_t{item->isRead}
              << " severity: " << item->severity);
    const bool allowed = system.enableNews && system.enableSecurityNews && user.enableNews && user.enableSecurityNews;
    // Security news has no ignoreUserSettings way in; only the switches or an earlier acceptance
    // let it through.
    if (!allowed && !Accepted(item->contentId)) continue;
    IpmNewsRecord record;
    record.ipmContentId = item->contentId;
    record.severity = item->severity;
    record.text1 = item->text1;
    record.text2 = item->text2;
    record.text3 = item->text2;
    record.text4 = item->text4;
    // The record's narrow text is made from the item's wide text3 here, while regular news brings
    // its own narrow text.
    record.narrowText = oru::text::Utf16ToMultiByte(item->text3);
    // Consumers branch on this flag: a security record gets a toast of its own and does not count
    // as regular unread news.
    record.isSecurityNews = true;
    // Read either way: by the flag in the content itself or by the user's mark, which is looked up
    // only when the flag is not set.
    record.isRead = item->isRead || Read(item->contentId);
    static_cast<void>(m_user->MarkIpmContentAsAccepted(item->contentId));
    append(record);
  }
  return CreateContentArrayFromContents(m_locator.get(), contents);
}

oru::result_t IpmNewsProvider::GetNews(IContentArray** news) {
  // ReadNews reports failures by throwing, so the work runs inside the boundary call, which yields
  // a result code. detach() hands the reference over to the caller, who must release it.
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (news == nullptr) return oru::eInvalidArgument;
    *news = ReadNews().detach();
    return oru::sOk;
  });
}

oru::result_t IpmNewsProvider::GetNewsList(oru::types::vector_t<IpmNewsRecord>* list) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (list == nullptr) return oru::eInvalidArgument;
    const oru::objptr_t<IContentArray> news = ReadNews();
    ContentHelper helper;
    helper.Attach(news.get());
    // Records are collected in a local list and moved out at the end, so a failure halfway leaves
    // the caller's list untouched.
    oru::types::vector_t<IpmNewsRecord> records;
    for (uint32_t i = 0; i < helper.Size(); ++i) {
      const oru::anydescrptr_holder_t<> object = helper.GetContent(i);
      const IpmNewsRecord* record = object.get<IpmNewsRecord>();
      if (record == nullptr) ThrowMismatch(__LINE__);
      records.push_back(*record);
    }
    *list = std::move(records);
    return oru::sOk;
  });
}

// Marks the item as read for good, or only for a time if it is to be repeated. The schedule is not
// touched here; the logic plans it when the preferences report a changed expiration.
oru::result_t IpmNewsProvider::MarkNewsItemAsRead(const IpmNewsRecord& record) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(m_tracer.get(), 700,
              << "MarkNewsItemAsRead for user " << m_sid << " item contentId: " << record.ipmContentId);
    // kNoEndTime means read for good. It stays in place for items without a repeat period and
    // count, and for those whose repeats are used up.
    uint64_t nextReadTime = kNoEndTime;
    if (record.repeatPeriod > 0 && record.repeatCount > 0) {
      uint32_t current = 0;
      static_cast<void>(m_user->GetIpmContentReadCount(record.ipmContentId, &current));
      // The count is taken before this reading is recorded. With a period of 24 and a count of 3,
      // an earlier count of 2 gives an end time of now + 24 * 36,000,000,000 ticks, one day ahead;
      // an earlier count of 3 leaves kNoEndTime.
      if (current < record.repeatCount) nextReadTime = NowUtc() + uint64_t{record.repeatPeriod} * kHour;
      ORU_TRACE(m_tracer.get(), 700,
                << "Repeat period " << record.repeatPeriod << ", repeat count " << record.repeatCount
                << ", current repeat " << current << ", next read time " << oru::detail::FileTimeValue(nextReadTime));
    }
    // Must succeed before the statistics are told, so a reading that was not stored is not
    // reported. The statistics call below is best effort and cannot fail the method.
    const oru::result_t rc = m_user->MarkIpmContentAsReadUntil(record.ipmContentId, nextReadTime);
    if (rc < 0) {
      oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kSource, __LINE__, "m_userPreferences->MarkIpmContentAsReadUntil(item.ipmContentId, "
                                     "nextReadTime.GetDateTime())", rc);
      return rc;
    }
    oru::types::vector_t<oru::string8_t> ids;
    ids.push_back(record.ipmContentId);
    static_cast<void>(m_statistics->ContentRead(ids));
    return oru::sOk;
  });
}

// The tag names one announcement of one item to one user: content id, '#', SID, and for repeating
// items another '#' with the read count. Item N7 for user U gives N7#U, or N7#U#2 after two
// readings.
oru::result_t IpmNewsProvider::GetNewsTag(const IpmNewsRecord& record, oru::string8_t* tag) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (tag == nullptr) return oru::eInvalidArgument;
    oru::string8_t text = record.ipmContentId;
    text.push_back('#');
    text.append(m_sid);
    // The count makes the tag differ for each repeat. Without it, a lock still held for the
    // earlier toast would make the repeated item look already announced.
    if (record.repeatPeriod > 0 && record.repeatCount > 0) {
      uint32_t count = 0;
      // A failure throws here, whereas MarkNewsItemAsRead goes on with 0: a wrong count would
      // produce the tag of another repeat.
      oru::CheckResult(m_user->GetIpmContentReadCount(record.ipmContentId, &count), kSource, __LINE__);
      text.push_back('#');
      const std::string digits = std::to_string(count);
      text.append(oru::string8_t(digits.c_str()));
    }
    // Appends and does not replace, so the caller has to pass an empty string to get the bare tag.
    tag->append(text);
    return oru::sOk;
  });
}

// --- IpmNewsProviderLogic ---

IpmNewsProviderLogic::IpmNewsProviderLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "IpmNewsProviderLogic"), m_sinks(allocator()) {
  m_preferences_subscription = SubscribeThrough<IIpmUserPreferencesEventsSubscription>(
      kUserPreferencesSubscriptionEvents, IIpmUserPreferencesEventsSubscription::iid,
      static_cast<oru::IObject*>(static_cast<IIpmUserPreferencesEvents*>(this)));
  // A failed subscription is only traced and the logic is still created; content updates and the
  // schedule can still announce changes.
  if (m_preferences_subscription < 0) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kSource, __LINE__, "SubscribeTo<IIpmUserPreferencesEventsSubscription>()", m_preferences_subscription);
  }
}

void IpmNewsProviderLogic::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_content);
  GetInterfaceLazy(m_statistics);
}

// Each call makes a new object, whose first reference goes to the caller. The constructor throws
// if an interface or the user's preferences cannot be had.
oru::result_t IpmNewsProviderLogic::CreateNewsProvider(const oru::string8_t& userSid, IIpmNewsProvider** provider) {
  if (provider == nullptr) return oru::eInvalidArgument;
  *provider = new IpmNewsProvider(locator(), userSid, GetInterfaceLazy(m_content), GetInterfaceLazy(m_statistics));
  return oru::sOk;
}

oru::result_t IpmNewsProviderLogic::Subscribe(oru::IObject* sink) { return m_sinks.Subscribe(sink); }
oru::result_t IpmNewsProviderLogic::Unsubscribe(oru::IObject* sink) { return m_sinks.Unsubscribe(sink); }

void IpmNewsProviderLogic::NotifyNewsChanged() {
  // Runs asynchronously so that the source of the change does not wait for the subscribers. The
  // snapshot lets a sink subscribe or unsubscribe during the loop without disturbing it.
  ExecuteAsync([this]() {
    const auto snapshot = m_sinks.TakeSnapshot();
    // The cast is unchecked, so the stored pointers must be IIpmNewsProviderEvents. One sink's
    // result is ignored so that the rest are still called.
    for (oru::IObject* sink : snapshot) static_cast<void>(static_cast<IIpmNewsProviderEvents*>(sink)->OnNewsChanged());
  });
}

oru::result_t IpmNewsProviderLogic::OnContentUpdated(const oru::anydescrptr_holder_t<>&, bool) {
  // OnProductStarted subscribes to array updates only, so a single-content update is not expected
  // and is refused.
  return oru::eUnexpected;
}

oru::result_t IpmNewsProviderLogic::OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>&) {
  ORU_TRACE(tracer(), 700, << "OnContentArrayUpdated");
  NotifyNewsChanged();
  return oru::sOk;
}

oru::result_t IpmNewsProviderLogic::OnIpmPreferencesChanged() {
  ORU_TRACE(tracer(), 700, << "OnIpmPreferencesChanged");
  NotifyNewsChanged();
  return oru::sOk;
}

oru::result_t IpmNewsProviderLogic::OnIpmContentReadExpirationChanged(uint64_t nextExpiration) {
  try {
    ORU_TRACE(tracer(), 700,
              << "OnIpmContentReadExpirationChanged -- next expiration " << oru::detail::FileTimeValue(nextExpiration));
    Replan(nextExpiration);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// Keeps at most one repeat schedule: the old one is removed first, even when no new time follows,
// so a cancelled repeat does not fire.
void IpmNewsProviderLogic::Replan(uint64_t time) {
  bl::IScheduler* scheduler = GetInterfaceLazy(m_scheduler);
  static_cast<void>(scheduler->Remove(kRepeatNewsScheduleId));
  if (time == kNoEndTime) return;
  bl::Schedule schedule(kRepeatNewsScheduleId, kRepeatNewsScheduleName);
  // An absolute start time, taken from the read mark's end, and persistent, since a repeat can lie
  // many hours ahead.
  schedule.StartAt(time).MakePersistent();
  static_cast<void>(scheduler->Add(schedule));
}

void IpmNewsProviderLogic::OnProductStarted(bool) {
  IIPMService* content = GetInterfaceLazy(m_content);
  IContentUpdatesSubscriber* subscriber = this;
  // Security news is subscribed first and throws at once on failure. The result of the second
  // subscription goes into RegisterSubscription together with the way to undo it.
  oru::CheckResult(content->SubscribeToContentArrayUpdates(serids::kSecurityNews, nullptr, subscriber), kSource,
                   __LINE__);
  const oru::result_t rc = content->SubscribeToContentArrayUpdates(serids::kNewsItem, nullptr, subscriber);
  // The closure holds its own reference, so the content service is still there when the
  // subscription is ended; the reference is given up right after. Unsubscribing names just the
  // subscriber and no kind of news, so a single registration is made for the two subscriptions.
  oru::objptr_t<IIPMService> held = oru::objptr_t<IIPMService>::share(content);
  oru::CheckResult(RegisterSubscription(
                       rc,
                       [held, subscriber]() mutable -> oru::result_t {
                         const oru::result_t unsubscribed = held->UnsubscribeFromContentUpdates(subscriber);
                         held.reset();
                         return unsubscribed;
                       },
                       kNewsContentSubscriptionEvents, nullptr, IIPMService::iid),
                   kSource, __LINE__);
}

// Uses the id under which OnProductStarted registered the closure; the two must stay the same.
void IpmNewsProviderLogic::OnStop() { static_cast<void>(UnsubscribeEvents(kNewsContentSubscriptionEvents)); }

// Fires when a read mark runs out: plans the next expiration, then announces a change so that
// subscribers read the list again and find the repeated item unread.
void IpmNewsProviderLogic::OnSchedule(uint32_t id) {
  if (id != kRepeatNewsScheduleId) return;
  const oru::objptr_t<IIpmUserPreferences> preferences = oru::GetInterfaceChecked<IIpmUserPreferences>(locator());
  uint64_t next = kNoEndTime;
  const oru::result_t rc = preferences->GetNextMarkExpiration(&next);
  ORU_TRACE(tracer(), 700, << "Try repeat news notifications, next repeat at " << oru::detail::FileTimeValue(next));
  // Only code 0 gives a time to plan with; on any other the schedule is left alone. Replanning is
  // posted because it removes and adds schedules, which should not happen inside the scheduler's
  // own call.
  if (rc == 0) ExecuteAsync([this, next]() { Replan(next); });
  // Sent even when no next time was found, because the expiration that led here has already
  // changed what counts as unread.
  NotifyNewsChanged();
}

}  // namespace ipm
