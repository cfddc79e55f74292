/*
 * Collects records in memory and sends them in batches, with one packet type for each record type.
 * Add leads to AddTo, which calls SendQueue once the limit is reached, while FlushAll gets there
 * through FlushQueue; SendPacket then fills and sends the packet. A batch is dropped after its one
 * attempt, whatever the result. SendQueue takes the counters lock while its caller holds a queue
 * lock, so code holding the counters lock must never wait for a queue lock.
 */
#include "statistics/ui_stat_cache.h"

#include <cstring>

#include "common/statistics_sender.h"
#include "runtime/belvok_root.h"
#include "runtime/interface_helpers.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"

namespace statistics::ui {

namespace {

// Both codes have the top bit set, so they are negative results, and the rc >= 0 test in SendQueue
// leaves such batches out of the sent counters.
constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);
constexpr const char kProductNotification[] = "Product_Notification";

// Ties a record type to its packet type and to the number shown in the traces. The primary
// template has no definition, so a record type without a specialization fails to compile in
// SendPacket.
template <class Record> struct PacketOf;
template <> struct PacketOf<PageEvent> { using type = PageViewStatistics; static constexpr int kKind = 1; };
template <> struct PacketOf<ClickEvent> { using type = ClickEventStatistics; static constexpr int kKind = 2; };
template <> struct PacketOf<AlertEvent> { using type = AlertStatistics; static constexpr int kKind = 3; };
template <> struct PacketOf<SettingsChangedEvent> {
  using type = SettingsChangedStatistics;
  static constexpr int kKind = 4;
};
template <> struct PacketOf<NotificationEvent> { using type = NotificationStatistics; static constexpr int kKind = 5; };

template <class Record>
oru::result_t SendPacket(const OwnedInterfaceRef& sender, const std::vector<Record>& records) {
  using Packet = typename PacketOf<Record>::type;
  constexpr int kind = PacketOf<Record>::kKind;
  StatisticsSender transport(sender.locator.get());
  // The transport is asked for by the packet's structure name before anything is built, so a
  // packet that is not to be sent costs no copying of records.
  if (!transport.EnsureTransport(StructureName(oru::SerObjTraits<Packet>::eIID))) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "stat\tNo need to send statistics via DNX transport id = %d", kind);
    return kNotSupported;
  }
  Packet packet;
  if (sender.provider) FillCommonInfo(*sender.provider, &packet.common_info);
  // Set after FillCommonInfo so that this value stands whatever the provider wrote.
  packet.common_info.session_id = 0xFFFFFFFF;
  packet.data.reserve(records.size());
  for (const Record& record : records) packet.data.push_back(record);
  if (transport.Send(packet) < 0) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "stat\tFailed to send statistics via DNX transport");
    return kUnspecified;
  }
  bv_oru::CallBelvokRootFunction(nullptr, 500, "stat\tStatistics with id = %d was sent via DNX transport", kind);
  return 0;
}

}  // namespace

oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<PageEvent>& records) {
  return SendPacket(sender, records);
}
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<ClickEvent>& records) {
  return SendPacket(sender, records);
}
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<AlertEvent>& records) {
  return SendPacket(sender, records);
}
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender,
                                     const std::vector<SettingsChangedEvent>& records) {
  return SendPacket(sender, records);
}
oru::result_t SendUiStatisticsPacket(const OwnedInterfaceRef& sender, const std::vector<NotificationEvent>& records) {
  return SendPacket(sender, records);
}

UIStatCache::UIStatCache(std::shared_ptr<OwnedInterfaceRef> sender) : m_sender(std::move(sender)) {}

// The input counter goes up before the record is queued, so a snapshot never shows more page views
// sent than taken in, short of a counter wrapping. A page whose id contains kProductNotification
// anywhere is counted in both input counters.
void UIStatCache::Add(const PageEvent& record) {
  {
    std::lock_guard hold(m_counters_lock);
    ++m_counters.InputPageViewCounter;
  }
  if (std::strstr(record.page_id.c_str(), kProductNotification) != nullptr) {
    std::lock_guard hold(m_counters_lock);
    ++m_counters.InputPageViewProductNotificationCounter;
  }
  AddTo(m_pages, record);
}
void UIStatCache::Add(const ClickEvent& record) { AddTo(m_clicks, record); }
void UIStatCache::Add(const AlertEvent& record) { AddTo(m_alerts, record); }
void UIStatCache::Add(const SettingsChangedEvent& record) { AddTo(m_settings, record); }
void UIStatCache::Add(const NotificationEvent& record) {
  {
    std::lock_guard hold(m_counters_lock);
    ++m_counters.InputNotificationEventCounter;
  }
  AddTo(m_notifications, record);
}

