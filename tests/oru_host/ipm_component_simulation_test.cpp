/*
 * Exercises the simulated content component: which contents it answers for a type and locale, how
 * it fetches its index, and how it is registered and handed out. The first fixture loads a content
 * holder from a temporary folder and offers it through a locator, so built-in and stored contents
 * can be told apart. The update fixture runs a TLS server and routes the component's request
 * through the HTTP client, the certificate handler and a checker double. Updates answer through a
 * callback on another thread, so tests wait for them before reading what the callback kept.
 */
#include "oru_host/simulations/ipm_component_simulation.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doubles/cabinet_writer.h"
#include "doubles/certificate_checker_double.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/ipm_metafiles.h"
#include "doubles/http_test_server.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_tracer.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "ipm/content.h"
#include "ipm/https_cert_handler.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_records.h"
#include "ipm/static_content_store.h"
#include "oru_host/network/http_client.h"
#include "oru_host/simulations/ipm_host_services.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using oru::test::Metafile;
using oru::test::NumberedContentId;

// Two locators are kept apart: setting.locator carries what the content holder and the content
// wrappers need, while host_locator is the one the component under test asks, and it offers
// nothing but the content store.
class IpmComponentSimulationTest : public ::testing::Test {
 protected:
  IpmComponentSimulationTest() {
    // DataFolder points into the temporary folder, and news.cnt has to be written before Load runs
    // below: the two built-in contents the first test expects, with the ids numbered 1 and 2, come
    // from there.
    environment.SetVariable(u"DataFolder", folder.Wide());
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(oru::IJsonStorageFactory2::iid, json.get());
    setting.locator.Provide(oru::IStorageSerializer2::iid, serializer.get());
    setting.locator.Provide(IMetaInfoProvider::iid, meta.get());
    std::filesystem::create_directories(folder.path() + "/ipm/default");
    std::ofstream(folder.path() + "/ipm/default/news.cnt")
        << Metafile({{"#Lumo", NumberedContentId(1)}, {"", NumberedContentId(2)}});
    product_platform::ILogic* made = nullptr;
    ipm::kStaticContentHolderRegistration.creator(&made, setting.context);
    holder = static_cast<ipm::StaticContentHolder*>(made);
    holder->Load();
    host_locator.Provide(ipm::IStaticContentStore::iid, static_cast<ipm::IStaticContentStore*>(holder));
  }
  ~IpmComponentSimulationTest() override {
    // The store is withdrawn first, since Release may destroy the holder and the locator would
    // then offer a dangling pointer.
    host_locator.Provide(ipm::IStaticContentStore::iid, nullptr);
    holder->Release();
  }

  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  // meta has to stay above serializer: members are initialized in order of declaration, and the
  // serializer is created from meta.get().
  oru::objptr_t<JsonStorageFactory> json = JsonStorageFactory::Create();
  oru::objptr_t<MetaInfoProvider> meta = MetaInfoProvider::Create();
  oru::objptr_t<StorageSerializer> serializer = StorageSerializer::Create(meta.get());
  product_platform::test::LogicTestSetting setting;
  ipm::StaticContentHolder* holder = nullptr;
  oru::test::FakeServiceLocator host_locator;
};

TEST_F(IpmComponentSimulationTest, WithNothingStoredTheBuiltInContentOfTheType) {
  const auto component = IpmComponentSimulation::Create(&host_locator);
  ipm::RawContentVector raw;
  ASSERT_EQ(component->GetRawContent(ipm::serids::kSecurityNews, u"en-US", &raw), 0);
  ASSERT_EQ(raw.size(), 2u);
  const auto array =
      ipm::CreateContentArray(&setting.locator, raw, ipm::IpmLocale{oru::string8_t("en-US"), oru::string8_t()});
  for (uint32_t i = 0; i < 2; ++i) {
    oru::objptr_t<ipm::IContent> content;
    ASSERT_EQ(array->GetAt(i, content.put()), 0);
    EXPECT_FALSE(content->IsNotDefault());
    oru::anydescrptr_holder_t<> structure;
    ASSERT_EQ(content->GetContent(&structure), 0);
    ASSERT_NE(structure.get<ipm::SecurityNews>(), nullptr);
    EXPECT_EQ(std::string(structure.get<ipm::SecurityNews>()->contentId.c_str()), NumberedContentId(i + 1));
    oru::objptr_t<ipm::IDecoratableContent> decoratable;
    ASSERT_EQ(content->QueryInterface(ipm::IDecoratableContent::iid, decoratable.put_void()), 0);
    ipm::IpmLocale locale;
    ASSERT_EQ(decoratable->GetLocale(&locale), 0);
    EXPECT_EQ(std::string(locale.locale.c_str()), "en-US");
  }
  // Another type has no built-in content.
  ASSERT_EQ(component->GetRawContent(ipm::serids::kNewsItem, u"en-US", &raw), 0);
  // raw still held the two news contents from the first call, so 0 also shows that the call
  // empties the vector when it finds nothing.
  EXPECT_EQ(raw.size(), 0u);
}

