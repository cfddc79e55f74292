/*
 * Runs the product detector against a registry held in memory and checks what it answers, traces
 * and tells its sinks. The fixture installs the store, offers the host registry service through
 * the locator and creates the detector from its registration record. Tests then make or delete
 * upgrade code keys and either ask for a state directly or subscribe a sink and block in its Wait,
 * since changes are found on a worker thread. Failures come from injected call failures or from a
 * store that refuses one key. Sinks are not owned by the detector, so they have to be unsubscribed
 * before they are destroyed.
 */
#include "edition/mv_product_detector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/storage/registry_service.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "win32/system/call_faults.h"
#include "win32/registry/registry.h"

namespace edition {
namespace {

using bl_lib::IProductGoingToStopEvents;

constexpr uint32_t kNotInstalled = 0;
constexpr uint32_t kInstalled = 1;
// Has no root in front, because the registry calls below take the root key as an argument of its
// own.
constexpr const char* kUpgradeCodes = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";

// Records every change; Wait blocks until `count` arrived (a guard ends a
// hung test, no test relies on it passing).
class ChangeSink final : public oru::UncountedObjectImpl<IProductDetectorEvents> {
 public:
  // Called from the detector's worker while the test thread may sit in Wait, so the list is
  // changed under the lock.
  void OnProductStateChanged(uint32_t id, uint32_t state) override {
    std::lock_guard lock(m_mutex);
    m_changes.emplace_back(id, state);
    m_arrived.notify_all();
  }
  // Returns a copy of everything recorded so far. The list is never emptied, so `count` is a
  // running total: Wait(2) after Wait(1) waits for one more change and returns both. After a
  // timeout the copy is shorter than `count`, and the caller's comparison fails.
  std::vector<std::pair<uint32_t, uint32_t>> Wait(size_t count) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_changes.size() >= count; });
    return m_changes;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<std::pair<uint32_t, uint32_t>> m_changes;
};

// Lets go of the detector while it is told of a change, as a sink may.
class LettingGoSink final : public oru::UncountedObjectImpl<IProductDetectorEvents> {
 public:
  explicit LettingGoSink(IProductDetector* detector) : m_detector(detector) {}
  void OnProductStateChanged(uint32_t, uint32_t) override {
    // Calls the detector before taking m_mutex, so no lock of the sink is held during that call.
    // The answer is stored afterwards, so a Wait that sees it knows that Unsubscribe has returned.
    const oru::result_t rc = m_detector->Unsubscribe(this);
    std::lock_guard lock(m_mutex);
    m_answers.push_back(rc);
    m_arrived.notify_all();
  }
  // As ChangeSink::Wait.
  std::vector<oru::result_t> Wait(size_t count) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_answers.size() >= count; });
    return m_answers;
  }

 protected:
  void DeleteThis() override {}

 private:
  // Holds no reference. The fixture releases the detector only after the test body, where this
  // sink lives, has ended.
  IProductDetector* m_detector;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<oru::result_t> m_answers;
};

// Cuts the root's name and backslash off by length alone, without looking at them. It relies on
// UpgradeCodeKeyPath starting with exactly that text, which the first test below checks for ids 0
// to 5.
std::string BelowMachine(mv_product::id id) {
  const std::string full = UpgradeCodeKeyPath(id);
  return full.substr(std::string("HKEY_LOCAL_MACHINE\\").size());
}

// The ASSERT leaves only this helper when the call fails. The calling test runs on with the
// failure recorded, so a later Wait may then time out as well.
void MakeKey(const std::string& path) {
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, win32::KEY_WRITE, nullptr,
                                   &key, nullptr),
            0);
  win32::RegCloseKey(key);
}

