// The setup error-report logic (class 0x00A61617) as the product update and
// user-interface clients reach it: the product update hands it a failed
// setup's logs, user interfaces hear that a report is ready and answer the
// user's choice.
//
// Every operation may be called on any thread; subscribers are called on
// whichever thread runs the logic's next step, never under its locks.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace bl::product_update {

inline constexpr oru::clsid_t kErrorReportClassId = 0x00A61617;

// Report types.
inline constexpr uint32_t kUpdateErrorReport = 0;
inline constexpr uint32_t kCleanupErrorReport = 1;

struct IErrorReport : oru::IObject {
  static constexpr oru::iid_t iid = 0x8CCF2DAC;

  // Copies the logs for a report of `type`; ignored while one is pending.
  // The logs of a cleanup report belong to the report from the call on: it
  // deletes them once it copied them, or when it ignores them.
  virtual oru::result_t Start(const oru::vector_t<oru::string16_t>& logs, uint32_t type) = 0;  // slot 3

 protected:
  ~IErrorReport() = default;
};

// The user's answer to the report dialog.
struct IErrorReportDialog : oru::IObject {
  static constexpr oru::iid_t iid = 0x394CE6E8;

  virtual oru::result_t Send() = 0;    // slot 3
  virtual oru::result_t Cancel() = 0;  // slot 4

 protected:
  ~IErrorReportDialog() = default;
};

// Implemented by user interfaces.
struct IErrorReportEvents : oru::IObject {
  // The copied logs lie in `logs_folder`; the result is not looked at.
  virtual oru::result_t OnReportCreated(uint32_t type, const oru::string16_t& logs_folder) = 0;  // slot 3

 protected:
  ~IErrorReportEvents() = default;
};

struct IErrorReportSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0xFF087244;

  // A null sink: 0x80000046; the logic counts a subscriber all the same.
  virtual oru::result_t Subscribe(IErrorReportEvents* sink) = 0;    // slot 3
  // 0x8000004C when the sink is not subscribed.
  virtual oru::result_t Unsubscribe(IErrorReportEvents* sink) = 0;  // slot 4

 protected:
  ~IErrorReportSubscription() = default;
};

}  // namespace bl::product_update
