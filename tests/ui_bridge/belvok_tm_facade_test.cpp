#include "ui_bridge/belvok_tm_facade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/profile_structures.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/object_impl.h"
#include "security/public/authentication.h"
#include "security/public/secure_desktop.h"
#include "security/public/security_controller.h"
#include "ui_bridge/public/exit.h"
#include "win32/processes/handles.h"
#include "win32/processes/threads.h"
#include "win32/processes/wts.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"

namespace ui_bridge {
namespace {

TEST(BelvokTmFacadeTest, MapTmResult) {
  // Codes 0 to 2 all become success and 3 becomes 1. Errors without a mapping pass unchanged:
  // 0x80000244 stays as it is although 0x80000241 and 0x80000243 are both turned into 0x8000004B.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},
      {1, 0},
      {2, 0},
      {3, 1},
      {0x80000240, 0x8000004B},
      {0x80000241, 0x8000004B},
      {0x80000243, 0x8000004B},
      {0x80000244, 0x80000244},
      {0x80020005, 0x8000004B},
      {0x800000D1, 0x80010105},
      {0x800000C2, 0x8000006B},
      {0x800000C5, 0x8000004C},
      {0x8000D002, 0x8000004C},
      {0x80000046, 0x80000046},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(static_cast<uint32_t>(MapTmResult(static_cast<oru::result_t>(given))), expected) << std::hex << given;
  }
}

TEST(BelvokTmFacadeTest, OnlyTheUpdaterWithoutFastUpdateIsSlow) {
  win32::MemoryRegistryStore store;
  // Registry access goes to the in-memory store until this leaves scope, so the machine's real
  // settings play no part.
  win32::ScopedRegistryStoreOverride store_installed{store};
  const std::u16string env = std::u16string(platform::ProductInfo::GetInstance().GetEnvironmentKey().view());
  const auto set = [&](const std::u16string& value) {
    // A registry string is stored with its terminating zero: "0" takes two characters, four bytes.
    std::vector<win32::BYTE> bytes(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                   reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, env, u"FastUpdate", 1, bytes);
  };
  EXPECT_FALSE(IsSlowUpdaterProfile("Updater"));  // absent: fast
  set(u"0");
  EXPECT_TRUE(IsSlowUpdaterProfile("Updater"));
  // The profile name is compared with its case, so "updater" is a different profile.
  EXPECT_FALSE(IsSlowUpdaterProfile("updater"));
  EXPECT_FALSE(IsSlowUpdaterProfile("Anti_Spam"));
  set(u"1");
  EXPECT_FALSE(IsSlowUpdaterProfile("Updater"));
}

// The three components an approval may ask, each answering as set.
class Approvers final
    : public oru::UncountedObjectImpl<halcor_common::ISecureDesktopLauncher,
                                      halcor_common::secure_desktop::ISecurityController,
                                      halcor_common::authentication::IAuthenticationChecker> {
 public:
  oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t*, uint32_t* verdict) override {
    asked.push_back("desktop " + std::to_string(reason) + " " + std::to_string(mode));
    // A negative setting leaves the caller's verdict untouched, as a request that failed before
    // any answer would.
    if (launcher_verdict >= 0) *verdict = static_cast<uint32_t>(launcher_verdict);
    return launcher_answer;
  }
  oru::result_t IsApprovedChangeSettings(const halcor_common::secure_desktop::AggregatedSettingsChange&,
                                         bool*) override {
    // The overloads not expected here answer with an error, so a call that strayed to one would
    // show as a refusal and not as an approval.
    return oru::eNotImplemented;
  }
  oru::result_t IsApprovedChangeSettings(const oru::string8_t& name, bool* approved) override {
    asked.push_back(std::string("controller ") + name.c_str());
    *approved = controller_approves;
    return controller_answer;
  }
  oru::result_t IsApprovedChangeSettings(const halcor_common::secure_desktop::SettingsReference&, bool*) override {
    return oru::eNotImplemented;
  }
  oru::result_t CheckPermission(halcor_common::authentication::IAuthenticationToken* token, uint32_t action) override {
    // The suffix tells whether a token was passed; the expected "checker 15" therefore also says
    // that none was.
    asked.push_back("checker " + std::to_string(action) + (token == nullptr ? "" : " token"));
    return checker_answer;
  }
  oru::result_t CheckPermissionAndReport(halcor_common::authentication::IAuthenticationToken*, uint32_t) override {
    return oru::eNotImplemented;
  }

