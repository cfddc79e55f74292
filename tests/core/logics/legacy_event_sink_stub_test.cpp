/*
 * Checks a logic that passes each record event on to two groups of sinks: plain ones get every
 * record, legacy ones only the ids they subscribed for. Send hands a record to the receiver, and
 * the sinks write what they got into a shared journal that the tests compare in order. For legacy
 * sinks the logic adds a descriptor asked from the meta info provider, which must be available
 * when the logic is created. The other tests cover throwing sinks, subscription lists, released
 * references and registration.
 */
#include "core/logics/legacy_event_sink_stub.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

constexpr oru::types::serid_t kWanted = 0xBC0DAA61;
constexpr oru::types::serid_t kOther = 0x12345678;
// Descriptors are compared by address in the journal, so the provider is expected to hand out
// these very objects.
const oru::SerObjDescriptor kWantedDescriptor{kWanted, "HealthRecord", 4, nullptr, nullptr};
const oru::SerObjDescriptor kOtherDescriptor{kOther, "OtherRecord", 4, nullptr, nullptr};

// What every sink saw, in order.
struct Delivery {
  std::string sink;
  const void* key;
  void* value;
  const oru::SerObjDescriptor* descriptor;  // legacy sinks only
  oru::IAllocator* allocator;
  // Compares pointers and not what they point to, so a match proves that the key, value and
  // allocator were passed on unchanged.
  friend bool operator==(const Delivery&, const Delivery&) = default;
};
using Journal = std::vector<Delivery>;

// Stands for a subscriber to all records. It journals a null descriptor because it is given none,
// and lives in the fixture, so its DeleteThis does nothing.
class PlainSink final : public oru::UncountedObjectImpl<IObservableEvents> {
 public:
  PlainSink(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}
  oru::result_t OnPublish(const void* key, const oru::anyptr_holder_t& record) override {
    // Written before the throw, so a sink that fails still shows up as having been called.
    m_journal.push_back({m_name, key, record.value, nullptr, record.allocator.get()});
    if (throws) throw std::runtime_error("plain sink failed");
    return static_cast<oru::result_t>(0x80000040);  // ignored
  }
  bool throws = false;
  using oru::UncountedObjectImpl<IObservableEvents>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  std::string m_name;
  Journal& m_journal;
};

// Legacy sinks have no id of their own; the double gives itself one.
struct ITestLegacyEvents : ILegacyRecordEvents {
  static constexpr oru::iid_t iid = 0x6C1E0001;
};

class LegacySink final : public oru::UncountedObjectImpl<ITestLegacyEvents> {
 public:
  LegacySink(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}
  oru::result_t OnDescribedEvent(const void* key, const DescribedEventRecord& record) override {
    m_journal.push_back({m_name, key, record.value, record.descriptor, record.allocator.get()});
    // Thrown after the delivery is journalled. It carries a result code, which the test reads back
    // from the exception that reaches the producer.
    if (throws) throw oru::CheckResultFailedException("legacy", 1, oru::eAccessDenied);
    return oru::eUnexpected;  // ignored
  }
  bool throws = false;
  using oru::UncountedObjectImpl<ITestLegacyEvents>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  std::string m_name;
  Journal& m_journal;
};

// Creates the logic through its registration's creator and keeps one pointer for each of its three
// interfaces. The sinks are members too, so subscriptions may last until the fixture's destructor.
class LegacyEventSinkStubTest : public ::testing::Test {
 protected:
  LegacyEventSinkStubTest() {
    // Has to precede the creator call, which throws when the provider cannot be found.
    setting.locator.Provide(IMetaInfoProvider::iid, &provider);
    product_platform::ILogic* made = nullptr;
    kLegacyEventSinkStubRegistration.creator(&made, setting.context);
    logic.attach(made);
    receiver = Get<IRecordEventReceiver>();
    plain = Get<IRecordEventsSubscription>();
    legacy = Get<ILegacyEventsSubscription>();
  }
  ~LegacyEventSinkStubTest() override {
    // Reset here and not left to the members' own destruction: the sinks are declared after the
    // logic and would be destroyed first, while its lists still point to them.
    receiver.reset();
    plain.reset();
    legacy.reset();
    logic.reset();
  }

