/*
 * Turns news changes, UI connections and schedule ticks into planned passes, and each pass into
 * notification center entries and toasts. Pass counts news under the state lock, leaves the lock
 * to update the center, then runs BalloonStep, which takes it again. Tag locks travel in the
 * toast's owner object: they end with it when the toast is not queued, and outlive the toast once
 * Popped has stored the owner. Auto-open records ride inside the toast payload until DropBeforePop
 * takes them out and passes them to SendAutoOpen.
 */
#include "ipm/ipm_news_notification.h"

#include <utility>

#include "core/framework/logic_declaration.h"
#include "ipm/public/content.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/ipm_news_notification";
// One hour in FILETIME units of 100 nanoseconds: 3,600 s * 10,000,000 = 36,000,000,000. It is both
// the smallest gap between two auto-open items and the delay of the retry schedule.
constexpr uint64_t kHour = 36'000'000'000;

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

std::string Text(const oru::string8_t& text) { return std::string(text.c_str(), text.size()); }

void Check(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kSource, line, rc);
}

// False for a security news payload. That keeps security toasts out of Merge and sends them down a
// branch of their own in Popped.
bool IsUnreadNews(const bl_lib::BalloonInfo& balloon) {
  return balloon.payload.get<IpmNewsListPayload>() != nullptr || balloon.payload.get<IpmNewsItemPayload>() != nullptr;
}

// A payload without the flag, such as security news, counts as loud, so DropBeforePop lets it
// through whatever the UI state is.
bool SilentOf(const bl_lib::BalloonInfo& balloon) {
  if (const auto* list = balloon.payload.get<IpmNewsListPayload>()) return list->silent;
  if (const auto* one = balloon.payload.get<IpmNewsItemPayload>()) return one->silent;
  return false;
}

void SetSilent(bl_lib::BalloonInfo& balloon, bool silent) {
  if (auto* list = balloon.payload.get<IpmNewsListPayload>()) list->silent = silent;
  if (auto* one = balloon.payload.get<IpmNewsItemPayload>()) one->silent = silent;
}

std::vector<IpmNewsRecord> RecordsOf(const bl_lib::BalloonInfo& balloon) {
  std::vector<IpmNewsRecord> records;
  if (const auto* list = balloon.payload.get<IpmNewsListPayload>()) {
    records.assign(list->news.begin(), list->news.end());
  } else if (const auto* one = balloon.payload.get<IpmNewsItemPayload>()) {
    records.push_back(one->news);
  }
  return records;
}

}  // namespace

constinit const product_platform::LogicRegistration kIpmNewsNotificationRegistration = product_platform::DeclareLogic<
    IpmNewsNotificationLogic,
    product_platform::Requires<bl::IScheduler, IIpmNewsProviderFactory, bl_lib::IUINotificationQueue,
                               bl_lib::IBalloonQueue, IIpmUserPreferences, INewsNotifications,
                               bl_lib::IBalloonSilentMode>,
    product_platform::MayUse<INotificationCenter>, product_platform::Fires<IIpmNewsProviderEvents, IUiSessionEvents>>(
    {.clsid = kIpmNewsNotificationClassId});

// --- NewsTagLocker ---

NewsTagLocker::Lock::Lock(std::shared_ptr<NewsTagLocker> locker, std::string tag,
                          oru::objptr_t<IIpmNewsProvider> provider)
    : m_locker(std::move(locker)), m_tag(std::move(tag)), m_provider(std::move(provider)) {}

// Dropping the last shared_ptr to a Lock is what frees the tag; there is no explicit unlock call
// for callers.
NewsTagLocker::Lock::~Lock() { m_locker->Unlock(m_tag); }

