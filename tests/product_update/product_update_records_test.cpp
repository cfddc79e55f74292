/*
 * Checks the data records of the product update and the helpers that carry them: text parsing,
 * assignment between related kinds, creation by id, sending, tracing, the list of UI statistics
 * and the event executor. Records identify themselves by numeric ids, and those ids decide which
 * assignments are allowed, what the framework's root creates and under which name an event is
 * sent. The tests use stack-built doubles and pass many of them by address, so those doubles must
 * outlive the objects under test.
 */
#include "product_update/product_update_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contracts/storage/packed_storage.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/statistics_transport_doubles.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/xml_storage.h"
#include "product_update/event_executor.h"
#include "product_update/logic_trace.h"
#include "product_update/public/network_task_settings.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/xml_storage.h"

namespace bl::product_update {
namespace {

// Goes by the stored length rather than a terminator, so a wrong length shows up as a wrong text.
// Each unit is cut to one char, which is enough for the digits and letters used here.
std::string Narrow(const cStringObj& text) {
  std::string out;
  for (uint32_t i = 0; i < text.length; ++i) out.push_back(static_cast<char>(text.data[i]));
  return out;
}

class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    m_loaded.root.SetHostLocator(&m_host);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
  }
  // The process-wide holder refers to m_tracer, a member, and must be emptied before the member is
  // destroyed.
  ~RecordsTest() override { oru::detail::GetModuleTracerHolder().reset(); }

  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::MemoryTracer m_tracer{1000};
  oru::objptr_t<oru::ITracer> m_logic_tracer = test::MakeLogicTracer(&m_tracer);
};

// For a text that must not parse, the fields after parses are not looked at. ipv4 is compared for
// family 4 alone, and a null scope_text means the scope is not checked.
struct MaskCase {
  const char* text;
  bool parses;
  uint8_t family;
  uint32_t ipv4;
  uint8_t prefix;
  const char* scope_text;
};

TEST_F(RecordsTest, AddressMasksParseFromText) {
  const std::vector<MaskCase> cases = {
      {"1.2.3.4/33", false, 0, 0, 0, nullptr},
      {"0x7f.0.0.01", true, 4, 0x7F000001, 32, nullptr},
      {"4294967295", true, 4, 0xFFFFFFFF, 32, nullptr},
      {"4294967296", false, 0, 0, 0, nullptr},
      {"10.0.0.0/8", true, 4, 0x0A000000, 8, nullptr},
      {"0XA.0xFF.017.9", true, 4, 0x0AFF0F09, 32, nullptr},
      {"1.2.3.256", false, 0, 0, 0, nullptr},
      {"1.2.3", false, 0, 0, 0, nullptr},
      {"1.2.3.4.5", false, 0, 0, 0, nullptr},
      {"fe80::1%12", true, 6, 0, 128, "12"},
      {"fe80::1%0123456789abcdef", false, 0, 0, 0, nullptr},
      {"fe80::1%0123456789abcde", true, 6, 0, 128, "0123456789abcde"},
      {"::ffff:1.2.3.4/96", true, 6, 0, 96, "0"},
      {"fe80::1/129", false, 0, 0, 0, nullptr},
      {"1.2.3.4/", false, 0, 0, 0, nullptr},
      {"not an address", false, 0, 0, 0, nullptr},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.text);
    cIpAddressMask mask;
    // Values no successful case produces, so the checks after a failure can tell an untouched mask
    // from one that was reset or half filled.
    mask.family = 99;
    mask.prefixLength = 7;
    EXPECT_EQ(ParseIpAddressMask(c.text, mask), c.parses);
    if (!c.parses) {
      EXPECT_EQ(mask.family, 99);  // unchanged
      EXPECT_EQ(mask.prefixLength, 7);
      continue;
    }
    EXPECT_EQ(mask.family, c.family);
    EXPECT_EQ(mask.prefixLength, c.prefix);
    if (c.family == 4) {
      EXPECT_EQ(mask.ipv4, c.ipv4);
    }
    if (c.scope_text != nullptr) {
      EXPECT_EQ(Narrow(mask.ipv6.scopeText), c.scope_text);
    }
  }
  cIpAddressMask six;
  ASSERT_TRUE(ParseIpAddressMask("fe80::1%12", six));
  // The bytes are in the order they are written, highest first: fe80 gives 0xFE and then 0x80, and
  // the final 1 lands in byte 15.
  EXPECT_EQ(six.ipv6.address[0], 0xFE);
  EXPECT_EQ(six.ipv6.address[1], 0x80);
  EXPECT_EQ(six.ipv6.address[15], 0x01);
  // The scope is kept twice, as the number and as text, and parsing has to fill both.
  EXPECT_EQ(six.ipv6.scope, 12u);
}