// The process's registry in memory, where opening one chosen key fails.
class KeyRefusingStore final : public win32::RegistryStore {
 public:
  // Refuses only on a match of the whole path, so the parent key and its other subkeys still open.
  // Both sides are upper-cased because registry key names ignore case. The 5 is the Windows code
  // for access denied.
  win32::LSTATUS OpenKey(win32::HKEY root, const std::u16string& path) override {
    {
      // The lock guards m_refused alone and ends with this block, so the inner store is never
      // called while it is held.
      std::lock_guard lock(m_mutex);
      if (!m_refused.empty() && Upper(path) == m_refused) return 5;
    }
    return m_store.OpenKey(root, path);
  }
  win32::LSTATUS QueryValue(win32::HKEY root, const std::u16string& path, const std::u16string& name,
                            win32::DWORD* type, std::vector<win32::BYTE>* data) override {
    return m_store.QueryValue(root, path, name, type, data);
  }
  win32::LSTATUS SetValue(win32::HKEY root, const std::u16string& path, const std::u16string& name, win32::DWORD type,
                          const std::vector<win32::BYTE>& data) override {
    return m_store.SetValue(root, path, name, type, data);
  }
  win32::LSTATUS CreateKey(win32::HKEY root, const std::u16string& path, bool* created) override {
    return m_store.CreateKey(root, path, created);
  }
  win32::LSTATUS DeleteValue(win32::HKEY root, const std::u16string& path, const std::u16string& name) override {
    return m_store.DeleteValue(root, path, name);
  }
  win32::LSTATUS EnumValue(win32::HKEY root, const std::u16string& path, win32::DWORD index, std::u16string* name,
                           win32::DWORD* type, std::vector<win32::BYTE>* data) override {
    return m_store.EnumValue(root, path, index, name, type, data);
  }
  win32::LSTATUS Clear() override { return m_store.Clear(); }
  win32::LSTATUS DeleteKey(win32::HKEY root, const std::u16string& path) override {
    return m_store.DeleteKey(root, path);
  }

  // May be called while a watch is running, hence the lock. The path is widened character by
  // character, which is right for plain ASCII only. An empty path refuses nothing.
  void Refuse(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_refused = Upper(std::u16string(path.begin(), path.end()));
  }

 private:
  static std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
  }

  std::mutex m_mutex;
  std::u16string m_refused;
  win32::MemoryRegistryStore m_store;
};

class MvProductDetectorTest : public ::testing::Test {
 protected:
  // The members are built by now, so this key already lands in the store in memory. It must exist
  // before a test subscribes, because Subscribe fails without it. The creator and QueryInterface
  // each hand over a reference, and the destructor releases both.
  MvProductDetectorTest() {
    MakeKey(kUpgradeCodes);
    setting.locator.Provide(IHostRegistryService::iid, registry_service.get());
    product_platform::ILogic* made = nullptr;
    kMvProductDetectorRegistration.creator(&made, setting.context);
    logic = made;
    void* raw = nullptr;
    EXPECT_EQ(made->QueryInterface(IProductDetector::iid, &raw), 0);
    detector = static_cast<IProductDetector*>(raw);
  }
  // Injected failures are cleared first, so that none reaches the cleanup or the next test.
  // Unsubscribing a sink that was never subscribed just answers 1, so both can be removed here
  // whatever the test did.
  ~MvProductDetectorTest() override {
    win32::ClearCallFailures();
    detector->Unsubscribe(&first);
    detector->Unsubscribe(&second);
    detector->Release();
    logic->Release();
  }

  uint32_t State(uint32_t id) {
    // Neither of the two states, so a call that returns 0 without writing its result still fails
    // the comparison.
    uint32_t state = 0xABCD;
    EXPECT_EQ(detector->GetProductState(id, &state), 0);
    return state;
  }
  // Puts the level in front of each matching line, as in "800 text", so a test can check both at
  // once.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines()) {
      if (line.text.find(text) != std::string::npos) lines.push_back(std::to_string(line.level) + " " + line.text);
    }
    return lines;
  }
  void GoingToStop() {
    product_platform::FireEvent(bus[IProductGoingToStopEvents::iid], &IProductGoingToStopEvents::OnProductGoingToStop);
  }

  // Declared before the override that points at it, so the override is taken back before the store
  // is destroyed.
  KeyRefusingStore registry;
  win32::ScopedRegistryStoreOverride registry_installed{registry};
  oru::objptr_t<oru_host::RegistryServiceHost> registry_service = oru_host::RegistryServiceHost::Create();
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {IProductGoingToStopEvents::iid}};
  product_platform::ILogic* logic = nullptr;
  IProductDetector* detector = nullptr;
  // The sinks are the last members and so the first to be destroyed, which is why the destructor
  // body has to unsubscribe them.
  ChangeSink first;
  ChangeSink second;
};

