/*
 * Runs MspWatcher together with a real MsiApi over a simulated installer, and checks which patch
 * packages a pass applies, in what order and with which events. The fixture seeds storage with
 * patch families, writes packages into a temporary folder and replaces the surrounding services
 * with doubles that count what is held or reported. A pass is queued by StartPass and runs when
 * the fake pool is drained, so a test can look at the state before, during and after it. Storage
 * has to be seeded before the watcher is made, because families are read at that point. Whatever a
 * pass did, it must give back its reboot postponement, shutdown blockage and installer lock.
 */
#include "updates/msp_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/public/profile_structures.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/patch_package.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/msi_api.h"
#include "updates/public/update_history.h"
#include "win32/files/msi.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

namespace updates {
namespace {

constexpr char kProduct[] = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
// 2026-12-19 14:05 UTC.
constexpr uint64_t kDecember19 = 134'421'627'000'000'000ull;
// 2026-01-04 14:05 UTC, exactly 349 days before kDecember19, so only month and day differ in the
// log names.
constexpr uint64_t kJanuary4 = 134'120'091'000'000'000ull;

// Builds a 38-character code from a number, so Code(1) is {00000001-0000-0000-0000-000000000000}.
// The number must have at most eight digits, or the code becomes longer than a patch code.
std::string Code(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08d-0000-0000-0000-000000000000}", n);
  return text;
}
oru::string16_t U(const std::string& text) {
  oru::string16_t out;
  for (const char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}
// Drops the high byte of each unit, so it suits only ASCII text.
std::string N(const oru::string16_t& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

class RebootCounters final : public oru::UncountedObjectImpl<IRebootCounters> {
 public:
  void DetectStart(bool*, uint32_t*) override {}
  uint32_t GetRebootsSinceInstall() override { return 0; }
  oru::result_t SetRebootsSinceInstall(uint32_t) override { return 0; }
  uint32_t GetRebootsInUserMode() override { return 0; }
  oru::result_t SetRebootsInUserMode(uint32_t) override { return 0; }
  uint32_t IncrementRebootsInUserMode() override { return 0; }
  uint64_t* GetFirstStartInUserMode(uint64_t* out) override { return out; }
  oru::result_t SetFirstStartInUserMode(const uint64_t*) override { return 0; }

 protected:
  void DeleteThis() override {}
};

class RebootManager final : public oru::UncountedObjectImpl<IRebootManager> {
 public:
  oru::result_t SetServiceRestartTime(const uint64_t*) override { return 0; }
  bool IsServiceRestartScheduled() override { return false; }
  oru::result_t SetServiceRestartActivity(const uint32_t*) override { return 0; }
  // Copies the time, since the caller's pointer need not stay valid after the call.
  void SetOsRebootTime(const uint64_t* time) override { reboot_times.push_back(*time); }
  oru::result_t RequestOsReboot(uint32_t, uint32_t) override { return 0; }
  oru::result_t NotifyRestartListeners() override { return 0; }
  void SetRebootPendingKeyName(const char*) override {}
  bool IsOsRebootRequested() override { return false; }
  void PostponeReboot(bool postpone) override {
    // A running balance: each postponement adds one and each withdrawal takes one away. Zero means
    // they are paired, and a negative value would mean one withdrawal too many.
    postponed += postpone ? 1 : -1;
    ++postpone_calls;
  }
  oru::result_t SetSilentServiceRestartTime(const uint64_t*) override { return 0; }
  int postponed = 0;
  int postpone_calls = 0;
  std::vector<uint64_t> reboot_times;

 protected:
  void DeleteThis() override {}
};

// Counts itself in the owner's counter for as long as it exists, so a blockage that the watcher
// forgets to release leaves held above zero.
class Blockage final : public oru::ObjectImpl<IShutdownBlockage> {
 public:
  explicit Blockage(int* held) : m_held(held) { ++*m_held; }
  ~Blockage() override { --*m_held; }

 private:
  int* m_held;
};

class Blocker final : public oru::UncountedObjectImpl<IShutdownBlocker> {
 public:
  // The new object's reference passes to the caller. held falls again when it is released, while
  // blocks keeps the total ever handed out.
  oru::result_t Block(IShutdownBlockage** out, ShutdownBlockReason) override {
    *out = new Blockage(&held);
    ++blocks;
    return 0;
  }
  int held = 0;
  int blocks = 0;

 protected:
  void DeleteThis() override {}
};

// Both texts are the letter a, which follows the environment's version 1.2 to make the 1.2a seen
// in log names.
class Hotfix final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  oru::result_t GetHotfixVersion(oru::string16_t& v) override {
    v = u"a";
    return 0;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  oru::result_t GetHotfixNumber(oru::string16_t& n) override {
    n = u"a";
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

// Trust by file name: 0 trusted unless scripted otherwise.
class Verifier final : public oru::UncountedObjectImpl<IFileSignatureVerifier> {
 public:
  oru::result_t VerifySignatureByFilename(const char16_t* path, const SignatureVerificationParams&,
                                          SignatureVerificationResult* result) override {
    std::string name = N(path);
    // Accepts either separator, because staged paths mix them, as in /data\PatchStage\a.msp.
    // Without any separator find_last_of gives npos, and adding 1 wraps to 0, which keeps the
    // whole name.
    name = name.substr(name.find_last_of("/\\") + 1);
    checked.push_back(N(path));
    const auto it = answers.find(name);
    // An unscripted file returns 0 and leaves the result structure untouched.
    if (it == answers.end()) return 0;
    result->flags = it->second.second;
    result->text = u"no chain";
    return it->second.first;
  }
  // Maps a file name to the returned result and the flags stored with it.
  std::map<std::string, std::pair<oru::result_t, uint32_t>> answers;
  std::vector<std::string> checked;

 protected:
  void DeleteThis() override {}
};

class Hold final : public oru::ObjectImpl<IInstallerLockHold> {
 public:
  explicit Hold(int* held) : m_held(held) { ++*m_held; }
  oru::result_t Reserved3() override { return 0; }
  // The count falls here and not in a destructor, so a hold that is released without Unlock still
  // shows up as held.
  oru::result_t Unlock() override {
    --*m_held;
    return 0;
  }

 private:
  int* m_held;
};

class InstallerLock final : public oru::UncountedObjectImpl<IInstallerLock> {
 public:
  oru::result_t Acquire(IInstallerLockHold** out) override {
    // A scripted failure returns before a hold is made, so out is not written and held does not
    // change.
    if (result != 0) return result;
    *out = new Hold(&held);
    return 0;
  }
  oru::result_t result = 0;
  int held = 0;

 protected:
  void DeleteThis() override {}
};

class InstallEvents final : public oru::UncountedObjectImpl<IPatchInstallEvents> {
 public:
  // Each event becomes one line of text, so a test can compare the whole sequence, order included,
  // with a single list.
  oru::result_t OnInstallStarting(uint32_t count) override {
    calls.push_back("starting " + std::to_string(count));
    return 0;
  }
  oru::result_t OnInstallFinished(uint32_t applied) override {
    calls.push_back("finished " + std::to_string(applied));
    return 0;
  }
  // The line reads sequence, previous patch code, result, error. With no previous patch its place
  // is empty, which leaves two blanks, as in "installed 1.9 after  0 0".
  oru::result_t OnPatchInstalled(const oru::string16_t&, const MspPackage& record, const oru::string16_t& previous,
                                 oru::result_t result, uint32_t error) override {
    calls.push_back("installed " + N(record.sequence) + " after " + N(previous) + " " + std::to_string(result) + " " +
                    std::to_string(error));
    return 0;
  }
  std::vector<std::string> calls;

 protected:
  void DeleteThis() override {}
};

class PassSink final : public oru::UncountedObjectImpl<IPatchPassSink> {
 public:
  // Counts over the whole test, so a test with several passes has to expect the running total.
  void OnPassFinished() override { ++passes; }
  int passes = 0;

 protected:
  void DeleteThis() override {}
};

class MspWatcherTest : public ::testing::Test {
 protected:
  MspWatcherTest() {
    win32::ResetInstaller();
    win32::SetInstallerStoreFolder(folder.path() + "/store");
    ::mkdir(packages().c_str(), 0700);
    ::mkdir((folder.path() + "/data").c_str(), 0700);
    environment.SetVariable(u"DataFolder", U(folder.path() + "/data").c_str());
    environment.SetVariable(u"ProductType", u"T");
    environment.SetVariable(u"ProductVersion", u"1.2");
    environment.SetVariable(u"Packages", U(packages()).c_str());
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(IRebootCounters::iid, &counters);
    setting.core.Provide(IShutdownBlocker::iid, &blocker);
    setting.core.Provide(IProductHotfix::iid, &hotfix);
    setting.core.Provide(IRebootManager::iid, &reboots);
    setting.locator.Provide(IFileSignatureVerifier::iid, &verifier);
    setting.locator.Provide(IInstallerLock::iid, &installer_lock);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    // The pool wrapper is created from the locator, so the factory has to be provided there first;
    // the wrapper then leads to the fake pool that Pass drains.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    product_platform::ILogic* made = nullptr;
    kMsiApiRegistration.creator(&made, setting.context);
    msi = static_cast<MsiApi*>(made);
    msi->AcquireDependencies();
    // The watcher receives the real MsiApi through the core, so both classes are exercised
    // together against the installer double.
    setting.core.Provide(IMsiApi::iid, static_cast<IMsiApi*>(msi));
    bus[IPatchInstallEvents::iid]->Subscribe(&events);
    Family("Fam", std::string(kProduct) + ";%Packages%;extra");
  }
  ~MspWatcherTest() override {
    // The watcher goes first because it uses the MsiApi, which is then withdrawn from the core
    // before being released. The handle count is meaningful only after both are gone.
    if (watcher != nullptr) watcher->Release();
    setting.core.Provide(IMsiApi::iid, nullptr);
    msi->Release();
    bus[IPatchInstallEvents::iid]->Unsubscribe(&events);
    setting.core.SetThreadPool(nullptr);
    EXPECT_EQ(win32::MsiOpenHandleCount(), 0u);
    win32::ResetInstaller();
  }

  std::string packages() const { return folder.path() + "/packages"; }
  // Writes two entries: the semicolon-separated list of family names and, under the family's own
  // name, its product and folder separated by semicolons. Without a list the family becomes the
  // only one; each call replaces the list.
  void Family(const std::string& name, const std::string& value, const std::string& list = "") {
    storage.Seed("MspWatcher", "PatchFamilies", oru::variant_t(U(list.empty() ? name : list)));
    storage.Seed("MspWatcher", name, oru::variant_t(U(value)));
  }
  void Package(const std::string& file, int code, const std::string& sequence, const std::string& family = "Fam") {
    // The revision string is the patch code followed by extra text, so the code has to be cut out
    // of it. A failed write ends only this helper, not the calling test, though the test is still
    // marked failed.
    ASSERT_TRUE(test::WritePatchPackage(packages() + "/" + file, Code(code) + "rev", {{family, kProduct, sequence}}));
  }
  MspWatcher* Make() {
    // A second call replaces the watcher, which is how a test gets changed family settings read
    // again.
    if (watcher != nullptr) watcher->Release();
    product_platform::ILogic* made = nullptr;
    kMspWatcherRegistration.creator(&made, setting.context);
    watcher = static_cast<MspWatcher*>(made);
    watcher->AcquireDependencies();
    static_cast<IPatchPassSubscription*>(watcher)->Subscribe(&pass_sink);
    return watcher;
  }
  void Pass() {
    // The watcher is made at the first pass, so a test can still seed storage until then; later
    // passes reuse it.
    if (watcher == nullptr) Make();
    watcher->StartPass();
    // Runs the queued work here, so the pass is over when Pass returns.
    pool.RunAll();
  }
  std::vector<std::string> Applied() {
    std::vector<std::string> codes;
    for (win32::DWORD i = 0;; ++i) {
      // 38 characters of code and the terminator.
      char16_t code[39] = {};
      const std::u16string product = U(kProduct).c_str();
      // Asks the installer directly instead of going through MsiApi, so the answer does not depend
      // on the code under test; any nonzero return ends the list.
      if (win32::MsiEnumPatchesW(product.c_str(), i, code, nullptr, nullptr) != 0) break;
      codes.push_back(N(code));
    }
    return codes;
  }
  // Every pass ends the same way, whatever happened in it.
  void ExpectPassEnded(int passes = 1) {
    EXPECT_EQ(reboots.postponed, 0);
    // The default fits a test with one pass; the loop over early endings hands in its running
    // count.
    EXPECT_EQ(pass_sink.passes, passes);
    EXPECT_FALSE(watcher->IsPassRunning());
    EXPECT_EQ(blocker.held, 0);
    EXPECT_EQ(installer_lock.held, 0);
  }
  bool Traced(const std::string& text) const { return setting.CountContaining(text) > 0; }

  // The clock stands still at kDecember19, which makes log names and reboot times predictable. It
  // is declared ahead of the override that refers to it.
  win32::ManualClock clock{kDecember19};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  // The environment is passed by address, so it has to be declared before setting and outlives it.
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{
      setting.locator,
      {IPatchInstallEvents::iid, ITmProfileMessageEvents::iid, ITmProfileStoppedEvents::iid,
       bl_lib::IProductStartedEvents::iid}};
  oru::test::MemoryPersistentStorage storage;
  RebootCounters counters;
  RebootManager reboots;
  Blocker blocker;
  Hotfix hotfix;
  Verifier verifier;
  InstallerLock installer_lock;
  InstallEvents events;
  PassSink pass_sink;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  MsiApi* msi = nullptr;
  MspWatcher* watcher = nullptr;
};

TEST_F(MspWatcherTest, TheRecord) {
  const product_platform::LogicRegistration& r = kMspWatcherRegistration;
  EXPECT_EQ(r.clsid, 0x760D4E11u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces),
                                  bl_test::Ids{0xE2E06DE0, 0xB343B74C, 0x308A1115, 0xE62FBC51, 0x884ABD03}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x95F3F494}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xF9783FCE, 0x8B1B98A2}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.firedEvents), bl_test::Ids{0x91305B16}));
}

