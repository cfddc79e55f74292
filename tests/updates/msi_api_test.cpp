/*
 * Drives MsiApi against a simulated installer whose store, failures and patch results the tests
 * set, and checks results, exceptions, trace lines and restored state. The fixture creates the
 * object through its registration, gives it storage and a reboot counter under test control, and
 * writes one small patch package for tests to open or apply. The installer's state outlives a
 * single test, so the fixture resets it before and after and expects no open handle once the
 * object is released. The load-failure tests also install a hook that collects raised notices
 * while they move the reboot counter.
 */
#include "updates/msi_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/patch_package.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/win32_result.h"
#include "win32/files/msi.h"
#include "win32/processes/raise_exception.h"
#include "win32/processes/system_modules.h"
#include "win32/system/call_faults.h"

namespace updates {
namespace {

constexpr char16_t kPatch[] = u"{11111111-2222-3333-4444-555555555555}";
constexpr char kPatch8[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char16_t kProduct[] = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
constexpr char kProduct8[] = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// Tests simulate the passing of reboots by writing the reboots field between calls; the other
// members are inert answers that satisfy the interface.
class RebootCountersDouble final : public oru::UncountedObjectImpl<IRebootCounters> {
 public:
  void DetectStart(bool*, uint32_t*) override {}
  uint32_t GetRebootsSinceInstall() override { return reboots; }
  oru::result_t SetRebootsSinceInstall(uint32_t) override { return 0; }
  uint32_t GetRebootsInUserMode() override { return 0; }
  oru::result_t SetRebootsInUserMode(uint32_t) override { return 0; }
  uint32_t IncrementRebootsInUserMode() override { return 0; }
  uint64_t* GetFirstStartInUserMode(uint64_t* out) override { return out; }
  oru::result_t SetFirstStartInUserMode(const uint64_t*) override { return 0; }
  uint32_t reboots = 0;

 protected:
  // The double is a fixture member, so nothing may delete it and there is nothing to do here.
  void DeleteThis() override {}
};

struct Notices {
  std::vector<std::string> texts;
};

// Keeps only notices raised with code 0x42849FC0 and exactly one argument, the address of a narrow
// string. The text is copied into the Notices behind context, so it stays readable after the
// raiser's buffer is gone.
void RecordNotice(win32::DWORD code, win32::DWORD, win32::DWORD count, const win32::ULONG_PTR* arguments,
                  void* context) {
  if (code != 0x42849FC0u || count != 1) return;
  static_cast<Notices*>(context)->texts.emplace_back(reinterpret_cast<const char*>(arguments[0]));
}

// Keeps one byte per UTF-16 unit, so texts passed through it must be ASCII; U below is its inverse
// under the same condition.
std::string Utf8(const oru::string16_t& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

oru::string16_t U(const std::string& text) {
  oru::string16_t out;
  for (const char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

class MsiApiTest : public ::testing::Test {
 protected:
  MsiApiTest() {
    win32::ResetInstaller();
    // The store lies in the test's own folder, so a test can list what an installation left
    // behind.
    win32::SetInstallerStoreFolder(folder.path() + "/store");
    // Storage and counters must be in the core before AcquireDependencies runs below.
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(IRebootCounters::iid, &counters);
    product_platform::ILogic* made = nullptr;
    kMsiApiRegistration.creator(&made, setting.context);
    logic = static_cast<MsiApi*>(made);
    logic->AcquireDependencies();
    package = folder.path() + "/fix.msp";
    // The rows are family, product and sequence. The second row has no product, so a query for Fam
    // alone finds 1.10 and 7, while one that also names the product finds 1.10. The row for Other
    // must not turn up in either.
    EXPECT_TRUE(test::WritePatchPackage(package, std::string(kPatch8) + "extra",
                                        {{"Fam", kProduct8, "1.10"}, {"Fam", "", "7"}, {"Other", kProduct8, "3"}}));
  }
  ~MsiApiTest() override {
    // The release has to come before the handle count, because handles still held by the object
    // would be counted as leaks.
    logic->Release();
    EXPECT_EQ(win32::MsiOpenHandleCount(), 0u) << "no installer handle is left open";
    win32::ResetInstaller();
    win32::ClearCallFailures();
  }
  IMsiApi* Api() { return static_cast<IMsiApi*>(logic); }
  // Reads the reboot count stored at the first failed load of the library; 0xFFFFFFFF is what the
  // tests expect once a load has succeeded.
  uint32_t StoredFailure() { return storage.Get<uint32_t>("msi", "RebootsBeforeMsiDllLoadFailure"); }

  oru::test::TempFolder folder;
  product_platform::test::LogicTestSetting setting;
  // The bus is built on setting.locator, so setting has to be declared first.
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid}};
  oru::test::MemoryPersistentStorage storage;
  RebootCountersDouble counters;
  MsiApi* logic = nullptr;
  std::string package;
};

TEST_F(MsiApiTest, TheRecord) {
  const product_platform::LogicRegistration& r = kMsiApiRegistration;
  // The ids are spelled out as numbers, so a change to the registration or to an interface id
  // fails here.
  EXPECT_EQ(r.clsid, 0x04EB5997u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xE2E06DE0, 0x6ED7209B}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xB343B74C}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100}));
}