// The record is added before the test, so with a limit of 100 the hundredth record sends all 100,
// and a limit of 0 or 1 sends each record alone. If SetLimits lowers the limit to 10 while 40
// records wait, the next Add sends 41.
template <class Record>
void UIStatCache::AddTo(Queue<Record>& queue, const Record& record) {
  std::lock_guard hold(queue.lock);
  queue.records.push_back(record);
  if (queue.records.size() >= queue.limit) {
    SendQueue(queue);
    queue.records.clear();
  }
}

// The caller must hold queue.lock and clear the records afterwards. A null m_sender counts as a
// failed send. Only page views and notifications have counters, so the other kinds skip that part
// at compile time.
template <class Record>
void UIStatCache::SendQueue(Queue<Record>& queue) {
  const oru::result_t rc = m_sender ? SendUiStatisticsPacket(*m_sender, queue.records) : kUnspecified;
  if constexpr (std::is_same_v<Record, PageEvent> || std::is_same_v<Record, NotificationEvent>) {
    if (rc >= 0) CountSent(queue.records);
    TraceCounters();
  }
}

void UIStatCache::CountSent(const std::vector<PageEvent>& records) {
  std::lock_guard hold(m_counters_lock);
  m_counters.OutputPageViewCounter += static_cast<uint32_t>(records.size());
}
void UIStatCache::CountSent(const std::vector<NotificationEvent>& records) {
  std::lock_guard hold(m_counters_lock);
  m_counters.OutputNotificationEventCounter += static_cast<uint32_t>(records.size());
}

template <class Record>
void UIStatCache::FlushQueue(Queue<Record>& queue) {
  std::lock_guard hold(queue.lock);
  // Without this test a flush would send packets that hold no records.
  if (queue.records.empty()) return;
  SendQueue(queue);
  queue.records.clear();
}

void UIStatCache::FlushAll() {
  FlushQueue(m_pages);
  FlushQueue(m_clicks);
  FlushQueue(m_alerts);
  FlushQueue(m_settings);
  FlushQueue(m_notifications);
}

// Sends nothing itself: a queue already over the new limit goes out with its next Add.
void UIStatCache::SetLimits(uint32_t limit) {
  const auto set = [limit](auto& queue) {
    std::lock_guard hold(queue.lock);
    queue.limit = limit;
  };
  set(m_pages);
  set(m_clicks);
  set(m_alerts);
  set(m_settings);
  set(m_notifications);
}

void UIStatCache::TraceCounters() {
  oru::IServiceLocator* host = bv_oru::GetHostServiceLocator();
  if (host == nullptr) return;
  oru::ITracer* tracer = nullptr;
  if (oru::GetInterface<oru::ITracer>(host, &tracer) < 0 || tracer == nullptr) return;
  oru::objptr_t<oru::ITracer> held(tracer);
  // A copy under the lock: the trace itself may take its time.
  const UIStatCounters c = Counters();
  ORU_TRACE(tracer, 700,
            << "UIStatCounters\t" << "InputNotificationEventCounter: " << c.InputNotificationEventCounter << "\t"
            << "OutputNotificationEventCounter: " << c.OutputNotificationEventCounter << "\t"
            << "InputPageViewCounter: " << c.InputPageViewCounter << "\t"
            << "OutputPageViewCounter: " << c.OutputPageViewCounter << "\t"
            << "InputPageViewProductNotificationCounter: " << c.InputPageViewProductNotificationCounter);
}

UIStatCounters UIStatCache::Counters() const {
  std::lock_guard hold(m_counters_lock);
  return m_counters;
}

// The locks are taken one by one, so the sizes need not belong to the same moment. Index 0 is page
// views, index 4 notifications.
std::vector<size_t> UIStatCache::QueueSizes() const {
  std::vector<size_t> sizes;
  const auto size_of = [&sizes](const auto& queue) {
    std::lock_guard hold(queue.lock);
    sizes.push_back(queue.records.size());
  };
  size_of(m_pages);
  size_of(m_clicks);
  size_of(m_alerts);
  size_of(m_settings);
  size_of(m_notifications);
  return sizes;
}

}  // namespace statistics::ui
