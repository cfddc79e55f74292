/*
 * Drives a scripted VPN client through its connection interface and checks the exact order of the
 * reports it sends. The fixture swaps in a manual clock, so reports that a script puts on the
 * timer arrive only once a test advances time. The callback turns each report into a line of text,
 * and the tests compare that log with the expected one. A script passed to SetScript also governs
 * connections that exist already, which lets one test change the client's behaviour step by step.
 */
#include "oru_host/simulations/vpn_client_impl.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/result.h"
#include "doubles/recording_timer.h"
#include "oru_host/framework/timer.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

// Reports may come from the timer's thread while a test reads the log, so writing and reading both
// take the mutex.
class RecordingCallback final : public oru::UncountedObjectImpl<vpn::IVpnClientCallback> {
 public:
  oru::result_t OnConnectionStateChanged(vpn::VpnConnectionState state, vpn::VpnStateReason reason,
                                         const oru::string8_t& message) override {
    Add("state " + std::to_string(state) + " " + std::to_string(reason) + " " + message.c_str());
    return oru::sOk;
  }
  oru::result_t OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt& attempt) override {
    Add("attempt " + std::to_string(attempt.number) + " " + attempt.region.c_str());
    return oru::sOk;
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  // Returns a copy made under the lock, so a comparison is not disturbed by a report that arrives
  // meanwhile.
  std::vector<std::string> Heard() const {
    std::lock_guard hold(m_mutex);
    return m_heard;
  }

 protected:
  // The object is a plain member of the fixture, so releasing references must not delete it.
  void DeleteThis() override {}

 private:
  void Add(std::string e) {
    std::lock_guard hold(m_mutex);
    m_heard.push_back(std::move(e));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

class VpnClientImplTest : public ::testing::Test {
 protected:
  oru::objptr_t<vpn::IVpnEngineConnection> Create(const char* region = "de") {
    vpn::VpnEngineParameters parameters;
    parameters.region = region;
    oru::objptr_t<vpn::IVpnEngineConnection> connection;
    EXPECT_EQ(client->CreateConnection(parameters, &callback, connection.put()), 0);
    return connection;
  }

  // Members are built from top to bottom: the override must be in place before the timer is made,
  // and it must end before the clock it points to goes away.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::objptr_t<Timer> timer = Timer::Create(nullptr);
  oru::objptr_t<VpnClientImpl> client = VpnClientImpl::Create(timer.get());
  RecordingCallback callback;
};

TEST_F(VpnClientImplTest, WithoutAScriptAConnectionIsConnectedAtOnce) {
  const auto connection = Create();
  EXPECT_EQ(connection->StartConnecting(), 0);
  // A line holds state, reason and message. An empty message leaves the blank at the end, as in
  // "state 2 0 ".
  EXPECT_EQ(callback.Heard(), (std::vector<std::string>{"attempt 1 de", "state 0 0 ", "state 2 0 "}));
  EXPECT_EQ(connection->StartConnecting(), static_cast<oru::result_t>(0x80000067)) << "already running";
  EXPECT_EQ(connection->Disconnect(vpn::vpn_state_reason::kSystemError), 0);
  EXPECT_EQ(callback.Heard().back(), "state 3 8 ");
  EXPECT_EQ(client->Parameters().size(), 1u);
  vpn::IVpnServiceOperation* operation = nullptr;
  EXPECT_EQ(client->RequestRegions(nullptr, &operation), static_cast<oru::result_t>(0x80000046));
}

TEST_F(VpnClientImplTest, ScriptedOutcomesFromTheTimersThread) {
  VpnClientScript script;
  // Without inline reports, starting a connection only puts them on the timer. Nothing is heard
  // until the clock has moved by the 100 ms of delay_ms.
  script.inline_reports = false;
  script.delay_ms = 100;
  script.outcome = vpn::vpn_state::kTrafficLeakPrevention;
  script.outcome_reason = vpn::vpn_state_reason::kFireWallError;
  script.outcome_message = "blocked";
  script.engine_words[0] = 5;
  client->SetScript(script);
  const auto connection = Create();
  EXPECT_EQ(connection->StartConnecting(), 0);
  EXPECT_TRUE(callback.Heard().empty());
  clock.Advance(100);
  EXPECT_EQ(callback.Heard(), (std::vector<std::string>{"attempt 1 de", "state 0 0 ", "state 4 10 blocked"}));
  vpn::VpnConnectionInfo info;
  EXPECT_EQ(connection->GetConnectionInfo(&info), 0);
  EXPECT_EQ(info.engineWords[0], 5u);
  // Blocked is down: the same connection starts again.
  EXPECT_EQ(connection->StartConnecting(), 0);
  clock.Advance(100);
  // One start makes three reports, so two starts make six, and index 3 is the first report of the
  // second attempt.
  EXPECT_EQ(callback.Heard().size(), 6u);
  EXPECT_EQ(callback.Heard()[3], "attempt 2 de");
  EXPECT_EQ(client->LastConnection()->StartCount(), 2u);

  script.disconnect_reports = false;
  // The connection was created under the earlier script, yet its Disconnect follows the new one.
  client->SetScript(script);
  EXPECT_EQ(connection->Disconnect(vpn::vpn_state_reason::kClientRequest), 0);
  clock.Advance(1000);
  EXPECT_EQ(callback.Heard().size(), 6u) << "never a report";
  script.disconnect_result = static_cast<oru::result_t>(0x80000040);
  client->SetScript(script);
  EXPECT_EQ(connection->Disconnect(vpn::vpn_state_reason::kClientRequest), static_cast<oru::result_t>(0x80000040));

  script.create_result = static_cast<oru::result_t>(0x80000046);
  client->SetScript(script);
  oru::objptr_t<vpn::IVpnEngineConnection> refused;
  vpn::VpnEngineParameters parameters;
  EXPECT_EQ(client->CreateConnection(parameters, &callback, refused.put()), static_cast<oru::result_t>(0x80000046));
  EXPECT_FALSE(refused);
}

TEST_F(VpnClientImplTest, TheHostRegistersTheClient) {
  auto locator = CreateMinimalLocator();
  oru::objptr_t<VpnClientImpl> registered;
  ASSERT_EQ(RegisterVpnClientImpl(*locator, &registered), 0);
  oru::objptr_t<vpn::IVpnClient> found;
  ASSERT_EQ(locator->GetInterface(vpn::IVpnClient::iid, 0, found.put_void()), 0);
  // The cast picks the object's IVpnClient base, so both sides are pointers to the same interface.
  EXPECT_EQ(found.get(), static_cast<vpn::IVpnClient*>(registered.get()));
  locator->Clear();
}

// The task is made once, at the first connection, through the configurator,
// which may change the settings before they are kept.
TEST_F(VpnClientImplTest, TheFirstConnectionMakesTheTaskThroughTheConfigurator) {
  std::vector<std::u16string> names;
  client->SetTaskConfigurator([&](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
    names.emplace_back(name);
    // The configurator edits the settings in place. The value 1 written here is what TaskSettings
    // returns at the end.
    static_cast<vpn::VpnClientTaskSettings*>(settings->value())->field = 1;
    return oru::sOk;
  });
  EXPECT_TRUE(Create());
  EXPECT_TRUE(Create("fr"));
  // Two connections were made but the configurator ran once, so the second one reused the task.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"VpnClientImpl"}));
  EXPECT_EQ(client->TaskSettings().field, 1u);
}

}  // namespace
}  // namespace oru_host
