/*
 * Drives the provider made through kContentProviderRegistration against a simulated host and
 * checks its return codes, host calls, trace lines and error records. A test first stores raw
 * contents in the simulated component or scripts a failure, and the provider reaches that
 * component through the facade. What comes back is checked for its type, decorated and handed to
 * the caller. Reported errors end up in the recording transport behind the scripted send checker,
 * where the tests read them back. The fixture fills the environment and the locators before it
 * creates the logic, which takes its dependencies from them.
 */
#include "ipm/content_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/persistence/persistent_storage.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/ipm_content_doubles.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/temp_folder.h"
#include "ipm/public/content_records.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/boundary.h"
#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"
#include "statistics/public/statistics_records.h"
#include "updates/public/update_state.h"
#include "win32/files/files.h"

namespace ipm {
namespace {

// Traced() puts this in front of the expected text, so most tests spell out only what follows the
// prefix.
constexpr const char* kTrace = "bl\t[ContentProvider]\t";
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";

// An error report cut down to the four fields the tests compare. The defaulted operator== lets
// whole vectors be compared, so an extra or missing report fails a test as surely as a wrong
// field.
struct Record {
  uint32_t type = 0;
  uint32_t code = 0;
  uint32_t reason = 0;
  std::string text;
  friend bool operator==(const Record&, const Record&) = default;
};

class UpdateStateDouble final : public oru::UncountedObjectImpl<updates::IUpdateState> {
 public:
  bool IsLastUpdateFailed() override { return false; }
  uint64_t* GetLastUpdate(uint64_t* time) override {
    *time = last;
    return time;
  }
  // All bits set until a test assigns the file time it wants to find in a report.
  uint64_t last = ~uint64_t{0};

 protected:
  // Empty because the double is a fixture member: a last Release must not delete storage that the
  // fixture itself destroys.
  void DeleteThis() override {}
};

ContentId NumberedId(uint8_t first) {
  ContentId id;
  // Steps of 0x11 make the bytes differ, so a changed byte order shows up in the text. First 0
  // gives 00, 11 up to FF; first 1 gives 01, 12 and so on, and the last sum, 0x01 + 0xFF = 0x100,
  // is cut to 00 by the cast.
  for (uint8_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(first + i * 0x11);
  return id;
}

class ContentProviderTest : public ::testing::Test {
 protected:
  ContentProviderTest() {
    environment.SetVariable(u"DataFolder", u"T:\\r\\Data");
    environment.SetVariable(u"DataRoot", u"T:\\r");
    oru::CheckResult(oru_host::RegisterStorageComponents(*host, folder.path()), "test", 1);
    oru::CheckResult(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), "test", 2);
    // The provider finds its services in two places, the core and the locator, so each double has
    // to be registered in the one where it is looked up.
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    setting.core.Provide(IIpmComponentProvider::iid, static_cast<IIpmComponentProvider*>(facade.get()));
    product_platform::ILogic* made = nullptr;
    kContentProviderRegistration.creator(&made, setting.context);
    logic = made;
    // Has to follow the Provide calls above, since this is where the logic collects what they
    // registered. A service added later by a test is found only if the logic looks it up on
    // demand.
    made->AcquireDependencies();
    oru::CheckResult(made->QueryInterface(IContentProvider::iid, reinterpret_cast<void**>(&provider)), "test", 1);
  }
  ~ContentProviderTest() override {
    // Both references to the logic go first, while the services it uses are still alive as
    // members. The storage is then let go before the host that opened it is cleared.
    provider->Release();
    logic->Release();
    storage.reset();
    host->Clear();
  }

  template <class T>
  oru::objptr_t<IRawContent> Raw(const ContentId& id, const T& value) {
    // The value is cloned into a holder, so callers may pass a temporary. A holder also stays in
    // the fixture until teardown.
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(value, &setting.allocator);
    holders.push_back(holder);
    return oru::objptr_t<IRawContent>(oru_host::HostRawContent::Create(id, holder).detach());
  }
  // Makes one item per flag, and the flag decides whether decoration drops it: {true, true} gives
  // two items that are both disabled for show.
  NewsContainer Container(const std::string& id, std::vector<bool> flagged) {
    NewsContainer container;
    container.contentId = id.c_str();
    for (size_t i = 0; i < flagged.size(); ++i) {
      NewsItem item;
      // Items are numbered from zero under the container's id, so container "c" holds "c-0" and
      // "c-1".
      item.contentId = (id + "-" + std::to_string(i)).c_str();
      item.isDisabledForShow = flagged[i];
      container.items.push_back(item);
    }
    return container;
  }
  std::vector<Record> Records() const {
    std::vector<Record> records;
    for (const auto& sent : transport.Sent()) {
      const auto* info = sent.get<statistics::error_watch::ProductErrorInfo>();
      // Sent objects of another type are skipped, so the result counts error reports and not all
      // traffic.
      if (info == nullptr) continue;
      const std::u16string text(info->error_info.error_info.c_str());
      // The text is narrowed one character at a time, which keeps it intact only for ASCII, enough
      // for the ids and decimal numbers expected here.
      records.push_back(Record{info->error_info.error_type, info->error_info.error_system,
                               info->error_info.error_detail, std::string(text.begin(), text.end())});
    }
    return records;
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kTrace + text); }

