/*
 * Runs the uninstall statistics logic against doubles and decodes the packets it leaves in
 * storage. The fixture's constructor sets valid environment values, publishes the doubles through
 * the locator and the core, and only then creates the logic. A fixture test alters part of that
 * shared state, calls Changed() to dispatch one acceptance fact, and reads the outcome through
 * Stored() or Unwrap(). Changes made after Changed() cannot affect the packets already read, so
 * the order is set, dispatch, read. The last test needs no fixture and checks the GUID and brace
 * helpers directly.
 */
#include "statistics/prepare_uninstall_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agreements/acceptance_fact_changed_event_dispatcher.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/scripted_agreements_manager.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/structure_serializer.h"
#include "platform_utils/signature_helper.h"
#include "runtime/base64.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"

namespace dnx {
namespace {

using licensing::agreements::AcceptanceFact;

// A decoding failure is recorded as a non-fatal expectation that quotes the text, and the function
// still returns the vector. The caller therefore goes on, and its own checks may fail too; the
// first failure is the one to look at.
std::vector<uint8_t> DecodeBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(oru::DecodeBase64(text, &bytes)) << text;
  return bytes;
}

// The doubles here are plain members of the fixture, not heap objects. DeleteThis is therefore
// empty: the fixture alone ends their life, and a delete would hit memory that new never gave out.
class MachineIdDouble final : public oru::UncountedObjectImpl<diagnostics::IMachineId> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& out, bool) override {
    out = oru::string16_t(text.c_str());
    return oru::sOk;
  }
  // The braces matter. The record is expected to carry this text without them, while the
  // installation id is expected to be the signature of the text with them.
  std::u16string text = u"{AABBCCDD-1122-3344-5566-778899AABBCC}";

 protected:
  void DeleteThis() override {}
};

