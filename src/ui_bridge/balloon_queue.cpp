/*
 * Holds tray balloons for the user interfaces until they ask for them. A producer's balloon is
 * copied, checked against the notification settings and posted; AddTask then numbers it, puts one
 * shared entry into the queue of each connected client and notifies the sinks if needed. A client
 * takes its balloons with PopBalloon, which merges or filters entries as it goes, and
 * ProcessPostponed moves back those the decider had put off. Showing is held off after boot or
 * wake-up by DelayStep and m_delayEvent. The state lock guards the client map, and each queue's
 * lock guards its two lists.
 */
#include "ui_bridge/balloon_queue.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <boost/signals2/signal.hpp>

#include "core/framework/logic_declaration.h"
#include "core/support/formatting.h"
#include "platform_utils/notification_kind_name.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/vector.h"
#include "ui_bridge/caller_session.h"
#include "ui_bridge/client_queues.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"

namespace ui_bridge {

namespace {

using bl_lib::BalloonInfo;
using bl_lib::UiState;

// These values go with kBalloonQueueSource into exceptions and check traces, where they tell one
// failing step from another.
constexpr uint32_t kLineDelayEvent = 305;
constexpr uint32_t kLineSessionEvents = 306;
constexpr uint32_t kLinePowerSave = 313;
constexpr uint32_t kLineSettings = 982;
constexpr int32_t kLineUptimeService = 1040;
constexpr int32_t kLineUptimeReading = 1046;

constexpr uint64_t k100nsPerSecond = 10000000;
constexpr uint64_t k100nsPerMs = 10000;

// Taken by the add task only.
std::atomic<uint32_t> g_sequence{0};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Stops at the first slot answering true; a slot that throws answers false.
struct FirstTrue {
  using result_type = bool;
  // Dereferencing a signals2 slot iterator is what calls the slot, so the dereference must stay
  // inside the try. Slots after the first true are not called, and a signal without slots gives
  // false.
  template <class It>
  bool operator()(It first, It last) const {
    for (; first != last; ++first) {
      try {
        if (*first) return true;
      } catch (...) {
      }
    }
    return false;
  }
};

}  // namespace

// For dropCheck, true drops the balloon; for merge, true means the first balloon has absorbed the
// third argument; for removal, true means the toasts with the collected tags must go.
struct BalloonQueue::Signals {
  boost::signals2::signal<bool(const BalloonInfo&, oru::IObject*, const UiState*), FirstTrue> dropCheck;
  boost::signals2::signal<bool(BalloonInfo&, oru::IObject*, const BalloonInfo&, oru::IObject*), FirstTrue> merge;
  boost::signals2::signal<bool(const BalloonInfo&, oru::IObject*, std::vector<oru::string8_t>&), FirstTrue> removal;
  // Its slots answer false, so that every one is told.
  boost::signals2::signal<bool(const BalloonInfo&, oru::IObject*), FirstTrue> popped;
};

constinit const product_platform::LogicRegistration kBalloonQueueRegistration = product_platform::DeclareLogic<
    BalloonQueue, product_platform::Requires<product_platform::IUiSessionsProvider, INotificationSettingsProvider>,
    product_platform::MayUse<bl_lib::IBalloonShowAggregatedDecider>>({.clsid = kBalloonQueueClassId});

// ---- texts ---------------------------------------------------------------------

std::string DisplayModeText(uint32_t mode) {
  switch (mode) {
    case bl_lib::kToastGhost:
      return "Ghost";
    case bl_lib::kToastShow:
      return "Show";
    case bl_lib::kToastForceShow:
      return "ForceShow";
    default:
      return "<unknown display mode> (" + std::to_string(mode) + ")";
  }
}

// A kind without a known name is written from its numbers: settingsValue 3, notificationType 17
// and a payload descriptor named X give "{3:17}:X". Note that settingsValue is used here, not
// settingsKey.
std::string BalloonIdText(const BalloonInfo& balloon) {
  std::string text;
  if (const char* name = diagnostics_text::NotificationKindName(balloon.notificationType)) {
    text = name;
  } else {
    text = "{" + std::to_string(balloon.settingsValue) + ":" + std::to_string(balloon.notificationType) + "}";
  }
  const oru::SerObjDescriptor* descriptor = balloon.payload.descriptor();
  if (!balloon.payload.empty() && descriptor != nullptr && descriptor->name != nullptr) {
    text += ":";
    text += descriptor->name;
  }
  return text;
}

// Sequence number 5, tag t, time to live 0, mode Show and display type 1 give "#5 {3:17} (toast:
// t, ttl=0, Show), display type: 1" for a kind without a name or payload.
std::string BalloonFullText(const BalloonInfo& balloon) {
  std::string text = "#" + std::to_string(balloon.sequenceNumber) + " " + BalloonIdText(balloon) + " (toast: ";
  if (!balloon.toast.tag.empty()) text += std::string(balloon.toast.tag.c_str()) + ", ";
  text += "ttl=" + std::to_string(balloon.toast.timeToLive) + ", " + DisplayModeText(balloon.toast.displayMode) + ")";
  text += ", display type: " + std::to_string(balloon.displayType);
  return text;
}

// ---- construction ----------------------------------------------------------------

BalloonQueue::BalloonQueue(product_platform::LogicContext* context)
    : LogicImpl(context, "BalloonQueue"), m_default(std::make_shared<ClientQueue>()), m_signals(new Signals) {
  // A manual-reset event that starts unsignalled: once set it stays set, so a wait that begins
  // after SetEvent returns at once too.
  m_delayEvent = win32::CreateEventA(nullptr, 1, 0, nullptr);
  if (m_delayEvent == nullptr) throw oru::CheckResultFailedException(kBalloonQueueSource, kLineDelayEvent, oru::eUnexpected);
  try {
    oru::result_t rc = SubscribeThrough<product_platform::IUiSessionEventsSubscription>(
        IUiSessionEvents::iid, product_platform::IUiSessionEventsSubscription::iid,
        static_cast<IUiSessionEvents*>(this));
    if (rc < 0) {
      throw oru::CheckResultFailedException(kBalloonQueueSource, kLineSessionEvents, rc,
                                            u"Can't subscribe on product_platform::IUiSessionEventsSubscription");
    }
    rc = SubscribeThrough<bl_lib::IBalloonShowAggregatedDeciderEventsSubscription>(
        bl_lib::IBalloonShowAggregatedDeciderEvents::iid, bl_lib::IBalloonShowAggregatedDeciderEventsSubscription::iid,
        static_cast<bl_lib::IBalloonShowAggregatedDeciderEvents*>(this));
    // The decider is optional, so this failure is only traced, while the other two subscriptions
    // are required and throw.
    if (rc < 0) ORU_TRACE(tracer(), 700, << "Can't subscribe on IBalloonShowAggregatedDeciderEventsSubscription");
    rc = SubscribeThrough<bl_lib::IPowerSaveModeSubscription>(bl_lib::IPowerSaveModeEvents::iid,
                                                              bl_lib::IPowerSaveModeSubscription::iid,
                                                              static_cast<bl_lib::IPowerSaveModeEvents*>(this));
    if (rc < 0) throw oru::CheckResultFailedException(kBalloonQueueSource, kLinePowerSave, rc);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handle must be
    // closed here.
    win32::CloseHandle(m_delayEvent);
    m_delayEvent = nullptr;
    throw;
  }
}

BalloonQueue::~BalloonQueue() {
  DisconnectBeforeDestruction();
  m_signals.reset();
  if (m_delayEvent != nullptr) win32::CloseHandle(m_delayEvent);
}

// Fetches the interfaces ahead of their first use. The result of Decider is ignored because a
// missing decider is allowed.
void BalloonQueue::AcquireDependencies() {
  GetInterfaceLazy(m_sessions);
  GetInterfaceLazy(m_settings);
  Decider();
}

void BalloonQueue::OnStop() {
  // A pending hold-back wait must not keep the logic past its stop.
  win32::SetEvent(m_delayEvent);
  PipelineLogic::OnStop();
}

bl_lib::IBalloonShowAggregatedDecider* BalloonQueue::Decider() { return GetOptionalInterfaceLazy(m_decider); }

// The returned pointer is kept alive by the caller's holder and must not be used after it. Having
// no settings for the key is an exception, not a null result, so callers do not test for null.
INotificationSettings* BalloonQueue::Settings(int32_t settings_key, oru::objptr_t<INotificationSettings>& holder) {
  INotificationSettingsProvider* provider = GetInterfaceLazy(m_settings);
  if (provider != nullptr) holder.attach(provider->GetNotificationSettings(static_cast<uint32_t>(settings_key)));
  if (!holder) throw oru::CheckResultFailedException(kBalloonQueueSource, kLineSettings, oru::eUnexpected);
  return holder.get();
}

// ---- producers -------------------------------------------------------------------

bool BalloonQueue::SettingsCheck(int32_t settings_key, uint32_t notification_type, uint8_t* sound_enabled) {
  if (m_stopping.load()) {
    ORU_TRACE(tracer(), 700, << "Don't show balloon, because going to stop");
    return false;
  }
  // The stop flag is tested before the lock is taken, so a stopping product refuses balloons
  // without waiting for it.
  std::lock_guard lock(state_lock());
  oru::objptr_t<INotificationSettings> holder;
  INotificationSettings* settings = Settings(settings_key, holder);
  bool enabled = false;
  if (settings->IsEnabled(notification_type, kNotificationTray, &enabled) < 0) {
    ORU_TRACE(tracer(), 300, << "Can't get settings for this balloon");
    return false;
  }
  if (!enabled) {
    ORU_TRACE(tracer(), 300, << "Should not shown balloon");
    return false;
  }
  bool sound = false;
  // An unreadable sound setting only makes the balloon silent, whereas an unreadable tray setting
  // above rejects it. The output is written only when the result is true.
  if (settings->IsEnabled(notification_type, kNotificationSound, &sound) < 0) {
    ORU_TRACE(tracer(), 700, << "Can't get sound enabled");
    sound = false;
  }
  *sound_enabled = sound ? 1 : 0;
  return true;
}

oru::result_t BalloonQueue::ShowBalloon(uint32_t notification_type, const oru::anydescrptr_holder_t<>& payload,
                                        oru::IObject* callback, const bl_lib::ToastParams& toast) {
  BalloonInfo balloon;
  balloon.notificationType = notification_type;
  balloon.payload.assign(payload, allocator());
  balloon.toast = toast;
  return AddBalloon(balloon, callback);
}

// Unlike QueueBalloon, this ignores a balloon without payload, replaces an invalid target and
// reads settingsValue from the settings instead of trusting the producer's. It answers sOk for a
// balloon that is not shown too, so the result does not tell whether it was queued.
oru::result_t BalloonQueue::AddBalloon(const BalloonInfo& balloon, oru::IObject* callback) {
  if (balloon.payload.empty()) return oru::sOk;
  auto queued = std::make_shared<QueuedBalloon>();
  CopyBalloon(balloon, queued->info);
  if (!SettingsCheck(queued->info.settingsKey, queued->info.notificationType, &queued->info.soundEnabled)) {
    return oru::sOk;
  }
  // PopBalloon drops an entry whose target is neither Any nor the asking UI, so a balloon left
  // with the invalid id would be lost.
  if (queued->info.target == GuiId::Invalid()) queued->info.target = GuiId::Any();
  {
    oru::objptr_t<INotificationSettings> holder;
    if (Settings(queued->info.settingsKey, holder)
            ->GetNotificationValue(queued->info.notificationType, &queued->info.settingsValue) < 0) {
      return oru::sOk;
    }
  }
  // Takes a reference of its own, because the balloon outlives this call; the caller keeps its
  // reference.
  queued->callback = oru::objptr_t<oru::IObject>::share(callback);
  PostAdd(std::move(queued));
  return oru::sOk;
}

oru::result_t BalloonQueue::QueueBalloon(const BalloonInfo& balloon, oru::IObject* callback) {
  auto queued = std::make_shared<QueuedBalloon>();
  CopyBalloon(balloon, queued->info);
  queued->callback = oru::objptr_t<oru::IObject>::share(callback);
  if (SettingsCheck(queued->info.settingsKey, queued->info.notificationType, &queued->info.soundEnabled)) {
    PostAdd(std::move(queued));
  }
  return oru::sOk;
}

void BalloonQueue::CopyBalloon(const BalloonInfo& from, BalloonInfo& to) {
  // The producer's payload may be borrowed: the queue keeps its own copy.
  oru::anydescrptr_holder_t<> payload;
  // Copied into a local first, so that a copy that throws leaves the destination as it was.
  payload.assign(from.payload, allocator());
  // The initialiser is positional and must follow the member order of BalloonInfo. The payload is
  // left empty here and swapped in afterwards.
  to = BalloonInfo{from.soundEnabled, from.uiFlag1,       from.uiFlag2,      from.target,
                   from.notificationType, {},            from.settingsValue, from.settingsKey,
                   from.toast,        from.displayType,   from.sequenceNumber};
  to.payload.swap(payload);
}

void BalloonQueue::PostAdd(BalloonPtr balloon) {
  // The task shares ownership of the balloon. Numbering is left to the task, so sequence numbers
  // follow the order in which tasks run, not the order of the producers' calls.
  PostTask([this, balloon = std::move(balloon)] { AddTask(balloon); });
}

void BalloonQueue::AddTask(const BalloonPtr& balloon) {
  // Must happen before the balloon enters a list: from then on the same object is shared by
  // several queues and is treated as read-only. The first balloon gets 0.
  balloon->info.sequenceNumber = g_sequence.fetch_add(1);
  const std::vector<QueuePtr> queues = Snapshot();
  std::vector<oru::string8_t> tags;
  // Removal runs before the new balloon is added, so a balloon that replaces toasts under its own
  // tag does not remove itself. The queues are purged first, and then the UIs are told to take
  // down what they already show.
  if (m_signals->removal(balloon->info, balloon->callback.get(), tags)) {
    for (const oru::string8_t& tag : tags) {
      ORU_TRACE(tracer(), 700, << "Removing balloons with toast tag " << tag);
      RemoveByTag(queues, tag);
      NotifyToastsRemoved(tag);
    }
  }
  std::string payload;
  if (!balloon->info.payload.empty()) {
    oru::string8_t formatted;
    // The text serves the trace only, so a payload that cannot be formatted gets a substitute text
    // and the balloon is still queued. Formatting once here also keeps it out of the queue locks.
    try {
      platform::helpers::FormatObject(locator(), formatted, balloon->info.payload.value(), balloon->info.payload.descriptor(), 0);
      payload = formatted.c_str();
    } catch (const std::exception& e) {
      payload = std::string("<failed to serialize> ") + e.what();
    }
  }
  const std::string full = BalloonFullText(balloon->info);
  bool notify = false;
  for (const QueuePtr& queue : queues) {
    std::lock_guard lock(queue->lock);
    // Each queue receives the same pointer, even when the target is another UI; PopBalloon sorts
    // those out later.
    queue->ready.push_back(balloon);
    ORU_TRACE(tracer(), 700,
              << "Balloon " << full << " for UI '" << GuiIdToString(balloon->info.target) << "' added to the queue,"
              << " there are " << static_cast<uint32_t>(queue->ready.size()) << " balloons in the queue now.");
    ORU_TRACE(tracer(), 700, << "Balloon struct:" << payload);
    if (queue->ready.size() > m_maxQueueSize.load()) HandleOverflow(queue->ready);
    // Clients are told only when a queue ends up with one entry, normally because it was empty
    // before; a second balloon brings no new notice. With a limit of 1, pushing a second entry
    // gives 2, the overflow handling cuts it back to 1, and the notice is sent again.
    if (queue->ready.size() == 1) notify = true;
  }
  // Sent after the queue locks are released, since a client may answer the notice by popping.
  // While showing is not allowed nothing is sent; ShowBalloons makes up for it later.
  if (m_showingAllowed.load() && notify) NotifyClients();
}

// The caller must hold the queue's lock and must erase the older entry itself when the result is
// true. The first newer balloon that accepts the merge wins.
bool BalloonQueue::MergesWithNewer(BalloonList& list, BalloonList::iterator older) {
  for (auto newer = std::next(older); newer != list.end(); ++newer) {
    // The slots work on a fresh copy for each candidate, so a slot that changes it and then
    // declines leaves the queue untouched.
    BalloonInfo merged = (*newer)->info;
    if (m_signals->merge(merged, (*newer)->callback.get(), (*older)->info, (*older)->callback.get())) {
      // The entry is replaced, not edited, because other queues may hold the same object and have
      // not merged it. The replacement keeps the newer balloon's place and callback; the older
      // callback is let go with its entry.
      auto replacement = std::make_shared<QueuedBalloon>();
      replacement->info = std::move(merged);
      replacement->callback = (*newer)->callback;
      *newer = std::move(replacement);
      return true;
    }
  }
  return false;
}

// Merges can cascade from front to back: if A goes into B and the result goes into C, three
// entries become one in a single pass.
void BalloonQueue::MergePass(BalloonList& list) {
  for (auto it = list.begin(); it != list.end();) {
    if (MergesWithNewer(list, it)) {
      ORU_TRACE(tracer(), 700, << "Balloon " << BalloonIdText((*it)->info) << " was merged with newer one.");
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// The caller must hold the queue's lock. Merging comes first so that balloons are lost only when
// that is not enough: with a limit of 10 and 12 entries, one merge leaves 11 and then only the
// oldest is dropped.
void BalloonQueue::HandleOverflow(BalloonList& list) {
  MergePass(list);
  const uint32_t limit = m_maxQueueSize.load();
  if (list.size() > limit) {
    while (list.size() > limit) {
      ORU_TRACE(tracer(), 500, << "Balloon " << BalloonIdText(list.front()->info) << " removed on overflow");
      list.pop_front();
    }
  } else {
    ORU_TRACE(tracer(), 700, << "Balloon merged on overflow");
  }
}

void BalloonQueue::RemoveByTag(const std::vector<QueuePtr>& queues, const oru::string8_t& tag) {
  const std::string wanted = tag.c_str();
  // The whole tag must be equal, with case respected.
  const auto matches = [&wanted](const BalloonPtr& b) { return wanted == b->info.toast.tag.c_str(); };
  for (const QueuePtr& queue : queues) {
    std::lock_guard lock(queue->lock);
    queue->ready.remove_if(matches);
    // Postponed entries are purged too, otherwise a later decision could bring back a balloon
    // whose toast was removed.
    queue->postponed.remove_if(matches);
  }
}

oru::result_t BalloonQueue::RemoveByToastTag(const oru::string8_t& tag) {
  RemoveByTag(Snapshot(), tag);
  ORU_TRACE(tracer(), 700, << "Removed balloons with toast tag '" << tag << "', notifying UI.");
  // The queues are already purged on the caller's thread; only the notice to the UIs is posted.
  // The tag is captured by value because the caller's string may be gone by then.
  PostTask([this, tag] { NotifyToastsRemoved(tag); });
  return oru::sOk;
}

oru::result_t BalloonQueue::ClearAll() {
  ORU_TRACE(tracer(), 700, << "Clearing all balloon queues");
  for (const QueuePtr& queue : Snapshot()) {
    std::lock_guard lock(queue->lock);
    queue->ready.clear();
  }
  return oru::sOk;
}

oru::result_t BalloonQueue::SetMaxQueueSize(int32_t size) {
  if (size < 1) return oru::eInvalidArgument;
  // Stored before trimming, because HandleOverflow reads the limit from this field. The check
  // above keeps it at 1 or more, so the cast cannot turn a negative size into a huge limit.
  m_maxQueueSize = static_cast<uint32_t>(size);
  for (const QueuePtr& queue : Snapshot()) {
    std::lock_guard lock(queue->lock);
    if (queue->ready.size() > static_cast<uint32_t>(size)) HandleOverflow(queue->ready);
  }
  return oru::sOk;
}

// signals2 drops the slot once the tracked owner has expired and keeps the owner alive while the
// slot runs. The owner must therefore be alive when connecting: an empty weak pointer counts as
// expired and its slot would not be called.
template <class Signal, class Fn>
static boost::signals2::connection ConnectTracked(Signal& signal, Fn fn, const boost::weak_ptr<void>& owner) {
  typename Signal::slot_type slot(std::move(fn));
  slot.track(owner);
  return signal.connect(slot);
}

boost::signals2::connection BalloonQueue::ConnectDropCheck(bl_lib::BalloonDropCheck check,
                                                           boost::weak_ptr<void> owner) {
  return ConnectTracked(m_signals->dropCheck, std::move(check), owner);
}

boost::signals2::connection BalloonQueue::ConnectMerge(bl_lib::BalloonMerge merge, boost::weak_ptr<void> owner) {
  return ConnectTracked(m_signals->merge, std::move(merge), owner);
}

boost::signals2::connection BalloonQueue::ConnectToastRemoval(bl_lib::BalloonToastRemoval removal,
                                                              boost::weak_ptr<void> owner) {
  return ConnectTracked(m_signals->removal, std::move(removal), owner);
}

boost::signals2::connection BalloonQueue::ConnectPopped(bl_lib::BalloonPopped popped, boost::weak_ptr<void> owner) {
  return ConnectTracked(
      m_signals->popped,
      [popped = std::move(popped)](const BalloonInfo& balloon, oru::IObject* callback) {
        popped(balloon, callback);
        return false;
      },
      owner);
}

// ---- the queues ------------------------------------------------------------------

void BalloonQueue::BindLocked(const GuiId& id) { BindClientQueue(m_clients, m_default, id); }

// Copies the queue pointers under the state lock, so callers can lock the queues one by one
// without holding it, and a queue stays alive if its UI disconnects meanwhile.
std::vector<BalloonQueue::QueuePtr> BalloonQueue::Snapshot() {
  std::lock_guard lock(state_lock());
  if (m_clients.empty()) {
    try {
      // With no client known, the present UI sessions are bound first. The lambda calls BindLocked
      // directly because the state lock is already held. A failure here is not passed on.
      BindUiSessions(GetInterfaceLazy(m_sessions), [this](const GuiId& client) { BindLocked(client); });
    } catch (...) {
      ManageCurrentException();
    }
  }
  std::vector<QueuePtr> queues;
  queues.reserve(m_clients.size());
  for (const auto& [id, queue] : m_clients) queues.push_back(queue);
  // The result is thus not empty: without clients, balloons gather in the default queue.
  if (queues.empty()) queues.push_back(m_default);
  return queues;
}

// ---- notices ---------------------------------------------------------------------

void BalloonQueue::NotifyClients() {
  ORU_TRACE(tracer(), 700, << "Balloon queue is not empty, notifying UI.");
  // All sinks are told, whichever queue has the balloon. Callers hold no queue lock at this point.
  const auto sinks = m_uiSinks.TakeSnapshot();
  for (oru::IObject* sink : sinks) static_cast<bl_lib::IBalloonSourceEvents*>(sink)->OnBalloonsAvailable();
}

void BalloonQueue::NotifyToastsRemoved(const oru::string8_t& tag) {
  const auto sinks = m_uiSinks.TakeSnapshot();
  for (oru::IObject* sink : sinks) static_cast<bl_lib::IBalloonSourceEvents*>(sink)->OnToastsRemoved(tag);
}

// ---- clients ---------------------------------------------------------------------

oru::result_t BalloonQueue::CheckCaller(const GuiId& client) {
  uint32_t caller = 0;
  // The check applies only when an impersonated session can be read. A caller in session 2 that
  // asks for a UI whose low part is 1 is refused; without impersonation the call goes through.
  if (GetImpersonatedSession(&caller) && caller != client.low) {
    ORU_TRACE(tracer(), 300, << "UI#" << client.AsSigned() << " is refused: the caller is in session " << caller);
    return oru::eAccessDenied;
  }
  return oru::sOk;
}

oru::result_t BalloonQueue::PopBalloon(const UiState& ui, BalloonInfo* balloon, oru::IObject** callback) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (balloon == nullptr || callback == nullptr) return oru::eInvalidArgument;
    // During the hold-back, in power save and while stopping, the client gets the same answer as
    // for an empty queue; the entries stay where they are.
    if (!m_showingAllowed.load() || m_stopping.load()) return oru::eNotFound;
    if (const oru::result_t rc = CheckCaller(ui.guiId); rc < 0) return rc;
    QueuePtr queue;
    {
      std::lock_guard lock(state_lock());
      // Unlike Snapshot, this neither binds sessions nor falls back to the default queue: a client
      // must have been bound before it can pop.
      const auto found = m_clients.find(ui.guiId);
      if (found == m_clients.end()) {
        ORU_TRACE(tracer(), 500, << "Unknown client, guiId = " << ui.guiId.AsSigned());
        return oru::eNotFound;
      }
      queue = found->second;
    }
    ORU_TRACE(tracer(), 700, << "UiActiveWindows: " << Hex(ui.uiActiveWindows));
    const std::string client = GuiIdToString(ui.guiId);
    // The state lock has been released by now. This lock is held through the calls to the decider,
    // the slots and the settings, so none of them may wait for another thread that needs this
    // queue.
    std::lock_guard lock(queue->lock);
    // Each pass either removes the front entry or returns, so the loop ends. The local pointer
    // keeps the balloon alive after its entry is erased.
    while (!queue->ready.empty()) {
      const auto first = queue->ready.begin();
      const BalloonPtr current = *first;
      const std::string id = BalloonIdText(current->info);
      // Merging comes before the filters, so they judge the combined balloon when its turn comes,
      // not an outdated one.
      if (MergesWithNewer(queue->ready, first)) {
        ORU_TRACE(tracer(), 700, << "Balloon " << id << " is merged with newer");
        queue->ready.erase(first);
        continue;
      }
      const GuiId target = current->info.target;
      if (target != GuiId::Any() && target != ui.guiId) {
        ORU_TRACE(tracer(), 700, << "Balloon " << id << " is dropped, it was for another UI#" << target.AsSigned());
        queue->ready.erase(first);
        continue;
      }
      // A decision other than postpone or drop lets the balloon go on to the next checks, as does
      // a missing decider.
      if (bl_lib::IBalloonShowAggregatedDecider* decider = Decider()) {
        uint32_t decision = 0;
        decider->Decide(current->info, &ui, false, &decision);
        if (decision == bl_lib::kShowDecisionPostpone) {
          ORU_TRACE(tracer(), 700, << "Balloon " << id << " is postponed by deciders");
          queue->postponed.push_back(current);
          queue->ready.erase(first);
          continue;
        }
        if (decision == bl_lib::kShowDecisionDrop) {
          ORU_TRACE(tracer(), 700, << "Balloon " << id << " is dropped by deciders");
          queue->ready.erase(first);
          continue;
        }
      }
      if (m_signals->dropCheck(current->info, current->callback.get(), &ui)) {
        ORU_TRACE(tracer(), 700, << "Balloon " << id << " is dropped by BL");
        queue->ready.erase(first);
        continue;
      }
      oru::objptr_t<INotificationSettings> holder;
      bool enabled = false;
      const oru::result_t rc =
          Settings(current->info.settingsKey, holder)->IsEnabled(current->info.notificationType, kNotificationTray,
                                                                 &enabled);
      // An unreadable setting lets the balloon through here, whereas SettingsCheck rejects it. The
      // setting is read again because it may have changed while the balloon was waiting.
      if (rc < 0 || enabled) {
        *balloon = current->info;
        *callback = oru::objptr_t<oru::IObject>(current->callback).detach();
        // The entry is still in the list at this point, hence the minus one: with three entries
        // ready, two are reported as left.
        ORU_TRACE(tracer(), 700,
                  << "UI#" << client << " pops balloon " << BalloonFullText(current->info) << ", "
                  << static_cast<uint32_t>(queue->ready.size() - 1) << " balloons left in the queue.");
        // An exception from a listener is swallowed by FirstTrue, so the entry is still erased and
        // cannot be popped twice.
        m_signals->popped(*balloon, current->callback.get());
        queue->ready.erase(first);
        return oru::sOk;
      }
      ORU_TRACE(tracer(), 700, << "Balloon " << id << " is dropped by notifications settings");
      queue->ready.erase(first);
    }
    ORU_TRACE(tracer(), 700, << "UI#" << client << " pops balloon but no balloons for it has been found.");
    return oru::eNotFound;
  });
}

// Counts the ready entries without applying the filters of PopBalloon, so a client may be told 3
// and receive fewer. Postponed balloons are not counted.
oru::result_t BalloonQueue::GetBalloonCount(const UiState& ui, uint32_t* count) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (count == nullptr) return oru::eInvalidArgument;
    if (const oru::result_t rc = CheckCaller(ui.guiId); rc < 0) return rc;
    QueuePtr queue;
    {
      std::lock_guard lock(state_lock());
      const auto found = m_clients.find(ui.guiId);
      if (found == m_clients.end()) {
        ORU_TRACE(tracer(), 500, << "Unknown client. GUI id: " << ui.guiId.AsSigned());
        return oru::eNotFound;
      }
      queue = found->second;
    }
    std::lock_guard lock(queue->lock);
    *count = static_cast<uint32_t>(queue->ready.size());
    return oru::sOk;
  });
}