TEST_F(IpmComponentSimulationTest, StoredContentFailuresAndCalls) {
  const auto component = IpmComponentSimulation::Create(&host_locator);
  ipm::NewsItem item;
  oru::anydescrptr_holder_t<> structure;
  structure.clone_from(item, &setting.allocator);
  ipm::ContentId id;
  // Setting the first byte alone gives an id that is easy to recognize as text: 0xAB followed by
  // zero bytes reads AB000000-0000-0000-0000-000000000000. The contentId of item was never set, so
  // the text checked below comes from the raw content's id.
  id.bytes[0] = 0xAB;
  const auto stored = HostRawContent::Create(id, structure, u"C:\\custom", 1);
  component->Store(ipm::serids::kNewsItem, u"en-US",
                   {oru::objptr_t<ipm::IRawContent>::share(static_cast<ipm::IRawContent*>(stored.get()))});

  ipm::RawContentVector raw;
  ASSERT_EQ(component->GetRawContent(ipm::serids::kNewsItem, u"en-US", &raw), 0);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].get(), static_cast<ipm::IRawContent*>(stored.get()));
  const auto content = ipm::CreateContent(&setting.locator, raw[0].get(), ipm::IpmLocale{}, {});
  EXPECT_TRUE(content->IsNotDefault());
  uint32_t state = 0;
  ASSERT_EQ(content->GetContentState(&state), 0);
  EXPECT_EQ(state, 1u);
  oru::string16_t path;
  ASSERT_EQ(content->GetContentFolder(&path), 0);
  EXPECT_EQ(path.view(), u"C:\\custom");
  oru::anydescrptr_holder_t<> read;
  ASSERT_EQ(content->GetContent(&read), 0);
  ASSERT_NE(read.get<ipm::NewsItem>(), nullptr);
  EXPECT_EQ(std::string(read.get<ipm::NewsItem>()->contentId.c_str()), "AB000000-0000-0000-0000-000000000000");
  EXPECT_EQ(stored->Reserved6(), oru::eNotImplemented);

  // Another locale is another key: the built-in contents of the type.
  ASSERT_EQ(component->GetRawContent(ipm::serids::kNewsItem, u"de-DE", &raw), 0);
  EXPECT_EQ(raw.size(), 0u);

  // The set failure wins over the content still stored for en-US, and the refused call is logged
  // like the others. UpdateContent is logged too, with type 0 and an empty locale, even though it
  // fails for want of an index url.
  component->FailGetRawContent(oru::MakeResult(0x80000077));
  EXPECT_EQ(component->GetRawContent(ipm::serids::kNewsItem, u"en-US", &raw), oru::MakeResult(0x80000077));
  oru::types::vector_t<oru::types::serid_t> serids;
  EXPECT_EQ(component->UpdateContent(0, serids, nullptr, nullptr), oru::MakeResult(0x80000063)) << "no https index";
  using Call = IpmComponentSimulation::Call;
  EXPECT_EQ(component->Calls(), (std::vector<Call>{{"GetRawContent", ipm::serids::kNewsItem, u"en-US"},
                                                   {"GetRawContent", ipm::serids::kNewsItem, u"de-DE"},
                                                   {"GetRawContent", ipm::serids::kNewsItem, u"en-US"},
                                                   {"UpdateContent", 0, u""}}));
}