  template <class I>
  oru::objptr_t<I> Get() {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(I::iid, &raw), 0) << std::hex << I::iid;
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }

  // Sends the fixture's value under the given id with a real allocator, so a delivery with null
  // fields can only come from the logic's handling of records it cannot describe.
  oru::result_t Send(oru::types::serid_t serid) {
    oru::anyptr_holder_t record;
    record.value = &value;
    record.serid = serid;
    record.allocator = oru::abi_v1_allocator(&setting.allocator);
    return receiver->OnRecordEvent(key, record);
  }

  product_platform::test::LogicTestSetting setting;
  oru::test::FakeMetaInfoProvider provider{&kWantedDescriptor, &kOtherDescriptor};
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IRecordEventReceiver> receiver;
  oru::objptr_t<IRecordEventsSubscription> plain;
  oru::objptr_t<ILegacyEventsSubscription> legacy;
  Journal journal;
  const char16_t* key = u"BasesHealth";
  uint32_t value = 7;
  // Outlive the logic, whose lists hold them until it goes.
  PlainSink p1{"p1", journal}, p2{"p2", journal};
  LegacySink l1{"l1", journal}, l2{"l2", journal}, l3{"l3", journal};
};

TEST_F(LegacyEventSinkStubTest, PlainSinksInOrderThenLegacySinksOfTheRecordsId) {
  // Plain and legacy subscriptions are mixed on purpose: the expected order p1, p2, l1, l3 then
  // shows that plain sinks go first as a group, and that each group keeps its order of
  // subscription.
  ASSERT_EQ(legacy->SubscribeForRecord(kWanted, &l1), 0);
  ASSERT_EQ(plain->Subscribe(&p1), 0);
  ASSERT_EQ(legacy->SubscribeForRecord(kOther, &l2), 0);
  ASSERT_EQ(plain->Subscribe(&p2), 0);
  ASSERT_EQ(legacy->SubscribeForRecord(kWanted, &l3), 0);

  EXPECT_EQ(Send(kWanted), 0) << "sinks' answers are ignored";
  oru::IAllocator* allocator = &setting.allocator;
  EXPECT_EQ(journal, (Journal{{"p1", key, &value, nullptr, allocator},
                              {"p2", key, &value, nullptr, allocator},
                              {"l1", key, &value, &kWantedDescriptor, allocator},
                              {"l3", key, &value, &kWantedDescriptor, allocator}}));
  // Both l1 and l3 wanted the record, yet the descriptor was asked for a single time and shared.
  EXPECT_EQ(provider.Requests(), (std::vector<oru::types::serid_t>{kWanted})) << "described once";

  journal.clear();
  // No sink subscribed for this id, so only p1 and p2 add to the journal.
  EXPECT_EQ(Send(0x0BADF00D), 0);
  EXPECT_EQ(journal.size(), 2u) << "plain sinks only";
  EXPECT_EQ(provider.Requests().size(), 1u) << "no legacy sink wants it: the provider is not asked";
}

TEST_F(LegacyEventSinkStubTest, ARecordThatCannotBeDescribedReachesLegacySinksEmpty) {
  ASSERT_EQ(legacy->SubscribeForRecord(kWanted, &l1), 0);
  // The same pair may be entered twice and is then called twice.
  ASSERT_EQ(legacy->SubscribeForRecord(kWanted, &l1), 0);
  provider.Remove(kWanted);
  EXPECT_EQ(Send(kWanted), 0);
  // Without a descriptor the legacy sinks are still called with the key, but the value and
  // allocator are withheld along with it. The failed lookup is not repeated for the second entry.
  EXPECT_EQ(journal, (Journal{{"l1", key, nullptr, nullptr, nullptr}, {"l1", key, nullptr, nullptr, nullptr}}));
  EXPECT_EQ(provider.Requests().size(), 1u);

  // A null value is never described.
  journal.clear();
  provider.Add(&kWantedDescriptor);
  // Only the id is set; the value stays null. Although the provider knows the id again, its
  // request count does not move.
  oru::anyptr_holder_t empty;
  empty.serid = kWanted;
  EXPECT_EQ(receiver->OnRecordEvent(key, empty), 0);
  EXPECT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].descriptor, nullptr);
  EXPECT_EQ(provider.Requests().size(), 1u);
}

