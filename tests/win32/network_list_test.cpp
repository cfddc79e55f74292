#include "win32/network/network_list.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "win32/system/call_faults.h"

namespace win32 {
namespace {

class RecordingSink final : public INetworkListManagerEvents {
 public:
  HRESULT ConnectivityChanged(DWORD connectivity) override {
    std::lock_guard lock(mutex);
    values.push_back(connectivity);
    return 0;
  }
  std::vector<DWORD> Values() {
    std::lock_guard lock(mutex);
    return values;
  }

 private:
  std::mutex mutex;
  std::vector<DWORD> values;
};

class NetworkListTest : public ::testing::Test {
 protected:
  NetworkListTest() { SetNetworkConnectivity(NLM_CONNECTIVITY_IPV4_LOCALNETWORK); }
  ~NetworkListTest() override {
    ClearCallFailures();
    SetNetworkConnectivity(std::nullopt);
  }
};

TEST_F(NetworkListTest, AnAdvisedSinkHearsEveryChangeOfTheSetValueUntilUnadvised) {
  NetworkListManager* manager = nullptr;
  ASSERT_EQ(CreateNetworkListManager(CLSCTX_ALL, &manager), 0);
  RecordingSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(Advise(manager, &sink, &cookie), 0);
  DWORD value = 0;
  ASSERT_EQ(GetConnectivity(manager, &value), 0);
  EXPECT_EQ(value, NLM_CONNECTIVITY_IPV4_LOCALNETWORK);

  const DWORD online = NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV4_INTERNET;
  SetNetworkConnectivity(online);
  SetNetworkConnectivity(online);  // no change, nothing told
  SetNetworkConnectivity(NLM_CONNECTIVITY_DISCONNECTED);
  EXPECT_EQ(sink.Values(), (std::vector<DWORD>{online, NLM_CONNECTIVITY_DISCONNECTED}));

  ASSERT_EQ(Unadvise(manager, cookie), 0);
  EXPECT_LT(Unadvise(manager, cookie), 0);
  SetNetworkConnectivity(online);
  EXPECT_EQ(sink.Values().size(), 2u);
  ReleaseNetworkListManager(manager);
}

TEST_F(NetworkListTest, CallsFailOnDemandAndAContextWithoutInProcessServersIsRefused) {
  NetworkListManager* manager = nullptr;
  EXPECT_LT(CreateNetworkListManager(0x4, &manager), 0);
  EXPECT_EQ(manager, nullptr);
  {
    ScopedCallFailure failure("CoCreateInstance", 5, 1);
    EXPECT_EQ(CreateNetworkListManager(CLSCTX_ALL, &manager), static_cast<HRESULT>(0x80070005));
  }
  ASSERT_EQ(CreateNetworkListManager(CLSCTX_ALL, &manager), 0);
  RecordingSink sink;
  DWORD cookie = 0;
  DWORD value = 0;
  for (const char* call : {"Advise", "GetConnectivity"}) {
    SCOPED_TRACE(call);
    ScopedCallFailure failure(call, 5, 1);
    const HRESULT rc = std::string(call) == "Advise" ? Advise(manager, &sink, &cookie)
                                                    : GetConnectivity(manager, &value);
    EXPECT_EQ(rc, static_cast<HRESULT>(0x80070005));
  }
  ReleaseNetworkListManager(manager);
}

TEST(NetworkListSystemTest, TheSystemsValueHasInternetOnlyWithALocalNetwork) {
  const DWORD value = SystemNetworkConnectivity();
  if ((value & NLM_CONNECTIVITY_IPV4_INTERNET) != 0) {
    EXPECT_NE(value & NLM_CONNECTIVITY_IPV4_LOCALNETWORK, 0u);
  }
  if ((value & NLM_CONNECTIVITY_IPV6_INTERNET) != 0) {
    EXPECT_NE(value & NLM_CONNECTIVITY_IPV6_LOCALNETWORK, 0u);
  }
}

}  // namespace
}  // namespace win32