TEST_F(MspWatcherTest, PendingPackagesAreAppliedInSequenceOrder) {
  // The files are written out of order, one with an upper-case extension. Parts of a sequence
  // compare as numbers, giving 1.9, 1.10, 2, whereas plain text order would put 1.10 first.
  Package("b.msp", 2, "1.10");
  Package("FIX.MSP", 3, "2");
  Package("a.msp", 1, "1.9");
  Package("other.msp", 4, "1", "OtherFamily");
  // The process id becomes part of the log name, so it is fixed for the duration of the pass and
  // given back afterwards.
  win32::SetCurrentProcessIdOverride(4321);
  Pass();
  win32::SetCurrentProcessIdOverride(0);
  EXPECT_EQ(Applied(), (std::vector<std::string>{Code(1), Code(2), Code(3)}));
  // Three of the four packages are pending, since the one for OtherFamily does not count. Each
  // later event names the patch applied just before it.
  EXPECT_EQ(events.calls, (std::vector<std::string>{"starting 3", "installed 1.9 after  0 0",
                                                    "installed 1.10 after " + Code(1) + " 0 0",
                                                    "installed 2 after " + Code(2) + " 0 0", "finished 3"}));
  EXPECT_TRUE(Traced("Skipped " + Code(4)));
  // One blockage covers the whole pass, not one for each package.
  EXPECT_EQ(blocker.blocks, 1);
  // Verified and applied: the copy in the product's staging folder.
  ASSERT_EQ(verifier.checked.size(), 3u);
  EXPECT_EQ(verifier.checked[0], folder.path() + "/data\\PatchStage\\a.msp");
  struct stat log {};
  // The name holds the month counted from zero, so December is 11, then day, time, process id and
  // the package's name in its original case.
  EXPECT_EQ(::lstat((folder.path() + "/data/Temp/T.1.2a_11.19_14.05_4321.apply_patches.FIX.log").c_str(), &log), 0)
      << "the log lies in the product's own log folder";
  ExpectPassEnded();
}