TEST(IpmComponentStatisticsTest, TheStatisticsSlotKeepsEachTextAndAnswersTheChosenResult) {
  oru::test::FakeServiceLocator locator;
  auto component = IpmComponentSimulation::Create(&locator);
  const std::string a = "ab";
  const std::string b = "\"x\":1";
  // A range is a pair of begin and end pointers. The middle one starts and ends at b.data(), so it
  // has length 0 and must be kept as an empty string, not dropped.
  const ipm::IpmTextRange ranges[] = {{a.data(), a.data() + a.size()}, {b.data(), b.data()}, {b.data(), b.data() + b.size()}};
  ipm::IIpmStatisticsReceiver* receiver = component.get();
  EXPECT_EQ(receiver->ReceiveStatistics(ipm::IpmTextRanges{ranges, ranges + 3}), oru::sOk);
  EXPECT_EQ(component->ReceivedStatistics(), (std::vector<std::string>{"ab", "", "\"x\":1"}));
  component->AnswerReceiveStatistics(oru::eUnexpected);
  // The chosen result is returned even for a call with no ranges. That call still counts, which
  // gives 2, but adds no text, so the 3 kept from the first call remain.
  EXPECT_EQ(receiver->ReceiveStatistics(ipm::IpmTextRanges{}), oru::eUnexpected);
  EXPECT_EQ(component->ReceiveStatisticsCalls(), 2u);
  EXPECT_EQ(component->ReceivedStatistics().size(), 3u);
}

TEST(IpmComponentRegistrationTest, ProductionStartsEmpty) {
  const auto locator = ServiceLocator::Create();
  oru::objptr_t<IpmComponentSimulation> component;
  ASSERT_EQ(RegisterIpmComponentSimulation(*locator, &component), 0);
  oru::objptr_t<ipm::IIpmComponent> found;
  ASSERT_EQ(locator->GetInterface(ipm::IIpmComponent::iid, 0, found.put_void()), 0);
  EXPECT_EQ(found.get(), static_cast<ipm::IIpmComponent*>(component.get()));
  ipm::RawContentVector raw;
  EXPECT_EQ(found->GetRawContent(ipm::serids::kSecurityNews, u"en-US", &raw), 0);
  EXPECT_EQ(raw.size(), 0u);
  found.reset();
  component.reset();
  locator->Clear();
}

TEST(IpmComponentProviderSimulationTest, HandsOutTheComponentOrTheFailureSet) {
  oru::test::FakeServiceLocator locator;
  const auto component = IpmComponentSimulation::Create(&locator);
  const auto facade = IpmComponentProviderSimulation::Create(oru::objptr_t<ipm::IIpmComponent>::share(component.get()));
  oru::objptr_t<ipm::IIpmComponent> got;
  ASSERT_EQ(facade->GetService(got.put()), 0);
  EXPECT_EQ(got.get(), static_cast<ipm::IIpmComponent*>(component.get()));

  // A failure set here must leave the out pointer empty. Both GetService calls count, the refused
  // one included, while GetParamsManager answers with a failure of its own and is not counted,
  // which gives 2.
  facade->FailGetService(static_cast<oru::result_t>(0x80000063));
  oru::objptr_t<ipm::IIpmComponent> refused;
  EXPECT_EQ(facade->GetService(refused.put()), static_cast<oru::result_t>(0x80000063));
  EXPECT_FALSE(refused);
  facade->FailGetService(0);
  oru::objptr_t<ipm::IParamsManager> manager;
  EXPECT_EQ(facade->GetParamsManager(manager.put()), static_cast<oru::result_t>(0x80000043));
  EXPECT_EQ(facade->GetServiceCalls(), 2u);

  const auto empty = IpmComponentProviderSimulation::Create(oru::objptr_t<ipm::IIpmComponent>());
  EXPECT_EQ(empty->GetService(refused.put()), static_cast<oru::result_t>(0x80000063));
}


// The host's answers to one update each, in order.
class UpdateCallbackDouble final : public oru::UncountedObjectImpl<ipm::IContentUpdateCallback> {
 public:
  // Runs on the update's thread while the test's thread may be waiting, so the answer is added
  // under the lock. Notifying after the addition lets AwaitAnswers find the new size when it
  // wakes.
  oru::result_t OnResponse(oru::result_t rc, uint32_t seconds) override {
    std::lock_guard lock(m_lock);
    answers.emplace_back(rc, seconds);
    m_answered.notify_all();
    return 0;
  }
  // Waits without a time limit. The predicate is checked before sleeping, so an answer that came
  // earlier is not missed, and count is the total since construction, not the number of new
  // answers.
  void AwaitAnswers(size_t count) {
    std::unique_lock lock(m_lock);
    m_answered.wait(lock, [&] { return answers.size() >= count; });
  }
  std::mutex m_lock;
  std::condition_variable m_answered;
  std::vector<std::pair<oru::result_t, uint32_t>> answers;

