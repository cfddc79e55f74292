/*
 * Follows an IPM statistics record through its three stages, each tested on its own. The factory
 * turns ids into JSON text, the cache gathers texts until its limit or a Flush hands them to an
 * IpmStatHandler, and the sender takes off the braces and passes each text to the IPM component.
 * The fixture supplies storage services through the host locator and the component through a
 * second one. Failures in the factory and the cache are read from the module tracer, the sender's
 * lines from a tracer passed to it.
 */
#include "statistics/ipm_stat_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "platform_utils/module_tracer_scope.h"
#include "statistics/test_sources.h"

namespace statistics::ipm {
namespace {

// Records what it is handed; may throw instead.
class RecordingHandler final : public IpmStatHandler {
 public:
  // Both pointers are borrowed. The handler is moved into the cache, so a test can still read the
  // calls and switch the failure on or off through them. A null fail pointer means that Send does
  // not throw.
  explicit RecordingHandler(std::vector<std::vector<std::string>>* calls, bool* fail = nullptr)
      : m_calls(calls), m_fail(fail) {}
  void Send(const std::vector<oru::string8_t>& texts) override {
    // Thrown before anything is recorded, so a failed handing over leaves no entry in the calls.
    if (m_fail != nullptr && *m_fail) throw oru::CheckResultFailedException("here", 1, oru::eUnexpected);
    std::vector<std::string> copy;
    for (const auto& t : texts) copy.emplace_back(t.c_str());
    m_calls->push_back(copy);
  }

 private:
  std::vector<std::vector<std::string>>* m_calls;
  bool* m_fail;
};

class IpmStatCacheTest : public ::testing::Test {
 protected:
  IpmStatCacheTest() : m_trace_scope(&module_tracer) {
    host.Provide(oru::IJsonStorageFactory2::iid, json.get());
    host.Provide(oru::IStorageSerializerFactory::iid, serializers.get());
    loaded.root.SetHostLocator(&host);
    loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      root_lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    locator.Provide(IMetaInfoProvider::iid, meta.get());
    // The cast settles which base pointer is stored under the receiver's id.
    locator.Provide(::ipm::IIpmStatisticsReceiver::iid, static_cast<::ipm::IIpmComponent*>(component.get()));
    provider = std::make_shared<ProductInfoProvider>(std::make_unique<test::ScriptedSources>(&script));
  }
  // Compares the level exactly, so lines of other levels never disturb a count.
  std::vector<std::string> Lines(oru::test::MemoryTracer& t, uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : t.Lines())
      if (line.level == level) lines.push_back(line.text);
    return lines;
  }