  IpmLocale locale{oru::string8_t("en-US"), oru::string8_t()};
  oru::test::TempFolder folder;
  // Declared after folder because it needs its path. The T: paths in the environment variables
  // rely on this mapping.
  win32::ScopedDriveRoot drive{u'T', folder.path()};
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeMetaInfoProvider meta;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeServiceLocator host_locator;
  oru::objptr_t<oru_host::IpmComponentSimulation> component = oru_host::IpmComponentSimulation::Create(&host_locator);
  oru::objptr_t<oru_host::IpmComponentProviderSimulation> facade =
      oru_host::IpmComponentProviderSimulation::Create(oru::objptr_t<IIpmComponent>::share(component.get()));
  // Declared after setting and therefore destroyed before it, so the holders are gone while the
  // allocator they were cloned with still exists.
  std::vector<oru::anydescrptr_holder_t<>> holders;
  UpdateStateDouble update_state;  // outlives the logic, which keeps it once asked
  product_platform::ILogic* logic = nullptr;
  IContentProvider* provider = nullptr;
};

TEST(ContentProviderRegistrationTest, RequiresTheStorageAndTheComponentFacade) {
  EXPECT_EQ(kContentProviderRegistration.clsid, 0x6FAD3771u);
  const uint32_t* required = kContentProviderRegistration.requiredInterfaces;
  ASSERT_NE(required, nullptr);
  // The list ends with a zero, so reading three entries checks the two required ids and also that
  // nothing follows them.
  EXPECT_EQ(std::vector<uint32_t>(required, required + 3), (std::vector<uint32_t>{0xE2E06DE0, 0xD2E75B7B, 0}));
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(kContentProviderRegistration.publishedInterfaces), bl_test::Ids{0x950785F4}));
}

TEST_F(ContentProviderTest, AnItemRequestAsksTheHostForItsContainerTypeAndGetsTheItems) {
  component->Store(serids::kNewsContainer, u"en-US", {Raw(NumberedId(1), Container("c", {false, false}))});

  oru::objptr_t<IContentArray> array;
  ASSERT_EQ(provider->GetContentArray(serids::kNewsItem, locale, array.put()), 0);
  EXPECT_EQ(test::ContentChainFixture::SizeOf(array.get()), 2u);
  // Compared before the next request adds a call of its own. The whole list must match, which
  // proves that the host was asked once, for the container type and not for the item type.
  EXPECT_EQ(component->Calls(),
            (std::vector<oru_host::IpmComponentSimulation::Call>{{"GetRawContent", serids::kNewsContainer, u"en-US"}}));
  EXPECT_TRUE(Traced(700, "GetRawContentInternal(0xC3D378E9), locale: en-US"));
  // The count is of raw contents from the host: one container arrived, although the caller
  // received its two items.
  EXPECT_TRUE(Traced(700, "GetRawContentInternal(0xC3D378E9), rc: 0x00000000, number of contents: 1"));
  EXPECT_TRUE(Records().empty());

  oru::objptr_t<IContent> content;
  ASSERT_EQ(provider->GetContent(serids::kNewsItem, locale, content.put()), 0);
  ASSERT_TRUE(content);
  // This line carries the type the caller asked for, while the internal request above carries the
  // container type.
  EXPECT_TRUE(Traced(700, "GetContent(0xA232DC45), is default: no"));
}

