#include "device_modes/user_activities.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace device_modes {

namespace {

constexpr uint64_t kDisableDelay = 50'000'000;  // 5 s in file-time units
constexpr uint32_t kExpiryDelayMs = 5'500;
constexpr uint64_t kUnitsPerMillisecond = 10'000;
constexpr oru::result_t kNoForegroundApplication = static_cast<oru::result_t>(0x80000063);
constexpr int32_t kTimerLine = 93;
constexpr int32_t kHasAnyLine = 410;

using oru::detail::FileTimeValue;
using oru::detail::HexValue32;

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

const char* TypeName(uint32_t type) {
  static const char* const kNames[] = {"Unknown",    "DisplayUsage", "ApplicationUsage", "Fullscreen",
                                       "QuietHours", "VideoCall",    "Presentation",     "HeavyApplicationUsage"};
  return type < std::size(kNames) ? kNames[type] : "Unknown";
}

// "[0x3 = Fullscreen]"
std::string TypeText(uint32_t type) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", type);
  return std::string("[") + hex + " = " + TypeName(type) + "]";
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kUserActivitiesSource, 70); }
};

}  // namespace

// What the host timer calls. The logic cancels it and waits for a call in
// progress before it goes.
class UserActivities::ExpiryCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit ExpiryCallback(UserActivities* owner) : m_owner(owner) {}
  oru::result_t Run() override {
    try {
      m_owner->ExpiryPass();
    } catch (...) {
      m_owner->ManageCurrentException();
    }
    return oru::sOk;
  }

 private:
  ~ExpiryCallback() override = default;
  UserActivities* const m_owner;
};

constinit const product_platform::LogicRegistration kUserActivitiesRegistration =
    product_platform::DeclareLogic<UserActivities, product_platform::MayUse<IForegroundApplicationProvider>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kUserActivitiesClassId});