  std::vector<std::string> asked;
  int64_t launcher_verdict = 1;
  oru::result_t launcher_answer = 0;
  bool controller_approves = true;
  oru::result_t controller_answer = 0;
  // 1 means that protection is off, 0 that it is on.
  oru::result_t checker_answer = 1;

 protected:
  void DeleteThis() override {}
};

constexpr uint32_t kProhibited = 0x80000066;

TEST(BelvokTmFacadeTest, ExitIsApprovedOnlyByAYesOrWithoutProtectionWhenNoSecureDesktopIsOffered) {
  struct Case {
    bool launcher;
    int64_t verdict;
    uint32_t launcher_answer;
    bool checker;
    uint32_t checker_answer;
    uint32_t expected;
  };
  const Case cases[] = {
      {true, 1, 0, false, 0, 0},                // confirmed
      {true, 0, 0, false, 0, kProhibited},      // denied
      {true, 2, 0, false, 0, kProhibited},      // not a yes
      {true, -1, 0x8000004B, false, 0, kProhibited},  // the request failed
      {false, 0, 0, false, 0, 0},               // no desktop, no checker: no protection
      {false, 0, 0, true, 1, 0},                // no desktop, protection off
      {false, 0, 0, true, 0, kProhibited},      // no desktop, protection on
      {false, 0, 0, true, 0x8000004B, kProhibited},  // a failing checker counts as on
  };
  for (const Case& c : cases) {
    // New approvers and a new locator for each case, so neither questions nor provided components
    // carry over.
    Approvers approvers;
    approvers.launcher_verdict = c.verdict;
    approvers.launcher_answer = static_cast<oru::result_t>(c.launcher_answer);
    approvers.checker_answer = static_cast<oru::result_t>(c.checker_answer);
    // What is not provided here counts as not installed, and that decides whom the approval asks.
    oru::test::FakeServiceLocator locator;
    if (c.launcher) locator.Provide(halcor_common::ISecureDesktopLauncher::iid,
                                    static_cast<halcor_common::ISecureDesktopLauncher*>(&approvers));
    if (c.checker) locator.Provide(halcor_common::authentication::IAuthenticationChecker::iid,
                                   static_cast<halcor_common::authentication::IAuthenticationChecker*>(&approvers));
    EXPECT_EQ(static_cast<uint32_t>(ApproveExit(nullptr, &locator)), c.expected) << c.launcher << " " << c.verdict;
    // The launcher is asked for reason 15 in mode 0. The checker gets its turn when no launcher is
    // offered, with the same number 15 as the action.
    if (c.launcher) {
      EXPECT_EQ(approvers.asked, (std::vector<std::string>{"desktop 15 0"}));
    } else if (c.checker) {
      EXPECT_EQ(approvers.asked, (std::vector<std::string>{"checker 15"}));
    }
  }
  // A locator that fails otherwise: nobody is asked, the exit refused.
  Approvers approvers;
  oru::test::FakeServiceLocator failing;
  // The locator now answers a lookup with a general error and not with its usual code for an
  // absent interface. That does not prove there is no secure desktop, so the road for systems
  // without one is not taken.
  failing.SetMissingResult(static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(static_cast<uint32_t>(ApproveExit(nullptr, &failing)), kProhibited);
}

TEST(BelvokTmFacadeTest, ASettingsChangeIsApprovedByTheControllerOrWithoutProtection) {
  struct Case {
    bool controller;
    bool approves;
    uint32_t controller_answer;
    bool checker;
    uint32_t checker_answer;
    uint32_t expected;
    bool traced;  // "approved because ISecurityController not implemented"
  };
  const Case cases[] = {
      {true, true, 0, false, 0, 0, false},
      {true, false, 0, false, 0, kProhibited, false},
      {true, true, 0x8000004B, false, 0, kProhibited, false},
      {false, false, 0, false, 0, 0, true},
      {false, false, 0, true, 1, 0, true},
      {false, false, 0, true, 0, kProhibited, false},
  };
  for (const Case& c : cases) {
    Approvers approvers;
    approvers.controller_approves = c.approves;
    approvers.controller_answer = static_cast<oru::result_t>(c.controller_answer);
    approvers.checker_answer = static_cast<oru::result_t>(c.checker_answer);
    oru::test::FakeServiceLocator locator;
    oru::test::MemoryTracer tracer;
    if (c.controller) locator.Provide(halcor_common::secure_desktop::ISecurityController::iid,
                                      static_cast<halcor_common::secure_desktop::ISecurityController*>(&approvers));
    if (c.checker) locator.Provide(halcor_common::authentication::IAuthenticationChecker::iid,
                                   static_cast<halcor_common::authentication::IAuthenticationChecker*>(&approvers));
    EXPECT_EQ(static_cast<uint32_t>(ApproveChangeSettings(&tracer, &locator, "Anti_Spam")), c.expected);
    if (c.controller) {
      EXPECT_EQ(approvers.asked, (std::vector<std::string>{"controller Anti_Spam"}));
    }
    // Looks through all texts, so other lines traced on the way do not matter.
    bool traced = false;
    for (const auto& text : tracer.Texts()) {
      traced = traced || text.find("approved because ISecurityController not implemented") != std::string::npos;
    }
    EXPECT_EQ(traced, c.traced);
  }
}


// ---- The facade object --------------------------------------------------------

using belvok_host::BelvokRoot;

// The exit facade: what it was asked, and whether the caller was still
// impersonated when it was.
class ExitFacadeDouble final : public oru::UncountedObjectImpl<IExitFacade> {
 public:
  // Opening the thread's token succeeds only while the thread is impersonating, which shows whose
  // identity the exit ran under.
  oru::result_t Exit(const uint32_t* reason) override {
    reasons.push_back(*reason);
    win32::HANDLE token = nullptr;
    impersonated = win32::OpenThreadToken(win32::GetCurrentThread(), win32::TOKEN_QUERY, 1, &token) != 0;
    if (token != nullptr) win32::CloseHandle(token);
    if (throws) throw std::runtime_error("exit failed");
    return answer;
  }
  oru::result_t SecureExit() override { return oru::eNotImplemented; }

  std::vector<uint32_t> reasons;
  // Starts as true, so a later EXPECT_FALSE can pass only if Exit was really called.
  bool impersonated = true;
  oru::result_t answer = 0;
  bool throws = false;

 protected:
  void DeleteThis() override {}
};

// Structures travel here as their serid and state (eight bytes).
class FacadeObjectTest : public ::testing::Test {
 protected:
  FacadeObjectTest() {
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(oru::ITracer::iid, &tracer);
    // Replaces the root's serialisation with a simple form: the structure's id, then its state, or
    // 0 when it is no profile. The size is written even when no buffer is given, so a caller can
    // ask for it first.
    root().SetOpHandler(BelvokRoot::Table::Object, belvok::kOpSerializeRecord, [](void*, const auto& args) {
      const auto* record = reinterpret_cast<const cSerializable*>(args[0]);
      uint32_t words[2] = {record->GetSerId(), 0};
      if (record->IsBasedOn(cProfileBase::eIID)) words[1] = static_cast<const cProfileBase*>(record)->state;
      if (args[2] != 0) std::memcpy(reinterpret_cast<void*>(args[2]), words, sizeof words);
      *reinterpret_cast<uint32_t*>(args[3]) = sizeof words;
      return uintptr_t{0};
    });
    root().SetOpHandler(BelvokRoot::Table::Object, belvok::kOpDeserializeRecord, [this](void*, const auto& args) {
      uint32_t words[2] = {};
      // A length other than eight bytes is refused here, which is what happens to the five bytes
      // of the garbage blob.
      if (args[1] != sizeof words) return static_cast<uintptr_t>(0x8000005C);
      std::memcpy(words, reinterpret_cast<const void*>(args[0]), sizeof words);
      auto** out = reinterpret_cast<cSerializable**>(args[2]);
      // A structure passed in is filled; otherwise one is created from the id in the first word,
      // and an id the root cannot create fails.
      if (*out == nullptr && root().Records().Create(words[0], out) != 0) return static_cast<uintptr_t>(0x8000005D);
      if ((*out)->IsBasedOn(cProfileBase::eIID)) static_cast<cProfileBase*>(*out)->state = words[1];
      return uintptr_t{0};
    });
    // Recorders stand in these five task manager slots and answer tm_answer, so a test sets one
    // value and sees how the facade passes it on.
    for (const uint32_t slot : {2u, 3u, 7u, 9u, 28u}) {
      tm().SetHandler(slot, [this, slot](const auto& args) -> uintptr_t {
        calls.push_back({slot, args});
        // In the other four slots the first argument is the profile's name. In slot 28 it is the
        // client object, which must not be read as text.
        if (slot != 28) names.emplace_back(reinterpret_cast<const char*>(args[0]));
        // Taken inside the call, since the facade puts the thread's priority back before it
        // returns.
        priorities.push_back(win32::GetThreadPriority(win32::GetCurrentThread()));
        return tm_answer;
      });
    }
  }
  ~FacadeObjectTest() override {
    // The handlers hold a pointer to this fixture and write into its vectors, which are destroyed
    // before the root, so they are removed first.
    for (const uint32_t slot : {2u, 3u, 7u, 9u, 28u}) tm().SetHandler(slot, nullptr);
    root().SetOpHandler(BelvokRoot::Table::Object, belvok::kOpSerializeRecord, nullptr);
    root().SetOpHandler(BelvokRoot::Table::Object, belvok::kOpDeserializeRecord, nullptr);
  }

  BelvokRoot& root() { return loaded.root; }
  belvok_host::HostObject& tm() { return loaded.root.TaskManagerObject(); }
  // The client is process 0x4000, in session 0xFFFFFFFF unless a test names one. The callback
  // notes clients that unregister themselves.
  oru::objptr_t<BelvokTmFacade> Make(uint32_t kind, uint32_t session = 0xFFFFFFFF) {
    return BelvokTmFacade::Create(&locator, {kind, 0x4000, session},
                                  [this](uint32_t pid, uint32_t s) { unregistered.push_back({pid, s}); });
  }
  // Builds the same eight bytes the replaced serialisation writes, so a blob that went through the
  // facade can be compared byte for byte.
  static TmBlob Blob(uint32_t serid, uint32_t state) {
    TmBlob blob;
    const uint32_t words[2] = {serid, state};
    for (size_t i = 0; i < sizeof words; ++i) blob.push_back(reinterpret_cast<const uint8_t*>(words)[i]);
    return blob;
  }
  static std::vector<uint8_t> Bytes(const TmBlob& blob) { return std::vector<uint8_t>(blob.begin(), blob.end()); }
  std::vector<uint32_t> Slots() const {
    std::vector<uint32_t> slots;
    for (const auto& call : calls) slots.push_back(call.first);
    return slots;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::BelvokBridge> bridge = oru_host::BelvokBridge::Create(root().Object(), tm().Ref());
  std::vector<std::pair<uint32_t, belvok_host::HostObject::Words>> calls;
  std::vector<int> priorities;
  std::vector<std::string> names;  // the profile names the task manager was given
  uintptr_t tm_answer = 0;
  std::vector<std::pair<uint32_t, uint32_t>> unregistered;
};

TEST_F(FacadeObjectTest, BothInterfacesAndTheClientObjectOfItsKind) {
  auto facade = Make(kClientKindUi);
  void* raw = nullptr;
  ASSERT_EQ(facade->QueryInterface(0xAC94C1A7, &raw), 0);
  // A successful query adds a reference; without this release the facade would outlive the reset
  // further down, and the task manager would not be told.
  static_cast<IBelvokTmFacade*>(raw)->Release();
  ASSERT_EQ(facade->QueryInterface(0x663D2118, &raw), 0);
  static_cast<IBelvokMessageReceiver*>(raw)->Release();
  belvok::ObjectRef* client = facade->core().ClientObject();
  EXPECT_EQ(root().Objects().KindOf(client), kClientKindUi);
  EXPECT_EQ(root().Objects().KindOf(Make(kClientKindOther)->core().ClientObject()), kClientKindOther);
  // The task manager forgets the client when the facade goes.
  calls.clear();
  facade = nullptr;
  ASSERT_EQ(Slots(), (std::vector<uint32_t>{28}));
  // The object is gone by now; its old address is merely compared, not used.
  EXPECT_EQ(calls[0].second[0], reinterpret_cast<uintptr_t>(client));
}

// The client object says who the client is; a user interface whose facade
// goes without unregistering is reported, one that unregistered is not.
TEST_F(FacadeObjectTest, TheClientObjectCarriesTheIdentityAndAnUnregisteredDeathIsReported) {
  std::vector<std::pair<uint32_t, uint32_t>> disconnected;
  const auto report = [&](uint32_t pid, uint32_t s) { disconnected.push_back({pid, s}); };
  // A user interface in session 2, here with its type given as well; the null passed below means
  // that nobody listens for an orderly unregistration.
  BelvokTmFacade::Client ui{kClientKindUi, 0x4000, 2, kClientTypeUi};
  auto facade = BelvokTmFacade::Create(&locator, ui, nullptr, report);
  belvok::ObjectRef* client = facade->core().ClientObject();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(root().Objects().Property(client, kPropertyClientPid)), 0x4000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(root().Objects().Property(client, kPropertyClientType)), kClientTypeUi);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(root().Objects().Property(client, kPropertyClientSession)), 2u);
  facade = nullptr;
  // The facade went without UnregisterClient, so the client is reported with its process and
  // session.
  EXPECT_EQ(disconnected, (std::vector<std::pair<uint32_t, uint32_t>>{{0x4000, 2}}));

  BelvokTmFacade::Client tool{kClientKindOther, 0x4001, 0xFFFFFFFF, kClientTypeCmdLineRequest};
  facade = BelvokTmFacade::Create(&locator, tool, nullptr, report);
  client = facade->core().ClientObject();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(root().Objects().Property(client, kPropertyClientType)),
            kClientTypeCmdLineRequest);
  // The session 0xFFFFFFFF is widened as a signed number, and so fills a 64-bit property with
  // ones.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(root().Objects().Property(client, kPropertyClientSession)),
            ~uintptr_t{0}) << "all ones, sign-extended";
  facade = nullptr;

  facade = BelvokTmFacade::Create(&locator, ui, nullptr, report);
  // Succeeds although no unregistration callback was given, and marks the client as having left in
  // order.
  EXPECT_EQ(facade->UnregisterClient(), 0);
  facade = nullptr;
  // Still one report: neither the command-line tool, which is no user interface, nor the
  // unregistered one was added.
  EXPECT_EQ(disconnected.size(), 1u);
}

