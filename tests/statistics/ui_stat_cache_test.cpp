/*
 * Tests the cache that gathers UI events in one queue per kind and sends a queue as a single
 * packet. The fixture gives it a scripted send checker in front of a recording transport, a manual
 * clock and a product-information provider fed from a script. Traces arrive on two paths: general
 * lines reach the root's output and land in m_root_lines, while counter lines reach the host's
 * tracer. Tests add events, provoke a send by the limit or by FlushAll, and then compare packets,
 * queue sizes, counters and traces.
 */
#include "statistics/ui_stat_cache.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/statistics_transport_doubles.h"
#include "platform_utils/module_tracer_scope.h"
#include "statistics/test_sources.h"
#include "win32/system/clock.h"

namespace statistics::ui {
namespace {

constexpr uint64_t kStart = 132539328000000000ull;

class UIStatCacheTest : public ::testing::Test {
 protected:
  UIStatCacheTest() : m_clock(kStart), m_clock_scope(m_clock), m_checker(&m_transport), m_trace_scope(&m_tracer) {
    // The transport itself is not registered. It is reached through the checker, which was built
    // with its address.
    m_locator.Provide(IStatisticsSendChecker::iid, &m_checker);
    m_locator.Provide(IMetaInfoProvider::iid, &m_meta);
    m_host.Provide(oru::ITracer::iid, &m_host_tracer);
    m_loaded.root.SetHostLocator(&m_host);
    // Stores a line as its level, a space and the text, such as "500 stat\t...". Writing and
    // reading both hold m_lines_lock.
    m_loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      std::lock_guard hold(m_lines_lock);
      m_root_lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    auto provider = std::make_shared<ProductInfoProvider>(std::make_unique<test::ScriptedSources>(&m_script));
    // The provider is refreshed before the cache gets it, so that packets can carry the scripted
    // values, such as the localization "en-US".
    provider->Refresh();
    m_cache = std::make_unique<UIStatCache>(std::make_shared<OwnedInterfaceRef>(
        OwnedInterfaceRef{oru::objptr_t<oru::IServiceLocator>::share(&m_locator), provider}));
  }

  static PageEvent Page(const char* id) {
    PageEvent e;
    e.page_id = oru::string8_t(id);
    return e;
  }
  std::vector<std::string> RootLines() {
    std::lock_guard hold(m_lines_lock);
    return m_root_lines;
  }
  // Keeps the host tracer's lines that begin with "UIStatCounters\t"; rfind with position 0 tests
  // only the start of the text.
  std::vector<std::string> CounterLines() const {
    std::vector<std::string> lines;
    for (const auto& line : m_host_tracer.Lines())
      if (line.text.rfind("UIStatCounters\t", 0) == 0) lines.push_back(line.text);
    return lines;
  }

  // The clock must exist before the scope that installs it, and the transport before the checker
  // that points to it. The cache is declared last and is therefore destroyed first, while the
  // services it may use are still there.
  win32::ManualClock m_clock;
  win32::ScopedClockOverride m_clock_scope;
  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::MemoryTracer m_tracer;
  oru::test::MemoryTracer m_host_tracer;
  oru::test::RecordingStatisticsTransport m_transport;
  oru::test::ScriptedSendChecker m_checker;
  oru::test::FakeMetaInfoProvider m_meta;
  oru::test::FakeServiceLocator m_locator;
  oru::test::FakeServiceLocator m_host;
  oru::test::ScopedModuleTracer m_trace_scope;
  test::ScriptedSources::Script m_script;
  std::mutex m_lines_lock;
  std::vector<std::string> m_root_lines;
  std::unique_ptr<UIStatCache> m_cache;
};

// With a limit of 10, nine events stay queued and the tenth is sent from inside its own Add. The
// packet holds all ten in the order they were added, page0 first.
TEST_F(UIStatCacheTest, TheQueueThatReachesItsLimitGoesAsOnePacketAndEmpties) {
  m_cache->SetLimits(10);
  for (int i = 0; i < 9; ++i) m_cache->Add(Page(("page" + std::to_string(i)).c_str()));
  EXPECT_EQ(m_transport.SentCount(), 0u);
  m_cache->Add(Page("page9"));

  ASSERT_EQ(m_transport.SentCount(), 1u);
  const auto sent = m_transport.Sent();
  EXPECT_EQ(sent[0].descriptor()->serid, 0x6FA09683u);
  const auto* packet = static_cast<const PageViewStatistics*>(sent[0].value());
  ASSERT_EQ(packet->data.size(), 10u);
  EXPECT_STREQ(packet->data[0].page_id.c_str(), "page0");
  EXPECT_STREQ(packet->data[9].page_id.c_str(), "page9");
  EXPECT_EQ(packet->common_info.session_id, 0xFFFFFFFFu);
  EXPECT_STREQ(packet->common_info.product_localization.c_str(), "en-US");
  // The checker is asked once for the packet and not once for each event, with the packet's id as
  // lower-case hexadecimal text.
  EXPECT_EQ(m_checker.Asked(), std::vector<std::string>{"0x6fa09683"});
  EXPECT_EQ(m_cache->QueueSizes(), (std::vector<size_t>{0, 0, 0, 0, 0}));

  const auto lines = RootLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "500 stat\tStatistics with id = 1 was sent via DNX transport"),
            lines.end());
  // The counters are traced after the send has been counted, so input and output both stand at 10.
  EXPECT_EQ(CounterLines(), std::vector<std::string>{
                                "UIStatCounters\tInputNotificationEventCounter: 0\tOutputNotificationEventCounter: 0\t"
                                "InputPageViewCounter: 10\tOutputPageViewCounter: 10\t"
                                "InputPageViewProductNotificationCounter: 0"});
}

