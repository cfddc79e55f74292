#include "core/logics/small_component_logics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/report_db_double.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using product_platform::EventsDispatcher;
using product_platform::SubscriptionIdOf;
using product_platform::test::LocatorAnswer;

constexpr oru::result_t kMissing = static_cast<oru::result_t>(0x8000004C);

template <class I>
oru::objptr_t<I> Query(product_platform::ILogic* logic) {
  void* raw = nullptr;
  EXPECT_EQ(logic->QueryInterface(I::iid, &raw), 0) << std::hex << I::iid;
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

oru::objptr_t<product_platform::ILogic> Create(const LogicRegistration& record, product_platform::LogicContext* context) {
  product_platform::ILogic* made = nullptr;
  record.creator(&made, context);
  return oru::objptr_t<product_platform::ILogic>(made);
}

// ---- ReportDbObjectsCacheFactory ------------------------------------------

using ReportDbDouble = oru::test::ReportDbDouble;

class CacheDouble final : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  using oru::UncountedObjectImpl<oru::IObject>::RefCount;

 protected:
  void DeleteThis() override {}
};

enum class Maker { kNone, kMakes, kFails, kThrows };

struct MakerSeen {
  oru::IServiceLocator* locator = nullptr;
  IReportDb* report_db = nullptr;
  const ReportDbCacheParameters* parameters = nullptr;
  int calls = 0;
};
MakerSeen g_maker_seen;
CacheDouble g_cache;
Maker g_maker_kind = Maker::kMakes;

oru::result_t MakeCache(oru::IServiceLocator* locator, IReportDb* report_db, const ReportDbCacheParameters& parameters,
                        oru::IObject** out) {
  g_maker_seen = {locator, report_db, &parameters, g_maker_seen.calls + 1};
  switch (g_maker_kind) {
    case Maker::kFails:
      return oru::eOutOfMemory;
    case Maker::kThrows:
      throw oru::CheckResultFailedException("reportdb_cache_impl", 21, oru::eUnspecified);
    default:
      g_cache.AddRef();
      *out = &g_cache;
      return oru::sOk;
  }
}

class ReportDbObjectsCacheFactoryTest : public ::testing::Test {
 protected:
  ReportDbObjectsCacheFactoryTest() {
    g_maker_seen = {};
    setting.locator.SetMissingResult(kMissing);
    logic = Create(kReportDbObjectsCacheFactoryRegistration, setting.context);
    factory = Query<IReportDbObjectsCacheFactory>(logic.get());
  }
  ~ReportDbObjectsCacheFactoryTest() override { SetReportDbObjectsCacheMaker(nullptr); }

  size_t ReportDbRequests() const {
    size_t n = 0;
    for (const auto& request : setting.locator.Requests()) n += request.iid == IReportDb::iid ? 1 : 0;
    return n;
  }

  product_platform::test::LogicTestSetting setting;
  ReportDbDouble report_db;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IReportDbObjectsCacheFactory> factory;
};