TEST_F(FacadeObjectTest, AFailedIdentityWriteLeavesNoClientObject) {
  const size_t before = root().Objects().Receivers().size();
  // Makes the write of the client's properties fail after the client object has been created.
  root().FailOperation(BelvokRoot::Table::System, belvok::kOpSetPointerProperty, oru::eUnexpected);
  EXPECT_THROW(Make(kClientKindUi, 2), oru::CheckResultFailedException);
  root().FailOperation(BelvokRoot::Table::System, belvok::kOpSetPointerProperty, 0);
  // The count is back where it was, so the half-made object was closed before the exception left
  // Create.
  EXPECT_EQ(root().Objects().Receivers().size(), before);
}

// The text goes out as a string object of the root, which is closed again;
// unanswered, the text stays as it was.
TEST_F(FacadeObjectTest, ExpandVariablesSendsTheTextAsAStringObject) {
  auto facade = Make(kClientKindUi);
  const size_t before = root().Objects().Receivers().size();
  // Nothing here answers the request to expand, so the variable must come back as it was written.
  oru::string16_t text(u"%GuiController%\\x");
  EXPECT_EQ(facade->ExpandVariables(&text), 0);
  EXPECT_EQ(std::u16string(text.c_str()), u"%GuiController%\\x");
  // The string object sent to carry the text is closed by the time the call returns.
  EXPECT_EQ(root().Objects().Receivers().size(), before);
  EXPECT_EQ(facade->ExpandVariables(nullptr), oru::eInvalidArgument);
}

