/*
 * Drives a logic that supplies four kinds of additional data as serialized bytes, asking for them
 * through a real registry with a real serializer. Creating the logic registers its ids, the
 * delayed startup event opens the user id and product answers, and the stop event withdraws all
 * four. Agreement answers and the UseGDPR variable decide whether the user and hardware ids are
 * given. The fixture's service locator is the shared state: tests swap or remove providers in it,
 * and most changes take effect on the next request, but the registrar must be set before Make.
 */
#include "statistics/vant_dnx_additional_info_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/product_info/bundle_product_type.h"
#include "core/components/additional_data_registry.h"
#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/storage/binary_serializer.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"

namespace dnx {
namespace {

using product_platform::FireEvent;

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr uint32_t kUserId = 0xEE96BDD1;
constexpr uint32_t kHardwareId = 0x224BA655;
constexpr uint32_t kProduct = 0x0490077B;
constexpr uint32_t kOs = 0xBD8F6221;
constexpr const char* kText = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

// Lives as a fixture member, so the reference count must not delete it and DeleteThis does
// nothing. GetUserId reads the public text on each call, which lets a test replace the id with a
// malformed one before asking.
class PortalDouble final : public oru::UncountedObjectImpl<hbx::IHbxClientInfoProvider> {
 public:
  oru::result_t GetConnectionStatus(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t QueryAccount(uint32_t*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetHbxOwnerId(oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t GetUserId(oru::string8_t* user_id) override {
    *user_id = oru::string8_t(text.c_str());
    return oru::sOk;
  }
  std::string text = kText;

 protected:
  void DeleteThis() override {}
};

class DeviceDouble final : public oru::UncountedObjectImpl<hbx::facade::IDeviceInfoProvider> {
 public:
  oru::result_t GetDeviceInfo(hbx::facade::DeviceInfo* info) override {
    // The bytes fall from 0xFF to 0x00, the reverse of the user id, so a mix-up of the two ids
    // shows in the first and last byte.
    info->hardwareId = oru::string8_t("ffeeddcc-bbaa-9988-7766-554433221100");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

class BundleDouble final : public oru::UncountedObjectImpl<edition::IVpnBundleProvider> {
 public:
  // The value has a bit above the low byte: 0x105 & 0xFF is 5, so the test can tell a narrowed
  // value from a copied one.
  oru::result_t GetBundleProductType(int32_t* type) override {
    *type = 0x105;
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

class VantDnxAdditionalInfoProviderTest : public ::testing::Test {
 protected:
  // Both agreements start as accepted, with answer 0. A bundle provider is left out, and the first
  // half of TheBundleTypeIsAlwaysPresent depends on that.
  VantDnxAdditionalInfoProviderTest() {
    environment.SetVariable(u"UseGDPR", u"1");
    agreements.SetAnswer("Eula", 0);
    agreements.SetAnswer("Marketing", 0);
    setting.locator.Provide(agreements::IAgreementsService::iid, &agreements);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(IBinarySerializer::iid, serializer.get());
    setting.locator.Provide(hbx::IHbxClientInfoProvider::iid, &portal);
    setting.locator.Provide(hbx::facade::IDeviceInfoProvider::iid, &device);
    // The raw pointer owns a reference that the destructor gives back. The object is then
    // published in the locator, where the logic looks for its registrar.
    oru::CreateLocatorObject(&setting.locator, &registry);
    setting.locator.Provide(IAdditionalDataRegistrar::iid, static_cast<IAdditionalDataRegistrar*>(registry));
  }
  ~VantDnxAdditionalInfoProviderTest() override {
    // The logic goes first, while the registry it registered with is still held by the fixture.
    logic.reset();
    if (registry != nullptr) registry->Release();
  }

  // Builds the logic through its registration record. The creator returns a pointer with a
  // reference, which attach takes over, so a later reset is enough to let it go. Providers the
  // logic needs on creation must be in the locator before this call.
  void Make() {
    product_platform::ILogic* made = nullptr;
    kVantDnxAdditionalInfoProviderRegistration.creator(&made, setting.context);
    logic.attach(static_cast<VantDnxAdditionalInfoProvider*>(made));
  }
  void Start() {
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  }
  void Stop() {
    FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  // Through the registry, as the cloud network asks.
  oru::result_t Ask(uint32_t serid, oru::types::vector_t<uint8_t>* bytes) {
    // The registry has a registering side and an asking side. The cast picks the asking one, and
    // it works through the fixture's own pointer even when the locator no longer offers the
    // registrar.
    return static_cast<::IAdditionalDataProvider*>(registry)->GetAdditionalData(serid, bytes);
  }
  template <class T>
  T Read(const oru::types::vector_t<uint8_t>& bytes) {
    T value;
    // A failed read is reported but does not stop the test, so the caller goes on with whatever
    // value holds by then.
    EXPECT_EQ(serializer->Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()), &value,
                                      oru::SerObjDescriptorImpl<T>::GetDescriptor()),
              0);
    return value;
  }

  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid}};
  oru::test::FakeAgreements agreements;
  // Lists the descriptors for the four answers and for the types nested in them. A new nested
  // record type needs its descriptor here as well, or the serializer has no description to work
  // from.
  oru::test::FakeMetaInfoProvider meta{&kQptUserIdDescriptor,       &kQptHardwareIdDescriptor,
                                       &kOsStatisticInfoDescriptor, &kProductStatisticInfoDescriptor,
                                       &kModuleInfoParsedDescriptor, &kModuleVersionNumberDescriptor,
                                       &kGuidWrapperDescriptor};
  oru::objptr_t<oru_host::BinarySerializer> serializer = oru_host::BinarySerializer::Create(&setting.allocator, &meta);
  PortalDouble portal;
  DeviceDouble device;
  bl_lib::AdditionalDataRegistry* registry = nullptr;
  oru::objptr_t<VantDnxAdditionalInfoProvider> logic;
};

TEST_F(VantDnxAdditionalInfoProviderTest, BeforeTheDelayedStartOnlyTheHardwareAndTheOsAreAnswered) {
  Make();
  const struct {
    uint32_t serid;
    oru::result_t before;
  } cases[] = {{kUserId, kNotReady}, {kProduct, kNotReady}, {kHardwareId, 0}, {kOs, 0}, {0x12345678, kNotFound}};
  for (const auto& c : cases) {
    oru::types::vector_t<uint8_t> bytes;
    EXPECT_EQ(Ask(c.serid, &bytes), c.before) << std::hex << c.serid;
    // The buffer is empty exactly when the code is not 0, so a refused request leaves no partial
    // data behind.
    EXPECT_EQ(bytes.empty(), c.before != 0) << std::hex << c.serid;
  }
  Start();
  for (const uint32_t serid : {kUserId, kProduct}) {
    oru::types::vector_t<uint8_t> bytes;
    EXPECT_EQ(Ask(serid, &bytes), 0) << std::hex << serid;
  }
  oru::types::vector_t<uint8_t> bytes;
  // This asks the logic directly, past the registry, because the registry turns down an
  // unregistered id by itself and the logic's own refusal and trace line would go unseen.
  EXPECT_EQ(logic->RequestAdditionalData(0x12345678, &bytes), kNotFound);
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(setting.HasLine(700, "bl\t[VantDnxAdditionalInfoProvider]\tAdditional data for id: 0x12345678 required."));

  oru::types::vector_t<uint8_t> os;
  ASSERT_EQ(Ask(kOs, &os), 0);
  const OsStatisticInfo read = Read<OsStatisticInfo>(os);
  // The expected record is made on the same machine as the answer, so the comparison holds on
  // whichever Windows build runs the test.
  const OsStatisticInfo expected = MakeOsStatisticInfo();
  EXPECT_EQ(read.osMajor, expected.osMajor);
  EXPECT_EQ(read.build, expected.build);
  EXPECT_EQ(read.edition.view(), expected.edition.view());
  EXPECT_EQ(read.platformId, 0u);
}

TEST_F(VantDnxAdditionalInfoProviderTest, TheUserIdKeepsTheTextOrderAndIsKept) {
  Make();
  Start();
  oru::types::vector_t<uint8_t> bytes;
  ASSERT_EQ(Ask(kUserId, &bytes), 0);
  const QptUserId first = Read<QptUserId>(bytes);
  // Byte 0 is 0x00, byte 1 is 0x11 and byte 15 is 0xFF, as the text reads. A GUID structure in
  // little-endian memory would start with 0x33 instead.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(first.userId[i], static_cast<uint8_t>(i * 0x11)) << i;
  EXPECT_TRUE(setting.HasLine(700, "bl\t[VantDnxAdditionalInfoProvider]\tuserId = {00112233-4455-6677-8899-AABBCCDDEEFF}"));

  // The portal component gone: the id obtained before.
  setting.locator.Provide(hbx::IHbxClientInfoProvider::iid, nullptr);
  // Emptied so that the bytes read below can come only from the second request.
  bytes.clear();
  ASSERT_EQ(Ask(kUserId, &bytes), 0);
  EXPECT_EQ(Read<QptUserId>(bytes).userId[15], 0xFF);
}

TEST_F(VantDnxAdditionalInfoProviderTest, ABadUserIdIsACodeNotAnException) {
  // The last group has 11 hex digits where a GUID needs 12.
  portal.text = "{00112233-4455-6677-8899-AABBCCDDEEF}";
  Make();
  Start();
  oru::types::vector_t<uint8_t> bytes;
  const oru::result_t rc = Ask(kUserId, &bytes);
  // Result codes are signed, so failures with the top bit set, such as 0x80000063, compare below
  // zero.
  EXPECT_LT(rc, 0);
  EXPECT_TRUE(bytes.empty());
  EXPECT_GE(setting.CountContaining("Invalid GUID."), 1u);

  // Without the portal and without a kept id: not ready.
  setting.locator.Provide(hbx::IHbxClientInfoProvider::iid, nullptr);
  // The malformed id was not kept. Had it been, this request would have been answered from the
  // kept value, as in the previous test.
  EXPECT_EQ(Ask(kUserId, &bytes), kNotReady);
  EXPECT_EQ(setting.CountContaining("IHbxClientInfoProvider not ready"), 1u);
}

TEST_F(VantDnxAdditionalInfoProviderTest, ConsentDecidesTheIdentities) {
  const struct {
    const char16_t* gdpr;
    oru::result_t marketing;
    oru::result_t eula;
    oru::result_t user;
    oru::result_t hardware;
  } cases[] = {
      {u"1", 1, 0, 1, 0},   // marketing declined: no user id, the hardware id all the same
      {u"1", 0, 1, 0, 1},   // marketing alone decides the user id
      {u"0", 1, 0, 0, 0},   // not GDPR: the EULA decides
      {u"", 0, 1, 1, 1},
  };
  // An answer of 0 means accepted and 1 means declined. A refusal comes back as the positive code
  // 1, not as a failure, with an empty buffer. The hardware id follows the EULA in all four rows,
  // while the user id follows marketing only where UseGDPR is 1.
  for (const auto& c : cases) {
    environment.SetVariable(u"UseGDPR", c.gdpr);
    agreements.SetAnswer("Marketing", c.marketing);
    agreements.SetAnswer("Eula", c.eula);
    Make();
    Start();
    oru::types::vector_t<uint8_t> user;
    oru::types::vector_t<uint8_t> hardware;
    EXPECT_EQ(Ask(kUserId, &user), c.user);
    EXPECT_EQ(user.empty(), c.user != 0);
    EXPECT_EQ(Ask(kHardwareId, &hardware), c.hardware);
    if (c.hardware == 0) {
      const QptHardwareId read = Read<QptHardwareId>(hardware);
      ASSERT_EQ(read.hardwareId.size(), 16u);
      EXPECT_EQ(read.hardwareId[0], 0xFF);
      EXPECT_EQ(read.hardwareId[15], 0x00);
    }
    // Stopping withdraws the ids from the registry, which outlives the round, so the instance made
    // in the next round registers its ids afresh.
    Stop();
    logic.reset();
  }
}

TEST_F(VantDnxAdditionalInfoProviderTest, TheBundleTypeIsAlwaysPresent) {
  Make();
  Start();
  oru::types::vector_t<uint8_t> bytes;
  ASSERT_EQ(Ask(kProduct, &bytes), 0);
  ProductStatisticInfo read = Read<ProductStatisticInfo>(bytes);
  // Without a bundle provider the field is still marked as present, with value 0, so a reader
  // cannot take hasValue as a sign that a bundle exists.
  EXPECT_EQ(read.bundleProductType.hasValue, 1);
  EXPECT_EQ(read.bundleProductType.value, 0);
  EXPECT_EQ(read.updateTarget, 0u);
  EXPECT_TRUE(read.modulesInfo.empty());

  BundleDouble bundle;
  // The provider appears after the logic was created and started, so this passes only if it is
  // looked up for each request.
  setting.locator.Provide(edition::IVpnBundleProvider::iid, &bundle);
  bytes.clear();
  ASSERT_EQ(Ask(kProduct, &bytes), 0);
  read = Read<ProductStatisticInfo>(bytes);
  EXPECT_EQ(read.bundleProductType.hasValue, 1);
  EXPECT_EQ(read.bundleProductType.value, 5) << "the low byte";
}

TEST_F(VantDnxAdditionalInfoProviderTest, PreparingToStopUnregistersTheFourIdsOnce) {
  Make();
  Start();
  EXPECT_TRUE(logic->IsSubscribed(0x9D19ED4C));
  Stop();
  EXPECT_FALSE(logic->IsSubscribed(0x9D19ED4C));
  for (const uint32_t serid : kAdditionalDataIds) {
    oru::types::vector_t<uint8_t> bytes;
    EXPECT_EQ(Ask(serid, &bytes), kNotFound) << std::hex << serid;
  }
  // A second stop event must be harmless, although the ids and the subscription are already gone.
  Stop();
  EXPECT_FALSE(logic->IsSubscribed(0x9D19ED4C));
}

TEST_F(VantDnxAdditionalInfoProviderTest, WithoutARegistryNothingIsAnswered) {
  // This has to come before Make, because the logic registers while it is being created. Ask still
  // reaches the registry through the fixture's pointer and finds no provider for the id.
  setting.locator.Provide(IAdditionalDataRegistrar::iid, nullptr);
  Make();
  EXPECT_FALSE(logic->IsSubscribed(0x9D19ED4C));
  oru::types::vector_t<uint8_t> bytes;
  EXPECT_EQ(Ask(kOs, &bytes), kNotFound);
}

TEST_F(VantDnxAdditionalInfoProviderTest, TheRegistration) {
  const auto& r = kVantDnxAdditionalInfoProviderRegistration;
  EXPECT_EQ(r.clsid, 0xC024914Au);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.publishedInterfaces, nullptr);
  // Only the start of each id list is compared, so ids that follow the expected ones do not fail
  // the test.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0x9D19ED4C}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xBD759B4F, 0x3483E482}));
  EXPECT_EQ(r.displayName, nullptr);
}

}  // namespace
}  // namespace dnx