UserActivities::UserActivities(product_platform::LogicContext* context)
    : LogicImpl(context, "UserActivities"), m_application_info(locator()) {
  void* raw = nullptr;
  if (oru::Succeeded(locator()->GetInterface(app_ctrl::IProcessCategorizer::iid, app_ctrl::kProcessCategorizerClassId,
                                             &raw))) {
    m_categorizer.attach(static_cast<app_ctrl::IProcessCategorizer*>(raw));
  }
  raw = nullptr;
  if (oru::Succeeded(locator()->GetInterface(IProcessMonitor::iid, 0, &raw))) {
    m_processes.attach(static_cast<IProcessMonitor*>(raw));
  }
  raw = nullptr;
  oru::result_t rc = locator()->GetInterface(ITimer::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  oru::CheckResult(rc, kUserActivitiesSource, kTimerLine);
  m_timer.attach(static_cast<ITimer*>(raw));
  m_expiry.attach(new ExpiryCallback(this));
}

UserActivities::~UserActivities() {
  if (m_timer && m_expiry) m_timer->CancelAndWait(m_expiry.get());
}

void UserActivities::AcquireDependencies() { Foreground(); }

IForegroundApplicationProvider* UserActivities::Foreground() {
  std::call_once(m_foreground_asked, [this] {
    void* raw = nullptr;
    GetOptionalInterface(IForegroundApplicationProvider::iid, &raw);
    m_foreground.attach(static_cast<IForegroundApplicationProvider*>(raw));
  });
  return m_foreground.get();
}

bool UserActivities::IsStopping() const {
  return context()->core() != nullptr && context()->core()->IsStopping();
}

// ---- input ----

oru::result_t UserActivities::OnUserActivity(uint32_t, uint32_t, uint32_t tick) {
  const uint64_t now = NowUtc();
  const uint32_t elapsed = static_cast<uint32_t>(win32::GetTickCount()) - tick;
  const uint64_t time = now - static_cast<uint64_t>(elapsed) * kUnitsPerMillisecond;
  {
    std::lock_guard lock(state_lock());
    if (m_last_time == kNoActivityTime || time > m_last_time) {
      ORU_TRACE(tracer(), 700, << "User activity detected, current time = " << FileTimeValue(now)
                               << ", last activity time = " << FileTimeValue(time));
      m_seen = true;
    }
  }
  {
    std::lock_guard lock(m_queue_lock);
    const bool deliverer = m_queue.empty();
    m_queue.push_back(time);
    if (!deliverer) return oru::sOk;
  }
  // This thread delivers until the queue is empty, in reporting order.
  for (;;) {
    uint64_t next = 0;
    {
      std::lock_guard lock(m_queue_lock);
      next = m_queue.front();
    }
    Deliver(next);
    std::lock_guard lock(m_queue_lock);
    m_queue.pop_front();
    if (m_queue.empty()) return oru::sOk;
  }
}

void UserActivities::Deliver(uint64_t time) {
  {
    std::lock_guard lock(state_lock());
    if (m_last_time != kNoActivityTime && time <= m_last_time) return;
    m_last_time = time;
  }
  m_user_activity(time);
}

oru::result_t UserActivities::GetLastUserActivityTime(uint64_t* time) {
  std::lock_guard lock(state_lock());
  if (time != nullptr) *time = m_last_time;
  return m_seen ? oru::sOk : oru::sFalse;
}

oru::result_t UserActivities::IsUserActivityDetected() {
  std::lock_guard lock(state_lock());
  return m_seen ? oru::sOk : oru::sFalse;
}

// ---- important activities ----

oru::result_t UserActivities::UpdateImportantActivity(uint32_t gui_low, uint32_t gui_high, uint32_t type, bool on) {
  Update(GuiId{gui_low, gui_high}, type, on, nullptr, nullptr);
  return oru::sOk;
}

oru::result_t UserActivities::EnableImportantActivityForProcess(uint32_t gui_low, uint32_t gui_high, uint32_t type,
                                                                const uint64_t* process_id,
                                                                const CategoryId* category) {
  Update(GuiId{gui_low, gui_high}, type, true, process_id, category);
  return oru::sOk;
}

ImportantActivity UserActivities::MakeRecord(uint32_t type, const GuiId& session, const uint64_t* process_id,
                                             const CategoryId* category) {
  ImportantActivity record;
  record.type = type;
  if (category != nullptr) record.category = *category;
  if (process_id == nullptr) {
    IForegroundApplicationProvider* provider = Foreground();
    const oru::result_t rc = provider != nullptr ? provider->GetForegroundApplication(session.low, &record.application)
                                                 : kNoForegroundApplication;
    if (rc != oru::sOk) {
      ORU_TRACE(tracer(), 500, << "Failed to get foreground application, rc " << HexValue32(rc));
      return record;
    }
    DescribeProcess(record, record.application.processId, false, category != nullptr);
  } else {
    record.application.processId = *process_id;
    DescribeProcess(record, *process_id, true, category != nullptr);
  }
  return record;
}

void UserActivities::DescribeProcess(ImportantActivity& record, uint64_t process_id, bool given_process,
                                     bool given_category) {
  if (!m_processes) return;
  oru::objptr_t<app_ctrl::IProcess> process;
  oru::result_t rc = m_processes->GetApplicationProcess(process_id, process.put());
  if (oru::Succeeded(rc) && !process) rc = oru::eUnexpected;
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 500, << "Failed to get foreground process, rc " << HexValue32(rc));
    return;
  }
  if (given_process) {
    try {
      record.application = m_application_info.GetApplicationInfoFromProcess(*process);
    } catch (const oru::CheckResultFailedException& e) {
      // What was found stays; the record is kept all the same.
      ORU_TRACE(tracer(), 500, << "Failed to get application info, rc " << HexValue32(e.result()));
    }
    record.application.processId = process_id;
  }
  if (given_category || !m_categorizer) return;
  oru::objptr_t<app_ctrl::IProcessCategory> category;
  rc = m_categorizer->GetProcessCategory(process.get(), category.put());
  if (oru::Succeeded(rc) && !category) rc = oru::eUnexpected;
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 500, << "Failed to get foreground process category, rc " << HexValue32(rc));
    return;
  }
  CategoryId id{};
  rc = category->GetId(&id);
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 500, << "Failed to get foreground process category id, rc " << HexValue32(rc));
    return;
  }
  record.category = id;
}

bool UserActivities::HasAny(const GuiId& session) {
  if (session == GuiId::Any()) {
    return std::any_of(m_sessions.begin(), m_sessions.end(), [](const auto& entry) { return !entry.second.empty(); });
  }
  if (!m_sessions[session].empty()) return true;
  return !m_sessions[GuiId::Any()].empty();
}