class HotfixDouble final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  oru::result_t GetHotfixVersion(oru::string16_t& version) override {
    version = oru::string16_t(u"21.3.10.391.b");
    return oru::sOk;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  // This one-letter number is what the test expects to find as the request's hotfixMark, 'b'.
  oru::result_t GetHotfixNumber(oru::string16_t& number) override {
    number = oru::string16_t(u"b");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

class LocaleDouble final : public oru::UncountedObjectImpl<edition::IProductLocaleProvider> {
 public:
  oru::result_t GetLocale(oru::string8_t* locale) override {
    *locale = oru::string8_t(tag.c_str());
    return oru::sOk;
  }
  oru::result_t GetLocalizationList(oru::vector_t<oru::string8_t>*) override { return oru::eNotImplemented; }
  oru::result_t IsLocalizationAuto() override { return oru::sOk; }
  // Four parts, so that the split shows: the record is expected to hold "en-Latn-US" as the
  // localization and "x1" as its customization.
  std::string tag = "en-Latn-US-x1";

 protected:
  void DeleteThis() override {}
};

AcceptanceFact Fact(const char* id, bool accepted) {
  AcceptanceFact fact;
  fact.agreementId = oru::string8_t(id);
  fact.accepted = accepted;
  return fact;
}

class PrepareUninstallStatisticsTest : public ::testing::Test {
 protected:
  PrepareUninstallStatisticsTest() {
    // With these values, the Eula answer and the facts below, statistics are stored.
    // NothingIsStoredWithoutTheEulaOrAGdprFlagOrAGoodId spoils one of them at a time, so a new
    // required variable needs a valid default here as well.
    environment.SetVariable(u"UseGDPR", u"1");
    environment.SetVariable(u"PCID", u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
    environment.SetVariable(u"PpcsID", u"42");
    environment.SetVariable(u"PcType", u"3");
    environment.SetVariable(u"WebVisitorId", u"{00112233-4455-6677-8899-AABBCCDDEEFF}");
    environment.SetVariable(u"ProductVersion", u"21.3.10.391");
    // An answer of 0 lets the statistics through; the test that answers 1 expects nothing stored.
    // This answer is separate from the "Eula" fact in the manager's list, and changing one does
    // not change the other.
    agreements.SetAnswer("Eula", 0);
    manager.facts = {Fact("Eula", true), Fact("Marketing", true), Fact("Dnx", true)};
    custom_build.SetApplicationId(1234);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(agreements::IAgreementsService::iid, &agreements);
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(IStructureSerializer::iid, serializer.get());
    // facts comes back as a counted pointer that the fixture has to release itself, which the
    // destructor does.
    oru::CreateLocatorObject(&setting.locator, &facts);
    // The pointer is handed over under one interface id, so it must be the address of that
    // interface's base subobject. With several bases that can differ from the address of the
    // object, hence the explicit cast.
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid,
                            static_cast<licensing::agreements::IAgreementChangedEventsSubscription*>(facts));
    setting.core.Provide(diagnostics::IMachineId::iid, &machine_id);
    setting.core.Provide(edition::ICustomBuildInfoProvider::iid, &custom_build);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(IProductHotfix::iid, &hotfix);
    setting.core.Provide(edition::IProductLocaleProvider::iid, &locale);
    product_platform::ILogic* made = nullptr;
    // The logic is made through its registration record, so the creator named there is tested too.
    // The static_cast below checks nothing at run time and relies on this record creating a
    // PrepareUninstallStatistics.
    kPrepareUninstallStatisticsRegistration.creator(&made, setting.context);
    logic.attach(static_cast<PrepareUninstallStatistics*>(made));
    // Comes last because the logic looks for its services here; whatever it needs has to be
    // provided above this line.
    logic->AcquireDependencies();
  }
  ~PrepareUninstallStatisticsTest() override {
    // The logic goes first, while the dispatcher and the doubles it was given still exist.
    // Releasing facts before it would leave the logic with a dispatcher that may be gone.
    logic.reset();
    if (facts != nullptr) facts->Release();
  }

  // Push takes a half-open range, so &fact to &fact + 1 is exactly one fact. The fact is the same
  // accepted "Eula" in each test: it only triggers the work, and what is stored depends on the
  // agreements, the manager's facts and the environment.
  void Changed() {
    const AcceptanceFact fact = Fact("Eula", true);
    facts->Push(&fact, &fact + 1);
    facts->Dispatch();
  }
  // Gives an empty string both for a value that is not there and for one of another type, so
  // empty() is the test for "nothing stored". The empty first argument of Read is the root node.
  std::string Stored(const char* name) {
    const oru::variant_t value = storage.Read("", name);
    if (value.tag() != oru::variant_t::tag_of<oru::string8_t>()) return {};
    return std::string(value.get<oru::string8_t>().view());
  }
  // Decodes one record with the binary format, using T's own descriptor and the provider that
  // knows the nested ones. A result other than 0 is reported, but the value is returned all the
  // same, filled as far as the reader got.
  template <class T>
  T Read(const std::vector<uint8_t>& bytes) {
    T value;
    EXPECT_EQ(oru_host::binary_format::Read(bytes.data(), bytes.size(), &value,
                                            oru::SerObjDescriptorImpl<T>::GetDescriptor(), &meta, &setting.allocator),
              0);
    return value;
  }
  static std::vector<uint8_t> Bytes(const ByteVector& v) { return {v.begin(), v.end()}; }
  // The stored packet, unwrapped: the request and the record.
  std::pair<InfrastructureRequest, UninstallEvent> Unwrap(const char* name) {
    // The packet has three layers: base64 text holds an InfrastructureRequest, the data of its
    // first client request holds a StatisticsEnvelope, and the envelope's buffer_ holds the
    // UninstallEvent in obscured form.
    const InfrastructureRequest request = Read<InfrastructureRequest>(DecodeBase64(Stored(name)));
    EXPECT_EQ(request.clientRequests.size(), 1u);
    // EXPECT_EQ does not stop the function, so without this return an empty list would be indexed
    // just below.
    if (request.clientRequests.empty()) return {request, {}};
    const StatisticsEnvelope envelope = Read<StatisticsEnvelope>(Bytes(request.clientRequests[0].data));
    std::vector<uint8_t> inner = Bytes(envelope.buffer_);
    // Works in place on the copy and has to come before Read, which needs the plain bytes of the
    // record.
    ObscurePacketBytes(inner.data(), inner.size());
    return {request, Read<UninstallEvent>(inner)};
  }

  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeAgreements agreements;
  oru::test::ScriptedAgreementsManager manager;
  licensing::agreements::AcceptanceFactChangedEventDispatcher* facts = nullptr;
  // Lists the descriptors of the packet's records, outer and nested. A record type added to the
  // packet has to be added here too for Read() to resolve it.
  oru::test::FakeMetaInfoProvider meta{
      &kInstallEventBaseDescriptor,    &kUninstallEventDescriptor,       &kStatisticsEnvelopeDescriptor,
      &kUserAdditionalDataDescriptor,  &kClientRequestDataDescriptor,    &kInfrastructureRequestDescriptor,
      &kOsStatisticInfoDescriptor,     &kProductStatisticInfoDescriptor, &kModuleInfoParsedDescriptor,
      &kModuleVersionNumberDescriptor, &kGuidWrapperDescriptor};
  // Initialised from the address of setting.locator, so setting has to stay declared above this
  // member.
  oru::objptr_t<oru_host::StructureSerializer> serializer = oru_host::StructureSerializer::Create(&setting.locator);
  MachineIdDouble machine_id;
  oru::test::CustomBuildInfoDouble custom_build;
  oru::test::MemoryPersistentStorage storage;
  HotfixDouble hotfix;
  LocaleDouble locale;
  oru::objptr_t<PrepareUninstallStatistics> logic;
};

// A single dispatch yields all three packets. They differ in name, code and category only; the
// remaining expectations are the same for each.
TEST_F(PrepareUninstallStatisticsTest, ThreeOutcomesAreStoredUnderTheRootNode) {
  Changed();
  const struct {
    const char* name;
    uint32_t code;
    uint32_t category;
  } cases[] = {{"SuccessUninstallStat", 0, 0}, {"CancelUninstallStat", 1602, 1}, {"FailUninstallStat", 1603, 9}};
  for (const auto& c : cases) {
    // Fatal on purpose of order: Unwrap() on an empty text would only add a string of decoding
    // failures to the real one.
    ASSERT_FALSE(Stored(c.name).empty()) << c.name;
    const auto [request, event] = Unwrap(c.name);
    const InstallEventBase& r = event.base;
    EXPECT_EQ(r.errorCode, c.code);
    EXPECT_EQ(r.errorCategory, c.category);
    EXPECT_EQ(r.machineId.view(), "AABBCCDD-1122-3344-5566-778899AABBCC") << "braces stripped";
    EXPECT_EQ(r.ppcsId, 42u);
    EXPECT_EQ(r.pcType, 3u);
    EXPECT_EQ(r.applicationId, 1234u);
    EXPECT_EQ(r.localization.view(), "en-Latn-US");
    EXPECT_EQ(r.localizationCustomization.view(), "x1");
    EXPECT_EQ(r.osType, 1u);
    EXPECT_EQ(r.osBits, 32u) << "no system-information provider";
    // The visitor id keeps the order of its text: {00112233-...} starts with 0x00, 0x11. In
    // Windows order, as used for the installation id below, it would start with 0x33, 0x22.
    EXPECT_EQ(r.webVisitorId[0], 0x00);
    EXPECT_EQ(r.webVisitorId[1], 0x11);
    // This id comes from PCID, {01020304-...-0B0C0D0E0F10}, also in text order: the first byte is
    // 0x01 and the last is 0x10, which is 16.
    EXPECT_EQ(request.machineId[0], 1);
    EXPECT_EQ(request.machineId[15], 16);
    EXPECT_EQ(request.hotfixMark, 'b');
    // The installation id: the signature of the text with its braces, in
    // Windows order.
    const oru::string8_t signature =
        signature_helper::GetMachineSignature("{AABBCCDD-1122-3344-5566-778899AABBCC}");
    const std::array<uint8_t, 16> expected = GuidTextToBytes(signature);
    // Fatal, because the loop below reads sixteen elements whatever the size is.
    ASSERT_EQ(r.installationId.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(r.installationId[i], expected[i]) << i;
  }
  // The trace shows the record with its ids masked.
  EXPECT_EQ(setting.CountContaining("AABBCCDD-1122"), 0u);
  EXPECT_GE(setting.CountContaining("SuccessUninstallStat: "), 1u);
}

TEST_F(PrepareUninstallStatisticsTest, MarketingDeclinedUnderGdprHidesTheIdentities) {
  manager.facts = {Fact("Eula", true), Fact("Marketing", false), Fact("Dnx", true)};
  // Seeded with 6 so that the 0 expected at the end shows the value being withheld, not merely
  // absent.
  storage.Seed("", "BundleProductType", oru::variant_t(uint32_t{6}));
  Changed();
  const auto [request, event] = Unwrap("FailUninstallStat");
  const InstallEventBase& r = event.base;
  // A withheld machine id is the all-zero GUID text, not an empty string, whereas the installation
  // id becomes an empty sequence. A reader of the packet has to expect both forms.
  EXPECT_EQ(r.machineId.view(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(r.installationId.empty());
  EXPECT_TRUE(r.osAdditionalInfo.empty());
  for (const uint8_t b : r.webVisitorId) EXPECT_EQ(b, 0);
  for (const uint8_t b : request.machineId) EXPECT_EQ(b, 0);
  EXPECT_EQ(r.ppcsId, 42u) << "the rest is kept";
  EXPECT_EQ(r.applicationId, 1234u);
  // The product information is taken from the last entry of userAdditionalData, so this test
  // depends on the order in which the logic appends the entries.
  const ProductStatisticInfo product =
      Read<ProductStatisticInfo>(Bytes(request.clientRequests[0].userAdditionalData.back().data));
  EXPECT_EQ(product.bundleProductType.value, 0);
}

// "Marketing" and "Dnx" are both missing from the facts, yet with the flag at 0 the ids and the
// bundle type 6 are kept. Only the missing "Dnx" is traced, exactly once, and it counts as not
// accepted.
TEST_F(PrepareUninstallStatisticsTest, GdprOffOnlyTheCloudNetworkStatementCounts) {
  environment.SetVariable(u"UseGDPR", u"0");
  manager.facts = {Fact("Eula", true)};
  storage.Seed("", "BundleProductType", oru::variant_t(uint32_t{6}));
  Changed();
  const auto [request, event] = Unwrap("SuccessUninstallStat");
  EXPECT_EQ(event.base.machineId.view(), "AABBCCDD-1122-3344-5566-778899AABBCC");
  EXPECT_EQ(request.machineId[0], 1);
  EXPECT_EQ(setting.CountContaining("Fill uninstall statistics: agreement with id Dnx not found, defaults to not accepted"),
            1u);
  const ProductStatisticInfo product =
      Read<ProductStatisticInfo>(Bytes(request.clientRequests[0].userAdditionalData.back().data));
  EXPECT_EQ(product.bundleProductType.value, 6);
}

TEST_F(PrepareUninstallStatisticsTest, NothingIsStoredWithoutTheEulaOrAGdprFlagOrAGoodId) {
  const struct {
    const char16_t* name;
    const char16_t* value;
    bool eula;
    // Text that some trace line must contain, or null where no trace is checked. "stoi" is the
    // message of the exception that std::stoi throws for "x" in common standard libraries.
    const char* traced;
  } cases[] = {
      {u"UseGDPR", u"1", false, nullptr},
      {u"UseGDPR", u"", true, "UseGDPR flag is empty, skip statistics"},
      {u"PpcsID", u"x", true, "stoi"},
      {u"PCID", u"{0102}", true, "Invalid GUID."},
  };
  for (const auto& c : cases) {
    // Puts back the three variables a previous row may have spoiled, so that each row fails for
    // its own reason. The first row sets UseGDPR to its normal "1" and differs only in the Eula
    // answer.
    environment.SetVariable(u"UseGDPR", u"1");
    environment.SetVariable(u"PpcsID", u"42");
    environment.SetVariable(u"PCID", u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
    environment.SetVariable(c.name, c.value);
    agreements.SetAnswer("Eula", c.eula ? 0 : 1);
    Changed();
    // The storage is not cleared between rows, so an empty result also shows that no earlier row
    // stored anything.
    EXPECT_TRUE(Stored("SuccessUninstallStat").empty());
    if (c.traced != nullptr) {
      EXPECT_GE(setting.CountContaining(c.traced), 1u) << c.traced;
    }
  }
}

// Shows which bad values cost one field and which cost the packet. An empty PcType or an
// unreadable WebVisitorId becomes zero and the packet is still stored, while an unreadable PCID or
// PpcsID in the test above stops everything.
TEST_F(PrepareUninstallStatisticsTest, AnEmptyPcTypeIsZeroAndABadVisitorIdIsTracedAsZero) {
  environment.SetVariable(u"PcType", u"");
  environment.SetVariable(u"WebVisitorId", u"not a guid");
  Changed();
  const auto [request, event] = Unwrap("SuccessUninstallStat");
  EXPECT_EQ(event.base.pcType, 0u);
  for (const uint8_t b : event.base.webVisitorId) EXPECT_EQ(b, 0);
  EXPECT_EQ(setting.CountContaining("Failed to convert Web visitor ID (not a guid), err: Invalid GUID."), 1u);
}

TEST(UninstallStatisticsTextsTest, GuidTextsAndBraces) {
  std::array<uint8_t, 16> bytes{};
  EXPECT_EQ(FormatBytesAsGuidText(bytes).view(), u"00000000-0000-0000-0000-000000000000");
  // Gives 0x00, 0x11, up to 15 * 0x11 = 0xFF, which just fits a byte. No two bytes are equal, so a
  // swapped pair shows in the text.
  for (size_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 0x11);
  EXPECT_EQ(FormatBytesAsGuidText(bytes).view(), u"00112233-4455-6677-8899-AABBCCDDEEFF");
  // Windows order reverses the first three groups: 00112233 becomes 33 22 11 00, 4455 becomes 55
  // 44 and 6677 becomes 77 66. The last eight bytes keep their order.
  const std::array<uint8_t, 16> windows = GuidTextToBytes(oru::string8_t("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
  const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(windows[i], expected[i]) << i;
  EXPECT_THROW(GuidTextToBytes(oru::string8_t("0011")), std::runtime_error);
  // Two pairs in one text: the inner "}{" goes as well, not just the first and last character.
  EXPECT_EQ(StripBraces(oru::string8_t("{a}{b}")).view(), "ab");
}

}  // namespace
}  // namespace dnx