std::shared_ptr<NewsTagLocker::Lock> NewsTagLocker::TryLock(const std::string& tag, IIpmNewsProvider* provider) {
  {
    std::lock_guard lock(m_lock);
    // Test and insertion are one step under m_lock, so of two threads that ask for the same tag
    // just one gets it. For a duplicate, insert() returns false in second and leaves the set as it
    // was.
    if (!m_tags.insert(tag).second) {
      ORU_TRACE(m_tracer.get(), 700, << "ipm content with tag " << tag << " is currently locked out");
      return nullptr;
    }
  }
  ORU_TRACE(m_tracer.get(), 700, << "Lock ipm content with tag " << tag);
  // The Lock shares ownership of the locker, because toast owners in the balloon queue may outlive
  // the logic and their destructors still call Unlock. shared_from_this() needs the locker itself
  // to be held by a shared_ptr, as the logic's constructor arranges with make_shared.
  return std::make_shared<Lock>(shared_from_this(), tag, oru::objptr_t<IIpmNewsProvider>::share(provider));
}

bool NewsTagLocker::IsLocked(const std::string& tag) const {
  std::lock_guard lock(m_lock);
  return m_tags.count(tag) != 0;
}

void NewsTagLocker::Unlock(const std::string& tag) {
  ORU_TRACE(m_tracer.get(), 700, << "Unlock ipm content with tag " << tag);
  std::lock_guard lock(m_lock);
  m_tags.erase(tag);
}

// --- UiSessionsSubscriberSink ---

uint32_t UiSessionsSubscriberSink::AddRef() { return m_owner->AddBackRef(); }
uint32_t UiSessionsSubscriberSink::Release() { return m_owner->ReleaseRef(true); }

oru::result_t UiSessionsSubscriberSink::QueryInterface(oru::iid_t iid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  // Only the one sink interface is answered; a request for any other id sets the output to null
  // and takes no reference.
  if (iid != IUiSessionEvents::iid) {
    *out = nullptr;
    return oru::eNoInterface;
  }
  AddRef();
  *out = static_cast<IUiSessionEvents*>(this);
  return oru::sOk;
}

oru::result_t UiSessionsSubscriberSink::OnUiConnected(const UiSessionInfo* session) {
  return m_owner->OnUiConnected(session);
}
oru::result_t UiSessionsSubscriberSink::OnUiDisconnected(const UiSessionInfo* session) {
  return m_owner->OnUiDisconnected(session);
}

// --- IpmNewsNotificationLogic ---

IpmNewsNotificationLogic::IpmNewsNotificationLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "IpmNewsNotificationLogic"),
      m_locker(std::make_shared<NewsTagLocker>(oru::objptr_t<oru::ITracer>::share(tracer()))) {
  bl_lib::IBalloonQueue* queue = GetInterfaceLazy(m_balloons);
  // The handlers capture a raw this, so each connection is also given this weak pointer to the
  // logic.
  const boost::weak_ptr<void> self = GetSelfPtr();
  AddConnection(queue->ConnectMerge(
      [this](bl_lib::BalloonInfo& merged, oru::IObject*, const bl_lib::BalloonInfo& older, oru::IObject*) {
        return Merge(merged, older);
      },
      self));
  AddConnection(queue->ConnectDropCheck(
      [this](const bl_lib::BalloonInfo& balloon, oru::IObject* owner, const bl_lib::UiState* ui) {
        return DropBeforePop(balloon, owner, ui);
      },
      self));
  AddConnection(queue->ConnectPopped(
      [this](const bl_lib::BalloonInfo& balloon, oru::IObject* owner) { Popped(balloon, owner); }, self));
  static_cast<void>(SubscribeThrough<product_platform::IUiSessionEventsSubscription>(
      IUiSessionEvents::iid, product_platform::IUiSessionEventsSubscription::iid,
      static_cast<oru::IObject*>(static_cast<IUiSessionEvents*>(&m_sessions_sink))));
}

// Fills the slots ahead of the first pass. The notification center is the one optional dependency,
// so Pass has to test it for null while the others are used directly.
void IpmNewsNotificationLogic::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_providers);
  GetInterfaceLazy(m_ui_queue);
  GetInterfaceLazy(m_balloons);
  GetInterfaceLazy(m_preferences);
  GetInterfaceLazy(m_permission);
  GetInterfaceLazy(m_silent_mode);
  GetOptionalInterfaceLazy(m_center);
}