TEST_F(MspWatcherTest, OnlyPackagesAfterTheNewestAppliedOneArePending) {
  Package("a.msp", 1, "1.9");
  Package("b.msp", 2, "1.10");
  Package("c.msp", 3, "2");
  const std::u16string b = U(packages() + "/b.msp").c_str();
  // Installs b through the installer itself, so the watcher finds 1.10 already applied. The older
  // 1.9 is then no longer pending, and c is reported as following Code(2).
  ASSERT_EQ(win32::MsiApplyPatchW(b.c_str(), nullptr, 0, u""), 0u);
  Pass();
  EXPECT_EQ(Applied(), (std::vector<std::string>{Code(2), Code(3)}));
  EXPECT_EQ(events.calls, (std::vector<std::string>{"starting 1", "installed 2 after " + Code(2) + " 0 0",
                                                    "finished 1"}));
}

TEST_F(MspWatcherTest, ExcludedAndUntrustedPackagesAreDropped) {
  Package("a.msp", 1, "1");
  Package("b.msp", 2, "2");
  Package("c.msp", 3, "3");
  Package("d.msp", 4, "4");
  // The exclusion list is a run of codes with no separator. Code(9) matches no package and has no
  // effect.
  storage.Seed("", "ExcludePatches", oru::variant_t(U(Code(1) + Code(9))));
  // Both files fail verification with result 1; the flags decide which message is traced.
  verifier.answers["b.msp"] = {1, kSignedButUntrusted};
  verifier.answers["c.msp"] = {1, kNoTrustedCertificate};
  Pass();
  EXPECT_TRUE(Traced("Excluding patch " + Code(1)));
  EXPECT_TRUE(Traced("Package " + folder.path() + "/data\\PatchStage\\b.msp is signed but untrusted!"));
  EXPECT_TRUE(Traced("Cretificate is not present or untrusted: no chain"));
  // Dropping a package does not end the pass: d, the last in sequence, is still applied.
  EXPECT_EQ(Applied(), (std::vector<std::string>{Code(4)}));
  ExpectPassEnded();
}