TEST_F(ContentProviderTest, ADeliveredContentOfTheRequestedItemTypeIsRefusedAndReported) {
  NewsItem item;
  item.contentId = "x";
  // Stores a bare item where a container belongs. The type check runs against the container type,
  // so even a content of exactly the type the caller named is refused.
  component->Store(serids::kNewsContainer, u"en-US", {Raw(NumberedId(0), item)});

  oru::objptr_t<IContentArray> array;
  EXPECT_EQ(provider->GetContentArray(serids::kNewsItem, locale, array.put()), static_cast<oru::result_t>(0x8000004A));
  EXPECT_FALSE(array);
  EXPECT_TRUE(Traced(500, "Wrong content type: requested serid = 0xC3D378E9, content serid = 0xA232DC45"));
  // Reason 2 goes with the id of the refused content as text, whereas a failed host call has
  // reason 1 and the type number.
  EXPECT_EQ(Records(), (std::vector<Record>{{8, 0x8000004A, 2, "00112233-4455-6677-8899-AABBCCDDEEFF"}}));
  EXPECT_EQ(checker.Asked(), (std::vector<std::string>{"ErrorWatch"}));
}

TEST_F(ContentProviderTest, AReportedErrorIsCompletedAndTracedAsEveryErrorRecord) {
  environment.SetVariable(u"UpdateRoot", u"T:\\r\\Bases\\index.xml");
  update_state.last = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
  // Registered after the constructor ran AcquireDependencies, so the time can reach the report
  // only if the logic looks this service up later.
  setting.core.Provide(updates::IUpdateState::iid, &update_state);
  component->FailGetRawContent(static_cast<oru::result_t>(0x80000040));
  oru::objptr_t<IContentArray> array;
  EXPECT_EQ(provider->GetContentArray(serids::kNewsItem, locale, array.put()), static_cast<oru::result_t>(0x80000040));
  const auto sent = transport.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* info = sent[0].get<statistics::error_watch::ProductErrorInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::u16string(info->error_info.root_index_file_name.c_str()), u"T:\\r\\Bases\\index.xml");
  EXPECT_EQ(info->error_info.last_update_time, update_state.last);
  // The trace shows the numbers in decimal: 2147483712 is 0x80000040, the host's result, and
  // 3285416169 is 0xC3D378E9, the container type that was asked for.
  EXPECT_TRUE(setting.HasLine(800, std::string(kTrace) +
                                       "[error_type=8];[error_system=2147483712];[error_detail=1];"
                                       "[error_info=3285416169];[root_index_file_name=T:\\r\\Bases\\index.xml];"
                                       "[update_date_local=];[update_date_server=];"
                                       "[last_update_time=2021-07-01T12:00:00.000Z];"));
}