// Passes are posted, not run in place, so that event handlers return quickly and may plan one
// while they hold the state lock, which Pass takes itself.
void IpmNewsNotificationLogic::PlanPass() {
  static_cast<void>(PostTask([this]() { Pass(); }, kRetryNewsBalloonsName));
}

// --- handlers ---

oru::result_t IpmNewsNotificationLogic::OnUiConnected(const UiSessionInfo* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  ORU_TRACE(tracer(), 700, << "Connected ui with userSid: " << session->userSid);
  {
    // The GUI goes into the set before m_started is read. If startup has not happened yet, the
    // pass planned by OnDelayedStartup finds the new GUI; if it has, this handler plans a pass. In
    // the other order a GUI could connect between the two and get no pass. The inner scope also
    // ends the sets lock before the state lock is taken.
    std::lock_guard sets(m_sets_lock);
    m_guis.insert(GuiEntry{Text(session->userSid), session->guiId});
  }
  std::lock_guard lock(state_lock());
  if (m_started) PlanPass();
  return oru::sOk;
}

oru::result_t IpmNewsNotificationLogic::OnUiDisconnected(const UiSessionInfo* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  ORU_TRACE(tracer(), 700, << "Disconnected ui with userSid: " << session->userSid);
  std::lock_guard lock(m_sets_lock);
  m_guis.erase(GuiEntry{Text(session->userSid), session->guiId});
  return oru::sOk;
}

oru::result_t IpmNewsNotificationLogic::OnNewsChanged() {
  ORU_TRACE(tracer(), 700, << "OnNewsChanged");
  PlanPass();
  return oru::sOk;
}

// Repeats only the toast part: the center's entries are left as they are, and no retry is
// scheduled here for auto-open news.
void IpmNewsNotificationLogic::OnSilentModeEnded() { static_cast<void>(BalloonStep()); }

void IpmNewsNotificationLogic::OnDelayedStartup() {
  // The cast goes through IIpmNewsProviderEvents first to select that base of the logic; the
  // provider later casts the stored IObject pointer straight back to this interface. Unlike the UI
  // sessions subscription in the constructor, a failure here throws.
  Check(SubscribeThrough<IIpmNewsProviderEventsSubscription>(
            IIpmNewsProviderEvents::iid, IIpmNewsProviderEventsSubscription::iid,
            static_cast<oru::IObject*>(static_cast<IIpmNewsProviderEvents*>(this))),
        __LINE__);
  // Planning and setting m_started form one step under the state lock, which OnUiConnected also
  // takes before it reads the flag.
  std::lock_guard lock(state_lock());
  PlanPass();
  m_started = true;
}

void IpmNewsNotificationLogic::OnSchedule(uint32_t id) {
  if (id != kRetryNewsBalloonsScheduleId) return;
  ORU_TRACE(tracer(), 700, << "Resend outstanding ipm news notifications by schedule");
  PlanPass();
}

// --- the pass ---

oru::objptr_t<IIpmUserNewsPreferences> IpmNewsNotificationLogic::SecurityPreferences() {
  // The preferences are opened under the one key kSecurityNewsUsers and not under a user's SID, so
  // the shown and removed marks of security news are shared by all users.
  oru::objptr_t<IIpmUserNewsPreferences> security;
  Check(GetInterfaceLazy(m_preferences)->GetUserPreferences(oru::string8_t(kSecurityNewsUsers), security.put()),
        __LINE__);
  // A success code with a null object is refused too, since callers use the result without a test.
  oru::Check(static_cast<bool>(security), kSource, __LINE__);
  return security;
}