oru::result_t UserActivities::HasAnyImportantActivity(uint32_t gui_low, uint32_t gui_high, bool* has_any) {
  if (has_any == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(state_lock());
  *has_any = HasAny(GuiId{gui_low, gui_high});
  return oru::sOk;
}

oru::result_t UserActivities::GetImportantActivities(uint32_t gui_low, uint32_t gui_high,
                                                     ImportantActivityList* activities) {
  if (activities == nullptr) return oru::eInvalidArgument;
  const GuiId session{gui_low, gui_high};
  std::lock_guard lock(state_lock());
  for (const Entry& entry : m_sessions[GuiId::Any()]) activities->push_back(entry.activity);
  for (const auto& [id, list] : m_sessions) {
    if (id == GuiId::Any()) continue;
    if (session != GuiId::Any() && id != session) continue;
    for (const Entry& entry : list) activities->push_back(entry.activity);
  }
  return oru::sOk;
}

void UserActivities::Update(const GuiId& session, uint32_t type, bool on, const uint64_t* process_id,
                            const CategoryId* category) {
  if (IsStopping()) {
    ORU_TRACE(tracer(), 500, << "Skipping important activity update on product stop");
    return;
  }
  if (environment::GetVariableAsUIntByName(*this, "UseUserActivityDetector", 1) == 0) {
    ORU_TRACE(tracer(), 700, << "UserActivityDetector disabled");
    return;
  }
  const uint64_t disable_time = NowUtc() + kDisableDelay;
  bool has_now = false;
  {
    std::lock_guard lock(state_lock());
    const bool had_before = HasAny(session);
    if (on) {
      ImportantActivity record = MakeRecord(type, session, process_id, category);
      std::vector<Entry>& list = m_sessions[session];
      const auto same = std::find_if(list.begin(), list.end(), [type](const Entry& e) { return e.activity.type == type; });
      if (same != list.end()) {
        // The category first recorded stays.
        same->activity.application = record.application;
        same->disableTime = kNoActivityTime;
      } else {
        list.push_back(Entry{record, kNoActivityTime});
      }
      ORU_TRACE(tracer(), 700, << "Important activity " << TypeText(type) << " fapp [" << record.application.path
                               << "]");
    } else {
      const auto mark = [&](std::vector<Entry>& list) {
        for (Entry& entry : list) {
          if (entry.activity.type == type) entry.disableTime = disable_time;
        }
      };
      if (session == GuiId::Any()) {
        m_sessions[GuiId::Any()];
        for (auto& [id, list] : m_sessions) mark(list);
      } else {
        mark(m_sessions[session]);
      }
    }
    has_now = HasAny(session);
    ORU_TRACE(tracer(), 700, << "Important activity " << TypeText(type) << " in session " << GuiIdToString(session)
                             << " is " << (on ? "enabled" : "disabled") << ", had any activity before: "
                             << YesNo(had_before) << ", has any activity now: " << YesNo(has_now));
  }
  if (IsStopping()) return;
  if (!on) {
    ORU_TRACE(tracer(), 700, << "Marked activity to be disabled at " << FileTimeValue(disable_time));
    m_timer->Set(m_expiry.get(), kExpiryDelayMs);
  }
  m_important_changed(session, has_now);
}

void UserActivities::ExpiryPass() {
  const uint64_t now = NowUtc();
  std::lock_guard lock(state_lock());
  std::vector<GuiId> changed;
  for (auto& item : m_sessions) {
    const auto& session = item.first;
    auto& list = item.second;
    bool lost = false;
    for (auto it = list.begin(); it != list.end();) {
      const bool expired = it->disableTime != kNoActivityTime && it->disableTime < now;
      ORU_TRACE(tracer(), 700, << "Important activity " << TypeText(it->activity.type) << " fapp ["
                               << it->activity.application.path << "] in session " << GuiIdToString(session)
                               << " disable at " << FileTimeValue(it->disableTime)
                               << " is to be disabled now: " << YesNo(expired));
      if (expired) {
        it = list.erase(it);
        lost = true;
      } else {
        ++it;
      }
    }
    if (lost) changed.push_back(session);
  }
  for (const GuiId& session : changed) {
    bool has_any = false;
    const oru::result_t rc = HasAnyImportantActivity(session.low, session.high, &has_any);
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kUserActivitiesSource, kHasAnyLine, rc);
    m_important_changed(session, has_any);
  }
}

// ---- subscriptions, stop ----

void UserActivities::ConnectUserActivityDetected(boost::signals2::connection* out, UserActivityHandler handler,
                                                 const boost::weak_ptr<void>& tracked) {
  using Slot = decltype(m_user_activity)::slot_type;
  const boost::signals2::connection connection = m_user_activity.connect(Slot(std::move(handler)).track(tracked));
  if (out != nullptr) *out = connection;
}

void UserActivities::ConnectImportantActivityChanged(boost::signals2::connection* out,
                                                     ImportantActivityHandler handler,
                                                     const boost::weak_ptr<void>& tracked) {
  using Slot = decltype(m_important_changed)::slot_type;
  const boost::signals2::connection connection =
      m_important_changed.connect(Slot(std::move(handler)).track(tracked));
  if (out != nullptr) *out = connection;
}

void UserActivities::OnProductGoingToStop() { m_timer->CancelAndWait(m_expiry.get()); }

}  // namespace device_modes