TEST_F(FacadeObjectTest, TaskManagerAnswersAreMapped) {
  auto facade = Make(kClientKindOther);
  struct Case {
    uint32_t answer;
    uint32_t expected;
  };
  // The same mapping as in the MapTmResult table, now seen through a real call: 0x800000D1 comes
  // out as 0x80010105, and 3 as 1.
  for (const Case c : {Case{0x80000241, 0x8000004B}, Case{0x80020005, 0x8000004B}, Case{0x800000D1, 0x80010105},
                       Case{3, 1}, Case{2, 0}}) {
    tm_answer = c.answer;
    TmBlob blob = Blob(cProfile::eIID, 4);
    EXPECT_EQ(static_cast<uint32_t>(facade->GetProfileInfo("Updater", 7, &blob)), c.expected) << std::hex << c.answer;
    // The structure is written back into the blob even when the mapped answer is an error.
    EXPECT_EQ(Bytes(blob), Bytes(Blob(cProfile::eIID, 4))) << "written back";
  }
}

// Bytes that no structure comes from are refused with the decoder's code:
// the task manager is never asked with no structure in place of one.
TEST_F(FacadeObjectTest, ABlobThatIsNoStructureIsRefusedWithItsCode) {
  auto facade = Make(kClientKindOther);
  const TmBlob garbage = [] {
    TmBlob blob;
    for (uint8_t b : {0xDE, 0xAD, 0xBE, 0xEF, 0x01}) blob.push_back(b);
    return blob;
  }();
  using Call = std::function<oru::result_t(TmBlob*)>;
  // These calls share the step from blob to structure, so one loop covers them. The names are
  // there to tell which one failed.
  const std::vector<std::pair<const char*, Call>> cases = {
      {"GetProfileInfo", [&](TmBlob* b) { return facade->GetProfileInfo("Updater", 7, b); }},
      {"SetProfileInfo", [&](TmBlob* b) { return facade->SetProfileInfo("Updater", 7, b, 1); }},
      {"CloneProfile", [&](TmBlob* b) { return facade->CloneProfile("Scan", 4, 7, b); }},
      {"GetTaskInfo", [&](TmBlob* b) { return facade->GetTaskInfo(3, b); }},
      {"SetTaskInfo", [&](TmBlob* b) { return facade->SetTaskInfo(3, b); }},
      {"AskAction", [&](TmBlob* b) { return facade->AskAction(1, 2, b); }},
      {"SysSendMessage", [&](TmBlob* b) { return facade->SysSendMessage(1, 2, b); }},
      {"ProfileRequest", [&](TmBlob* b) { return facade->ProfileRequest("Scan", 4, 1, 0, b); }},
  };
  for (const auto& [name, call] : cases) {
    // A fresh copy each time, because a call is allowed to write to its blob.
    TmBlob blob = garbage;
    EXPECT_TRUE(oru::Failed(call(&blob))) << name;
    EXPECT_EQ(Bytes(blob), Bytes(garbage)) << name << ": left as it came";
  }
  // The facade is still alive here, so even the slot 28 call that marks its end would be too
  // early.
  EXPECT_TRUE(calls.empty());
}