void IpmNewsNotificationLogic::Pass() {
  std::vector<bl::notification_center::IpmNewsNotification> entries;
  {
    std::lock_guard lock(state_lock());
    const std::set<GuiEntry> guis = Guis();
    entries.reserve(guis.size());
    for (const GuiEntry& entry : guis) {
      oru::objptr_t<IIpmNewsProvider> provider;
      Check(GetInterfaceLazy(m_providers)->CreateNewsProvider(oru::string8_t(entry.sid.c_str()), provider.put()),
            __LINE__);
      oru::types::vector_t<IpmNewsRecord> news;
      Check(provider->GetNewsList(&news), __LINE__);
      uint32_t unread = 0;
      for (const IpmNewsRecord& record : news) unread += record.isRead ? 0 : 1;
      const uint32_t read = news.size() - unread;
      ORU_TRACE(tracer(), 700, << "There are " << unread << " unread and " << read << " read news for " << entry.sid);
      // A user with no news gets no entry in the center's list; one whose news is all read does
      // get an entry, with allRead set and a count of 0.
      if (news.empty()) continue;
      // With nothing left unread the queued toast is out of date. The tag must be built exactly as
      // in SendUnreadNewsBalloon, or the removal finds nothing.
      if (unread == 0) {
        static_cast<void>(GetInterfaceLazy(m_balloons)->RemoveByToastTag(
            oru::string8_t(("HasUnreadNewsToast" + entry.sid).c_str())));
      }
      bl::notification_center::IpmNewsNotification notification;
      notification.kind = 1;
      notification.allRead = unread == 0 ? 1 : 0;
      notification.list.push_back(0);
      notification.unreadCount.clone_from(IpmUnreadCount{unread}, allocator());
      notification.userSid = oru::string8_t(entry.sid.c_str());
      notification.hasUserSid = true;
      entries.push_back(std::move(notification));
    }
  }
  ORU_TRACE(tracer(), 700, << "Sending notifications to " << static_cast<uint32_t>(entries.size()) << " users");
  // The state lock is already released here, so the center is called without it. The list holds
  // plain pointers into entries, which must stay alive and unchanged until the call returns.
  if (INotificationCenter* center = GetOptionalInterfaceLazy(m_center)) {
    oru::types::vector_t<const INotificationCenterEntry*> list;
    for (const auto& entry : entries) list.push_back(&entry);
    Check(center->UpdateNotifications(kNotificationCenterNewsCategory, list), __LINE__);
  }
  // Auto-open news may have been held back by the hourly limit, so a pass that saw some plans
  // another in an hour. OnSchedule recognises it by the same id. Once no auto-open item is unread,
  // no further retry is added.
  if (BalloonStep()) {
    ORU_TRACE(tracer(), 700, << "There are unread auto-open news. Schedule retry sending balloons");
    bl::Schedule schedule(kRetryNewsBalloonsScheduleId, kRetryNewsBalloonsName);
    schedule.StartAfter(kHour);
    static_cast<void>(GetInterfaceLazy(m_scheduler)->Add(schedule));
  }
}