 protected:
  // The double is a fixture member, so a reference count that falls to zero must not free it.
  void DeleteThis() override {}
};

// The index on a TLS server under site.test, the module's certificate handler
// in the object registry, and the checker it asks.
class IpmComponentUpdateTest : public ::testing::Test {
 protected:
  // The component and its locator already exist here, as member initializers run first, and the
  // services are filled in afterwards. The HTTP factory, the checker, the registered handler and
  // the index url have to be in place before a test calls UpdateContent.
  IpmComponentUpdateTest() {
    server.Script("/index", oru::test::ScriptedResponse(200, {{"Content-Type", "application/json"}},
                                                         R"({"version": 3, "secondsTillNextRequest": 7200})"));
    HttpClientSettings settings;
    // Requests for site.test on port 8443 are directed to the test server, so the url and the host
    // the checker is asked about can stay site.test.
    settings.connect_to = {server.ConnectTo("site.test", 8443)};
    http = HttpClientFactory::Create(std::move(settings), &tracer);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(IHttpClientFactory::iid, http.get());
    locator.Provide(ICertificateChecker::iid, &checker);
    handler = oru::objptr_t<ipm::HttpsCertHandler>(new ipm::HttpsCertHandler(&locator));
    const oru::iid_t ids[] = {ipm::IHttpsCertificateHandler::iid};
    EXPECT_EQ(registry->RegisterObject(ipm::kHttpsCertificateHandlerClassId, ids, ids + 1,
                                       static_cast<ipm::IHttpsCertificateHandler*>(handler.get())),
              0);
    component->SetObjectRegistry(registry.get());
    component->SetSettings(u"https://site.test:8443/index");
  }
  // A running update still has to call the callback, which is the first member to be destroyed.
  // Waiting before anything is taken down keeps it from calling into a destroyed object or losing
  // the handler midway.
  ~IpmComponentUpdateTest() override {
    component->WaitForUpdates();
    registry->UnregisterObject(ipm::kHttpsCertificateHandlerClassId);
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : tracer.Lines())
      if (line.text == "ipm::HttpsCertHandler\t" + text) return true;
    return false;
  }

  oru::test::HttpTestServer server{
      oru::test::HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}};
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  oru::test::CertificateCheckerDouble checker;
  oru::objptr_t<HttpClientFactory> http;
  oru::objptr_t<ipm::HttpsCertHandler> handler;
  oru::objptr_t<HostObjectRegistry> registry = HostObjectRegistry::Create();
  oru::objptr_t<IpmComponentSimulation> component = IpmComponentSimulation::Create(&locator);
  UpdateCallbackDouble callback;
};

// The callback gets the result 0 and the index's secondsTillNextRequest, 7200 in the scripted
// answer. WaitForUpdates must come before answers is read, because the read takes no lock.
TEST_F(IpmComponentUpdateTest, ATrustedServersIndexNamesTheNextInterval) {
  oru::types::vector_t<oru::types::serid_t> serids;
  uint32_t request = 0;
  ASSERT_EQ(component->UpdateContent(0, serids, &callback, &request), 0);
  component->WaitForUpdates();
  ASSERT_EQ(callback.answers.size(), 1u);
  EXPECT_EQ(callback.answers[0], (std::pair<oru::result_t, uint32_t>{0, 7200}));
  EXPECT_TRUE(Traced("Certificate check result for url https://site.test:8443/index: trusted"));
  ASSERT_EQ(checker.Checks().size(), 1u);
  EXPECT_EQ(checker.Checks()[0].host, "site.test");
  EXPECT_EQ(checker.Checks()[0].port, 8443u);
  EXPECT_EQ(checker.Checks()[0].chain, oru::test::GetSitePki().ServedChain());
}

// Nothing but the stop's wait lets go of an update's thread otherwise: a
// component that updates for the product's life must not gather them.
TEST_F(IpmComponentUpdateTest, AFinishedUpdateHoldsNoThread) {
  oru::types::vector_t<oru::types::serid_t> serids;
  for (uint32_t n = 1; n <= 2; ++n) {
    uint32_t request = 0;
    ASSERT_EQ(component->UpdateContent(0, serids, &callback, &request), 0);
    EXPECT_EQ(request, n);
    // Waiting for the answer instead of calling WaitForUpdates matters: WaitForUpdates lets go of
    // threads itself and would hide one left over. The loop of yields is bounded, so an update
    // that never ends fails the check below and does not hang the test.
    callback.AwaitAnswers(n);
    // The update's end follows its callback on the same thread at once.
    for (int i = 0; i < 1'000'000 && component->UpdatesInProgress() != 0; ++i) std::this_thread::yield();
    EXPECT_EQ(component->UpdatesInProgress(), 0u) << n;
  }
  EXPECT_EQ(callback.answers[1], (std::pair<oru::result_t, uint32_t>{0, 7200}));
}