TEST_F(MspWatcherTest, AFailedInstallationEndsTheFamilyStep) {
  Package("a.msp", 1, "1");
  Package("b.msp", 2, "2");
  win32::SetPatchApplyResult(U(Code(1)).c_str(), 1603);
  Pass();
  // The start event counts both pending packages, but the second is not tried after the first
  // fails. The result is printed as a signed number, so 0x80070643 appears as -2147023293, beside
  // the installer's own 1603.
  EXPECT_EQ(events.calls, (std::vector<std::string>{"starting 2", "installed 1 after  " +
                                                                      std::to_string(static_cast<int32_t>(0x80070643)) +
                                                                      " 1603",
                                                    "finished 0"}));
  EXPECT_TRUE(Applied().empty());
  EXPECT_TRUE(reboots.reboot_times.empty());
  ExpectPassEnded();
}

// A reboot finishing an installation is no failure.
TEST_F(MspWatcherTest, ARebootNeededCountsAsApplied) {
  Package("a.msp", 1, "1");
  Package("b.msp", 2, "2");
  // The installer's codes for a needed reboot, 3010, and a started one, 1641, reach the event as
  // result 0 with the original code kept as the error. ApplyPatch itself returns 3010 as a
  // failure, so the conversion happens in the watcher.
  win32::SetPatchApplyResult(U(Code(1)).c_str(), 3010);
  win32::SetPatchApplyResult(U(Code(2)).c_str(), 1641);
  Pass();
  EXPECT_EQ(events.calls, (std::vector<std::string>{"starting 2", "installed 1 after  0 3010",
                                                    "installed 2 after " + Code(1) + " 0 1641", "finished 2"}));
  // Two patches asked for a reboot, but the time is set once, to the current clock time.
  EXPECT_EQ(reboots.reboot_times, (std::vector<uint64_t>{kDecember19}));
  ExpectPassEnded();
}