TEST(UpgradeCodeTest, PackedFormReversesTheFirstGroupsAndSwapsTheDigitsOfEachLaterByte) {
  // The first three groups are reversed whole: 12345678 gives 87654321, 9ABC gives CBA9 and DEF0
  // gives 0FED. After that the two digits of each byte change places: 1234 gives 2143, and
  // 56789abcdef0 gives 6587A9CBED0F, in upper case.
  EXPECT_EQ(PackedUpgradeCode("{12345678-9ABC-DEF0-1234-56789abcdef0}"), "87654321CBA90FED21436587A9CBED0F");
  EXPECT_EQ(PackedUpgradeCode("not a code"), "");
  for (uint32_t id = 0; id < 6; ++id) {
    const std::string path = UpgradeCodeKeyPath(static_cast<mv_product::id>(id));
    EXPECT_EQ(path.rfind("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\", 0),
              0u);
    // Counts the characters after the last backslash. A code that could not be packed would leave
    // 0 here instead of 32.
    EXPECT_EQ(path.size() - path.rfind('\\') - 1, 32u) << path;
  }
}

TEST(ProductTextTest, NamesAndNumbers) {
  EXPECT_EQ(ProductIdText(4), "Lumo (4)");
  EXPECT_EQ(ProductIdText(9), "Unknown (9)");
  EXPECT_EQ(ProductStateText(1), "Installed (1)");
  // The number is printed unsigned, so 0xFFFFFFFF does not come out as -1.
  EXPECT_EQ(ProductStateText(0xFFFFFFFF), "Unknown (4294967295)");
}

TEST_F(MvProductDetectorTest, TheRecordImplementsTheDetectorAndWaitsForTheStopEvent) {
  const product_platform::LogicRegistration& r = kMvProductDetectorRegistration;
  EXPECT_EQ(r.clsid, 0x5F06ED24u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xB09BB9FC}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0x3483E482}));
  EXPECT_EQ(r.requiredInterfaces, nullptr);
}

TEST_F(MvProductDetectorTest, AnswersFromTheUpgradeCodeKeys) {
  MakeKey(BelowMachine(mv_product::id::Lumo));
  EXPECT_EQ(State(4), kInstalled);
  EXPECT_EQ(State(0), kNotInstalled);
  EXPECT_EQ(LinesWith("Lumo (4) state is Installed (1)").size(), 1u);
}

TEST_F(MvProductDetectorTest, TheLastProductIsNeverInstalledAndTracesAt800Only) {
  EXPECT_EQ(State(6), kNotInstalled);
  const std::vector<std::string> lines = LinesWith("mv_product::id::Hov not supported yet");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 4), "800 ");
}

TEST_F(MvProductDetectorTest, AnUnknownIdIsTracedAndAnsweredNotInstalled) {
  // One above the highest known id, 6. State also expects the call itself to return 0, so an
  // unknown id is an answer and not an error.
  EXPECT_EQ(State(7), kNotInstalled);
  EXPECT_FALSE(LinesWith("Invalid product id: 7").empty());
}

TEST_F(MvProductDetectorTest, AnUnreadableKeyAnswersNotInstalledAndLeavesTheCacheUnknown) {
  MakeKey(BelowMachine(mv_product::id::Lumo));
  {
    // The refusal ends with this block. The second query has to open the key again, and it would
    // still read NotInstalled if the first answer had been cached.
    win32::ScopedCallFailure refused("RegOpenKeyExW", 5, 1);
    EXPECT_EQ(State(4), kNotInstalled);
  }
  EXPECT_FALSE(LinesWith("Failed to open registry key HKEY_LOCAL_MACHINE\\SOFTWARE").empty());
  EXPECT_EQ(State(4), kInstalled);  // checked again
}