TEST_F(ContentProviderTest, AContentOfTypeZeroPassesAnyRequest) {
  test::RawContentDouble raw;  // reports type 0 and holds nothing
  test::ContentChainFixture chain;
  const auto content = CreateContent(&chain.locator, &raw, locale, oru::anydescrptr_holder_t<>());
  // Three unrelated types are tried, so the pass must come from the content's own zero type and
  // not from a match.
  for (const oru::types::serid_t serid : {serids::kNewsItem, serids::kSecurityNews, serids::kMigrationSettings}) {
    EXPECT_EQ(provider->DecorateContent(serid, content.get()), 0);
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(ContentProviderTest, AHostFailureIsReturnedAndReportedWithTheDecimalType) {
  component->FailGetRawContent(static_cast<oru::result_t>(0x80000040));
  oru::objptr_t<IContentArray> array;
  EXPECT_EQ(provider->GetContentArray(serids::kNewsItem, locale, array.put()), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(Records(), (std::vector<Record>{{8, 0x80000040, 1, "3285416169"}}));

  // Nothing is reported while the product stops.
  setting.core.SetStopping(true);
  RawContentVector raw;
  // The scripted failure is still in force and still reaches the caller. The count of one below is
  // the report from before the stop.
  EXPECT_EQ(provider->GetRawContent(serids::kNewsItem, locale, &raw), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(ContentProviderTest, WithoutAContentServiceEveryRequestAnswersOneUnreported) {
  facade->FailGetService(static_cast<oru::result_t>(0x80000063));
  oru::objptr_t<IContent> content;
  oru::objptr_t<IContentArray> array;
  RawContentVector raw;
  // One is not negative, so it is no failure code; callers must look at the output, which stays
  // null here.
  EXPECT_EQ(provider->GetContent(serids::kNewsItem, locale, content.put()), 1);
  EXPECT_EQ(provider->GetContentArray(serids::kNewsItem, locale, array.put()), 1);
  EXPECT_EQ(provider->GetRawContent(serids::kNewsItem, locale, &raw), 1);
  EXPECT_FALSE(content);
  EXPECT_FALSE(array);
  // One line for each of the three requests: the missing service is noticed anew every time.
  EXPECT_EQ(setting.CountLine(std::string(kTrace) + "IpmService is not available now"), 3u);
  EXPECT_TRUE(component->Calls().empty());
  EXPECT_TRUE(checker.Asked().empty());
}

TEST_F(ContentProviderTest, DecorationThatRemovesEverythingAnswersOneWithTheEmptyArray) {
  component->Store(serids::kNewsContainer, u"en-US", {Raw(NumberedId(1), Container("c", {true, true}))});

  oru::objptr_t<IContentArray> array;
  ASSERT_EQ(provider->GetContentArray(serids::kNewsItem, locale, array.put()), 1);
  // Unlike the case without a service, the same result 1 comes here with a real array that has no
  // elements.
  ASSERT_TRUE(array);
  EXPECT_EQ(test::ContentChainFixture::SizeOf(array.get()), 0u);

  oru::objptr_t<IContent> content;
  EXPECT_EQ(provider->GetContent(serids::kNewsItem, locale, content.put()), 1);
  EXPECT_FALSE(content);
}

TEST_F(ContentProviderTest, TheHostIsAskedInTheNormalisedTag) {
  // Only the first tag changes, losing its variant part. A script part, an underscore and an empty
  // tag pass through as they are.
  const std::pair<const char*, std::u16string> cases[] = {
      {"de-DE-1996", u"de-DE"}, {"sr-Latn-RS", u"sr-Latn-RS"}, {"en_US", u"en_US"}, {"", u""}};
  for (const auto& [tag, asked] : cases) {
    SCOPED_TRACE(tag);
    RawContentVector raw;
    // Nothing is stored for this type, yet the raw request answers 0: finding no contents is not
    // an error at this level.
    EXPECT_EQ(provider->GetRawContent(serids::kSecurityNews, IpmLocale{oru::string8_t(tag), oru::string8_t()}, &raw), 0);
    EXPECT_EQ(component->Calls().back().locale, asked);
    const std::u16string wide(asked);
    // The line is expected for unchanged tags too, so "sr-Latn-RS" appears on both sides of it.
    EXPECT_TRUE(Traced(700, std::string("Locale was: ") + tag + " became: " + std::string(wide.begin(), wide.end())));
  }
}

TEST(ContentIdReportTextTest, BytesInStoredOrderUpperCase) {
  // Groups are printed byte by byte, so the first is 00112233 and not 33221100, as a little-endian
  // integer field would give.
  EXPECT_EQ(ContentIdReportText(NumberedId(0)), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(ContentIdReportText(ContentId{}), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace ipm
