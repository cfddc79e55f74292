// The user-interface statistics cache: one queue per kind of record, sent as
// one packet of its kind when it holds its limit of records, and by FlushAll;
// counters of page views and notifications since it was made.
//
// Threading: each queue has its own lock, held while a full queue is sent
// (so a second Add of that kind waits); the counters have theirs. Add takes
// the counters lock and the queue lock one after the other, never together.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "statistics/product_info_provider.h"
#include "statistics/public/ui_statistics_records.h"

namespace statistics::ui {

// The locator the packet senders use, with the provider that fills the
// packets' CommonInfo kept alive beside it.
struct OwnedInterfaceRef {
  oru::objptr_t<oru::IServiceLocator> locator;
  std::shared_ptr<ProductInfoProvider> provider;
};

struct UIStatCounters {
  uint32_t InputNotificationEventCounter = 0;
  uint32_t OutputNotificationEventCounter = 0;
  uint32_t InputPageViewCounter = 0;
  uint32_t OutputPageViewCounter = 0;
  uint32_t InputPageViewProductNotificationCounter = 0;
};

inline constexpr uint32_t kDefaultQueueLimit = 100;

// 0 sent; 0x80000042 not to be sent; 0x8000004B the transport failed.
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<PageEvent>& records);
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<ClickEvent>& records);
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<AlertEvent>& records);
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender,
                                     const std::vector<SettingsChangedEvent>& records);
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<NotificationEvent>& records);

class UIStatCache {
 public:
  explicit UIStatCache(std::shared_ptr<OwnedInterfaceRef> sender);
  UIStatCache(const UIStatCache&) = delete;
  UIStatCache& operator=(const UIStatCache&) = delete;

  void Add(const PageEvent& record);
  void Add(const ClickEvent& record);
  void Add(const AlertEvent& record);
  void Add(const SettingsChangedEvent& record);
  void Add(const NotificationEvent& record);

  // Sends and empties every queue that holds records, in kind order.
  void FlushAll();
  void SetLimits(uint32_t limit);
  // "UIStatCounters\t..." at 700 through the host's tracer.
  void TraceCounters();

  UIStatCounters Counters() const;
  // Records waiting in each queue, in kind order.
  std::vector<size_t> QueueSizes() const;

 private:
  template <class Record>
  struct Queue {
    mutable std::mutex lock;
    std::vector<Record> records;
    uint32_t limit = kDefaultQueueLimit;
  };

  template <class Record>
  void AddTo(Queue<Record>& queue, const Record& record);
  template <class Record>
  void SendQueue(Queue<Record>& queue);
  template <class Record>
  void FlushQueue(Queue<Record>& queue);
  void CountSent(const std::vector<PageEvent>& records);
  void CountSent(const std::vector<NotificationEvent>& records);
  template <class Record>
  void CountSent(const std::vector<Record>&) {}

  Queue<PageEvent> m_pages;
  Queue<ClickEvent> m_clicks;
  Queue<AlertEvent> m_alerts;
  Queue<SettingsChangedEvent> m_settings;
  Queue<NotificationEvent> m_notifications;
  std::shared_ptr<OwnedInterfaceRef> m_sender;
  mutable std::mutex m_counters_lock;
  UIStatCounters m_counters;
};

}  // namespace statistics::ui