TEST_F(RecordsTest, TheScopeTextFollowsTheScope) {
  cIpAddressRecord record;
  // Larger than a signed 32-bit number can hold, so formatting it as signed would give a negative
  // text. Zero must become "0" and not an empty text.
  ASSERT_EQ(record.SetScope(4000000000u), 0);
  EXPECT_EQ(Narrow(record.scopeText), "4000000000");
  ASSERT_EQ(record.SetScope(0), 0);
  EXPECT_EQ(Narrow(record.scopeText), "0");
}

TEST_F(RecordsTest, RecordsAnswerTheirKindAndAssignByIt) {
  cNetworkTaskSettings settings;
  EXPECT_EQ(settings.words1[1], 60u);
  EXPECT_EQ(settings.enabled, 1u);
  // A record answers to its own id, to the ids of its bases and to 0xFFFFFFFF. The ids of
  // unrelated records, such as 0xA200 here, are refused.
  for (uint32_t id : {0xEE4F5000u, 0x200u, 0x600u, 0xFFFFFFFFu}) EXPECT_TRUE(settings.IsBasedOn(id)) << id;
  EXPECT_FALSE(settings.IsBasedOn(0xA200));
  cIpAddressMask mask;
  for (uint32_t id : {0xA200u, 0xA000u, 0xFFFFFFFFu}) EXPECT_TRUE(mask.IsBasedOn(id)) << id;
  EXPECT_FALSE(mask.IsBasedOn(0xA100));

  // A mask from a plain address: strict refuses, non-strict takes the address part.
  cIpAddress address;
  address.family = 4;
  address.ipv4 = 0x01020304;
  cIpAddressMask target;
  target.prefixLength = 24;
  // The second argument makes the assignment strict and the third makes it a mere check. The
  // refusal must leave the target alone, hence family 0 afterwards.
  EXPECT_EQ(target.Assign(&address, true, false), static_cast<oru::result_t>(0x800000C0));
  EXPECT_EQ(target.family, 0);
  EXPECT_EQ(target.Assign(&address, false, false), 0);
  EXPECT_EQ(target.family, 4);
  EXPECT_EQ(target.ipv4, 0x01020304u);
  // A plain address carries no prefix, so the 24 set before the assignment survives it.
  EXPECT_EQ(target.prefixLength, 24);
  // A record without a base of its own has nothing to take.
  cPairRecord pair;
  EXPECT_EQ(pair.Assign(&address, false, false), static_cast<oru::result_t>(0x8000005D));

  // The whole record, lists included; check only copies nothing.
  cNetworkTaskSettings source;
  // Differs from the default of 1, which makes it visible whether the assignment really copied.
  source.enabled = 0;
  ASSERT_NE(source.addresses.Append(), nullptr);
  ASSERT_TRUE(ParseIpAddressMask("fe80::1%12", source.addresses[0]));
  cPairRecord* p = source.pairs.Append();
  ASSERT_NE(p, nullptr);
  p->first = 5;
  cNetworkTaskSettings copy;
  // A check reports that the assignment would succeed but leaves enabled at 1; the same call with
  // false then brings it to 0.
  EXPECT_EQ(copy.Assign(&source, true, true), 0);
  EXPECT_EQ(copy.enabled, 1u);
  EXPECT_EQ(copy.Assign(&source, true, false), 0);
  EXPECT_EQ(copy.enabled, 0u);
  ASSERT_EQ(copy.addresses.size(), 1u);
  EXPECT_EQ(copy.addresses[0].prefixLength, 128);
  // The text inside a list element must arrive as well, not just the element's plain numbers.
  EXPECT_EQ(Narrow(copy.addresses[0].ipv6.scopeText), "12");
  ASSERT_EQ(copy.pairs.size(), 1u);
  EXPECT_EQ(copy.pairs[0].first, 5u);
  // Task settings take only their own part from network task settings.
  cTaskSettings task;
  // Going from the richer record to its base is allowed even when strict. The other way round
  // would leave fields without a source, so strict refuses it and non-strict fills the shared
  // part.
  EXPECT_EQ(task.Assign(&source, true, false), 0);
  EXPECT_EQ(source.Assign(&task, true, false), static_cast<oru::result_t>(0x800000C0));
  EXPECT_EQ(source.Assign(&task, false, false), 0);
}