  oru::test::LoadedBelvokRoot loaded;
  // Members are built in declaration order. The serializer factory takes this provider, the
  // component takes the locator and the trace scope takes the module tracer, so each must stay
  // below what it uses.
  oru::objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru_host::JsonStorageFactory> json = oru_host::JsonStorageFactory::Create();
  oru::objptr_t<oru_host::StorageSerializerFactory> serializers = oru_host::StorageSerializerFactory::Create(meta.get());
  oru::test::FakeServiceLocator host;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::IpmComponentSimulation> component = oru_host::IpmComponentSimulation::Create(&locator);
  oru::test::MemoryTracer module_tracer;
  oru::test::MemoryTracer sender_tracer;
  oru::test::ScopedModuleTracer m_trace_scope;
  // Declared above the provider, whose sources hold a pointer to it.
  test::ScriptedSources::Script script;
  std::shared_ptr<ProductInfoProvider> provider;
  std::vector<std::string> root_lines;
};

// Places 1 to 6 have names. For 0 and 7 the answer must be an empty string: EXPECT_STREQ tells ""
// from a null pointer.
TEST_F(IpmStatCacheTest, RegionNamesOfThePlaces) {
  const char* const names[] = {"", "Balloon", "LicenseManager", "ProblemList", "ApplicationMainPage",
                               "HtmlLicenseManager", "MessageBox", ""};
  for (uint32_t place = 0; place < 8; ++place) EXPECT_STREQ(RegionName(place), names[place]) << place;
}

TEST_F(IpmStatCacheTest, TheFactoryMakesEachRecordAsJson) {
  const IpmStatDataFactory factory(provider, &locator);
  const oru::string8_t content("c1");
  const oru::string8_t button("b1");
  oru::types::vector_t<oru::string8_t> ids;
  ids.push_back(oru::string8_t("c1"));
  ids.push_back(oru::string8_t("c2"));
  struct Case {
    oru::string8_t text;
    std::string json;
  };
  // The texts are compared whole, so the order of the keys counts too. A shown notification keeps
  // ActionButtonId with an empty value, place 7 keeps RegionName with an empty value, and the
  // application button records have no RegionName at all.
  const Case cases[] = {
      {factory.LicenseNotificationShow(6, content),
       "{\"ActionButtonId\":\"\",\"Action\":\"Show\",\"RegionName\":\"MessageBox\",\"ContentId\":\"c1\"}"},
      {factory.LicenseNotificationClick(7, content, button),
       "{\"ActionButtonId\":\"b1\",\"Action\":\"Click\",\"RegionName\":\"\",\"ContentId\":\"c1\"}"},
      {factory.ApplicationButtonShow(content, button),
       "{\"ActionButtonId\":\"b1\",\"Action\":\"Show\",\"ContentId\":\"c1\"}"},
      {factory.ApplicationButtonClick(content, button),
       "{\"ActionButtonId\":\"b1\",\"Action\":\"Click\",\"ContentId\":\"c1\"}"},
      {factory.ContentRead(ids), "{\"Contents\":[\"c1\",\"c2\"]}"},
      // The host's JSON storage writes an empty sequence as an empty object.
      {factory.ContentRead(oru::types::vector_t<oru::string8_t>()), "{\"Contents\":{}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.text.c_str()), c.json);
}

TEST_F(IpmStatCacheTest, WithoutADescriptorTheRecordIsTracedAndThrown) {
  // Holds no meta info provider, so the record's descriptor cannot be found.
  oru::test::FakeServiceLocator bare;
  const IpmStatDataFactory factory(provider, &bare);
  try {
    factory.ApplicationButtonClick(oru::string8_t("c"), oru::string8_t("b"));
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    // The exception and the trace name different places: 60 in the exception, 110 in the traced
    // text. Moving either statement in the factory means adapting the number here.
    EXPECT_EQ(e.line(), 60u);
    EXPECT_STREQ(e.file(), kIpmStatDataFactorySource);
  }
  const auto lines = Lines(module_tracer, 300);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ipm_stat_data_factory:110("), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(",(ORU_SUCCEEDED(_result)) failed: result = 0x"), std::string::npos) << lines[0];
}

TEST_F(IpmStatCacheTest, TheFactoryNeedsAProviderAndALocator) {
  struct Case {
    std::shared_ptr<ProductInfoProvider> provider;
    oru::IServiceLocator* locator;
    uint32_t line;
  };
  // One argument is null in each case, so the reported line shows which of the two checks refused
  // it.
  const Case cases[] = {{nullptr, &locator, 20}, {provider, nullptr, 21}};
  for (const Case& c : cases) {
    try {
      IpmStatDataFactory factory(c.provider, c.locator);
      // Does not leave the test as FAIL would, so the second case still runs after a miss in the
      // first.
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(e.line(), c.line);
    }
  }
}

TEST_F(IpmStatCacheTest, ThePlainHandlerDiscardsTheHundredthText) {
  // Neither SetLimit nor SetHandler is called, so this pins the defaults: 99 texts stay without a
  // trace, and the 100th makes the cache hand over all and end up empty.
  IpmStatCache cache;
  for (int i = 0; i < 99; ++i) cache.Add(oru::string8_t("{x}"));
  EXPECT_EQ(cache.Size(), 99u);
  EXPECT_TRUE(root_lines.empty());
  cache.Add(oru::string8_t("{x}"));
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(root_lines, std::vector<std::string>{"350 bl\tDiscard IPM statistics (default handler)"});
}

TEST_F(IpmStatCacheTest, WithLimitZeroEachTextGoesAloneAndFlushOfNothingCallsNoHandler) {
  std::vector<std::vector<std::string>> calls;
  IpmStatCache cache;
  cache.SetLimit(0);
  cache.SetHandler(std::make_unique<RecordingHandler>(&calls));
  // Even with limit 0 an empty cache must not reach the handler.
  cache.Flush();
  EXPECT_TRUE(calls.empty());
  cache.Add(oru::string8_t("{a}"));
  cache.Add(oru::string8_t("{b}"));
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"{a}"}, {"{b}"}}));
}

