// UserSurvey (class id 0xC756B254): after five VPN sessions in a row that
// the client ended, offers the user a survey from the in-product content
// ("MessageBoxContent"), skipping surveys already completed. A completed
// survey is never offered again; declines push the next offer out (3, 3, 6,
// 12, then 120 days) until the sixth counts it as done.
//
// Threading: events and answers on any thread. The survey state is guarded
// by the logic's re-entrant lock; the wake-up flag is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "contracts/ui/ui_notifications.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "edition/public/user_survey.h"
#include "ipm/public/ipm_service.h"

namespace edition {

inline constexpr oru::clsid_t kUserSurveyClassId = 0xC756B254;
inline constexpr const char* kUserSurveySource = "bl_vant/logic/user_survey_logic";

extern const product_platform::LogicRegistration kUserSurveyRegistration;

class UserSurvey final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUserSurvey>,
          product_platform::Sink<vpn::IVpnConnectionStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>> {
 public:
  static constexpr uint64_t kSurveyRetryDelay = 216000000000ull;      // 6 hours
  static constexpr uint64_t kCompletedDelay = 103680000000000ull;     // 120 days
  static constexpr uint32_t kEndingsForSurvey = 5;
  static constexpr uint32_t kMaxDeclines = 5;

  // Creates the persistent values (the storage from the container) and
  // subscribes to the VPN state and the power events; a refused
  // subscription throws oru::CheckResultFailedException.
  explicit UserSurvey(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t SurveyCompleted() override;
  oru::result_t SurveyDeclined() override;

  oru::result_t OnStateChanged(const vpn::VpnConnectionState& previous, const vpn::VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const vpn::VpnConnectRequest& request) override;
  oru::result_t OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt& attempt) override;

  oru::result_t OnSystemSuspending() override;
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override;

 private:
  ~UserSurvey() override = default;

  void TryOfferSurvey();
  void MarkSurveyDone();

  bl::IPersistentStorage* Storage();
  bl_lib::IUINotificationQueue* Notifications();
  ipm::IIpmService2* Ipm();

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<bl_lib::IUINotificationQueue> m_notifications;
  product_platform::InterfaceSlot<ipm::IIpmService2> m_ipm;

  std::atomic<uint32_t> m_woke_up{0};
  bool m_survey_in_progress = false;

  bl::PersistentParam<uint32_t> m_endings;
  bl::PersistentParam<uint32_t> m_declines;
  bl::PersistentParam<uint64_t> m_next_time;
  bl::PersistentParam<oru::string8_t> m_incomplete;
  bl::PersistentParam<oru::string8_t> m_completed;
};

}  // namespace edition
