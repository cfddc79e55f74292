// The product update as the user interface and setup reach it; the setup
// error-report logic it hands failed setups' logs to is in error_report.h.
#pragma once

#include <cstdint>

#include "product_update/public/error_report.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace bl::product_update {

inline constexpr oru::clsid_t kProductUpdateClassId = 0xD5976219;

struct IProductUpdate : oru::IObject {
  static constexpr oru::iid_t iid = 0xDA441056;

  // 0: problem-list update button, 1: new-version screen update button,
  // 2: remind me later; others do nothing.
  virtual oru::result_t OnUserAction(uint32_t action) = 0;                                       // slot 3
  virtual oru::result_t GetSetupCommand(oru::string16_t* path, oru::string16_t* parameters) = 0;  // slot 4
  virtual oru::result_t IsNewVersionAvailable(bool* available) = 0;                               // slot 5
  // Takes the result of the setup process `process_id` once it ends.
  virtual oru::result_t WatchSetup(uint32_t process_id) = 0;                                      // slot 6
  virtual oru::result_t Reserved7() = 0;                                                          // slot 7
  virtual oru::result_t Reserved8() = 0;                                                          // slot 8
  virtual oru::result_t Reserved9() = 0;                                                          // slot 9
  // 1 (time untouched) while no setup failed.
  virtual oru::result_t GetLastUpdateResult(uint32_t* category, uint64_t* time_utc) = 0;  // slot 10
  // 0 once when the previous version's uninstall failed, else 1.
  virtual oru::result_t TakePrevVersionUninstallNotification() = 0;  // slot 11
  virtual oru::result_t CanStartMigration(oru::result_t* answer) = 0;  // slot 12
  virtual oru::result_t DisableNewVersionScreen() = 0;                 // slot 13
  virtual oru::result_t ShouldShowUpgradeSuccess(bool* show) = 0;      // slot 14
  virtual oru::result_t UpgradeSuccessShown() = 0;                     // slot 15
  virtual oru::result_t WasDefaultDenyDisabledDuringUpgrade(bool* disabled) = 0;                  // slot 16
  virtual oru::result_t GetAgreementsToShow(oru::vector_t<oru::string8_t>* ids) = 0;              // slot 17
  virtual oru::result_t GetCoinstallOffers(uint32_t* flags) = 0;                                  // slot 18
  virtual oru::result_t CoinstallOfferAnswered(bool accepted) = 0;                                // slot 19
  virtual oru::result_t GetUpgradeItems(oru::vector_t<uint32_t>* items) = 0;                      // slot 20
  virtual oru::result_t GetAgreementsToRead(oru::vector_t<oru::string8_t>* ids) = 0;              // slot 21
  virtual oru::result_t WereAgreementsChanged(bool* changed) = 0;                                 // slot 22

 protected:
  ~IProductUpdate() = default;
};

// The co-install promotion trigger.
struct ICoinstallPromotionTrigger : oru::IObject {
  static constexpr oru::iid_t iid = 0x66B2FFD6;

  // 0 when the promotion may be shown now.
  virtual oru::result_t CanShowPromotion() = 0;                  // slot 3
  virtual oru::result_t OnPromotionAnswer(uint32_t answer) = 0;  // slot 4

 protected:
  ~ICoinstallPromotionTrigger() = default;
};

}  // namespace bl::product_update
