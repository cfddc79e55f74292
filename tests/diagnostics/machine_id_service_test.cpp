#include "diagnostics/machine_id_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/components/test_environment_checker.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/system_info_provider_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "doubles/record_ids.h"
#include "win32/security/identity_model.h"

namespace diagnostics {
namespace {

using product_platform::ThreadPoolImpl;

constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
constexpr const char16_t* kStoredId = u"{6B29FC40-CA47-1067-B31D-00DD010662DA}";
constexpr const char16_t* kComputedId = u"{0F8FAD5B-D9CB-469F-A165-70867728950E}";
constexpr oru::result_t kProviderFailure = static_cast<oru::result_t>(0x80000057);

std::string Line(const std::string& text) { return "bl\t[MachineIdService]\t" + text; }

class TestEnvCheckerDouble : public oru::UncountedObjectImpl<ITestEnvChecker> {
 public:
  oru::result_t IsCertHolderValid() override { return autotest ? oru::sOk : oru::MakeResult(0x8000004B); }
  bool autotest = false;

 protected:
  void DeleteThis() override {}
};

class MachineIdServiceTest : public ::testing::Test {
 protected:
  MachineIdServiceTest() {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(ISystemInfoProvider::iid, &provider);
    setting.locator.Provide(ITestEnvChecker::iid, &checker);
    environment.SetVariable(u"SystemDrive", u"C:");
  }
  ~MachineIdServiceTest() override {
    pool.DropAll();
    if (logic != nullptr) logic->Release();
    setting.core.SetThreadPool(nullptr);
    storage.reset();
    host->Clear();
    win32::ResetIdentityModel();
  }

  MachineIdService* Make() {
    product_platform::ILogic* made = nullptr;
    kMachineIdServiceRegistration.creator(&made, setting.context);
    logic = static_cast<MachineIdService*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  void Store(const char16_t* text) {
    oru::objptr_t<bl::IPersistentValue> value(
        storage->GetValue("MachineIdService", "MachineId", oru::variant_t(oru::string16_t())));
    ASSERT_GE(value->Set(oru::variant_t(oru::string16_t(text))), 0);
  }
  std::u16string Stored() {
    oru::objptr_t<bl::IPersistentValue> value(
        storage->GetValue("MachineIdService", "MachineId", oru::variant_t(oru::string16_t())));
    return std::u16string(value->Get().get<oru::string16_t>().view());
  }
  void Accepted(const char* name, bool accepted) {
    licensing::agreements::AcceptanceFact fact;
    fact.agreementId = oru::string8_t(name);
    fact.accepted = accepted;
    EXPECT_EQ(static_cast<licensing::agreements::IAcceptanceFactChangedEvent*>(logic)->OnAcceptanceFactChanged(fact),
              oru::sOk);
  }
  IMachineId* Text() { return static_cast<IMachineId*>(logic); }
  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find("\tAsync execution #") == std::string::npos) {
        lines.push_back(line.text);
      }
    }
    return lines;
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : Lines(700)) n += line == Line(text) ? 1 : 0;
    return n;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::test::SystemInfoProviderDouble provider;
  TestEnvCheckerDouble checker;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  MachineIdService* logic = nullptr;
};

TEST_F(MachineIdServiceTest, TheRecordNamesItsInterfacesAndItsEvent) {
  const product_platform::LogicRegistration& r = kMachineIdServiceRegistration;
  EXPECT_EQ(r.clsid, 0x3C73E443u);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0xE2E06DE0}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x74371600, 0xE619EE58}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0xFFCC79A5}));
}

struct CheckCase {
  const char* name;
  const char16_t* stored;  // null: nothing stored
  const char16_t* computed;
  bool flag_a;
  bool flag_b;
  bool forced;  // through the "Eula" acceptance, else a synchronous request
  bool autotest;
  std::string trace;
  const char16_t* after;
};