TEST_F(FacadeObjectTest, OnlyAProfileIsCloned) {
  auto facade = Make(kClientKindOther);
  // A structure of the base type is not enough, and an empty blob gives no structure at all; both
  // end in 0x80000046 before slot 9 is reached.
  for (TmBlob blob : {Blob(cProfileBase::eIID, 0), TmBlob()}) {
    EXPECT_EQ(static_cast<uint32_t>(facade->CloneProfile("Scan", 4, 0, &blob)), 0x80000046u);
  }
  EXPECT_TRUE(calls.empty());
  TmBlob profile = Blob(cProfile::eIID, 0);
  EXPECT_EQ(facade->CloneProfile("Scan", 4, 7, &profile), 0);
  ASSERT_EQ(Slots(), (std::vector<uint32_t>{9}));
  // The flags arrive as the third argument and the client object as the fourth, which tells the
  // task manager who is asking.
  EXPECT_EQ(calls[0].second[2], 7u);
  EXPECT_EQ(calls[0].second[3], reinterpret_cast<uintptr_t>(facade->core().ClientObject()));
}

TEST_F(FacadeObjectTest, ASettingsChangeIsAskedForWhateverKindTheClientClaims) {
  Approvers approvers;
  approvers.controller_approves = false;
  locator.Provide(halcor_common::secure_desktop::ISecurityController::iid,
                  static_cast<halcor_common::secure_desktop::ISecurityController*>(&approvers));
  // The kind comes from the client's own claim, so it must not spare anyone the question; both
  // kinds are asked and refused.
  for (const uint32_t kind : {kClientKindUi, kClientKindOther}) {
    auto facade = Make(kind);
    TmBlob blob = Blob(cProfile::eIID, 5);
    EXPECT_EQ(static_cast<uint32_t>(facade->SetProfileInfo("Anti_Spam", 9, &blob, 1)), kProhibited) << kind;
    EXPECT_EQ(Bytes(blob), Bytes(Blob(cProfile::eIID, 5)));
  }
  EXPECT_EQ(approvers.asked, (std::vector<std::string>{"controller Anti_Spam", "controller Anti_Spam"}));
  // Drops the slot 28 calls left by the two facades above, so that slot 3 is the sole entry
  // expected below.
  calls.clear();
  approvers.controller_approves = true;
  TmBlob blob = Blob(cProfile::eIID, 5);
  auto facade = Make(kClientKindOther);
  EXPECT_EQ(facade->SetProfileInfo("Anti_Spam", 9, &blob, 6), 0);
  ASSERT_EQ(Slots(), (std::vector<uint32_t>{3}));
  EXPECT_EQ(names, (std::vector<std::string>{"Anti_Spam"}));
  // The last argument of SetProfileInfo is passed on unchanged.
  EXPECT_EQ(calls[0].second[3], 6u);
}