oru::result_t BalloonQueue::OnUiConnected(const UiSessionInfo* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  ORU_TRACE(tracer(), 700,
            << "Ui connected, pid = " << session->processId << ", sessionId = " << session->guiId.AsSigned());
  {
    std::lock_guard lock(state_lock());
    BindLocked(session->guiId);
  }
  // Called outside the state lock, which Snapshot takes again. It also allows showing, so a
  // connecting UI does not wait for the rest of the hold-back.
  ShowBalloons();
  return oru::sOk;
}

oru::result_t BalloonQueue::OnUiDisconnected(const UiSessionInfo* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  ORU_TRACE(tracer(), 700,
            << "Ui disconnected, pid = " << session->processId << ", sessionId = " << session->guiId.AsSigned());
  std::lock_guard lock(state_lock());
  // Drops the client's queue with its entries; a thread that took a snapshot earlier may still
  // hold it for a while. Once the last client is gone, Snapshot binds the sessions again or uses
  // the default queue.
  m_clients.erase(session->guiId);
  return oru::sOk;
}

// ---- postponed balloons ----------------------------------------------------------

oru::result_t BalloonQueue::OnDecisionChanged() {
  ORU_TRACE(tracer(), 700, << "Balloon decision changed");
  if (Decider() != nullptr) PostTask([this] { ProcessPostponed(); }, "ProcessPostponedBalloons");
  return oru::sOk;
}

