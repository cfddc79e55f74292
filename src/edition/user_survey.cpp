#include "edition/user_survey.h"

#include <string_view>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/uuid_text.h"
#include "win32/system/clock.h"

namespace edition {

constinit const oru::SerFieldDescriptor kMessageBoxSettingsFields[] = {
    oru::SerField(oru::ser_type::kString16, "text", 0, ORU_SER_OFFSET_SIZE(MessageBoxSettings, text)),
    oru::SerField(oru::ser_type::kUInt16, "word1", 0, ORU_SER_OFFSET_SIZE(MessageBoxSettings, word1)),
    oru::SerField(oru::ser_type::kUInt16, "word2", 0, ORU_SER_OFFSET_SIZE(MessageBoxSettings, word2)),
    oru::SerField(oru::ser_type::kUInt8, "byte1", 0, ORU_SER_OFFSET_SIZE(MessageBoxSettings, byte1)),
    oru::SerField(oru::ser_type::kUInt32, "value1", 0, ORU_SER_OFFSET_SIZE(MessageBoxSettings, value1)),
    oru::SerField(oru::ser_type::kUInt32, "value2", 0, ORU_SER_OFFSET_SIZE(MessageBoxSettings, value2)),
    oru::SerField(oru::ser_type::kUInt32, "value3", 0, ORU_SER_OFFSET_SIZE(MessageBoxSettings, value3)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(MessageBoxSettings, "MessageBoxSettings", kMessageBoxSettingsFields);

namespace {
constinit const oru::SerFieldDescriptor kMessageBoxSettingsForm = oru::SerStructTypeRecord<MessageBoxSettings>();
}  // namespace

constinit const oru::SerFieldDescriptor kMessageBoxContentFields[] = {
    oru::SerField(oru::ser_type::kString8, "contentId", 0, ORU_SER_OFFSET_SIZE(MessageBoxContent, contentId)),
    oru::SerField(oru::ser_type::kBool, "isDisabledForShow", 0,
                  ORU_SER_OFFSET_SIZE(MessageBoxContent, isDisabledForShow)),
    oru::SerTypedField(serids::kMessageBoxSettings, "messageBoxSettings",
                       oru::ser_flags::kStructThroughTypeRecord | oru::ser_flags::kOptionalLast,
                       ORU_SER_OFFSET_SIZE(MessageBoxContent, messageBoxSettings), &kMessageBoxSettingsForm),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(MessageBoxContent, "MessageBoxContent", kMessageBoxContentFields);

namespace {

constexpr uint32_t kVpnSubscriptionLine = 70;
constexpr uint32_t kPowerSubscriptionLine = 72;
constexpr uint32_t kContentLine = 160;
constexpr uint32_t kDataLine = 190;
constexpr uint32_t kSettingsValidLine = 196;

constexpr const char* kNode = "UserSurvey";
constexpr uint64_t kNoLimit = ~0ull;

constexpr uint64_t kDay = 864000000000ull;  // 100-ns units

uint64_t DeclineDelay(uint32_t declines) {
  switch (declines) {
    case 1:
    case 2:
      return 3 * kDay;
    case 3:
      return 6 * kDay;
    case 4:
      return 12 * kDay;
    default:
      return 120 * kDay;
  }
}

uint64_t Now() { return win32::GetClock().SystemTimeAsFileTime(); }

}  // namespace

constinit const product_platform::LogicRegistration kUserSurveyRegistration = product_platform::DeclareLogic<
    UserSurvey, product_platform::Requires<bl::IPersistentStorage, bl_lib::IUINotificationQueue, ipm::IIpmService2>>(
    {.clsid = kUserSurveyClassId});

UserSurvey::UserSurvey(product_platform::LogicContext* context) : LogicImpl(context, "UserSurvey") {
  bl::IPersistentStorage* storage = Storage();
  m_endings.Create(storage, kNode, "SuccessfulVpnEndingsCountInRow", 0u, tracer());
  m_declines.Create(storage, kNode, "SurveyDeclineCount", 0u, tracer());
  m_next_time.Create(storage, kNode, "NextSurveyTime", kNoLimit, tracer());
  m_incomplete.Create(storage, kNode, "IncompleteSurveyId", oru::string8_t(), tracer());
  m_completed.Create(storage, kNode, "CompletedSurveyList", oru::string8_t(), tracer());
  oru::CheckResult(SubscribeThrough<vpn::IVpnConnectionStateSubscription>(vpn::IVpnConnectionStateEvents::iid,
                                                                     vpn::IVpnConnectionStateSubscription::iid,
                                                                     static_cast<vpn::IVpnConnectionStateEvents*>(this)),
                   kUserSurveySource, kVpnSubscriptionLine);
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(bl_lib::IPowerEvents::iid, bl_lib::IPowerEventsSubscription::iid,
                                                              static_cast<bl_lib::IPowerEvents*>(this)),
                   kUserSurveySource, kPowerSubscriptionLine);
}

void UserSurvey::AcquireDependencies() {
  Storage();
  Notifications();
  Ipm();
}

bl::IPersistentStorage* UserSurvey::Storage() { return GetInterfaceLazy(m_storage); }
bl_lib::IUINotificationQueue* UserSurvey::Notifications() { return GetInterfaceLazy(m_notifications); }
ipm::IIpmService2* UserSurvey::Ipm() { return GetInterfaceLazy(m_ipm); }

oru::result_t UserSurvey::OnStateChanged(const vpn::VpnConnectionState& previous, const vpn::VpnConnectionInfo& info) {
  if (info.state != vpn::vpn_state::kDisconnected) return oru::sOk;
  uint32_t count = m_endings.Get();
  uint32_t woke = 1;
  if (m_woke_up.compare_exchange_strong(woke, 0)) {
    ORU_TRACE(tracer(), 700, << "Successfully disconnect due to system waked up");
  } else if (previous != vpn::vpn_state::kConnected) {
    ORU_TRACE(tracer(), 700, << "Unexpected disconnect, reset SuccessfulVpnEndingsInRow");
    count = 0;
  } else if (info.stateReason == vpn::vpn_state_reason::kClientRequest) {
    ++count;
  } else if (info.stateReason != vpn::vpn_state_reason::kNetworkError) {
    ORU_TRACE(tracer(), 700, << "Unexpected disconnect reason, reset SuccessfulVpnEndingsInRow");
    count = 0;
  }
  if (info.stateReason == vpn::vpn_state_reason::kClientRequest && count >= kEndingsForSurvey) {
    ORU_TRACE(tracer(), 700, << "OnConnectionStateChanged: try to notify UI");
    count = 0;
    TryOfferSurvey();
  }
  ORU_TRACE(tracer(), 700, << "SuccessfulVpnEndingsInRow: " << count);
  m_endings.Set(count);
  return oru::sOk;
}

oru::result_t UserSurvey::OnConnectionInitiated(const vpn::VpnConnectRequest&) { return oru::sOk; }
oru::result_t UserSurvey::OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt&) { return oru::sOk; }

oru::result_t UserSurvey::OnSystemSuspending() { return oru::sFalse; }
oru::result_t UserSurvey::OnSystemWakedUp() {
  m_woke_up.store(1);
  return oru::sOk;
}
oru::result_t UserSurvey::OnSystemShutdown() { return oru::sFalse; }

void UserSurvey::TryOfferSurvey() {
  if (context()->core() != nullptr && context()->core()->IsStopping()) {
    ORU_TRACE(tracer(), 700, << "Product is stopping, survey doesn't started");
    return;
  }
  std::lock_guard lock(state_lock());
  try {
    if (m_survey_in_progress) {
      ORU_TRACE(tracer(), 700, << "Another survey in progress");
      return;
    }
    const uint64_t next = m_next_time.Get();
    if (next != kNoLimit && Now() < next) return;

    // The candidates: content items not completed yet.
    const oru::string8_t completed = m_completed.Get();
    const auto is_completed = [&](std::string_view id) {
      const std::string_view list = completed.view();
      for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find(';', at), list.size());
        if (list.substr(at, end - at) == id) return true;
        at = end + 1;
      }
      return false;
    };
    oru::objptr_t<ipm::IContentArray> array;
    const oru::result_t got = Ipm()->GetCustomizableContent(serids::kMessageBoxContent, nullptr, array.put());
    if (got < 0) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kUserSurveySource, static_cast<int32_t>(kContentLine), "GetCustomizableContent", got);
    }
    struct Candidate {
      oru::objptr_t<ipm::IContent> content;
      oru::string8_t id;
    };
    std::vector<Candidate> candidates;
    uint32_t size = 0;
    if (got >= 0 && array && array->GetSize(&size) >= 0) {
      for (uint32_t i = 0; i < size; ++i) {
        Candidate c;
        if (array->GetAt(i, c.content.put()) < 0 || !c.content) continue;
        ipm::ContentId id;
        if (c.content->GetId(&id) < 0) continue;
        c.id = oru::UuidToString8(id.bytes);
        if (!is_completed(c.id.view())) candidates.push_back(std::move(c));
      }
    }
    ORU_TRACE(tracer(), 700, << "Actual survey content list size: " << static_cast<uint64_t>(candidates.size()));
    if (candidates.empty()) {
      ORU_TRACE(tracer(), 700, << "No survey IPM content");
      return;
    }
    const oru::string8_t incomplete = m_incomplete.Get();
    const Candidate* chosen = &candidates.front();
    for (const Candidate& c : candidates) {
      if (!incomplete.empty() && c.id.view() == incomplete.view()) {
        chosen = &c;
        break;
      }
    }

    oru::anydescrptr_holder_t<> structure;
    const oru::result_t read = chosen->content->GetContent(&structure);
    const MessageBoxContent* content = nullptr;
    if (read != 0) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kUserSurveySource, static_cast<int32_t>(kDataLine), "content->GetContent(holder)", read);
    } else {
      if (structure.descriptor() == nullptr || structure.descriptor()->serid != serids::kMessageBoxContent)
        throw oru::InvalidArgumentException(kUserSurveySource, kDataLine);
      content = static_cast<const MessageBoxContent*>(structure.value());
      if (!content->messageBoxSettings.has_value) {
        const oru::detail::CheckLocation where{kUserSurveySource, static_cast<int32_t>(kSettingsValidLine),
                                               "messageBoxSettings.IsValid()", "true"};
        ORU_TRACE(tracer(), 300, << where);
        content = nullptr;
      }
    }
    if (content == nullptr) {
      ORU_TRACE(tracer(), 500, << "No survey data");
      return;
    }
    ORU_TRACE(tracer(), 700, << "Found survey data, notify UI");
    oru::anydescrptr_holder_t<> settings;
    settings.clone_from(content->messageBoxSettings.value, allocator());
    Notifications()->Add(settings, nullptr, oru::string8_t(), GuiId::Any());
    m_survey_in_progress = true;
    m_next_time.Set(Now() + kSurveyRetryDelay);
    m_incomplete.Set(chosen->id);
  } catch (...) {
    ManageCurrentException();
  }
}

void UserSurvey::MarkSurveyDone() {
  oru::string8_t list = m_completed.Get();
  if (!list.empty() && list.view().back() != ';') list.push_back(';');
  list.append(m_incomplete.Get());
  m_completed.Set(list);
  m_incomplete.Set(oru::string8_t());
}

oru::result_t UserSurvey::SurveyCompleted() {
  try {
    std::lock_guard lock(state_lock());
    ORU_TRACE(tracer(), 700, << "Survey completed");
    m_survey_in_progress = false;
    MarkSurveyDone();
    m_next_time.Set(Now() + kCompletedDelay);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t UserSurvey::SurveyDeclined() {
  try {
    std::lock_guard lock(state_lock());
    m_survey_in_progress = false;
    uint32_t declines = m_declines.Get() + 1;
    uint64_t delay = DeclineDelay(declines);
    if (declines > kMaxDeclines) {
      MarkSurveyDone();
      declines = 0;
      delay = 120 * kDay;
    }
    ORU_TRACE(tracer(), 700, << "Survey declined " << declines << " times, nextDelay = " << delay);
    m_declines.Set(declines);
    m_next_time.Set(Now() + delay);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace edition