TEST_F(MvProductDetectorTest, WithoutTheHostRegistryServiceEveryProductReadsNotInstalled) {
  MakeKey(BelowMachine(mv_product::id::Lumo));
  // Withdrawn from a detector that already exists, so the answer below shows that the service is
  // looked up when a state is asked for.
  setting.locator.Provide(IHostRegistryService::iid, nullptr);
  EXPECT_EQ(State(4), kNotInstalled);
  setting.locator.Provide(IHostRegistryService::iid, registry_service.get());
  EXPECT_EQ(State(4), kInstalled);  // nothing was kept
}

TEST_F(MvProductDetectorTest, ASinkSubscribedTwiceIsRefusedAndCountedOnce) {
  ASSERT_EQ(detector->Subscribe(&first), 0);
  // The refused duplicate must not raise the count. If it did, the single Unsubscribe below would
  // leave the count at 1.
  EXPECT_EQ(detector->Subscribe(&first), oru::MakeResult(0x80000067));
  EXPECT_EQ(detector->Unsubscribe(&first), 0);
  EXPECT_EQ(detector->Unsubscribe(&first), 1);
  // The count is back at 0: the next subscription starts the watch anew.
  win32::ScopedCallFailure refused("RegNotifyChangeKeyValue", 5);
  // Arming is refused, so this failure shows that Subscribe really tried to start a new watch.
  EXPECT_LT(detector->Subscribe(&first), 0);
  EXPECT_EQ(detector->Unsubscribe(&first), 1);  // removed again
}

TEST_F(MvProductDetectorTest, MakingAndRemovingAProductKeyIsToldOnceEach) {
  ASSERT_EQ(detector->Subscribe(&first), 0);
  MakeKey(BelowMachine(mv_product::id::Lumo));
  EXPECT_EQ(first.Wait(1), (std::vector<std::pair<uint32_t, uint32_t>>{{4, kInstalled}}));
  ASSERT_EQ(win32::RegDeleteKeyA(win32::HKEY_LOCAL_MACHINE, BelowMachine(mv_product::id::Lumo).c_str()), 0);
  // Compares the whole history, so a change told twice would show up as an extra entry.
  EXPECT_EQ(first.Wait(2), (std::vector<std::pair<uint32_t, uint32_t>>{{4, kInstalled}, {4, kNotInstalled}}));
  // Read without another wait, so the line has to be written before the sink is told.
  EXPECT_EQ(LinesWith("Lumo (4) state changed to NotInstalled (0)").size(), 1u);
}

TEST_F(MvProductDetectorTest, UnrelatedKeysAndValuesTellNothing) {
  ASSERT_EQ(detector->Subscribe(&first), 0);
  // Has the 32 digits of a packed code, so only a comparison with the known products can leave it
  // out.
  MakeKey(std::string(kUpgradeCodes) + "\\0123456789ABCDEF0123456789ABCDEF");
  win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE,
                          u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes", u"Value", 1);
  // A change that is told after them shows that they were told nothing.
  MakeKey(BelowMachine(mv_product::id::Dru));
  EXPECT_EQ(first.Wait(1), (std::vector<std::pair<uint32_t, uint32_t>>{{0, kInstalled}}));
}

TEST_F(MvProductDetectorTest, ChangesFoundBeforeAnUnreadableKeyAreStillTold) {
  ASSERT_EQ(detector->Subscribe(&first), 0);
  // Set after Subscribe, so the refusal meets the check that follows the change and not the start
  // of the watch. Zub has id 5 and comes after Lumo, id 4.
  registry.Refuse(BelowMachine(mv_product::id::Zub));
  MakeKey(BelowMachine(mv_product::id::Lumo));
  EXPECT_EQ(first.Wait(1), (std::vector<std::pair<uint32_t, uint32_t>>{{4, kInstalled}}));
  EXPECT_FALSE(LinesWith("Failed to open registry key " + UpgradeCodeKeyPath(mv_product::id::Zub)).empty());
}

TEST_F(MvProductDetectorTest, EverySinkIsToldInSubscriptionOrder) {
  ASSERT_EQ(detector->Subscribe(&first), 0);
  ASSERT_EQ(detector->Subscribe(&second), 0);
  MakeKey(BelowMachine(mv_product::id::Vant));
  EXPECT_EQ(first.Wait(1), (std::vector<std::pair<uint32_t, uint32_t>>{{3, kInstalled}}));
  // Needs a wait of its own: that the first sink was told does not show that the second has been
  // told yet.
  EXPECT_EQ(second.Wait(1), (std::vector<std::pair<uint32_t, uint32_t>>{{3, kInstalled}}));
}