TEST_F(ReportDbObjectsCacheFactoryTest, MakesCachesOverTheReportDatabase) {
  const struct {
    uint32_t kind;
    bool report_db;
    Maker maker;
    oru::result_t expected;
    bool asks_report_db;
    bool cache;
  } cases[] = {
      {1, true, Maker::kMakes, oru::eNotImplemented, false, false},
      {2, false, Maker::kMakes, kMissing, true, false},
      {2, true, Maker::kNone, oru::eNotImplemented, true, false},
      {2, true, Maker::kMakes, oru::sOk, true, true},
      {0, true, Maker::kFails, oru::eOutOfMemory, true, false},
      {3, true, Maker::kThrows, oru::eUnspecified, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    setting.locator.Provide(IReportDb::iid, c.report_db ? &report_db : nullptr);
    SetReportDbObjectsCacheMaker(c.maker == Maker::kNone ? nullptr : &MakeCache);
    g_maker_kind = c.maker;
    setting.tracer.ClearRecords();
    const size_t asked = ReportDbRequests();
    const int made = g_maker_seen.calls;
    const ReportDbCacheParameters parameters{c.kind, u"objects", true, false};
    oru::IObject* out = &g_cache;  // overwritten on every answer
    EXPECT_EQ(factory->CreateObjectsCache(&parameters, &out), c.expected);
    EXPECT_EQ(out, c.cache ? &g_cache : nullptr);
    EXPECT_EQ(ReportDbRequests() - asked, c.asks_report_db ? 1u : 0u);
    EXPECT_EQ(setting.HasLine(300, "bl\t[ReportDbObjectsCacheFactory]\tIReportDb unavailable"), !c.report_db);
    const bool reached_maker = c.report_db && c.kind != 1 && c.maker != Maker::kNone;
    EXPECT_EQ(g_maker_seen.calls - made, reached_maker ? 1 : 0);
    if (reached_maker) {
      EXPECT_EQ(g_maker_seen.locator, &setting.locator);
      EXPECT_EQ(g_maker_seen.report_db, &report_db);
      EXPECT_EQ(g_maker_seen.parameters, &parameters);
    }
    EXPECT_EQ(setting.Lines(300).size(), (!c.report_db || c.maker == Maker::kThrows) ? 1u : 0u);
    if (out != nullptr) out->Release();
  }
  EXPECT_EQ(g_cache.RefCount(), 1u);
}

TEST_F(ReportDbObjectsCacheFactoryTest, OtherAnswers) {
  EXPECT_EQ(factory->Reserved3(), oru::eNotImplemented);
  const ReportDbCacheParameters parameters{2, u"", false, false};
  oru::IObject* out = &g_cache;
  EXPECT_EQ(factory->CreateObjectsCache(nullptr, &out), oru::eInvalidArgument);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateObjectsCache(&parameters, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(ReportDbRequests(), 0u);
}

// ---- Agreements --------------------------------------------------------------

class FilesLocatorDouble final : public oru::UncountedObjectImpl<IAgreementFilesLocator> {
 public:
  oru::result_t GetEulaAgreementFiles(AgreementFileList& files) override { return Append(files, u"Eula"); }
  oru::result_t GetDnxAgreementFiles(AgreementFileList& files) override { return Append(files, u"Dnx"); }
  oru::result_t Reserved5() override { return 0; }
  oru::result_t GetLanguageCodes(LanguageCodeList&) override { return 0; }

  static inline int alive = 0;
  static inline int made = 0;
  static inline oru::IServiceLocator* seen_locator = nullptr;
  static inline oru::result_t answer = 0;

  FilesLocatorDouble() {
    ++alive;
    ++made;
  }

 private:
  ~FilesLocatorDouble() override { --alive; }
  oru::result_t Append(AgreementFileList& files, const char16_t* path) {
    if (oru::Failed(answer)) return answer;
    AgreementFileRecord record;
    record.path = oru::string16_t(path);
    files.push_back(record);
    return answer;
  }
};

oru::result_t g_locator_maker_answer = 0;

oru::result_t MakeFilesLocator(oru::IServiceLocator* locator, IAgreementFilesLocator** out) {
  FilesLocatorDouble::seen_locator = locator;
  if (oru::Failed(g_locator_maker_answer)) return g_locator_maker_answer;
  *out = new FilesLocatorDouble();
  return oru::sOk;
}

class AgreementsLogicTest : public ::testing::Test {
 protected:
  AgreementsLogicTest() {
    FilesLocatorDouble::made = 0;
    FilesLocatorDouble::answer = 0;
    g_locator_maker_answer = 0;
    SetAgreementFilesLocatorMaker(&MakeFilesLocator);
    logic = Create(kAgreementsRegistration, setting.context);
    agreements = Query<IAgreementFilesLocator>(logic.get());
  }
  ~AgreementsLogicTest() override { SetAgreementFilesLocatorMaker(nullptr); }

  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IAgreementFilesLocator> agreements;
};

TEST_F(AgreementsLogicTest, EachFileRequestGoesToANewLocator) {
  AgreementFileList files;
  files.push_back(AgreementFileRecord());
  EXPECT_EQ(agreements->GetEulaAgreementFiles(files), 0);
  EXPECT_EQ(agreements->GetDnxAgreementFiles(files), 0);
  ASSERT_EQ(files.size(), 3u) << "appended to what was there";
  EXPECT_EQ(files[1].path, oru::string16_t(u"Eula"));
  EXPECT_EQ(files[2].path, oru::string16_t(u"Dnx"));
  EXPECT_EQ(FilesLocatorDouble::made, 2);
  EXPECT_EQ(FilesLocatorDouble::alive, 0) << "released after each call";
  EXPECT_EQ(FilesLocatorDouble::seen_locator, &setting.locator);

  FilesLocatorDouble::answer = kMissing;
  EXPECT_EQ(agreements->GetDnxAgreementFiles(files), kMissing) << "the locator's answer";
  g_locator_maker_answer = oru::eOutOfMemory;
  EXPECT_EQ(agreements->GetEulaAgreementFiles(files), oru::eOutOfMemory);
  SetAgreementFilesLocatorMaker(nullptr);
  EXPECT_EQ(agreements->GetEulaAgreementFiles(files), oru::eNotImplemented) << "no product update yet";
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(FilesLocatorDouble::alive, 0);
}

TEST_F(AgreementsLogicTest, LanguageCodesAreJustGerman) {
  LanguageCodeList codes;
  for (const char16_t* text : {u"en", u"fr", u"ru"}) codes.push_back(oru::string16_t(text));
  EXPECT_EQ(agreements->GetLanguageCodes(codes), 0);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], oru::string16_t(u"de"));
  EXPECT_EQ(agreements->Reserved5(), 0);
  EXPECT_EQ(FilesLocatorDouble::made, 0);
}