TEST_F(RecordsTest, TheOlderFrameworksRootMakesTheRecordsByTheirIds) {
  for (uint32_t id : {0xEE4F5000u, 0xA000u, 0xA100u, 0xA200u, 0xCC892D3Cu}) {
    // A fresh holder for each id, so every record is released before the next one is created.
    bv_oru::SerializablePtr held;
    ASSERT_EQ(held.Create(id), 0) << id;
    ASSERT_NE(held.get(), nullptr);
    EXPECT_EQ(held.get()->GetSerId(), id);
  }
  // A list's elements live on the root's heap and go with the record.
  bv_oru::SerializablePtr held;
  ASSERT_EQ(held.Create(0xEE4F5000u), 0);
  // The cast is valid because the record was created with the id of cNetworkTaskSettings; the root
  // itself hands out the common base.
  auto* settings = static_cast<cNetworkTaskSettings*>(held.get());
  EXPECT_EQ(settings->words1[1], 60u);
  ASSERT_NE(settings->addresses.Append(), nullptr);
  ASSERT_TRUE(ParseIpAddressMask("10.1.2.3/16", settings->addresses[0]));
  bv_oru::SerializablePtr copy;
  EXPECT_TRUE(copy.CopyFrom(held));
  ASSERT_NE(copy.get(), nullptr);
  const auto* copied = static_cast<const cNetworkTaskSettings*>(copy.get());
  ASSERT_EQ(copied->addresses.size(), 1u);
  EXPECT_EQ(copied->addresses[0].ipv4, 0x0A010203u);
  EXPECT_EQ(copied->addresses[0].prefixLength, 16);
}

TEST_F(RecordsTest, TheEventIsNamedByItsId) {
  ProductUpdateEvent record;
  EXPECT_EQ(record.eventType, 0u);
  EXPECT_TRUE(record.TFUCampaignID.empty());
  // The name is the record's id in lower-case hexadecimal with its 0x prefix. It is the same text
  // the send check is asked about in the next test.
  const oru::string16_t name = StatisticName(record);
  EXPECT_EQ(std::u16string(name.c_str()), u"0x701e6b9a");
}

// A sender needs the checker's consent and remembers the answer, so a changed answer needs a new
// sender. Without a checker, or after a refusal, the result is 1 and nothing is sent; otherwise
// the transport's own result comes back.
TEST_F(RecordsTest, SendingAsksTheCheckOnceAndGoesWithTheRegisteredDescriptor) {
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker(&transport);
  oru::test::FakeServiceLocator locator;
  ProductUpdateEvent record;
  record.eventType = 3;
  {
    statistics::StatisticsSender no_checker(&locator);
    EXPECT_EQ(SendProductUpdateEvent(no_checker, record), 1);
  }
  locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
  {
    checker.SetAnswer("0x701e6b9a", 1);
    statistics::StatisticsSender refused(&locator);
    EXPECT_EQ(SendProductUpdateEvent(refused, record), 1);
    EXPECT_EQ(SendProductUpdateEvent(refused, record), 1);
    // Two sends, one question: the first refusal is remembered by this sender.
    EXPECT_EQ(checker.Asked(), (std::vector<std::string>{"0x701e6b9a"}));
  }
  checker.SetAnswer("0x701e6b9a", 0);
  // An unusual value, so that finding it in the result shows it came from the transport.
  transport.SetAnswer(0x10);
  {
    // The module's own registered descriptor serves without the meta information.
    statistics::StatisticsSender registered(&locator);
    EXPECT_EQ(SendProductUpdateEvent(registered, record), 0x10);
  }
  oru::test::FakeMetaInfoProvider provider;
  locator.Provide(::IMetaInfoProvider::iid, &provider);
  statistics::StatisticsSender sender(&locator);
  EXPECT_EQ(SendProductUpdateEvent(sender, record), 0x10);
  const auto sent = transport.Sent();
  // One from the sender without meta information and one from the sender with it. The three
  // earlier attempts left nothing behind.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& one : sent) {
    EXPECT_EQ(one.descriptor()->serid, 0x701E6B9Au);
    EXPECT_EQ(static_cast<const ProductUpdateEvent*>(one.value())->eventType, 3u);
  }
}