TEST_F(MspWatcherTest, LogNames) {
  const struct {
    uint64_t time;
    const char16_t* expected;
  } cases[] = {
      {kDecember19, u"T.1.2a_11.19_14.05_4321.apply_patches.fix.log"},
      {kJanuary4, u"T.1.2a_00.04_14.05_4321.apply_patches.fix.log"},
  };
  for (const auto& c : cases) {
    // The file name is cut from a path with backslashes and loses its extension. The month counts
    // from zero, so January gives 00 and December 11.
    EXPECT_EQ(PatchLogFileName(u"T", u"1.2a", c.time, 4321, u"D:\\P\\fix.msp"), oru::string16_t(c.expected));
  }
  // Parts compare as numbers, 9 before 10, and a sequence that runs out first is the smaller.
  // Leading zeros do not matter: 01.2 and 1.2 are equal, so neither is less.
  EXPECT_TRUE(SequenceLess(u"1.9", u"1.10"));
  EXPECT_TRUE(SequenceLess(u"1.2", u"1.2.0"));
  EXPECT_FALSE(SequenceLess(u"01.2", u"1.2"));
  EXPECT_FALSE(SequenceLess(u"1.2", u"01.2"));
}

TEST_F(MspWatcherTest, PassesThatEndEarly) {
  Package("a.msp", 1, "1");
  const struct {
    const char* title;
    std::string exclude;
    oru::result_t lock;
    bool stopping;
    const char* trace;
  } cases[] = {
      {"a malformed exclusion", Code(1).substr(0, 37), 0, false, "CheckFailedException"},
      {"the installer held by the host", "", kInstallerLockedByPatchManagement, false,
       "Installer is locked by patch management component! Going to scan for msp next time."},
      {"another lock failure", "", oru::eAccessDenied, false, "Failed to acquire installer lock: 0x80000045"},
      {"the core stopping", "", 0, true, "The proccess is stopping."},
  };
  int passes = 0;
  for (const auto& c : cases) {
    // The same watcher serves all the cases, so the exclusion list has to be read afresh in each
    // pass. Lock result and stopping flag are set each time too, which keeps one case from
    // affecting the next.
    storage.Seed("", "ExcludePatches", oru::variant_t(U(c.exclude)));
    installer_lock.result = c.lock;
    setting.core.SetStopping(c.stopping);
    Pass();
    setting.core.SetStopping(false);
    // Trace lines pile up over the loop, but each case looks for a different text, so an earlier
    // case cannot satisfy a later one.
    EXPECT_TRUE(Traced(c.trace)) << c.title;
    EXPECT_TRUE(Applied().empty()) << c.title;
    EXPECT_EQ(events.calls.size(), 0u) << c.title;
    // An early ending still reports the pass as finished and releases everything it took.
    ExpectPassEnded(++passes);
  }
}