TEST_F(MachineIdServiceTest, TheStoredIdentifierIsReplacedOnlyWhenTheCheckAllowsIt) {
  const std::string kLeft = std::string("Left previous Machine id = {6B29FC40-CA47-1067-B31D-00DD010662DA}") +
                            " for tests. Check finished, value not updated.";
  const std::string kSame = "Machine id check finished, value remained the same";
  const std::string kUpdated = "Machine id check finished, value updated";
  const CheckCase cases[] = {
      {"equal", kStoredId, kStoredId, true, true, false, false, kSame, kStoredId},
      {"differs, no flag", kStoredId, kComputedId, false, false, false, false, kSame, kStoredId},
      {"differs, forced", kStoredId, kComputedId, false, false, true, false, kUpdated, kComputedId},
      {"differs, flag A", kStoredId, kComputedId, true, false, false, false, kUpdated, kComputedId},
      {"differs, flag B", kStoredId, kComputedId, false, true, false, false, kUpdated, kComputedId},
      {"nothing stored", nullptr, kComputedId, false, false, false, false, kUpdated, kComputedId},
      {"tests keep it", kStoredId, kComputedId, true, false, false, true, kLeft, kStoredId},
      {"tests keep it, forced", kStoredId, kComputedId, false, false, true, true, kLeft, kStoredId},
      {"tests, rejected", kStoredId, kComputedId, false, true, false, true, kUpdated, kComputedId},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != nullptr) Store(c.stored);
    provider.SetIdentifier(c.computed, c.flag_a);
    provider.SetRejected(c.flag_b);
    checker.autotest = c.autotest;
    Make();
    setting.tracer.ClearRecords();
    if (c.forced) {
      Accepted("Eula", true);
    } else {
      oru::string16_t out;
      EXPECT_EQ(Text()->GetMachineIdString(out, true), oru::sOk);
      EXPECT_EQ(std::u16string(out.view()), std::u16string(c.after));
    }
    EXPECT_EQ(Count("Starting machine id check"), 1u);
    EXPECT_EQ(Count(c.trace), 1u);
    EXPECT_EQ(Stored(), std::u16string(c.after));
    EXPECT_EQ(logic->checkState(), MachineIdService::kFinished);
    EXPECT_EQ(provider.Drives().back(), u"C:");
    logic->Release();
    logic = nullptr;
    Store(u"");
  }
}

TEST_F(MachineIdServiceTest, TheFirstRequestOnANewInstallationIsEmptyAndPlansOneBackgroundCheck) {
  provider.SetIdentifier(kComputedId, false);
  Make();
  oru::string16_t out(u"old");
  EXPECT_EQ(Text()->GetMachineIdString(out, false), oru::sOk);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Text()->GetMachineIdString(out, false), oru::sOk);
  EXPECT_EQ(Count("Asynchronous machine id check started"), 1u);
  EXPECT_EQ(pool.AddCalls().size(), 1u);
  EXPECT_TRUE(provider.Drives().empty());

  pool.RunAll();
  EXPECT_EQ(Stored(), kComputedId);
  EXPECT_EQ(logic->checkState(), MachineIdService::kFinished);

  // A finished check is not run again by a synchronous request.
  EXPECT_EQ(Text()->GetMachineIdString(out, true), oru::sOk);
  EXPECT_EQ(std::u16string(out.view()), kComputedId);
  EXPECT_EQ(provider.Drives().size(), 1u);
  EXPECT_EQ(Count(std::string("GetMachineIdString() returned Machine id = ") +
                  "{0F8FAD5B-D9CB-469F-A165-70867728950E}"),
            1u);
}

// A background check the core does not take (no pool yet, or a refusing
// one) is planned again by the next request instead of never.
TEST_F(MachineIdServiceTest, ACheckTheCoreRefusesIsPlannedAgainByTheNextRequest) {
  provider.SetIdentifier(kComputedId, false);
  Make();
  oru::objptr_t<ThreadPoolImpl> wrapper;
  setting.core.GetThreadPool(wrapper.put());
  oru::string16_t out;
  for (const bool without_pool : {true, false}) {
    if (without_pool) {
      setting.core.SetThreadPool(nullptr);
    } else {
      setting.core.SetThreadPool(wrapper);
      pool.SetAddTaskResult(oru::eOutOfMemory);
    }
    EXPECT_EQ(Text()->GetMachineIdString(out, false), oru::sOk) << without_pool;
    EXPECT_EQ(logic->checkState(), MachineIdService::kNotChecked) << without_pool;
    EXPECT_EQ(pool.KeptCount(), 0u) << without_pool;
  }
  EXPECT_EQ(Count("Asynchronous machine id check started"), 0u);
  pool.SetAddTaskResult(0);
  EXPECT_EQ(Text()->GetMachineIdString(out, false), oru::sOk);
  EXPECT_EQ(Count("Asynchronous machine id check started"), 1u);
  pool.RunAll();
  EXPECT_EQ(Stored(), kComputedId);
  EXPECT_EQ(logic->checkState(), MachineIdService::kFinished);
}