// The trace is built from two services, a structure serializer and an XML storage factory. If the
// factory is missing, the failure is traced and the call still returns normally.
TEST_F(RecordsTest, TheXmlTraceShowsTheRecordWithTheLicenceHidden) {
  oru::test::FakeMetaInfoProvider provider;
  auto storage_serializer = oru_host::StorageSerializer::Create(&provider);
  auto serializer = oru_host::CreateStructureSerializer(storage_serializer.get());
  auto factory = oru_host::CreateXmlStorageFactory();
  ProductUpdateEvent record;
  record.eventType = 4;
  record.licenseId = oru::string8_t("SECRET-LICENCE");
  record.machineId = oru::string8_t("machine-7");

  // Without the factory: one line at 300, nothing at 700.
  m_host.Provide(IStructureSerializer::iid, serializer.get());
  TraceProductUpdateEvent(record);
  auto lines = m_tracer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 300u);

  m_tracer.ClearRecords();
  m_host.Provide(IXmlStorageFactory::iid, factory.get());
  TraceProductUpdateEvent(record);
  lines = m_tracer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 700u) << lines[0].text;
  // rfind with position 0 can match only at the beginning, so this is a starts-with check.
  EXPECT_EQ(lines[0].text.rfind("ProductUpdate<", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find("machine-7"), std::string::npos) << lines[0].text;
  // The placeholder <hidden> is escaped because it stands in an XML attribute. The next check
  // searches for part of the licence text, so a shortened copy of it would be caught too.
  EXPECT_NE(lines[0].text.find("licenseId=\"&lt;hidden&gt;\""), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[0].text.find("SECRET"), std::string::npos) << lines[0].text;
}

// Lives on the test's stack and is not reference counted, which is why DeleteThis does nothing.
// Calls other than settings changes are accepted and not recorded.
class RecordingUiStatistics final : public oru::UncountedObjectImpl<statistics::ui::IUiStatistics> {
 public:
  struct Call {
    std::string name;
    uint32_t first_type;
    bool first;
    uint32_t second_type;
    bool second;
  };
  oru::result_t PageNavigationEvent(const oru::string8_t&) override { return 0; }
  oru::result_t ClickEvent(const oru::string8_t&) override { return 0; }
  oru::result_t AlertEvent(const statistics::ui::AlertDescription&, const oru::types::vector_t<uint8_t>&) override {
    return 0;
  }
  oru::result_t SettingsChangeEvent(const oru::string8_t& name, const oru::variant_t& old_value,
                                    const oru::variant_t& new_value) override {
    // The tags are kept beside the values, since a value read as bool would not reveal that it had
    // been passed as another type.
    calls.push_back({name.c_str(), old_value.tag(), old_value.get<bool>(), new_value.tag(), new_value.get<bool>()});
    return answer;
  }
  oru::result_t NotificationEvent(uint32_t, const oru::types::vector_t<uint8_t>&) override { return 0; }

