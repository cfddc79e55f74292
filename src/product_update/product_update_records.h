// What the product-update logic does with its records: the XML trace and the
// sending of a ProductUpdateEvent, and the list of user-interface statistics
// it collects until the UI statistics logic takes them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/statistics_sender.h"
#include "product_update/public/product_update_event.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "statistics/public/ui_statistics.h"

namespace bl::product_update {

// "0x701e6b9a".
oru::string16_t StatisticName(const ProductUpdateEvent& record);

// Traces the record at 700 as "ProductUpdate" and its XML, through the host
// locator of the root; a missing part costs only the trace (one line at 300).
// `licenseId` shows as "<hidden>".
void TraceProductUpdateEvent(const ProductUpdateEvent& record) noexcept;

// 1 when the check wants it not sent, 0x80000040 without a descriptor, else
// the transport's answer.
oru::result_t SendProductUpdateEvent(statistics::StatisticsSender& sender, const ProductUpdateEvent& record);

class UiStatisticsList {
 public:
  struct Record {
    std::string name;
    bool first = false;
    bool second = false;
  };

  // `sink` may be null: the UI statistics logic does not exist. `tracer`
  // is the one the owning logic gives the list, held counted; it writes
  // what the list did with its records.
  UiStatisticsList(statistics::ui::IUiStatistics* sink, oru::ITracer* tracer);

  std::mutex& lock() noexcept { return m_lock; }
  // Takes the lock itself.
  void Append(std::string name, bool first, bool second);
  // The caller holds lock(). Without a sink 0x80000042 and the records stay;
  // else each goes as "ProductUpdateUIStat:<name>" and the list empties.
  oru::result_t SendLocked();
  std::vector<Record> Records();

 private:
  std::mutex m_lock;
  oru::objptr_t<statistics::ui::IUiStatistics> m_sink;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::vector<Record> m_records;
};

}  // namespace bl::product_update