TEST_F(MachineIdServiceTest, AFailedCheckIsTracedKeepsTheValueAndRunsAgainOnTheNextRequest) {
  Store(kStoredId);
  provider.SetIdentifier(kComputedId, true);
  provider.FailIdentifier(kProviderFailure);
  Make();
  oru::string16_t out;
  EXPECT_EQ(Text()->GetMachineIdString(out, true), kProviderFailure);
  EXPECT_EQ(std::u16string(out.view()), kStoredId);
  EXPECT_FALSE(Lines(300).empty());
  EXPECT_EQ(logic->checkState(), MachineIdService::kNotChecked);
  EXPECT_EQ(Stored(), kStoredId);

  provider.FailIdentifier(0);
  EXPECT_EQ(Text()->GetMachineIdString(out, true), oru::sOk);
  EXPECT_EQ(provider.Drives().size(), 2u);
  EXPECT_EQ(std::u16string(out.view()), kComputedId);
}

TEST_F(MachineIdServiceTest, AMissingSystemDriveOrTestCheckerFailsTheCheck) {
  Store(kStoredId);
  provider.SetIdentifier(kComputedId, false);
  environment.SetVariable(u"SystemDrive", u"");
  Make();
  oru::string16_t out;
  EXPECT_LT(Text()->GetMachineIdString(out, true), 0);
  EXPECT_TRUE(provider.Drives().empty());
  EXPECT_EQ(logic->checkState(), MachineIdService::kNotChecked);

  environment.SetVariable(u"SystemDrive", u"C:");
  setting.locator.Provide(ITestEnvChecker::iid, nullptr);
  EXPECT_LT(Text()->GetMachineIdString(out, true), 0);
  EXPECT_EQ(Stored(), kStoredId);
  EXPECT_EQ(logic->checkState(), MachineIdService::kNotChecked);
}

TEST_F(MachineIdServiceTest, OnlyTheAcceptedEulaForcesACheck) {
  Store(kStoredId);
  provider.SetIdentifier(kComputedId, false);
  Make();
  Accepted("Dnx", true);
  Accepted("Eula", false);
  EXPECT_TRUE(provider.Drives().empty());
  EXPECT_EQ(Stored(), kStoredId);
}

TEST_F(MachineIdServiceTest, TheGuidFormParsesAStoredTextWithOrWithoutBraces) {
  const std::array<uint8_t, 16> expected = {0x6B, 0x29, 0xFC, 0x40, 0xCA, 0x47, 0x10, 0x67,
                                            0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
  for (const char16_t* text : {kStoredId, u"6B29FC40-CA47-1067-B31D-00DD010662DA"}) {
    Store(text);
    Make();
    std::array<uint8_t, 16> id{};
    EXPECT_EQ(static_cast<IMachineIdGuid*>(logic)->GetMachineId(id), oru::sOk);
    EXPECT_EQ(id, expected);
    oru::string16_t out;
    EXPECT_EQ(Text()->GetMachineIdString(out, false), oru::sOk);
    EXPECT_EQ(std::u16string(out.view()), std::u16string(text));
    pool.DropAll();
    logic->Release();
    logic = nullptr;
  }
  Store(u"");
  Make();
  std::array<uint8_t, 16> id{};
  EXPECT_LT(static_cast<IMachineIdGuid*>(logic)->GetMachineId(id), 0);
  EXPECT_FALSE(Lines(300).empty());
}

}  // namespace
}  // namespace diagnostics