// A package read as the patch watcher reads it.
TEST_F(MsiApiTest, APackageIsReadThroughItsObjects) {
  oru::objptr_t<IMsiDatabase> database;
  Api()->OpenDatabase(database.put(), U(package), kMsiPatchFileMode);
  oru::objptr_t<IMsiSummaryInfo> info;
  database->OpenSummaryInfo(info.put());
  // The whole revision string comes back, the 38-character patch code together with the text after
  // it.
  EXPECT_EQ(info->GetString(9), oru::string16_t(kPatch) + u"extra");

  const struct {
    const char16_t* query;
    const char16_t* product;
    std::vector<oru::string16_t> rows;
  } cases[] = {
      {u"SELECT Sequence FROM MsiPatchSequence WHERE PatchFamily=? AND ProductCode=?", kProduct, {u"1.10"}},
      {u"SELECT Sequence FROM MsiPatchSequence WHERE PatchFamily=?", kProduct, {u"1.10", u"7"}},
      {u"SELECT Sequence FROM MsiPatchSequence WHERE PatchFamily=? AND ProductCode=?", u"{none}", {}},
  };
  for (const auto& c : cases) {
    oru::objptr_t<IMsiView> view;
    database->OpenView(c.query, view.put());
    oru::objptr_t<IMsiRecord> parameters;
    // The record has two fields for each of the queries; the one with a single placeholder uses
    // the first and leaves the second unused.
    Api()->CreateRecord(parameters.put(), 2);
    EXPECT_EQ(parameters->SetString(1, u"Fam"), 0);
    EXPECT_EQ(parameters->SetString(2, c.product), 0);
    view->Execute(parameters.get());
    std::vector<oru::string16_t> rows;
    IMsiRecord* row = nullptr;
    while (view->Fetch(&row)) {
      rows.push_back(row->GetString(1));
      row->Release();
      // Clearing the pointer lets the check after the loop see whether the last Fetch wrote
      // anything; otherwise the released record's address would still be there.
      row = nullptr;
    }
    EXPECT_EQ(row, nullptr) << "the end hands out no record";
    EXPECT_EQ(rows, c.rows) << Utf8(c.query);
  }
  EXPECT_EQ(Api()->GetLastError(), 0u);

  // Starting from a non-null value shows that a refused query clears the output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(database->QueryInterface(1, &other), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(info->QueryInterface(IMsiApi::iid, &other), static_cast<oru::result_t>(0x80000001));
  // Id 0 yields the object itself with a reference added, which the Release at the end gives back.
  EXPECT_EQ(database->QueryInterface(0, &other), 0);
  EXPECT_EQ(other, database.get());
  database->Release();
}

TEST_F(MsiApiTest, RecordFailuresAreThrown) {
  oru::objptr_t<IMsiRecord> record;
  Api()->CreateRecord(record.put(), 1);
  EXPECT_EQ(record->SetInteger(1, -5), 0);
  EXPECT_EQ(record->GetInteger(1), -5);
  EXPECT_EQ(record->GetString(1), u"-5");
  try {
    // The record has one field, so index 3 is out of range; the message carries both the index and
    // the value.
    record->SetString(3, u"x");
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.message(), u"Failed to set property 3 to \"x\"");
  }
  // Reusing the pointer has to close the first record, or the fixture's final handle count would
  // not be zero.
  Api()->CreateRecord(record.put(), 1);
  try {
    // A field that was never set has no number to return, so reading it throws instead of yielding
    // a default.
    record->GetInteger(1);
    ADD_FAILURE();
  } catch (const oru::RuntimeError& e) {
    EXPECT_EQ(e.message(), u"Failed to get integer property #1");
  }
  // The failure stays injected until the fixture's destructor clears it, so this has to be the
  // last step.
  win32::InjectCallFailure("MsiCreateRecord", 8);
  EXPECT_THROW(Api()->CreateRecord(record.put(), 1), oru::CheckFailedException);
}