TEST_F(FacadeObjectTest, TheSlowUpdaterStartsAtBelowNormalPriority) {
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride store_installed{store};
  const std::u16string env = std::u16string(platform::ProductInfo::GetInstance().GetEnvironmentKey().view());
  // The text "0" marks the updater as slow; two characters, the digit and the terminating zero,
  // are copied.
  const std::u16string zero = u"0";
  std::vector<win32::BYTE> bytes(reinterpret_cast<const win32::BYTE*>(zero.c_str()),
                                 reinterpret_cast<const win32::BYTE*>(zero.c_str() + 2));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, env, u"FastUpdate", 1, bytes);
  // Starting from 2 and not from the normal 0 makes lowering and restoring both visible.
  ASSERT_TRUE(win32::SetThreadPriority(win32::GetCurrentThread(), win32::THREAD_PRIORITY_HIGHEST));
  auto facade = Make(kClientKindUi);
  EXPECT_EQ(facade->SetProfileState("Updater", 7, 1, 0, 0), 0);
  EXPECT_EQ(facade->SetProfileState("Updater", 7, 0, 0, 0), 0);
  EXPECT_EQ(facade->SetProfileStateAsync("Updater", 7, 1, 0), 0);
  EXPECT_EQ(facade->SetProfileState("Updating", 8, 1, 0, 0), 0);
  // Only the first call is lowered to -1. Setting state 0, the asynchronous call and the profile
  // "Updating" run at the caller's own priority, 2.
  EXPECT_EQ(priorities, (std::vector<int>{-1, 2, 2, 2}));
  EXPECT_EQ(win32::GetThreadPriority(win32::GetCurrentThread()), 2) << "restored";
  // The tests share this thread, so it goes back to normal priority for those that follow.
  ASSERT_TRUE(win32::SetThreadPriority(win32::GetCurrentThread(), 0));
}

