#include "oru_host/network/wlan_judgement_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

// Makes a record with a one-byte SSID. The adapter number is what ties a later record to an
// earlier one, as the tests for moving and leaving need.
network::WlanConnectionRecord Record(uint8_t adapter, uint8_t ssid) {
  network::WlanConnectionRecord record;
  record.ssidLength = 1;
  record.ssid[0] = ssid;
  record.adapterData1 = adapter;
  return record;
}

class ConnectionSink final : public oru::UncountedObjectImpl<network::IWlanConnectionEvents> {
 public:
  oru::result_t OnConnectionChanged(network::WlanConnectionRecord record) override {
    records.push_back(record);
    return 0;
  }
  std::vector<network::WlanConnectionRecord> records;

 protected:
  void DeleteThis() override {}
};

class CategorySink final : public oru::UncountedObjectImpl<network_services::INetworkCategoryEvents> {
 public:
  oru::result_t OnNetworkCategoryChanged(network_services::NetworkCategoryPayload payload) override {
    payloads.push_back(payload);
    return 0;
  }
  std::vector<network_services::NetworkCategoryPayload> payloads;

 protected:
  void DeleteThis() override {}
};

// The reserved methods answer success without recording anything, so only availability changes end
// up in the list.
class StatusSink final : public oru::UncountedObjectImpl<network::IDnxStatusEvents> {
 public:
  oru::result_t OnAvailableStateChanged(bool available) override {
    states.push_back(available);
    return 0;
  }
  oru::result_t Reserved4() override { return 0; }
  oru::result_t Reserved5() override { return 0; }
  std::vector<bool> states;

 protected:
  void DeleteThis() override {}
};

// Unlike the sinks above, this one is locked, because a script can answer from a thread of its
// own. The getters return copies for the same reason.
class Callback final : public oru::UncountedObjectImpl<network::INetworkReputationCallback> {
 public:
  oru::result_t OnResult(const network::NetworkReputationResponse& response) override {
    std::lock_guard lock(m_mutex);
    verdicts.push_back(response.verdict);
    return 0;
  }
  oru::result_t OnError(oru::result_t result) override {
    std::lock_guard lock(m_mutex);
    errors.push_back(result);
    return 0;
  }
  std::vector<uint32_t> Verdicts() {
    std::lock_guard lock(m_mutex);
    return verdicts;
  }
  std::vector<oru::result_t> Errors() {
    std::lock_guard lock(m_mutex);
    return errors;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<uint32_t> verdicts;
  std::vector<oru::result_t> errors;
};

TEST(WlanConnectionMonitorTest, JoiningAndLeavingChangeTheConnectedListAndTellTheSinks) {
  const oru::objptr_t<WlanNetworkSources> sources = WlanNetworkSources::Create();
  const oru::objptr_t<WlanConnectionMonitor> monitor = WlanConnectionMonitor::Create(sources);
  ConnectionSink sink;
  ASSERT_EQ(monitor->Subscribe(&sink), 0);
  EXPECT_EQ(monitor->Join(Record(1, 'a')), 1u);
  EXPECT_EQ(monitor->Join(Record(2, 'b')), 1u);
  // A second join on adapter 1 replaces its record instead of adding one: the list stays at two
  // entries, and 'c' takes the first place that 'a' had.
  EXPECT_EQ(monitor->Join(Record(1, 'c')), 1u) << "the adapter moves to another network";
  oru::vector_t<network::WlanConnectionRecord> listed;
  ASSERT_EQ(sources->GetConnections(2, &listed), 0);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].ssid[0], 'c');
  EXPECT_EQ(listed[1].ssid[0], 'b');
  EXPECT_EQ(monitor->Leave(Record(2, 'b')), 1u);
  // Three joins and one leave make four reports, so index 3 is the leave.
  ASSERT_EQ(sink.records.size(), 4u);
  EXPECT_EQ(sink.records[0].flags, network::wlan_record_flags::kConnected);
  EXPECT_EQ(sink.records[3].flags, network::wlan_record_flags::kDisconnected);
  // Emptied first, so the size below counts this answer alone.
  listed.clear();
  ASSERT_EQ(sources->GetConnections(2, &listed), 0);
  EXPECT_EQ(listed.size(), 1u);

  // The failure applies to new subscriptions. The sink that is already there can still leave, and
  // a count of zero afterwards shows that the refused one was never added.
  monitor->FailSubscribe(oru::eAccessDenied);
  ConnectionSink refused;
  EXPECT_EQ(monitor->Subscribe(&refused), oru::eAccessDenied);
  EXPECT_EQ(monitor->Unsubscribe(&sink), 0);
  EXPECT_EQ(monitor->Subscribers(), 0u);
}