TEST_F(MsiApiTest, AFailedOpenCarriesThePathAndTheMissingErrorRecord) {
  try {
    oru::objptr_t<IMsiDatabase> database;
    Api()->OpenDatabase(database.put(), U(folder.path() + "/missing.msp"), kMsiPatchFileMode);
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    // 0x8007006E is Win32 error 110 (0x6E) wrapped as a result; GetLastError below still gives the
    // plain 110.
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x8007006E));
    EXPECT_EQ(Utf8(e.message()), "Failed to open msi image \"" + folder.path() +
                                     "/missing.msp\". LastErrorRecorrd: **MsiFromatRecord errror**");
  }
  EXPECT_EQ(Api()->GetLastError(), 110u);
}

TEST_F(MsiApiTest, AppliedPatchesAreListedAndKnown) {
  oru::string16_t code = u"unchanged";
  // 0x80070103 wraps error 259 (0x103), the end of the enumeration. The output string must keep
  // its old content in that case.
  EXPECT_EQ(Api()->EnumPatches(kProduct, 0, code), static_cast<oru::result_t>(0x80070103));
  EXPECT_EQ(code, u"unchanged");
  // An uninstalled patch is an ordinary answer, an empty string and a trace line, whereas an
  // unknown property of an installed patch throws further down.
  EXPECT_EQ(Api()->GetPatchInfo(kPatch, u"LocalPackage"), u"");
  EXPECT_EQ(setting.CountLine(std::string("bl\t[msi]\tPatch ") + kPatch8 + " is not installed."), 1u);

  const int level = win32::GetInternalUILevel();
  EXPECT_EQ(Api()->EnableLog(0x1FDF, U(folder.path() + "/apply.log"), 1), 0);
  EXPECT_EQ(Api()->ApplyPatch(U(package), kProduct, u"EXTERNAL_UI=1"), 0);
  EXPECT_EQ(win32::GetInternalUILevel(), level);
  EXPECT_EQ(Api()->EnumPatches(kProduct, 0, code), 0);
  EXPECT_EQ(code, kPatch);
  // One patch is installed, so index 0 finds it and index 1 is already the end.
  EXPECT_EQ(Api()->EnumPatches(kProduct, 1, code), static_cast<oru::result_t>(0x80070103));
  const oru::string16_t local = Api()->GetPatchInfo(kPatch, u"LocalPackage");
  EXPECT_FALSE(local.empty());
  EXPECT_NE(local, U(package)) << "the installer keeps its own copy";
  try {
    Api()->GetPatchInfo(kPatch, u"Nothing");
    ADD_FAILURE();
  } catch (const oru::SystemException& e) {
    EXPECT_EQ(Utf8(e.message()), std::string("Failed to read patch info property Nothing for patch ") + kPatch8);
  }
}

// The installer's own copy of a package is whole or absent: a store that
// refuses the copy's rename fails the installation and leaves nothing there.
TEST_F(MsiApiTest, ARefusedCopyIntoTheStoreFailsTheInstallationAndLeavesNoPart) {
  {
    // The failure lasts only for this block, so the second ApplyPatch below meets a working store.
    win32::ScopedCallFailure full("CommitReplace", ENOSPC, 1);
    EXPECT_EQ(Api()->ApplyPatch(U(package), kProduct, u"EXTERNAL_UI=1"), static_cast<oru::result_t>(0x80070643));
  }
  oru::string16_t code;
  EXPECT_EQ(Api()->EnumPatches(kProduct, 0, code), static_cast<oru::result_t>(0x80070103)) << "not recorded";
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "/store"))
    EXPECT_EQ(entry.path().filename().string().find(".msp"), std::string::npos) << entry.path() << " left in the store";
  // The same package installs now, which shows that the failed attempt left nothing in its way.
  EXPECT_EQ(Api()->ApplyPatch(U(package), kProduct, u"EXTERNAL_UI=1"), 0);
  EXPECT_EQ(Api()->EnumPatches(kProduct, 0, code), 0);
}