TEST_F(FacadeObjectTest, ExitIsApprovedFirstAndRunsAsTheService) {
  ExitFacadeDouble exit_facade;
  locator.Provide(IExitFacade::iid, &exit_facade);
  win32::ResetIdentityModel();
  // The session must exist in the identity model before its token can be asked for; the thread
  // then impersonates that user, as it would during a client's call.
  win32::AddSession(2, win32::MakeLocalUserIdentity(u"alice", 1001));
  win32::HANDLE user = nullptr;
  ASSERT_TRUE(win32::WTSQueryUserToken(2, &user));
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(user));

  // No launcher and no protection: the exit facade with reason 1, reverted.
  auto facade = Make(kClientKindUi, 2);
  EXPECT_EQ(facade->Exit(), 0);
  // The exit facade is reached once and given reason 1.
  EXPECT_EQ(exit_facade.reasons, (std::vector<uint32_t>{1}));
  EXPECT_FALSE(exit_facade.impersonated);
  win32::HANDLE again = nullptr;
  // The token can be opened again, so the facade took up the client's identity once more after
  // running the exit as the service.
  EXPECT_TRUE(win32::OpenThreadToken(win32::GetCurrentThread(), win32::TOKEN_QUERY, 1, &again)) << "impersonating again";
  if (again != nullptr) win32::CloseHandle(again);

  // A launcher's verdict 0 refuses, for any kind of client.
  Approvers approvers;
  approvers.launcher_verdict = 0;
  locator.Provide(halcor_common::ISecureDesktopLauncher::iid,
                  static_cast<halcor_common::ISecureDesktopLauncher*>(&approvers));
  // A new facade of the other kind shares the locator, and so meets the same launcher. The refusal
  // comes before the exit facade, whose count stays at 1.
  EXPECT_EQ(static_cast<uint32_t>(Make(kClientKindOther)->Exit()), kProhibited);
  EXPECT_EQ(exit_facade.reasons.size(), 1u);
  // Impersonation and the identity model outlast the test object, so both are undone here.
  win32::RevertToSelf();
  win32::CloseHandle(user);
  win32::ResetIdentityModel();
}

