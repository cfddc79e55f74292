#include "win32/network/network_information.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

class CountingHandler final : public INetworkStatusChangedEventHandler {
 public:
  uint32_t AddRef() noexcept override { return ++refs; }
  uint32_t Release() noexcept override { return --refs; }
  HRESULT Invoke() noexcept override {
    ++invoked;
    invoking_thread = std::this_thread::get_id();
    seen_type = CurrentConnectionCost().networkCostType;
    return 0;
  }
  std::atomic<uint32_t> refs{1};
  std::atomic<uint32_t> invoked{0};
  std::thread::id invoking_thread;
  uint32_t seen_type = 0;
};

class NetworkInformationTest : public ::testing::Test {
 protected:
  ~NetworkInformationTest() override {
    ClearCallFailures();
    SetConnectionCost(ConnectionCostSetting{});
  }
  NetworkInformationStatics* Factory() {
    NetworkInformationStatics* statics = nullptr;
    EXPECT_EQ(RoGetActivationFactory(kNetworkInformationClass, &statics), 0);
    return statics;
  }
};

TEST_F(NetworkInformationTest, OnlyTheTwoRuntimeModulesLoadByName) {
  EXPECT_NE(LoadRuntimeModule(kWinRtModule), nullptr);
  EXPECT_NE(LoadRuntimeModule(u"API-MS-WIN-CORE-WINRT-STRING-L1-1-0.DLL"), nullptr);
  EXPECT_NE(LoadRuntimeModule(kWinRtModule), LoadRuntimeModule(kWinRtStringModule));
  EXPECT_EQ(LoadRuntimeModule(u"kernel32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
  InjectCallFailure("LoadLibraryW", 5);
  EXPECT_EQ(LoadRuntimeModule(kWinRtModule), nullptr);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(NetworkInformationTest, TheDefaultIsAnUnrestrictedProfile) {
  NetworkInformationStatics* other = nullptr;
  EXPECT_EQ(RoGetActivationFactory(u"Windows.Networking.Other", &other), static_cast<HRESULT>(0x80040154));
  EXPECT_EQ(other, nullptr);
  NetworkInformationStatics* statics = Factory();
  ASSERT_NE(statics, nullptr);
  ConnectionProfile* profile = nullptr;
  ASSERT_EQ(GetInternetConnectionProfile(statics, &profile), 0);
  ASSERT_NE(profile, nullptr);
  ConnectionCost* cost = nullptr;
  ASSERT_EQ(GetConnectionCost(profile, &cost), 0);
  uint32_t type = 9;
  bool roaming = true;
  EXPECT_EQ(get_NetworkCostType(cost, &type), 0);
  EXPECT_EQ(get_Roaming(cost, &roaming), 0);
  EXPECT_EQ(type, kNetworkCostUnrestricted);
  EXPECT_FALSE(roaming);
  ReleaseConnectionCost(cost);
  ReleaseConnectionProfile(profile);
}

TEST_F(NetworkInformationTest, TheSettingGivesTheCostAndTheMissingProfile) {
  ConnectionCostSetting metered;
  metered.networkCostType = kNetworkCostVariable;
  metered.roaming = true;
  metered.overDataLimit = true;
  SetConnectionCost(metered);
  NetworkInformationStatics* statics = Factory();
  ConnectionProfile* profile = nullptr;
  ASSERT_EQ(GetInternetConnectionProfile(statics, &profile), 0);
  ConnectionCost* cost = nullptr;
  ASSERT_EQ(GetConnectionCost(profile, &cost), 0);
  uint32_t type = 0;
  bool over = false;
  bool approaching = true;
  EXPECT_EQ(get_NetworkCostType(cost, &type), 0);
  EXPECT_EQ(get_OverDataLimit(cost, &over), 0);
  EXPECT_EQ(get_ApproachingDataLimit(cost, &approaching), 0);
  EXPECT_EQ(type, kNetworkCostVariable);
  EXPECT_TRUE(over);
  EXPECT_FALSE(approaching);
  ReleaseConnectionCost(cost);
  ReleaseConnectionProfile(profile);

  ConnectionCostSetting none;
  none.hasProfile = false;
  SetConnectionCost(none);
  profile = reinterpret_cast<ConnectionProfile*>(1);
  EXPECT_EQ(GetInternetConnectionProfile(statics, &profile), 0);
  EXPECT_EQ(profile, nullptr);
}

TEST_F(NetworkInformationTest, EachCallFailsOnDemand) {
  const char* calls[] = {"RoInitialize", "RoGetActivationFactory", "GetInternetConnectionProfile",
                         "GetConnectionCost", "get_NetworkCostType", "add_NetworkStatusChanged"};
  NetworkInformationStatics* statics = Factory();
  ConnectionProfile* profile = nullptr;
  ASSERT_EQ(GetInternetConnectionProfile(statics, &profile), 0);
  ConnectionCost* cost = nullptr;
  ASSERT_EQ(GetConnectionCost(profile, &cost), 0);
  CountingHandler handler;
  for (const char* call : calls) {
    InjectCallFailure(call, 5);
    const std::string name = call;
    NetworkInformationStatics* factory = nullptr;
    ConnectionProfile* p = nullptr;
    ConnectionCost* c = nullptr;
    uint32_t type = 0;
    int64_t token = 0;
    const HRESULT hr = name == "RoInitialize"                   ? RoInitialize(RO_INIT_MULTITHREADED)
                       : name == "RoGetActivationFactory"       ? RoGetActivationFactory(kNetworkInformationClass, &factory)
                       : name == "GetInternetConnectionProfile" ? GetInternetConnectionProfile(statics, &p)
                       : name == "GetConnectionCost"            ? GetConnectionCost(profile, &c)
                       : name == "get_NetworkCostType"          ? get_NetworkCostType(cost, &type)
                                                                : add_NetworkStatusChanged(statics, &handler, &token);
    EXPECT_EQ(hr, static_cast<HRESULT>(0x80070005)) << call;
  }
  EXPECT_EQ(handler.refs.load(), 1u) << "a refused handler is not held";
  EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), 0);
  ReleaseConnectionCost(cost);
  ReleaseConnectionProfile(profile);
}

TEST_F(NetworkInformationTest, AChangeInvokesTheAddedHandlersOnAHostThread) {
  NetworkInformationStatics* statics = Factory();
  CountingHandler handler;
  int64_t token = 0;
  ASSERT_EQ(add_NetworkStatusChanged(statics, &handler, &token), 0);
  EXPECT_EQ(handler.refs.load(), 2u);
  EXPECT_EQ(NetworkStatusChangedHandlerCount(), 1u);

  ConnectionCostSetting fixed;
  fixed.networkCostType = kNetworkCostFixed;
  SetConnectionCost(fixed);
  EXPECT_EQ(handler.invoked.load(), 1u);
  EXPECT_NE(handler.invoking_thread, std::this_thread::get_id());
  EXPECT_EQ(handler.seen_type, kNetworkCostFixed) << "the new cost is there when the handler runs";

  EXPECT_EQ(remove_NetworkStatusChanged(statics, token), 0);
  EXPECT_EQ(handler.refs.load(), 1u);
  EXPECT_EQ(remove_NetworkStatusChanged(statics, token), static_cast<HRESULT>(0x80070490));
  SetConnectionCost(ConnectionCostSetting{});
  EXPECT_EQ(handler.invoked.load(), 1u);
}

}  // namespace
}  // namespace win32