void BalloonQueue::ProcessPostponed() {
  // Fetched again because the task runs some time after OnDecisionChanged tested it.
  bl_lib::IBalloonShowAggregatedDecider* decider = Decider();
  if (decider == nullptr) return;
  bool moved = false;
  for (const QueuePtr& queue : Snapshot()) {
    std::lock_guard lock(queue->lock);
    const std::string gui = GuiIdToString(GuiId::FromValue(queue->guiId.load()));
    ORU_TRACE(tracer(), 700,
              << "Queue for gui " << gui << " has " << static_cast<uint32_t>(queue->postponed.size())
              << " postponed balloons");
    for (auto it = queue->postponed.begin(); it != queue->postponed.end();) {
      uint32_t decision = 0;
      // No UI is asking here, so the decider gets a null UI state and true, where PopBalloon
      // passes the client's state and false.
      decider->Decide((*it)->info, nullptr, true, &decision);
      if (decision == bl_lib::kShowDecisionShow) {
        ORU_TRACE(tracer(), 700,
                  << "Postponed balloon " << BalloonIdText((*it)->info) << " for UI '" << gui << "' is ready to show,"
                  << " there are " << static_cast<uint32_t>(queue->ready.size()) << " items in the queue now.");
        // Goes to the back, behind balloons that arrived meanwhile, and passes all the checks of
        // PopBalloon again, the decider included.
        queue->ready.push_back(*it);
        it = queue->postponed.erase(it);
        moved = true;
      } else if (decision == bl_lib::kShowDecisionDrop) {
        ORU_TRACE(tracer(), 700,
                  << "Postponed balloon " << BalloonIdText((*it)->info) << " for UI '" << gui << "' is dropped");
        it = queue->postponed.erase(it);
      } else {
        // Only an explicit show or drop ends the waiting; with another decision the balloon stays
        // postponed until the next change.
        ++it;
      }
    }
  }
  // Unlike in AddTask, one moved balloon is enough for a notice, however long the ready list is.
  if (moved && m_showingAllowed.load() && !m_stopping.load()) NotifyClients();
}