// ---- ProductUpdateNotificationsSubscriberStub --------------------------------

class NotificationsSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<IProductUpdateNotificationsSubscription>> {
 protected:
  void DeleteThis() override {}
};

class ProductUpdateNotificationsSubscriberStubTest : public ::testing::Test {
 protected:
  ProductUpdateNotificationsSubscriberStubTest() {
    setting.locator.SetMissingResult(kMissing);
    dispatcher = EventsDispatcher::Create();
    subscription = std::make_unique<LocatorAnswer>(SubscriptionIdOf(IDelayedStartupEvents::iid),
                                                   dispatcher->AsInterface());
    setting.locator.Provide(SubscriptionIdOf(IDelayedStartupEvents::iid), subscription.get());
    setting.locator.Provide(IProductUpdateNotificationsSubscription::iid, &source);
    logic = Create(kProductUpdateNotificationsSubscriberStubRegistration, setting.context);
  }
  ~ProductUpdateNotificationsSubscriberStubTest() override {
    logic.reset();
    dispatcher.reset();
  }

  void FireDelayedStartup() {
    for (oru::IObject* sink : dispatcher->sinks().TakeSnapshot()) static_cast<IDelayedStartupEvents*>(sink)->OnDelayedStartup();
  }

  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<EventsDispatcher> dispatcher;
  std::unique_ptr<LocatorAnswer> subscription;
  NotificationsSource source;
  oru::objptr_t<product_platform::ILogic> logic;
};

TEST_F(ProductUpdateNotificationsSubscriberStubTest, SubscribesAnInertSinkAtEachDelayedStartup) {
  EXPECT_EQ(dispatcher->sinks().TakeSnapshot().size(), 1u) << "the creator subscribed 0xBD759B4F (0xC1465C45)";
  EXPECT_EQ(SubscriptionIdOf(IDelayedStartupEvents::iid), 0xC1465C45u);
  EXPECT_TRUE(source.sinks().TakeSnapshot().empty());
  FireDelayedStartup();
  const auto sinks = source.sinks().TakeSnapshot();
  ASSERT_EQ(sinks.size(), 1u);
  auto* sink = static_cast<IProductUpdateNotifications*>(*sinks.begin());
  EXPECT_EQ(sink->OnProductUpdateNotification(nullptr), 0);
  EXPECT_EQ(sink->OnProductUpdateNotification(&setting), 0);
  FireDelayedStartup();
  EXPECT_EQ(source.sinks().TakeSnapshot().size(), 2u) << "once per delayed start-up";
}

TEST_F(ProductUpdateNotificationsSubscriberStubTest, TheLogicsEndUnsubscribesTheSink) {
  FireDelayedStartup();
  ASSERT_EQ(source.sinks().TakeSnapshot().size(), 1u);
  logic.reset();
  EXPECT_TRUE(source.sinks().TakeSnapshot().empty());
}

TEST_F(ProductUpdateNotificationsSubscriberStubTest, WithoutTheProductUpdateNothingIsSubscribed) {
  setting.locator.Provide(IProductUpdateNotificationsSubscription::iid, nullptr);
  FireDelayedStartup();
  EXPECT_EQ(setting.CountContaining("Failed to subscribe events iid:"), 1u);
  EXPECT_TRUE(source.sinks().TakeSnapshot().empty());
}

// ---- records -------------------------------------------------------------------

std::vector<uint32_t> Ids(const uint32_t* list) {
  std::vector<uint32_t> ids;
  for (; list != nullptr && *list != 0; ++list) ids.push_back(*list);
  return ids;
}

TEST(SmallComponentLogicsRegistrationTest, RecordsAsListed) {
  const struct {
    const LogicRegistration* record;
    uint32_t clsid;
    std::vector<uint32_t> exclusive, published, received, subscribed;
  } cases[] = {
      {&kReportDbObjectsCacheFactoryRegistration, 0x05889948, {}, {0xC5AE6605}, {}, {}},
      {&kAgreementsRegistration, 0x4DCC803F, {0x17AC95E8}, {}, {}, {}},
      {&kProductUpdateNotificationsSubscriberStubRegistration, 0xF640CF3C, {}, {}, {0x71B19362}, {0xBD759B4F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clsid);
    EXPECT_EQ(c.record->clsid, c.clsid);
    EXPECT_TRUE(Ids(c.record->requiredInterfaces).empty());
    EXPECT_TRUE(Ids(c.record->optionalInterfaces).empty());
    EXPECT_EQ(Ids(c.record->exclusiveInterfaces), c.exclusive);
    EXPECT_EQ(Ids(c.record->publishedInterfaces), c.published);
    EXPECT_EQ(Ids(c.record->receivedEvents), c.received);
    EXPECT_EQ(Ids(c.record->subscribedEvents), c.subscribed);
    EXPECT_TRUE(Ids(c.record->firedEvents).empty());
  }
}

}  // namespace
}  // namespace bl_lib