// The text is looked for anywhere in the page id, and its case matters. A match raises the special
// counter in addition to the general one, which rises for each page view.
TEST_F(UIStatCacheTest, PageViewsOfProductNotificationsCountInBothCounters) {
  struct Case {
    const char* page_id;
    uint32_t product_notifications;
  };
  const Case cases[] = {{"x Product_Notification y", 1}, {"Product_Notification", 1}, {"MainPage", 0},
                        {"product_notification", 0}};
  for (const Case& c : cases) {
    // No services are needed here, because a single event stays below the limit and nothing is
    // sent.
    UIStatCache cache(nullptr);
    cache.Add(Page(c.page_id));
    const UIStatCounters counters = cache.Counters();
    EXPECT_EQ(counters.InputPageViewCounter, 1u) << c.page_id;
    EXPECT_EQ(counters.InputPageViewProductNotificationCounter, c.product_notifications) << c.page_id;
  }
}

// An answer of 1 from the checker refuses the packet before the transport sees it. The queue is
// emptied all the same, so the event is lost and not kept for another try; the counters show this
// as input 1, output 0.
TEST_F(UIStatCacheTest, ARefusedPacketIsDroppedAndTheCountersStillTraced) {
  m_checker.SetAnswer("0x6fa09683", 1);
  m_cache->Add(Page("a"));
  m_cache->FlushAll();

  EXPECT_EQ(m_transport.SentCount(), 0u);
  EXPECT_EQ(m_cache->QueueSizes()[0], 0u);
  EXPECT_EQ(m_cache->Counters().OutputPageViewCounter, 0u);
  const auto lines = RootLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "300 stat\tNo need to send statistics via DNX transport id = 1"),
            lines.end());
  ASSERT_EQ(CounterLines().size(), 1u);
  EXPECT_NE(CounterLines()[0].find("InputPageViewCounter: 1\tOutputPageViewCounter: 0"), std::string::npos);
}

TEST_F(UIStatCacheTest, AFailedSendIsDroppedWithoutCounting) {
  m_transport.SetAnswer(static_cast<oru::result_t>(0x80000040));
  NotificationEvent n;
  n.notification_id = 7;
  m_cache->Add(n);
  m_cache->FlushAll();

  // The transport double records the attempt even though it answers with a failure, so this counts
  // tries and not successes.
  EXPECT_EQ(m_transport.SentCount(), 1u);
  EXPECT_EQ(m_cache->QueueSizes()[4], 0u);
  EXPECT_EQ(m_cache->Counters().InputNotificationEventCounter, 1u);
  EXPECT_EQ(m_cache->Counters().OutputNotificationEventCounter, 0u);
  const auto lines = RootLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "300 stat\tFailed to send statistics via DNX transport"),
            lines.end());
}

// Empty queues give neither packets nor traces. After that, the events are added with the
// notification first and the page last, yet the page packet leaves first and the notification
// packet last: the order of sending belongs to the kinds, not to the adds.
TEST_F(UIStatCacheTest, FlushAllSendsEveryKindInOrderAndNothingWhenEmpty) {
  m_cache->FlushAll();
  EXPECT_EQ(m_transport.SentCount(), 0u);
  EXPECT_TRUE(CounterLines().empty());
  EXPECT_TRUE(RootLines().empty());

  NotificationEvent n;
  m_cache->Add(n);
  ClickEvent click;
  click.control_id = oru::string8_t("ok");
  m_cache->Add(click);
  AlertEvent alert;
  m_cache->Add(alert);
  SettingsChangedEvent change;
  change.name = oru::string8_t("level");
  change.old_value = oru::variant_t(uint32_t{1});
  change.new_value = oru::variant_t(uint32_t{2});
  m_cache->Add(change);
  m_cache->Add(Page("p"));
  m_cache->FlushAll();

  std::vector<uint32_t> serids;
  const auto sent = m_transport.Sent();
  for (const auto& packet : sent) serids.push_back(packet.descriptor()->serid);
  EXPECT_EQ(serids, (std::vector<uint32_t>{0x6FA09683, 0x4BD546C1, 0xA32B72CD, 0x162E2299, 0x5EE8D257}));
  // The value is untyped, so this cast depends on the settings packet being at position 3, as the
  // id order above requires.
  const auto* settings = static_cast<const SettingsChangedStatistics*>(sent[3].value());
  ASSERT_EQ(settings->data.size(), 1u);
  EXPECT_EQ(settings->data[0].new_value.get<uint32_t>(), 2u);
  // Only the page and notification queues trace the counters.
  EXPECT_EQ(CounterLines().size(), 2u);
  EXPECT_EQ(m_cache->QueueSizes(), (std::vector<size_t>{0, 0, 0, 0, 0}));
}

// Lowering the limit sends nothing by itself, since the size is compared during Add. Five events
// wait under the new limit of 3, the sixth sets off the send, and the packet carries all six; a
// packet can thus be larger than the limit.
TEST_F(UIStatCacheTest, ALimitLoweredBelowTheQueueSendsAtTheNextAdd) {
  for (int i = 0; i < 5; ++i) m_cache->Add(Page("p"));
  m_cache->SetLimits(3);
  EXPECT_EQ(m_transport.SentCount(), 0u);
  m_cache->Add(Page("q"));
  const auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(static_cast<const PageViewStatistics*>(sent[0].value())->data.size(), 6u);
}

}  // namespace
}  // namespace statistics::ui
