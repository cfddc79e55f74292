// The user survey as the user-interface side sees it: the in-product content
// that carries a survey, the settings of its message box (posted to the
// user-interface notification queue as they stand), and the interface the
// user's answer comes back through.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace edition {

namespace serids {
inline constexpr oru::types::serid_t kMessageBoxContent = 0x88C7D961;
inline constexpr oru::types::serid_t kMessageBoxSettings = 0xA5539545;
}  // namespace serids

// What the user interface lays the survey's message box out from; this
// system copies it unchanged.
struct MessageBoxSettings {
  oru::string16_t text;
  uint16_t word1 = 0;
  uint16_t word2 = 0;
  uint8_t byte1 = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
};
ORU_SER_OBJECT(MessageBoxSettings, serids::kMessageBoxSettings);

// The survey's content structure.
struct MessageBoxContent {
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  oru::types::optional_t<MessageBoxSettings> messageBoxSettings;
};
ORU_SER_OBJECT(MessageBoxContent, serids::kMessageBoxContent);

struct IUserSurvey : oru::IObject {
  static constexpr oru::iid_t iid = 0x2138E56B;

  // The user completed the survey offered last: it is never offered again.
  virtual oru::result_t SurveyCompleted() = 0;  // slot 3
  // The user declined it: the next offer comes later.
  virtual oru::result_t SurveyDeclined() = 0;  // slot 4

 protected:
  ~IUserSurvey() = default;
};

}  // namespace edition