// Pushes at most one toast of unread news per GUI, plus the security toasts. The return value
// covers auto-open news of every GUI, including those whose toast was suppressed, so that Pass
// keeps retrying.
bool IpmNewsNotificationLogic::BalloonStep() {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Send news balloons");
  bool any_auto_open = false;
  for (const GuiEntry& entry : Guis()) {
    oru::objptr_t<IIpmNewsProvider> provider;
    Check(GetInterfaceLazy(m_providers)->CreateNewsProvider(oru::string8_t(entry.sid.c_str()), provider.put()),
          __LINE__);
    const oru::objptr_t<IIpmUserNewsPreferences> security = SecurityPreferences();
    oru::objptr_t<IContentArray> news;
    Check(provider->GetNews(news.put()), __LINE__);
    ContentHelper helper;
    helper.Attach(news.get());

    std::vector<IpmNewsRecord> unread;
    std::vector<std::shared_ptr<NewsTagLocker::Lock>> locks;
    bool auto_open = false;
    for (uint32_t i = 0; i < helper.Size(); ++i) {
      const oru::anydescrptr_holder_t<> object = helper.GetContent(i);
      const IpmNewsRecord* record = object.get<IpmNewsRecord>();
      if (record == nullptr) {
        throw oru::InvalidArgumentException(
            kSource, __LINE__, oru::string16_t(u"Containted serializable doesn`t match the requested one"));
      }
      // Must be a fresh string for each item, because GetNewsTag appends to what it is given.
      oru::string8_t tag;
      Check(provider->GetNewsTag(*record, &tag), __LINE__);
      // Comes before the isRead test on purpose: a security item that has been read still needs
      // this call to take its toast away.
      if (record->isSecurityNews) HandleSecurityNews(*record, entry, security.get(), Text(tag), provider.get());
      if (record->isRead) continue;
      unread.push_back(*record);
      // Security news is listed in unread but takes no lock here, as its lock belongs to its own
      // toast. Without this test a security item alone would make the regular toast look new.
      if (!record->isSecurityNews) {
        if (auto taken = m_locker->TryLock(Text(tag), provider.get())) locks.push_back(std::move(taken));
      }
      if (record->autoOpen) auto_open = true;
    }
    any_auto_open = any_auto_open || auto_open;
    // No lock taken means each unread regular item was announced before. Three unread items with
    // locked tags and no auto-open give no toast; if one of the three is fresh, a loud toast lists
    // all three; if one is auto-open but none is fresh, a silent toast is queued to carry it.
    if (locks.empty() && !auto_open) continue;
    const bool silent = locks.empty();
    ORU_TRACE(tracer(), 700, << "Push unread news balloon with " << static_cast<uint32_t>(unread.size())
                             << " news; silent: " << uint32_t{silent});
    // Holds by construction: a lock or the auto_open flag comes only from a record already added
    // to unread.
    oru::Check(!unread.empty(), kSource, __LINE__);
    const oru::objptr_t<oru::IObject> owner(new NewsToastOwner(std::move(locks)));
    SendUnreadNewsBalloon(entry.gui, entry.sid, unread, silent, owner.get());
  }
  return any_auto_open;
}

// Moves one security item through its toast's life: unread and not yet shown pushes a toast, read
// and not yet removed takes it away. The content id in the toast tag gives each item a toast of
// its own, where regular news shares one per user.
void IpmNewsNotificationLogic::HandleSecurityNews(const IpmNewsRecord& record, const GuiEntry& entry,
                                                  IIpmUserNewsPreferences* security, const std::string& tag,
                                                  IIpmNewsProvider* provider) {
  const std::string toast_tag = "HasUnreadSecurityNewsToast" + entry.sid + Text(record.ipmContentId);
  if (!record.isRead) {
    // A held tag means that a toast for this item still exists. The lock is taken before the shown
    // mark is asked for; if the item was shown, leaving the function frees the tag again.
    auto lock = m_locker->TryLock(tag, provider);
    if (!lock) return;
    bool shown = false;
    Check(security->IsIpmContentShown(record.ipmContentId, &shown), __LINE__);
    if (shown) return;
    ORU_TRACE(tracer(), 700, << "Push security news balloon for content id " << record.ipmContentId << " for user "
                             << entry.sid);
    oru::anydescrptr_holder_t<> payload;
    payload.clone_from(IpmSecurityNewsPayload{record}, allocator());
    std::vector<std::shared_ptr<NewsTagLocker::Lock>> locks{std::move(lock)};
    const oru::objptr_t<oru::IObject> owner(new NewsToastOwner(std::move(locks)));
    PushBalloon(entry.gui, payload, bl_lib::kToastShow, toast_tag, owner.get());
    return;
  }
  bool removed = false;
  Check(security->IsIpmContentRemoved(record.ipmContentId, &removed), __LINE__);
  if (removed) return;
  ORU_TRACE(tracer(), 700, << "SecurityNewsItem is read. remove toast for " << toast_tag);
  // The toast is removed before the mark is written, so if writing throws, the next pass tries the
  // removal again.
  static_cast<void>(GetInterfaceLazy(m_balloons)->RemoveByToastTag(oru::string8_t(toast_tag.c_str())));
  Check(security->MarkIpmContentAsRemoved(record.ipmContentId), __LINE__);
}