TEST_F(IpmStatCacheTest, AFailedHandingOverKeepsTheTextsUpToTheCap) {
  std::vector<std::vector<std::string>> calls;
  bool fail = true;
  IpmStatCache cache;
  cache.SetLimit(0);
  cache.SetHandler(std::make_unique<RecordingHandler>(&calls, &fail));
  // The exception leaves Add, yet the text was stored before the handler ran and is still in the
  // cache afterwards.
  EXPECT_THROW(cache.Add(oru::string8_t("{first}")), oru::CheckResultFailedException);
  // Together with the first text this makes kMaxCachedIpmTexts + 5 calls of Add. The five beyond
  // the cap leave the size unchanged, and each accounts for one line at level 300.
  for (size_t i = 1; i < kMaxCachedIpmTexts + 5; ++i) EXPECT_THROW(cache.Add(oru::string8_t("{n}")), oru::Exception);
  EXPECT_EQ(cache.Size(), kMaxCachedIpmTexts);
  EXPECT_EQ(Lines(module_tracer, 300).size(), 5u);
  // Reaches the handler through its pointer. The next Flush then delivers the whole backlog in a
  // single call, not text by text.
  fail = false;
  cache.Flush();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].size(), kMaxCachedIpmTexts);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(IpmStatCacheTest, TheSenderHandsEachTextWithoutItsBraces) {
  IpmStatSender sender(&locator, &sender_tracer);
  // Covers texts too short to hold a pair of braces: lengths 1 and 0 both give an empty text,
  // which is still handed over and counted, so four items go in and four come out.
  std::vector<oru::string8_t> texts{oru::string8_t("{ab}"), oru::string8_t("{"), oru::string8_t(""),
                                    oru::string8_t("{\"x\":1}")};
  sender.Send(texts);
  EXPECT_EQ(component->ReceivedStatistics(), (std::vector<std::string>{"ab", "", "", "\"x\":1"}));
  EXPECT_EQ(Lines(sender_tracer, 700),
            (std::vector<std::string>{"Sending IPM statistics (4 items) ...", "Going to send statistic:ab",
                                      "Going to send statistic:", "Going to send statistic:",
                                      "Going to send statistic:\"x\":1", "IPM statistics has been sent, rc: 0x00000000"}));
  // A failing answer from the receiver only shows up in the trace; Send returns normally, unlike
  // when the receiver cannot be found.
  component->AnswerReceiveStatistics(static_cast<oru::result_t>(0x80000040));
  sender.Send({oru::string8_t("{c}")});
  EXPECT_EQ(Lines(sender_tracer, 700).back(), "IPM statistics has been sent, rc: 0x80000040");
}

TEST_F(IpmStatCacheTest, WithoutAReceiverTheSenderThrowsTheLookupFailure) {
  oru::test::FakeServiceLocator bare;
  IpmStatSender sender(&bare, &sender_tracer);
  try {
    sender.Send({oru::string8_t("{a}")});
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 24u);
    EXPECT_STREQ(e.file(), kIpmStatSenderSource);
  }
  // The lookup comes before the first trace line, so not even the announcement of the sending
  // appears.
  EXPECT_TRUE(Lines(sender_tracer, 700).empty());
}

}  // namespace
}  // namespace statistics::ipm
