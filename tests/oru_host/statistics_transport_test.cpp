#include "oru_host/network/statistics_transport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agreements/public/permission_checker.h"
#include "doubles/fake_service_locator.h"
#include "doubles/http_test_server.h"
#include "doubles/memory_tracer.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "oru_host/framework/environment.h"
#include "oru_host/network/http_client.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/objptr.h"
#include "statistics/public/vpn_statistics_records.h"
#include "statistics/test_sources.h"
#include "statistics/ui_stat_cache.h"

namespace oru_host {
namespace {

using oru::test::HttpTestServer;
using oru::test::ScriptedResponse;
using statistics::IStatisticsTransport;

class AgreementsDouble : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t id) override {
    std::lock_guard lock(m_mutex);
    return m_allowed.count(id) != 0 ? 0 : 1;
  }
  void Allow(uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_allowed.insert(id);
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::set<uint32_t> m_allowed;
};

// A TLS server under the name site.test, its root in the trust file, and a
// locator with everything the checker asks for.
class StatisticsTransportTest : public ::testing::Test {
 protected:
  StatisticsTransportTest()
      : server_(HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}) {
    const std::string trust_file = folder_.File("roots.pem");
    const std::string pem = oru::test::ToPem(oru::test::GetSitePki().root.der);
    oru::test::WriteFileBytes(trust_file, std::vector<uint8_t>(pem.begin(), pem.end()));
    HttpClientSettings settings;
    settings.trust_file = trust_file;
    settings.connect_to = {server_.ConnectTo("site.test", 443), plain_.ConnectTo("site.test", 80)};
    http_ = HttpClientFactory::Create(std::move(settings), &tracer_);
    locator_.Provide(oru::ITracer::iid, &tracer_);
    locator_.Provide(IHttpClientFactory::iid, http_.get());
    locator_.Provide(IMetaInfoProvider::iid, meta_.get());
    locator_.Provide(licensing::agreements::IPermissionChecker::iid, &agreements_);
    checker_ = StatisticsSendChecker::Create(&locator_);
  }
  ~StatisticsTransportTest() override { locator_.Provide(IEnvironment::iid, nullptr); }

  void SetEndpoint(const std::u16string& url) {
    EnvironmentOptions options;
    options.environment_key = u"Software\\StatisticsTransportTest\\environment";
    options.host_variables[u"StatisticsEndpoint"] = url;
    environment_ = Environment::Create(options);
    locator_.Provide(IEnvironment::iid, static_cast<IEnvironment*>(environment_.get()));
  }
  oru::result_t Ask(const std::u16string& name, oru::objptr_t<IStatisticsTransport>* transport) {
    return checker_->NeedToSend(name.data(), static_cast<uint32_t>(name.size()), transport->put());
  }
  static oru::anydescrptr_holder_t<> View(const statistics::vpn::PingStatistics& ping) {
    return oru::anydescrptr_holder_t<>(const_cast<statistics::vpn::PingStatistics*>(&ping),
                                       oru::SerObjDescriptorImpl<statistics::vpn::PingStatistics>::GetDescriptor(),
                                       nullptr);
  }

  oru::test::TempFolder folder_;
  HttpTestServer server_;
  HttpTestServer plain_;
  oru::test::MemoryTracer tracer_;
  oru::objptr_t<HttpClientFactory> http_;
  oru::objptr_t<MetaInfoProvider> meta_ = MetaInfoProvider::Create();
  oru::objptr_t<Environment> environment_;
  AgreementsDouble agreements_;
  oru::test::FakeServiceLocator locator_;
  oru::objptr_t<StatisticsSendChecker> checker_;
};

TEST_F(StatisticsTransportTest, APermittedStructureArrivesAsOneJsonPost) {
  SetEndpoint(u"https://site.test");
  agreements_.Allow(0x39330A44);
  server_.Script("/0x39330a44", ScriptedResponse{204});
  oru::objptr_t<IStatisticsTransport> transport;
  ASSERT_EQ(Ask(u"0x39330a44", &transport), 0);
  ASSERT_TRUE(transport);
  statistics::vpn::PingStatistics ping;
  ping.id = "install-7";
  ping.localization = "en-US";
  ping.localizationCustomization = "retail";
  EXPECT_EQ(transport->Send(View(ping)), 0);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/0x39330a44");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            "{\"id\":\"install-7\",\"localization\":\"en-US\",\"localizationCustomization\":\"retail\"}");
  for (const std::string& line : tracer_.Texts()) EXPECT_EQ(line.find("install-7"), std::string::npos) << line;
}