TEST(NetworkCategoryHostTest, CategoriesPerAdapterAndTheirPayloadBytes) {
  const oru::objptr_t<NetworkCategoryHost> host = NetworkCategoryHost::Create();
  network::AdapterGuid guid;
  guid.data1 = 0x01020304;
  guid.data4[7] = 0x99;
  // Starts at a value that no later step sets, so the 2 read below must come from the host.
  uint32_t category = 7;
  EXPECT_EQ(host->GetNetworkCategoryByAdapterId(guid, category), oru::eNotFound);
  CategorySink sink;
  ASSERT_EQ(host->Subscribe(&sink), 0);
  EXPECT_EQ(host->SetCategory(guid, 2), 1u);
  EXPECT_EQ(host->GetNetworkCategoryByAdapterId(guid, category), 0);
  EXPECT_EQ(category, 2u);
  ASSERT_EQ(sink.payloads.size(), 1u);
  // Checks the payload's layout byte by byte. The GUID comes first in little-endian order, so
  // data1 0x01020304 puts 0x04 at offset 0, and the last byte of data4 sits at offset 15. The
  // category is a 32-bit number at offset 32, copied out with memcpy to avoid an unaligned read.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&sink.payloads[0]);
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[15], 0x99);
  uint32_t at32 = 0;
  std::memcpy(&at32, bytes + 32, 4);
  EXPECT_EQ(at32, 2u);

  // A set failure wins over the category already stored for this adapter.
  host->FailCategory(oru::eAccessDenied);
  EXPECT_EQ(host->GetNetworkCategoryByAdapterId(guid, category), oru::eAccessDenied);
  host->FailSubscribe(oru::eNotSupported);
  CategorySink late;
  EXPECT_EQ(host->Subscribe(&late), oru::eNotSupported);
  EXPECT_EQ(host->Unsubscribe(&sink), 0);
}

TEST(DnxStatusHostTest, TheSubscriberCountIsLive) {
  const oru::objptr_t<DnxStatusHost> host = DnxStatusHost::Create();
  StatusSink a, b;
  EXPECT_EQ(host->Subscribe(&a), 0);
  EXPECT_EQ(host->Subscribe(&b), 0);
  EXPECT_EQ(host->Subscribers(), 2u);
  EXPECT_EQ(host->SetAvailable(true), 2u);
  EXPECT_EQ(host->Unsubscribe(&a), 0);
  EXPECT_EQ(host->Subscribers(), 1u);
  EXPECT_EQ(host->SetAvailable(false), 1u);
  // The first sink left before the second change, so it knows only the first one.
  EXPECT_EQ(a.states, std::vector<bool>{true});
  EXPECT_EQ(b.states, (std::vector<bool>{true, false}));
  host->FailSubscribe(oru::eAccessDenied);
  EXPECT_EQ(host->Subscribe(&a), oru::eAccessDenied);
  // Refused calls count too: two successful ones and the one just turned down.
  EXPECT_EQ(host->SubscribeCalls(), 3u);
  EXPECT_EQ(host->Unsubscribe(&b), 0);
}