// An exception out of the exit facade still leaves the remote-call thread as
// the client it serves, never as the service.
TEST_F(FacadeObjectTest, AnExitThatThrowsStillImpersonatesTheClientAgain) {
  ExitFacadeDouble exit_facade;
  exit_facade.throws = true;
  locator.Provide(IExitFacade::iid, &exit_facade);
  win32::ResetIdentityModel();
  win32::AddSession(2, win32::MakeLocalUserIdentity(u"alice", 1001));
  win32::HANDLE user = nullptr;
  ASSERT_TRUE(win32::WTSQueryUserToken(2, &user));
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(user));

  auto facade = Make(kClientKindUi, 2);
  // The exception passes through the facade unchanged; only the identity has to be put right on
  // its way out.
  EXPECT_THROW(facade->Exit(), std::runtime_error);
  EXPECT_FALSE(exit_facade.impersonated);
  win32::HANDLE again = nullptr;
  EXPECT_TRUE(win32::OpenThreadToken(win32::GetCurrentThread(), win32::TOKEN_QUERY, 1, &again)) << "impersonating again";
  if (again != nullptr) win32::CloseHandle(again);
  win32::RevertToSelf();
  win32::CloseHandle(user);
  win32::ResetIdentityModel();
}

// The refusals are traced as failed checks: source and line, expression,
// condition, then the result.
TEST_F(FacadeObjectTest, ACloneOfNoProfileAndAMissingExitFacadeAreTracedAsFailedChecks) {
  auto facade = Make(kClientKindOther);
  TmBlob blob = Blob(cProfileBase::eIID, 0);
  EXPECT_EQ(static_cast<uint32_t>(facade->CloneProfile("Scan", 4, 0, &blob)), 0x80000046u);
  // Neither a launcher nor a checker is provided, so the exit is approved and the failure comes
  // from looking up the exit facade.
  EXPECT_EQ(static_cast<uint32_t>(facade->Exit()), 0x80000001u) << "the locator's answer";
  const struct {
    const char* expression;
    const char* tail;
  } cases[] = {
      {"(serializable->isBasedOn(cProfile::eIID)),(bool) failed: ", "result = false"},
      {"(oru::GetInterface(GetServiceLocator(), exitFacade.Ref())),(((oru::sOk) == _result)) failed: ",
       "result = 0x80000001"},
  };
  const std::vector<std::string> texts = tracer.Texts();
  for (const auto& c : cases) {
    bool found = false;
    for (const std::string& text : texts) {
      const size_t at = text.find(c.expression);
      // A colon ahead of the expression stands for the source and line in front of it, and the
      // text must end with the result. Both expressions are longer than their tails, so the
      // subtraction cannot go below zero once the expression has been found.
      found = found || (at != std::string::npos && text.find(':') < at &&
                        text.compare(text.size() - std::strlen(c.tail), std::string::npos, c.tail) == 0);
    }
    EXPECT_TRUE(found) << c.expression;
  }
}

TEST_F(FacadeObjectTest, TheReleaseCannotBeSentAndUnregisteringHappensOnce) {
  auto facade = Make(kClientKindUi, 2);
  // This message makes a receiver drop its handlers, as the receiver's tests show, so a client may
  // not send it through the facade.
  EXPECT_EQ(static_cast<uint32_t>(facade->SysSendMessage(kBlReleaseClass, kBlReleaseId, nullptr)), kProhibited);
  TmBlob empty;
  // An empty blob is a message without a parameter, and not an error as it is for CloneProfile.
  EXPECT_EQ(facade->SysSendMessage(0x1000, 7, &empty), 0);
  EXPECT_EQ(facade->UnregisterClient(), 0);
  // The second call also answers 0, but the callback is not called again.
  EXPECT_EQ(facade->UnregisterClient(), 0);
  EXPECT_EQ(unregistered, (std::vector<std::pair<uint32_t, uint32_t>>{{0x4000, 2}}));
  // A client of the other kind gets 0 as well, although nothing was registered for it and nothing
  // is reported.
  EXPECT_EQ(Make(kClientKindOther)->UnregisterClient(), 0);
  EXPECT_EQ(unregistered.size(), 1u) << "not a registered user interface";
}

}  // namespace
}  // namespace ui_bridge