// ---- timing ----------------------------------------------------------------------

void BalloonQueue::ShowBalloons() {
  ORU_TRACE(tracer(), 700, << "Show balloons event received");
  // Set before the queues are examined. AddTask pushes first and reads this flag afterwards, so a
  // balloon arriving now is either seen by the loop below or announced by AddTask; in the reverse
  // order it could be missed by both.
  m_showingAllowed = true;
  for (const QueuePtr& queue : Snapshot()) {
    bool waiting = false;
    {
      std::lock_guard lock(queue->lock);
      waiting = !queue->ready.empty();
    }
    if (waiting) {
      // One notice reaches all sinks, so the remaining queues need no look.
      NotifyClients();
      return;
    }
  }
  ORU_TRACE(tracer(), 700, << "Balloon queue is empty, don't need to notify");
}

void BalloonQueue::DelayStep(const uint64_t* uptime) {
  // Ends a wait left from an earlier call. That wait then returns without a timeout and shows
  // nothing, so only the newest schedule counts.
  win32::SetEvent(m_delayEvent);
  if (uptime != nullptr && *uptime < kBalloonHoldBack) {
    // Times are in units of 100 ns: 250,000,000 remaining units are traced as 25 seconds and
    // waited for as 25,000 ms. An unknown uptime, passed as null, skips the wait.
    const uint64_t remaining = kBalloonHoldBack - *uptime;
    ORU_TRACE(tracer(), 700, << "Set balloons delay schedule for " << remaining / k100nsPerSecond << " seconds");
    win32::ResetEvent(m_delayEvent);
    // Must come after the reset. A stop that signalled before the reset has already raised the
    // flag and is caught here; a later one signals the event again and ends the wait.
    if (m_stopping.load()) {
      ORU_TRACE(tracer(), 800, << "Will not wait on stop");
      return;
    }
    const auto wait_ms = static_cast<win32::DWORD>(remaining / k100nsPerMs);
    win32::HANDLE event = m_delayEvent;
    ExecuteAsync([this, event, wait_ms] {
      // Only a full timeout opens the showing. A signalled event means that the wait was replaced,
      // or that power save or a stop has begun.
      if (win32::WaitForSingleObjectEx(event, wait_ms, 0) == win32::WAIT_TIMEOUT) ShowBalloons();
    });
    return;
  }
  ShowBalloons();
}