TEST_F(MspWatcherTest, FamiliesUpToTheFirstEmptyNameWithAFolder) {
  // The empty name in the middle ends the list, so b is not read although it has a valid entry
  // below.
  Family("a", std::string(kProduct) + ";%Packages%", "a;;b");
  // The product is left empty here. The second half shows that such a family is kept, as long as
  // it has a folder.
  storage.Seed("MspWatcher", "b", oru::variant_t(U(";" + packages())));
  Make();
  ASSERT_EQ(watcher->families().size(), 1u);
  EXPECT_EQ(N(watcher->families()[0].name), "a");
  EXPECT_EQ(N(watcher->families()[0].folder), packages());
  // Now the folder of a is empty, so a is dropped; the list has no gap this time, and b is
  // reached.
  Family("a", std::string(kProduct) + ";;extra", "a;b");
  Make();
  ASSERT_EQ(watcher->families().size(), 1u) << "a family without folder is dropped";
  EXPECT_EQ(N(watcher->families()[0].name), "b");
}

TEST_F(MspWatcherTest, TheUpdaterTaskPostponesRebootsAndItsCompletionStartsOnePass) {
  Make();
  // Each profile lives only until the end of the statement that passes it, so the watcher must
  // take what it needs during the call.
  auto profile = [](const char16_t* type, uint32_t state) {
    auto p = std::make_unique<cProfileBase>();
    p->sType.assign_utf16(type);
    p->state = state;
    return p;
  };
  watcher->OnTaskState(profile(u"updater", kTaskStateRunning).get());
  // A repeated running state must not postpone a second time, and a task of another type must not
  // postpone at all; the balance stays at 1.
  watcher->OnTaskState(profile(u"updater", kTaskStateRunning).get());
  watcher->OnTaskState(profile(u"scan", kTaskStateRunning).get());
  EXPECT_EQ(reboots.postponed, 1);
  // A failed run withdraws the postponement taken when the task started.
  watcher->OnTaskFinished(profile(u"updater", kTaskStateFailed).get());
  EXPECT_EQ(reboots.postponed, 0);
  EXPECT_FALSE(watcher->IsPassRunning()) << "only a completion starts a pass";
  // The pass is now queued but not run, and holds a postponement of its own, which is what the
  // balance of 1 below measures.
  watcher->OnTaskFinished(profile(u"updater", kTaskStateCompleted).get());
  EXPECT_TRUE(watcher->IsPassRunning());
  watcher->OnTaskFinished(profile(u"updater", kTaskStateCompleted).get());
  EXPECT_EQ(reboots.postponed, 1) << "the pass's postponement only; a second completion starts none";
  pool.RunAll();
  ExpectPassEnded();
}