TEST_F(IpmComponentUpdateTest, AnUntrustedServerFailsTheUpdate) {
  checker.SetVerdict(1, true);
  oru::types::vector_t<oru::types::serid_t> serids;
  // The call itself succeeds, as the certificate is judged during the fetch; the refusal arrives
  // as the first value of the callback's answer.
  ASSERT_EQ(component->UpdateContent(0, serids, &callback, nullptr), 0);
  component->WaitForUpdates();
  ASSERT_EQ(callback.answers.size(), 1u);
  EXPECT_EQ(callback.answers[0].first, kHttpServerCertificateRefused);
  EXPECT_TRUE(Traced("Certificate check result for url https://site.test:8443/index: not trusted"));
}

TEST_F(IpmComponentUpdateTest, OnlyAnHttpsIndexIsFetched) {
  oru::types::vector_t<oru::types::serid_t> serids;
  for (const char16_t* url : {u"http://site.test:8443/index", u"HTTPS://site.test:8443/index", u""}) {
    component->SetSettings(url);
    EXPECT_EQ(component->UpdateContent(0, serids, &callback, nullptr), oru::MakeResult(0x80000063));
  }
  component->WaitForUpdates();
  EXPECT_TRUE(callback.answers.empty());
}

// The task's settings pass the service-configuration source once, before the
// first update, carrying the installation's index; what the product writes
// into them is what the component then works with.
TEST_F(IpmComponentUpdateTest, TheTasksSettingsAreAdjustedOnceBeforeTheFirstUpdate) {
  struct Heard {
    std::u16string name;
    std::u16string index;
  };
  std::vector<Heard> heard;
  // The holder is const but the structure in it can be written, and that is how the configurator
  // changes the component's settings. The index is noted before it is overwritten. The new one
  // uses http, so the updates below are refused with 0x80000063, which shows that the written url
  // has replaced the https one.
  component->SetTaskConfigurator([&](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
    auto* ipm = settings != nullptr ? settings->get<in_product_marketing::IpmSettings>() : nullptr;
    if (ipm == nullptr) return oru::eInvalidArgument;
    heard.push_back({name, std::u16string(ipm->indexUrl.c_str())});
    ipm->customFolder = u"T:\\r\\Data\\ipm\\custom";
    ipm->switch4 = false;
    ipm->indexUrl = u"http://site.test:8443/index";
    return oru::sOk;
  });
  EXPECT_TRUE(component->TaskSettings().customFolder.empty());
  oru::types::vector_t<oru::types::serid_t> serids;
  // The first update fails, yet the second does not run the configurator again: heard keeps a
  // single entry.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(component->UpdateContent(0, serids, &callback, nullptr), oru::MakeResult(0x80000063));
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].name, u"IpmService");
  EXPECT_EQ(heard[0].index, u"https://site.test:8443/index");
  const in_product_marketing::IpmSettings kept = component->TaskSettings();
  EXPECT_EQ(std::u16string(kept.customFolder.c_str()), u"T:\\r\\Data\\ipm\\custom");
  EXPECT_FALSE(kept.switch4);
  component->WaitForUpdates();
  EXPECT_TRUE(callback.answers.empty());
}

// A configurator that fails does not stop the update: the index from SetSettings is fetched as
// usual and gives 0 and 7200.
TEST_F(IpmComponentUpdateTest, RefusedTaskSettingsLeaveTheInstallationsIndex) {
  component->SetTaskConfigurator(
      [](const char16_t*, const oru::anydescrptr_holder_t<>*) { return oru::MakeResult(0x80000046); });
  oru::types::vector_t<oru::types::serid_t> serids;
  ASSERT_EQ(component->UpdateContent(0, serids, &callback, nullptr), 0);
  component->WaitForUpdates();
  ASSERT_EQ(callback.answers.size(), 1u);
  EXPECT_EQ(callback.answers[0], (std::pair<oru::result_t, uint32_t>{0, 7200}));
}

}  // namespace
}  // namespace oru_host