// On false the value in uptime must not be used; the callers then pass null to DelayStep, which
// shows the balloons at once.
bool BalloonQueue::ReadUptime(bool from_wakeup, uint64_t* uptime) {
  using oru::detail::CheckLocation;
  oru::objptr_t<system_services::ISystemUptime> service;
  const oru::result_t rc = locator()->GetInterface(system_services::ISystemUptime::iid, 0, service.put_void());
  if (rc < 0 || !service) {
    const CheckLocation location{kBalloonQueueSource, kLineUptimeService, "ORU_SUCCEEDED(rc)", "bool"};
    ORU_TRACE(tracer(), 300, << location << "result = false");
    ORU_TRACE(tracer(), 300, << "Failed to get system_services::ISystemUptime");
    return false;
  }
  const bool read = from_wakeup ? service->GetUptimeFromWakeup(uptime) >= 0 : service->GetUptimeFromFullBoot(uptime) >= 0;
  if (read) return true;
  const CheckLocation location{kBalloonQueueSource, kLineUptimeReading,
                               from_wakeup ? "ORU_SUCCEEDED(systemUptime->GetUptimeFromWakeup(uptime))"
                                           : "ORU_SUCCEEDED(systemUptime->GetUptimeFromFullBoot(uptime))",
                               "bool"};
  ORU_TRACE(tracer(), 300, << location << "result = false");
  if (from_wakeup) ORU_TRACE(tracer(), 300, << "Failed to get uptime from wakeup");
  return false;
}