TEST_F(MvProductDetectorTest, TheLastSinkLettingGoWhileToldEndsTheWatch) {
  LettingGoSink letting_go(detector);
  ASSERT_EQ(detector->Subscribe(&letting_go), 0);
  MakeKey(BelowMachine(mv_product::id::Lumo));
  // Unsubscribe runs here inside the detector's own call to the sink. If it waited for that call
  // to end, it would never return, and this list would stay empty until the timeout.
  EXPECT_EQ(letting_go.Wait(1), (std::vector<oru::result_t>{oru::sOk}));
  ASSERT_EQ(detector->Subscribe(&first), 0);
  MakeKey(BelowMachine(mv_product::id::Twq2));
  // Lumo's key still exists but is not told to the new sink. The states found when a watch starts
  // are its baseline, and only later changes are told.
  EXPECT_EQ(first.Wait(1), (std::vector<std::pair<uint32_t, uint32_t>>{{1, kInstalled}}));
  EXPECT_EQ(letting_go.Wait(1).size(), 1u);
}

TEST_F(MvProductDetectorTest, AFailedStartLeavesTheSinkOut) {
  win32::ScopedCallFailure refused("RegNotifyChangeKeyValue", 5);
  // Subscribe itself reports the refused arming, so it does not return before the first arming has
  // been tried.
  EXPECT_LT(detector->Subscribe(&first), 0);
  EXPECT_FALSE(LinesWith("Failed to start worker thread, error 0x").empty());
  // The answer 1 means that the sink was not in the list.
  EXPECT_EQ(detector->Unsubscribe(&first), 1);
}

TEST_F(MvProductDetectorTest, AMissingUpgradeCodeKeyFailsTheSubscription) {
  ASSERT_EQ(win32::RegDeleteKeyA(win32::HKEY_LOCAL_MACHINE, kUpgradeCodes), 0);
  EXPECT_LT(detector->Subscribe(&first), 0);
  // Error 2 is the Windows code for a file or key that was not found.
  EXPECT_FALSE(LinesWith("Failed to open key, error 0x2").empty());
}

TEST_F(MvProductDetectorTest, AfterGoingToStopNoNewWatchStarts) {
  ASSERT_EQ(detector->Subscribe(&first), 0);
  GoingToStop();
  EXPECT_EQ(LinesWith("OnGoingToStop, stop watching registry").size(), 1u);
  // A watch that started now would fail.
  win32::ScopedCallFailure refused("RegNotifyChangeKeyValue", 5);
  EXPECT_EQ(detector->Subscribe(&second), 0);
}

TEST_F(MvProductDetectorTest, AFailedRearmEndsTheWatchTracedAndAllowsAFreshStart) {
  ASSERT_EQ(detector->Subscribe(&first), 0);
  // The next arming is the one after the first change.
  win32::InjectCallFailure("RegNotifyChangeKeyValue", 5, 1);
  // Wakes the armed watch. Arming it again fails, yet the change that woke it must still reach the
  // sink.
  MakeKey(BelowMachine(mv_product::id::Zub));
  first.Wait(1);
  ASSERT_EQ(detector->Unsubscribe(&first), 0);
  // Looked for after Unsubscribe and not straight after Wait, because being told does not show
  // that the failed arming has been traced.
  EXPECT_FALSE(LinesWith("failed to register for registry changes, error 0x5").empty());
  // Watching again sees later changes.
  ASSERT_EQ(detector->Subscribe(&first), 0);
  MakeKey(BelowMachine(mv_product::id::Twq2));
  // Zub, id 5, was told by the first watch and is not told again by the second, which found its
  // key already there.
  EXPECT_EQ(first.Wait(2), (std::vector<std::pair<uint32_t, uint32_t>>{{5, kInstalled}, {1, kInstalled}}));
}

}  // namespace
}  // namespace edition