  std::vector<Call> calls;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

// Without a sink the records stay for later and 0x80000042 is returned. With one, the records go
// out in order and the list is emptied even though the sink reports a failure, so nothing is sent
// twice. Sending an empty list succeeds.
TEST_F(RecordsTest, UiStatisticsWaitForTheirSinkThenGoOutAndEmpty) {
  UiStatisticsList without(nullptr, m_logic_tracer.get());
  without.Append("TWQCoInstall", true, false);
  {
    // SendLocked expects its caller to hold the list's lock, so the guard is taken here and ends
    // with the block.
    std::lock_guard<std::mutex> guard(without.lock());
    EXPECT_EQ(without.SendLocked(), static_cast<oru::result_t>(0x80000042));
  }
  EXPECT_EQ(without.Records().size(), 1u);
  // Without a sender the module's tracer says so; what the list did with its
  // records goes through the tracer it was given.
  EXPECT_TRUE(test::ModuleTraced(m_tracer, 500, "UI stat not supported"));

  RecordingUiStatistics sink;
  sink.answer = static_cast<oru::result_t>(0x80000005);
  UiStatisticsList list(&sink, m_logic_tracer.get());
  list.Append("TWQCoInstall", true, false);
  list.Append("Other", false, true);
  {
    std::lock_guard<std::mutex> guard(list.lock());
    EXPECT_EQ(list.SendLocked(), static_cast<oru::result_t>(0x80000005));
  }
  ASSERT_EQ(sink.calls.size(), 2u);
  // The list puts its own prefix before the name given to Append.
  EXPECT_EQ(sink.calls[0].name, "ProductUpdateUIStat:TWQCoInstall");
  EXPECT_EQ(sink.calls[0].first_type, 2u);
  EXPECT_TRUE(sink.calls[0].first);
  EXPECT_EQ(sink.calls[0].second_type, 2u);
  EXPECT_FALSE(sink.calls[0].second);
  EXPECT_EQ(sink.calls[1].name, "ProductUpdateUIStat:Other");
  EXPECT_TRUE(list.Records().empty());
  EXPECT_TRUE(test::LogicTraced(m_tracer, 700, "Sent UI stat"));
  {
    std::lock_guard<std::mutex> guard(list.lock());
    EXPECT_EQ(list.SendLocked(), 0);
  }
  EXPECT_TRUE(test::LogicTraced(m_tracer, 700, "UI stat no events to send"));
}

// Does no work of its own: the executor test looks at what the pool keeps, not at the effect of a
// run.
class CountingRunnable final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  oru::result_t Run() override { return 0; }
};

// With at most one thread, jobs cannot overtake each other. A missing factory service makes the
// constructor throw, whereas a factory that fails to make a pool leaves an executor that refuses
// jobs with the same code as a stopped one.
TEST_F(RecordsTest, TheExecutorHasOneWorkerInOrderAndRefusesOnceStopped) {
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory(&pool);
  oru::test::FakeServiceLocator locator;
  EXPECT_THROW(EventExecutor missing(&locator), oru::GetInterfaceException);
  locator.Provide(oru::IThreadPoolFactory::iid, &factory);
  {
    EventExecutor executor(&locator);
    const auto calls = factory.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params.minimumThreads, 0u);
    EXPECT_EQ(calls[0].params.maximumThreads, 1u);
    EXPECT_EQ(calls[0].params.parameter3, -1);
    EXPECT_EQ(calls[0].params.parameter4, 0u);
    EXPECT_FALSE(calls[0].params.parameter5);
    oru::objptr_t<oru::IRunnable> job(new CountingRunnable());
    EXPECT_EQ(executor.Post(job.get()), 0);
    EXPECT_EQ(pool.KeptCount(), 1u);
    executor.Stop();
    // Stop() waits for the pool once. Jobs posted after that are turned away before they reach it,
    // so the kept count stays at 1.
    EXPECT_EQ(pool.WaitCount(), 1u);
    EXPECT_EQ(executor.Post(job.get()), static_cast<oru::result_t>(0x8000006C));
    EXPECT_EQ(pool.KeptCount(), 1u);
    // The pool double still holds the job that was accepted and has to let go of it here.
    pool.DropAll();
  }
  // Back to the test's own reference: the executor gave up its hold on the pool when the block
  // ended.
  EXPECT_EQ(pool.RefCount(), 1u);
  factory.SetResult(static_cast<oru::result_t>(0x80000041));
  EventExecutor without_pool(&locator);
  oru::objptr_t<oru::IRunnable> job(new CountingRunnable());
  EXPECT_EQ(without_pool.Post(job.get()), static_cast<oru::result_t>(0x8000006C));
}

}  // namespace
}  // namespace bl::product_update