void IpmNewsNotificationLogic::SendUnreadNewsBalloon(GuiId gui, const std::string& sid,
                                                     const std::vector<IpmNewsRecord>& unread, bool silent,
                                                     oru::IObject* owner) {
  ORU_TRACE(tracer(), 700, << "Send unread news balloon about " << static_cast<uint32_t>(unread.size()) << " news");
  bool any_simple = false;
  for (const IpmNewsRecord& record : unread) any_simple = any_simple || !record.isSecurityNews;
  if (!any_simple) {
    ORU_TRACE(tracer(), 700, << "All unread news are security news. Skip sending regular unread news balloon.");
    return;
  }
  // On this return and the one above nothing keeps the owner for BalloonStep, so its tags are
  // freed and a later pass can announce the same news once notifications are allowed.
  if (GetInterfaceLazy(m_permission)->IsSuppressed()) {
    ORU_TRACE(tracer(), 700, << "News notifications are suppressed by product state");
    return;
  }
  oru::anydescrptr_holder_t<> payload;
  // One item travels as a single-item payload, more as a list. Code that reads toasts back must
  // handle both, as RecordsOf and SilentOf do.
  if (unread.size() == 1) {
    payload.clone_from(IpmNewsItemPayload{unread.front(), silent}, allocator());
  } else {
    IpmNewsListPayload list;
    for (const IpmNewsRecord& record : unread) list.news.push_back(record);
    list.silent = silent;
    payload.clone_from(list, allocator());
  }
  PushBalloon(gui, payload, bl_lib::kToastGhost, "HasUnreadNewsToast" + sid, owner);
}

void IpmNewsNotificationLogic::PushBalloon(GuiId gui, const oru::anydescrptr_holder_t<>& payload, uint32_t mode,
                                           const std::string& tag, oru::IObject* owner) {
  ORU_TRACE(tracer(), 700, << "Push news balloon for sessionId: " << gui.value() << " toastMode: " << mode
                           << " tag: " << tag);
  bl_lib::BalloonInfo balloon;
  balloon.target = gui;
  balloon.notificationType = kNtfNewsUnread;
  balloon.payload = payload;
  balloon.displayType = 1;
  bl_lib::ToastParams toast;
  toast.tag = oru::string8_t(tag.c_str());
  toast.displayMode = mode;
  balloon.SetToastParams(toast);
  static_cast<void>(GetInterfaceLazy(m_balloons)->AddBalloon(balloon, owner));
}

void IpmNewsNotificationLogic::SendAutoOpen(const IpmNewsRecord& record, GuiId gui) {
  {
    std::lock_guard lock(m_auto_open_lock);
    const uint64_t now = NowUtc();
    // All ones means nothing was sent yet. The difference is compared as signed, so a clock set
    // back gives a negative value that also counts as within the hour. With the last item sent at
    // 10:00, one at 10:59 is skipped and one at 11:00 goes out.
    if (m_last_auto_open != ~uint64_t{0} && static_cast<int64_t>(now - m_last_auto_open) < static_cast<int64_t>(kHour)) {
      ORU_TRACE(tracer(), 700,
                << "Skip sending auto-open news notification for now because 1 hour has not passed since "
                << oru::detail::FileTimeValue(m_last_auto_open));
      return;
    }
    // Noted before the lock is left, so a second thread that arrives during the queue call below
    // already sees the new time and skips.
    m_last_auto_open = now;
  }
  oru::anydescrptr_holder_t<> item;
  item.clone_from(record, allocator());
  static_cast<void>(GetInterfaceLazy(m_ui_queue)->Add(item, nullptr, oru::string8_t(), gui));
}

std::set<IpmNewsNotificationLogic::GuiEntry> IpmNewsNotificationLogic::Guis() const {
  // Returns a copy, so callers can loop over it and call out without holding the sets lock. A GUI
  // that disconnects meanwhile is still visited in that loop.
  std::lock_guard lock(m_sets_lock);
  return m_guis;
}

std::string IpmNewsNotificationLogic::SidOf(GuiId gui) const {
  std::lock_guard lock(m_sets_lock);
  for (const GuiEntry& entry : m_guis) {
    if (entry.gui == gui) return entry.sid;
  }
  // Reached when the GUI has disconnected since the toast was queued.
  return std::string();
}

// --- the balloon queue's handlers ---

