// The in-product message statistics logic as the message components reach
// it: what happened to a message in the user interface.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace statistics::ipm {

// The user-interface places a message is shown in.
inline constexpr uint32_t kPlaceBalloon = 1;
inline constexpr uint32_t kPlaceLicenseManager = 2;
inline constexpr uint32_t kPlaceProblemList = 3;
inline constexpr uint32_t kPlaceApplicationMainPage = 4;
inline constexpr uint32_t kPlaceHtmlLicenseManager = 5;
inline constexpr uint32_t kPlaceMessageBox = 6;

// Every operation answers 0 when the event was taken (or there was nothing
// to take it into), 1 when gathering is not allowed, or the failure of
// making or handing over its record.
struct IIpmStatistics : oru::IObject {
  static constexpr oru::iid_t iid = 0x53CCADE6;

  virtual oru::result_t LicenseNotificationShow(uint32_t place, const oru::string8_t& content_id) = 0;  // slot 3
  virtual oru::result_t LicenseNotificationClick(uint32_t place, const oru::string8_t& content_id,
                                                 const oru::string8_t& action_button_id) = 0;  // slot 4
  virtual oru::result_t ApplicationButtonShow(const oru::string8_t& content_id,
                                              const oru::string8_t& action_button_id) = 0;  // slot 5
  virtual oru::result_t ApplicationButtonClick(const oru::string8_t& content_id,
                                               const oru::string8_t& action_button_id) = 0;  // slot 6
  virtual oru::result_t ContentRead(const oru::types::vector_t<oru::string8_t>& content_ids) = 0;  // slot 7

 protected:
  ~IIpmStatistics() = default;
};

}  // namespace statistics::ipm