TEST_F(LegacyEventSinkStubTest, AThrowingSinkEndsTheDeliveryAndReachesTheProducer) {
  plain->Subscribe(&p1);
  plain->Subscribe(&p2);
  legacy->SubscribeForRecord(kWanted, &l1);
  legacy->SubscribeForRecord(kWanted, &l2);

  p1.throws = true;
  // The first plain sink ends the whole delivery: p2 and the legacy sinks are not reached, and no
  // descriptor is asked for.
  EXPECT_THROW(Send(kWanted), std::runtime_error);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].sink, "p1");
  EXPECT_TRUE(provider.Requests().empty());

  p1.throws = false;
  l1.throws = true;
  journal.clear();
  // Caught by hand instead of with EXPECT_THROW so that the result code inside the exception can
  // be checked as well.
  try {
    Send(kWanted);
    ADD_FAILURE() << "no throw";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::eAccessDenied);
  }
  EXPECT_EQ(journal.size(), 3u) << "p1, p2, l1; l2 not called";
  // The snapshots went on the way out: only the lists hold the sinks.
  EXPECT_EQ(p1.RefCount(), 2u);
  EXPECT_EQ(l2.RefCount(), 2u);
}

TEST_F(LegacyEventSinkStubTest, SubscriptionsFollowTheirLists) {
  PlainSink& p = p1;
  LegacySink& l = l1;
  EXPECT_EQ(plain->Subscribe(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(legacy->SubscribeForRecord(kWanted, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(plain->Unsubscribe(&p), oru::eNotFound);
  EXPECT_EQ(legacy->UnsubscribeRecords(&l), oru::eNotFound);

  plain->Subscribe(&p);
  plain->Subscribe(&p);
  legacy->SubscribeForRecord(kWanted, &l);
  legacy->SubscribeForRecord(kOther, &l);
  Send(kWanted);
  EXPECT_EQ(journal.size(), 3u) << "p twice, l once";
  // The sink was entered twice and one entry is removed, so it stays subscribed. The legacy call
  // below differs: it removes the pairs for both ids at once.
  EXPECT_EQ(plain->Unsubscribe(&p), 0) << "one entry";
  EXPECT_EQ(legacy->UnsubscribeRecords(&l), 0) << "every pair";
  journal.clear();
  Send(kWanted);
  Send(kOther);
  // The two deliveries are p's remaining entry, once for each record; l no longer gets either.
  EXPECT_EQ(journal.size(), 2u);
  EXPECT_EQ(l.RefCount(), 1u);
  plain->Unsubscribe(&p);
  EXPECT_EQ(p.RefCount(), 1u);
}

TEST_F(LegacyEventSinkStubTest, ReleasingTheLogicReleasesItsSinks) {
  plain->Subscribe(&p1);
  legacy->SubscribeForRecord(kWanted, &l1);
  // Each interface pointer keeps the logic alive, so all four must go before the counts can show
  // that its lists were released.
  receiver.reset();
  plain.reset();
  legacy.reset();
  logic.reset();
  EXPECT_EQ(p1.RefCount(), 1u);
  EXPECT_EQ(l1.RefCount(), 1u);
}

TEST(LegacyEventSinkStubCreationTest, WithoutTheProviderTheLogicIsNotMade) {
  product_platform::test::LogicTestSetting setting;
  // No provider is offered to this locator; the code set here is what the creator's exception must
  // carry.
  setting.locator.SetMissingResult(static_cast<oru::result_t>(0x8000004C));
  product_platform::ILogic* made = nullptr;
  try {
    kLegacyEventSinkStubRegistration.creator(&made, setting.context);
    ADD_FAILURE() << "made";
  } catch (const oru::GetInterfaceException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x8000004C));
  }
  // The output is left null when creation fails, so the caller has nothing to release.
  EXPECT_EQ(made, nullptr);
}

TEST(LegacyEventSinkStubRegistrationTest, PublishesTheReceiverAndBothSubscriptions) {
  const LogicRegistration& r = kLegacyEventSinkStubRegistration;
  EXPECT_EQ(r.clsid, 0xA4421476u);
  ASSERT_NE(r.publishedInterfaces, nullptr);
  // The order is part of the check: the three ids are compared as a list.
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0x2EF12F6E, 0xE5083B5D, 0x1640A2D6}));
  EXPECT_EQ(r.requiredInterfaces, nullptr);
}

}  // namespace
}  // namespace bl_lib