TEST_F(StatisticsTransportTest, NothingLeavesWithoutConsentOrEndpoint) {
  const struct {
    const char* name;
    std::u16string endpoint;  // empty: none configured
    bool allowed;
  } cases[] = {
      {"agreements refuse", u"https://site.test", false},
      {"no endpoint", u"", true},
      {"http endpoint", u"http://site.test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.endpoint.empty()) {
      locator_.Provide(IEnvironment::iid, nullptr);
    } else {
      SetEndpoint(c.endpoint);
    }
    if (c.allowed) agreements_.Allow(0x39330A44);
    oru::objptr_t<IStatisticsTransport> transport;
    EXPECT_EQ(Ask(u"0x39330a44", &transport), 1);
    EXPECT_FALSE(transport);
  }
  EXPECT_EQ(server_.Requests().size(), 0u);
  EXPECT_EQ(plain_.Requests().size(), 0u);
  size_t refused = 0;
  for (const std::string& line : tracer_.Texts())
    refused += line.find("Statistics endpoint refused: only an https URL is used") != std::string::npos ? 1 : 0;
  EXPECT_EQ(refused, 1u);
}

TEST_F(StatisticsTransportTest, ServerErrorsAndUnencodableStructuresFail) {
  SetEndpoint(u"https://site.test/");
  agreements_.Allow(0x39330A44);
  server_.Script("/0x39330a44", ScriptedResponse{500});
  oru::objptr_t<IStatisticsTransport> transport;
  ASSERT_EQ(Ask(u"0x39330a44", &transport), 0);
  EXPECT_LT(transport->Send(View(statistics::vpn::PingStatistics{})), 0);
  EXPECT_EQ(server_.RequestCount("/0x39330a44"), 1u);
  EXPECT_EQ(transport->Send(oru::anydescrptr_holder_t<>()), static_cast<oru::result_t>(0x80000042));
  EXPECT_EQ(server_.RequestCount("/0x39330a44"), 1u);
}

TEST_F(StatisticsTransportTest, AScriptedAnswerStandsForTheAgreements) {
  SetEndpoint(u"https://site.test");
  checker_->ScriptAnswer(u"ErrorWatch", 0);
  oru::objptr_t<IStatisticsTransport> transport;
  EXPECT_EQ(Ask(u"ErrorWatch", &transport), 0);
  checker_->ScriptAnswer(u"ErrorWatch", 1);
  transport.reset();
  EXPECT_EQ(Ask(u"ErrorWatch", &transport), 1);
  checker_->ScriptAnswer(u"ErrorWatch", std::nullopt);
  EXPECT_EQ(Ask(u"ErrorWatch", &transport), 1);  // the agreements do not allow it
}

TEST_F(StatisticsTransportTest, TheTenthPageViewLeavesAsOnePacketOfTenRecords) {
  SetEndpoint(u"https://site.test");
  agreements_.Allow(0x6FA09683);
  server_.Script("/0x6fa09683", ScriptedResponse{204});
  locator_.Provide(statistics::IStatisticsSendChecker::iid, checker_.get());
  statistics::test::ScriptedSources::Script script;
  auto provider =
      std::make_shared<statistics::ProductInfoProvider>(std::make_unique<statistics::test::ScriptedSources>(&script));
  provider->Refresh();
  statistics::ui::UIStatCache cache(std::make_shared<statistics::ui::OwnedInterfaceRef>(
      statistics::ui::OwnedInterfaceRef{oru::objptr_t<oru::IServiceLocator>::share(&locator_), provider}));
  cache.SetLimits(10);
  for (int i = 0; i < 10; ++i) {
    statistics::ui::PageEvent page;
    page.page_id = oru::string8_t(("page" + std::to_string(i)).c_str());
    cache.Add(page);
  }
  locator_.Provide(statistics::IStatisticsSendChecker::iid, nullptr);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/0x6fa09683");
  const std::string& body = requests[0].body;
  EXPECT_NE(body.find("\"session_id\":4294967295"), std::string::npos) << body;
  size_t records = 0;
  for (size_t at = body.find("\"page_id\""); at != std::string::npos; at = body.find("\"page_id\"", at + 1)) ++records;
  EXPECT_EQ(records, 10u) << body;
  EXPECT_NE(body.find("\"page9\""), std::string::npos);
  EXPECT_EQ(cache.Counters().OutputPageViewCounter, 10u);
}

}  // namespace
}  // namespace oru_host