// A pass the core cannot take (its pool not made yet, or stopped) withdraws
// its postponement at once, and the next completed run starts one.
TEST_F(MspWatcherTest, APassTheCoreRefusesLeavesNoPostponementBehind) {
  Make();
  oru::objptr_t<product_platform::ThreadPoolImpl> wrapper;
  // Keeps the working pool so that it can be put back after both refusals.
  setting.core.GetThreadPool(wrapper.put());
  for (const bool stopped : {false, true}) {
    if (stopped) {
      // A separate wrapper is stopped, which leaves the kept one usable.
      const auto refusing = product_platform::ThreadPoolImpl::Create(&setting.locator);
      refusing->Stop();
      setting.core.SetThreadPool(refusing);
    } else {
      setting.core.SetThreadPool(nullptr);
    }
    watcher->StartPass();
    EXPECT_EQ(reboots.postponed, 0) << stopped;
    EXPECT_FALSE(watcher->IsPassRunning()) << stopped;
    // Nothing was queued either, so no leftover work runs when the pool is drained later.
    EXPECT_EQ(pool.KeptCount(), 0u) << stopped;
  }
  setting.core.SetThreadPool(wrapper);
  Pass();
  // The expected total is one pass, so the two refused starts were not reported to the sink as
  // finished passes.
  ExpectPassEnded();
}

}  // namespace
}  // namespace updates