bool IpmNewsNotificationLogic::Merge(bl_lib::BalloonInfo& merged, const bl_lib::BalloonInfo& older) {
  // Only two unread-news toasts for the same GUI merge. The newer one keeps its own payload, which
  // is enough because BalloonStep lists all unread news each time.
  if (!(merged.target == older.target) || !IsUnreadNews(merged) || !IsUnreadNews(older)) return false;
  // Silent only if both are. A newer toast is often silent just because the older, still unseen
  // one holds the tag locks; without this the loud announcement would be lost in the merge.
  SetSilent(merged, SilentOf(merged) && SilentOf(older));
  return true;
}

bool IpmNewsNotificationLogic::DropBeforePop(const bl_lib::BalloonInfo& balloon, oru::IObject* owner,
                                             const bl_lib::UiState* ui) {
  try {
    // With no UI state, or with active windows but the lowest bit clear, auto-open news is not
    // handed over: a silent toast is dropped and a loud one goes on. For uiActiveWindows, 0 and 3
    // pass on to the code below, 2 returns here.
    if (ui == nullptr || (ui->uiActiveWindows != 0 && (ui->uiActiveWindows & 1) == 0)) return SilentOf(balloon);
    if (!IsUnreadNews(balloon)) return false;
    std::vector<IpmNewsRecord> rest;
    bool sent = false;
    for (const IpmNewsRecord& record : RecordsOf(balloon)) {
      if (!record.autoOpen) {
        rest.push_back(record);
        continue;
      }
      ORU_TRACE(tracer(), 700, << "Resend auto-open ipm news item via ipm queue");
      SendAutoOpen(record, balloon.target);
      sent = true;
    }
    if (!sent) return SilentOf(balloon);
    // The original toast is dropped and the remaining records go out in a new one under the same
    // owner, so their tags stay locked. With items A (auto-open) and B, A goes to SendAutoOpen and
    // B into a single-item toast. The new toast has no auto-open record, so the next check does
    // not split it again. An empty rest sends nothing.
    SendUnreadNewsBalloon(balloon.target, SidOf(balloon.target), rest, false, owner);
    return true;
  } catch (...) {
    // Exceptions must not reach the queue that called. Returning false keeps the toast.
    static_cast<void>(ManageCurrentException());
    return false;
  }
}

void IpmNewsNotificationLogic::Popped(const bl_lib::BalloonInfo& balloon, oru::IObject* owner) {
  try {
    if (IsUnreadNews(balloon)) {
      ORU_TRACE(tracer(), 700, << "Ui pop ipm balloon about " << static_cast<uint32_t>(RecordsOf(balloon).size())
                               << " ipm news");
      // Declared outside the locked scope so that the evicted owner is released after m_sets_lock
      // is left. Its release can free tags, which takes the locker's lock and writes traces.
      oru::objptr_t<oru::IObject> dropped;
      {
        std::lock_guard lock(m_sets_lock);
        // Keeping the owner keeps the tags locked, so news that was popped does not come back as
        // new. When the 1001st owner is added the oldest leaves, and its tags can be announced
        // again.
        m_popped.push_back(oru::objptr_t<oru::IObject>::share(owner));
        if (m_popped.size() > kPoppedNewsHistory) {
          dropped = std::move(m_popped.front());
          m_popped.pop_front();
        }
      }
      return;
    }
    if (const auto* security = balloon.payload.get<IpmSecurityNewsPayload>()) {
      // Security toasts are not put in the history; this stored mark is what HandleSecurityNews
      // checks to avoid a second toast.
      Check(SecurityPreferences()->MarkIpmContentAsShown(security->news.ipmContentId), __LINE__);
      ORU_TRACE(tracer(), 700, << "Ipm balloon with ipmContentId=" << security->news.ipmContentId
                               << " is sent for userId=" << SidOf(balloon.target));
    }
  } catch (...) {
    static_cast<void>(ManageCurrentException());
  }
}

uint32_t IpmNewsNotificationLogic::PoppedHistorySize() const {
  std::lock_guard lock(m_sets_lock);
  return static_cast<uint32_t>(m_popped.size());
}

}  // namespace ipm