TEST_F(MsiApiTest, ApplyResultsAndTheUserInterfaceLevel) {
  const int level = win32::GetInternalUILevel();
  const struct {
    uint32_t installer;
    oru::result_t result;
  } cases[] = {{3010, static_cast<oru::result_t>(0x80070BC2)}, {1603, static_cast<oru::result_t>(0x80070643)},
               {0, 0}};
  for (const auto& c : cases) {
    win32::SetPatchApplyResult(kPatch, c.installer);
    EXPECT_EQ(Api()->ApplyPatch(U(package), kProduct, u"EXTERNAL_UI=1"), c.result) << c.installer;
    EXPECT_EQ(Api()->GetLastError(), c.installer);
    EXPECT_EQ(win32::GetInternalUILevel(), level) << "restored whatever the installation gave";
  }
  win32::SetInternalUIRefused(true);
  // When the level cannot be changed the call returns its own code, 0x8000004B, and not a wrapped
  // installer error.
  EXPECT_EQ(Api()->ApplyPatch(U(package), kProduct, u""), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(setting.CountLine("bl\t[msi]\tFailed to change UILevel"), 1u);
}

TEST_F(MsiApiTest, ALoadThatKeepsFailingIsReportedOnceThreeRebootsLater) {
  Notices notices;
  const auto previous = win32::SetDebugExceptionHook(&RecordNotice, &notices);
  {
    win32::ScopedSystemModuleRemoval gone(u"msi.dll");
    logic->OnProductStarted(true);
    const struct {
      uint32_t reboots;
      // The first failure stores 5, and later ones leave it alone. At 6 and 7 too few reboots have
      // passed; at 8 the difference is 3 and one notice is raised. Neither the repeat at 8 nor the
      // step to 9 raises another.
      size_t notices;
    } steps[] = {{5, 0}, {6, 0}, {7, 0}, {8, 1}, {8, 1}, {9, 1}};
    for (const auto& s : steps) {
      counters.reboots = s.reboots;
      try {
        Api()->EnableLog(0, u"", 0);
        ADD_FAILURE();
      } catch (const oru::CheckResultFailedException& e) {
        EXPECT_EQ(e.result(), oru::windows::ResultFromWin32Error(126));
      }
      EXPECT_EQ(StoredFailure(), 5u);
      EXPECT_EQ(notices.texts.size(), s.notices) << s.reboots;
    }
    EXPECT_EQ(notices.texts[0], "Failed to load msi.dll: error 126");
    // The trace line is written for each of the six attempts, unlike the single notice.
    EXPECT_EQ(setting.CountLine("bl\t[msi]\tFailed to load msi.dll: error 126"), 6u);
  }
  // The module is back, so the call succeeds and the stored count no longer reads 5; a later
  // failure would start from a fresh count.
  EXPECT_EQ(Api()->EnableLog(0, u"", 0), 0);
  EXPECT_EQ(StoredFailure(), 0xFFFFFFFFu);
  // The hook points at the local notices, so it must be replaced before they go out of scope.
  win32::SetDebugExceptionHook(previous, nullptr);
}

TEST_F(MsiApiTest, NoReportWithoutAnArmingStartUp) {
  Notices notices;
  const auto previous = win32::SetDebugExceptionHook(&RecordNotice, &notices);
  win32::ScopedSystemModuleRemoval gone(u"msi.dll");
  logic->OnProductStarted(false);
  // The counts differ by 3, enough for a notice in the test above; here the start-up passed false,
  // so the calls just throw.
  for (const uint32_t reboots : {1u, 4u}) {
    counters.reboots = reboots;
    EXPECT_THROW(Api()->EnableLog(0, u"", 0), oru::CheckResultFailedException);
  }
  EXPECT_TRUE(notices.texts.empty());
  win32::SetDebugExceptionHook(previous, nullptr);
}

TEST_F(MsiApiTest, TheLocalLocatorAnswersTheTracerAndTheApi) {
  oru::IServiceLocator* local = logic->local_locator();
  void* out = nullptr;
  EXPECT_EQ(local->GetInterface(IMsiApi::iid, 0, &out), 0);
  // The cast picks the IMsiApi base, whose address may differ from that of the whole object.
  EXPECT_EQ(out, static_cast<IMsiApi*>(logic));
  // The lookup added a reference; kept, it would stop the fixture's Release from being the last
  // one.
  static_cast<IMsiApi*>(out)->Release();
  EXPECT_EQ(local->GetInterface(0x12345678, 0x9ABCDEF0, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(setting.CountLine("bl\t[msi]\tInterface not found (iid=0x12345678, clsid=0x9abcdef0)"), 1u);
}

}  // namespace
}  // namespace updates