class NetworkReputationHostTest : public ::testing::Test {
 protected:
  // Acceptance is checked here, apart from the outcome: even an SSID without a script is accepted
  // with 0, and its error arrives later through the callback.
  oru::objptr_t<network::INetworkReputationOperation> Ask(const char* ssid) {
    network::NetworkReputationRequest request;
    request.accessPoint.ssid = oru::string8_t(ssid);
    network::INetworkReputationOperation* raw = nullptr;
    EXPECT_EQ(host->RequestReputation(request, 1, &callback, &raw), 0);
    return oru::objptr_t<network::INetworkReputationOperation>(raw);
  }
  // The delay of 300 ms is filled in for every timing, but the tests count on it only with
  // kAfterDelay.
  static ReputationScript Answer(ReputationScript::Timing timing, uint32_t verdict) {
    ReputationScript script;
    script.timing = timing;
    script.delayMs = 300;
    script.response.verdict = verdict;
    return script;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  Callback callback;
  oru::objptr_t<NetworkReputationHost> host = NetworkReputationHost::Create();
};

TEST_F(NetworkReputationHostTest, ScriptedAnswersComeAtTheirTime) {
  using Timing = ReputationScript::Timing;
  host->Script("now", Answer(Timing::kAtOnce, 1));
  host->Script("thread", Answer(Timing::kOwnThread, 2));
  host->Script("later", Answer(Timing::kAfterDelay, 3));

  // An answer given at once is complete when the request returns, so a wait of zero is enough. The
  // threaded one needs a real wait, which also fixes the order of the verdicts as 1, 2.
  EXPECT_EQ(Ask("now")->WaitFor(0), 0);
  EXPECT_EQ(Ask("thread")->Wait(), 0);
  EXPECT_EQ(callback.Verdicts(), (std::vector<uint32_t>{1, 2}));

  const auto later = Ask("later");
  EXPECT_EQ(later->WaitFor(0), network::kReputationWaitTimedOut);
  // The delay must be waiting on the clock before time moves. If the clock advanced first, a wait
  // that began afterwards would need another 300 ms, and the Wait below would block.
  clock.AwaitPendingWaits(1);
  clock.Advance(300);
  EXPECT_EQ(later->Wait(), 0);
  EXPECT_EQ(callback.Verdicts(), (std::vector<uint32_t>{1, 2, 3}));

  // The wait itself succeeds, since the request has ended. That it ended in an error is told only
  // to the callback.
  EXPECT_EQ(Ask("unscripted")->Wait(), 0);
  EXPECT_EQ(callback.Errors(), std::vector<oru::result_t>{oru::eNotImplemented});
  EXPECT_EQ(host->Requests().size(), 4u);
  host->Shutdown();
}

TEST_F(NetworkReputationHostTest, AWaitTimesOutOnTheClockAndACancelEndsTheRequestUnanswered) {
  using Timing = ReputationScript::Timing;
  host->Script("never", Answer(Timing::kNever, 1));
  ReputationScript hanging = Answer(Timing::kNever, 1);
  hanging.ignoresCancel = true;
  host->Script("hang", hanging);

  const auto never = Ask("never");
  oru::result_t waited = 0;
  // The wait blocks until the manual clock moves, and this test moves it, so the wait needs its
  // own thread. The result is read only after join, when the thread can no longer write it.
  std::thread waiter([&] { waited = never->WaitFor(5000); });
  clock.AwaitPendingWaits(1);
  clock.Advance(5000);
  waiter.join();
  EXPECT_EQ(waited, network::kReputationWaitTimedOut);
  EXPECT_EQ(never->Cancel(), 0);
  EXPECT_EQ(never->Wait(), 0);

  // The cancel is accepted and counted, but the script ignores it. The request stays open, and a
  // wait of zero times out.
  const auto hang = Ask("hang");
  EXPECT_EQ(hang->Cancel(), 0);
  EXPECT_EQ(hang->WaitFor(0), network::kReputationWaitTimedOut);
  EXPECT_EQ(host->Cancels(), 2u);
  EXPECT_TRUE(callback.Verdicts().empty());
  EXPECT_TRUE(callback.Errors().empty());

  host->FailRequests(oru::eAccessDenied);
  network::NetworkReputationRequest request;
  // Starts non-null so that the check below proves a refused request clears the pointer. The
  // operation itself is still held by hang.
  network::INetworkReputationOperation* raw = hang.get();
  EXPECT_EQ(host->RequestReputation(request, 1, &callback, &raw), oru::eAccessDenied);
  EXPECT_EQ(raw, nullptr);
  // Shutting down is what ends the hanging request. Without it the unlimited wait below would not
  // return.
  host->Shutdown();
  EXPECT_EQ(hang->Wait(), 0) << "ended by the shut-down";
}

}  // namespace
}  // namespace oru_host