// The hold-back counts from the full boot, not from the product's start, so a product started long
// after boot shows its balloons immediately.
void BalloonQueue::OnProductStarted(bool) {
  uint64_t uptime = 0;
  const bool known = ReadUptime(false, &uptime);
  DelayStep(known ? &uptime : nullptr);
}

oru::result_t BalloonQueue::OnPowerSaveModeChanged(int32_t state) {
  if (state == bl_lib::kPowerSaveEnter) {
    // Releases a pending wait, whose timeout would otherwise allow showing again in the middle of
    // power save.
    win32::SetEvent(m_delayEvent);
    // Balloons are still accepted and queued in this state, but clients are not notified and
    // PopBalloon finds nothing.
    m_showingAllowed = false;
    ORU_TRACE(tracer(), 700, << "Entering power save mode");
  } else if (state == bl_lib::kPowerSaveLeave) {
    ORU_TRACE(tracer(), 700, << "Leave power save mode");
    uint64_t uptime = 0;
    // After power save the hold-back is measured from the wake-up, since the time from boot would
    // usually be past it already.
    const bool known = ReadUptime(true, &uptime);
    DelayStep(known ? &uptime : nullptr);
  }
  return oru::sOk;
}

void BalloonQueue::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "OnGoingToStop");
  // Raised before the event is set, because DelayStep resets the event and then tests this flag.
  // In the reverse order it could miss both and start a full wait during the stop.
  m_stopping = true;
  win32::SetEvent(m_delayEvent);
}

}  // namespace ui_bridge
