/*
 * Runs the agreements manager and its permission checker inside a component host over a temporary
 * folder. Accepted agreements are registered with the manager, and the tests watch the effect in
 * three places: the checker's answers, the records in the storage node and the events a sink
 * receives. Opening a second host over the same folder shows what survives a restart. A further
 * test reads the source tree and holds a hand-kept table of permission keys against both the files
 * that ask and the built-in rules, so that neither side can drift unnoticed.
 */
#include "oru_host/framework/agreements_components.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agreements/persistent_records.h"
#include "agreements/public/permission_checker.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/public/agreements_manager.h"
#include "core/public/statistics_transport.h"
#include "doubles/acceptance_fact_sink.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "runtime/static_init_serids.h"
#include "vpn/public/vpn_regions.h"

namespace oru_host {
namespace {

namespace la = licensing::agreements;

// 2021-01-01T00:00:00.123Z
constexpr uint64_t kTime = 132539328001230000ull;

std::string Text(const oru::string8_t& s) { return std::string(s.c_str(), s.size()); }

// The same id appears twice on purpose: once as an explicit agreement with the given version and
// once as an auxiliary one with version 2. One decision on "Eula" therefore touches two stored
// records.
la::AgreementsManagerSettings EulaOneAndTwo(const char* explicit_version = "1") {
  la::AgreementsManagerSettings settings;
  settings.explicitAgreements.push_back(la::AgreementDefinition{"Eula", explicit_version, "explicit"});
  settings.auxiliaryAgreements.push_back(la::AgreementDefinition{"Eula", "2", "auxiliary"});
  settings.statisticsSendCount = 1;
  return settings;
}

// ztr-service's component host over a data folder: the storages, the
// agreements manager's setup and the module's class-id dispatch.
class AgreementsHost {
 public:
  explicit AgreementsHost(const oru::test::TempFolder& folder)
      : m_locator(CreateMinimalLocator(800, [this](uint32_t, std::string_view line) {
          // The tests read the lines through LinesWith, which takes the same lock, so a line
          // logged from another thread cannot disturb the search.
          std::lock_guard lock(m_mutex);
          m_lines.emplace_back(line);
        })) {
    // Storage has to come first: it fills m_components.services, which the agreements registration
    // on the next line takes as its argument.
    EXPECT_EQ(RegisterStorageComponents(*m_locator, folder.path(), StorageComponentsOptions(), &m_components), 0);
    EXPECT_EQ(RegisterAgreementsComponents(*m_locator, m_components.services.get()), 0);
    m_locator->SetModuleObjectFactory(&oruGetObjectFactory);
  }
  // The factory is detached and the locator cleared while all members still exist, so log lines
  // written during the shutdown still find m_mutex and m_lines.
  ~AgreementsHost() {
    m_locator->SetModuleObjectFactory(nullptr);
    m_locator->Clear();
  }

  // The manager's interface that the locator does not offer.
  template <class I>
  oru::objptr_t<I> OfManager() {
    // Goes through the manager's own QueryInterface, so the caller reaches the same object that
    // the locator hands out as IAgreementsManager.
    auto manager = Get<la::IAgreementsManager>();
    oru::objptr_t<I> out;
    EXPECT_EQ(manager->QueryInterface(I::iid, out.put_void()), 0);
    return out;
  }

  template <class I>
  oru::objptr_t<I> Get() {
    oru::objptr_t<I> out;
    // EXPECT is used because the ASSERT macros need a function that returns void. After a failure
    // the caller still gets the pointer, which may be empty.
    EXPECT_EQ(m_locator->GetInterface(I::iid, 0, out.put_void()), 0) << std::hex << I::iid;
    return out;
  }
  std::vector<std::string> LinesWith(const std::string& text) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> found;
    // Matching lines are copied in the order they were logged, so the result stays valid after the
    // lock is released.
    for (const auto& line : m_lines) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // The manager's own node's record of its decisions.
  std::vector<std::string> StoredDecisions() {
    // Reads the storage node directly and not through the manager, so the result shows what was
    // written, not what the manager holds in memory.
    oru::objptr_t<oru::IStorage> node;
    EXPECT_EQ(m_components.services->GetStorage(la::kAgreementsManagerClassId, node.put()), 0);
    oru::objptr_t<oru::IStorage> info;
    // A negative result means the child does not exist or cannot be opened; the caller sees this
    // as an empty list, the same as having no decisions.
    if (node->OpenChild("AgreementsInfo", info.put()) < 0) return {};
    la::AgreementsInfo stored;
    // The holder pairs the address of `stored` with the descriptor of its type, which is how the
    // serializer knows what to fill; `stored` must outlive it.
    const oru::anydescrptr_holder_t<> target(&stored, oru::SerObjDescriptorImpl<la::AgreementsInfo>::GetDescriptor(),
                                             nullptr);
    const auto serializer = StorageSerializer::Create(nullptr);
    EXPECT_EQ(serializer->Deserialize(&target, info.get(), 1, nullptr), 0);
    std::vector<std::string> records;
    for (const auto& r : stored.agreements) {
      // The form is id/version@time=accepted, for example "Eula/1@132539328001230000=1" for an
      // acceptance at kTime.
      records.push_back(Text(r.id) + "/" + Text(r.version) + "@" + std::to_string(r.modificationTimestamp) + "=" +
                        std::to_string(r.accepted));
    }
    return records;
  }

  ServiceLocator& locator() { return *m_locator; }

 private:
  // Order matters here: the log callback given to m_locator uses the mutex and the lines, so both
  // are constructed before the locator and destroyed after it.
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  oru::objptr_t<ServiceLocator> m_locator;
  StorageComponents m_components;
};

TEST(AgreementsComponentsTest, TheBuiltInSettingsAcceptAndPermitNothing) {
  const la::AgreementsManagerSettings settings = BuiltInAgreementsSettings();
  std::vector<std::string> ids;
  for (const auto& d : settings.explicitAgreements) {
    ids.push_back(Text(d.id) + "/" + Text(d.version) + "/" + Text(d.kind));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"Eula/1/explicit", "Dnx/1/explicit", "Marketing/1/explicit",
                                           "MarketingNews/1/explicit"}));
  EXPECT_TRUE(settings.auxiliaryAgreements.empty());
  // The statistics keys, each only with the cloud-network statement.
  std::vector<std::string> rules;
  for (const auto& list : settings.permissionRules) {
    for (const auto& rule : list) {
      // A rule becomes id/subId followed by its agreements, so key 0x39330A44 reads
      // "959646276/0/Eula". A second agreement would add another part and break the match.
      std::string text = std::to_string(rule.id) + "/" + std::to_string(rule.subId);
      // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
      // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
      for (const auto& condition : rule.conditions) {
        for (const auto& id : condition.agreementIds) {
          text += '/';
          text += Text(id);
        }
      }
      rules.push_back(text);
    }
  }
  std::vector<std::string> expected;
  // The comparison includes the order: 22 keys on Dnx come first, then the two on Eula. A new
  // built-in rule has to be added here at its place in the sequence.
  for (const uint32_t id : {0xC7C5DBD5u, 0x43BD1E8Bu, 0xD02EEC5Eu, 0x6FA09683u, 0x4BD546C1u, 0xA32B72CDu, 0x162E2299u,
                            0x5EE8D257u, 0xFD49709Eu, 0x7AA59017u, 0x46792E81u, 0x38273A6Fu, 0x502008A8u, 0x664C7D47u,
                            0x43DEF103u, 0x369F1306u, 0x6AE0AB8Cu, 0xD71AB188u, 0x4449545Bu, 0x7687EE15u,
                            0xD387767Fu, 0x701E6B9Au})
    expected.push_back(std::to_string(id) + "/0/Dnx");
  expected.push_back(std::to_string(0x39330A44u) + "/0/Eula");
  expected.push_back(std::to_string(0x440393A6u) + "/0/Eula");
  EXPECT_EQ(rules, expected);
  EXPECT_EQ(settings.statisticsSendCount, 1u);
}

TEST(AgreementsComponentsTest, TheHostMakesOneManagerInitialisedWithTheBuiltInSettings) {
  oru::test::TempFolder folder;
  // The count is taken before the host exists and compared after the inner block has closed. By
  // then the host and every interface pointer in the block are gone, so a leaked reference shows
  // up as a higher count.
  const int32_t objects_before = oru::GetModuleObjectCount();
  {
    AgreementsHost host(folder);
    auto manager = host.Get<la::IAgreementsManager>();
    ASSERT_TRUE(manager);
    oru::types::vector_t<la::AgreementDefinition> agreements;
    ASSERT_EQ(manager->GetAgreements(&agreements), 0);
    ASSERT_EQ(agreements.size(), 4u);
    la::AcceptanceFact fact;
    // An agreement nobody has decided on is still found: the call returns 0 and the fact says not
    // accepted.
    ASSERT_EQ(manager->GetAcceptanceFact(oru::string8_t("Eula"), &fact), 0);
    EXPECT_FALSE(fact.accepted);
    // Nothing accepted yet: no key is permitted.
    auto checker = host.Get<la::IPermissionChecker>();
    // IsPermitted returns 0 for yes and 1 for no. The first three keys have no rule at all and are
    // refused like the others, so a missing rule means refusal.
    for (const uint32_t key : {0u, 0x1413AB69u, 0xFFFFFFFFu, 0xC7C5DBD5u, 0x43BD1E8Bu, 0xD02EEC5Eu, 0x6FA09683u,
                               0x7AA59017u, 0x38273A6Fu, 0x502008A8u, 0x664C7D47u, 0x43DEF103u, 0x369F1306u,
                               0x6AE0AB8Cu, 0xD71AB188u})
      EXPECT_EQ(checker->IsPermitted(key), 1);
    // The cloud-network statement lets the statistics keys go, and only them.
    la::AcceptanceFact dnx;
    dnx.agreementId = "Dnx";
    dnx.factModiticationDate = kTime;
    dnx.accepted = true;
    // The checker was fetched before this call and is asked again afterwards, so its answers must
    // follow the manager's current decisions.
    ASSERT_EQ(manager->RegisterAcceptanceFact(dnx), 0);
    for (const uint32_t key : {0xC7C5DBD5u, 0x43BD1E8Bu, 0xD02EEC5Eu, 0x6FA09683u, 0x5EE8D257u, 0xFD49709Eu, 0x46792E81u,
                               0x38273A6Fu, 0x502008A8u, 0x664C7D47u, 0x43DEF103u, 0x369F1306u, 0x6AE0AB8Cu, 0xD71AB188u})
      EXPECT_EQ(checker->IsPermitted(key), 0) << key;
    // The first two keys have no rule, and the last two depend on Eula, so accepting Dnx must
    // leave all four refused.
    for (const uint32_t key : {0u, 0x1413AB69u, 0x39330A44u, 0x440393A6u}) EXPECT_EQ(checker->IsPermitted(key), 1) << key;
    // The installation ping waits for the end-user licence agreement.
    la::AcceptanceFact eula;
    eula.agreementId = "Eula";
    eula.factModiticationDate = kTime;
    eula.accepted = true;
    ASSERT_EQ(manager->RegisterAcceptanceFact(eula), 0);
    EXPECT_EQ(checker->IsPermitted(0x39330A44u), 0);
    EXPECT_EQ(checker->IsPermitted(0x440393A6u), 0) << "the VPN service's requests";
    // Every row of the manager answers from the one object.
    for (const oru::iid_t iid :
         {0x6FB48615u, 0x9CF7B244u, 0xEAE8FA8Au, 0xE844274Fu, 0xFE47376Cu, 0xBC641AADu, 0xAD548409u, 0x11875CA6u}) {
      oru::objptr_t<oru::IObject> answer;
      ASSERT_EQ(host.locator().GetInterface(iid, 0, answer.put_void()), 0) << std::hex << iid;
      // Pointers to different interfaces of one object can differ in address. Asking each answer
      // for interface 0 gives its root, and equal roots prove that it is one object.
      oru::objptr_t<oru::IObject> root;
      ASSERT_EQ(answer->QueryInterface(0, root.put_void()), 0);
      EXPECT_EQ(root.get(), static_cast<oru::IObject*>(manager.get())) << std::hex << iid;
    }
    // Sinks subscribe through one interface and events are fired through the other, so both must
    // lead to the same object for a sink to be reached.
    auto subscription = host.Get<la::IAgreementChangedEventsSubscription>();
    auto firing = host.Get<la::IAcceptanceFactChangedEventDispatcher>();
    oru::objptr_t<oru::IObject> root;
    ASSERT_EQ(firing->QueryInterface(0, root.put_void()), 0);
    EXPECT_EQ(root.get(), static_cast<oru::IObject*>(subscription.get()));
    // Checked last, after all the lookups above, so a second manager created by any of them would
    // add a second line.
    EXPECT_EQ(host.LinesWith("Constructing AgreementManager").size(), 1u);
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), objects_before);
}

TEST(AgreementsComponentsTest, DecisionsLiveInTheManagersOwnNodeAcrossHosts) {
  oru::test::TempFolder folder;
  // Declared outside both blocks so that it outlives the hosts and its reference count can be read
  // at the end.
  oru::test::AcceptanceFactSink sink("sink");
  {
    AgreementsHost host(folder);
    auto manager = host.Get<la::IAgreementsManager>();
    auto init = host.OfManager<la::IInitWithSettings>();
    // The host has already initialised the manager with the built-in settings; this second Init
    // replaces them with the two Eula entries.
    ASSERT_EQ(init->Init(EulaOneAndTwo()), 0);
    EXPECT_FALSE(host.LinesWith("ReadDataFromNode. GetNode failed: ").empty());
    // Loading from a missing node must not write any records; the first ones appear after a
    // decision.
    EXPECT_TRUE(host.StoredDecisions().empty());
    la::AcceptanceFact fact;
    fact.agreementId = "Eula";
    fact.factModiticationDate = kTime;
    fact.accepted = true;
    ASSERT_EQ(manager->RegisterAcceptanceFact(fact), 0);
    // One call produces two records. The explicit version 1 carries the time and the value 1,
    // while the auxiliary version 2 keeps time 0 and the value 2, so it is not recorded as
    // accepted.
    EXPECT_EQ(host.StoredDecisions(),
              (std::vector<std::string>{"Eula/1@" + std::to_string(kTime) + "=1", "Eula/2@0=2"}));
  }
  {
    // The first host has been destroyed by now, so whatever this one knows about the decision
    // comes from the folder.
    AgreementsHost host(folder);
    auto manager = host.Get<la::IAgreementsManager>();
    auto init = host.OfManager<la::IInitWithSettings>();
    ASSERT_EQ(init->Init(EulaOneAndTwo()), 0);
    la::AcceptanceFact fact;
    ASSERT_EQ(manager->GetAcceptanceFact(oru::string8_t("Eula"), &fact), 0);
    EXPECT_TRUE(fact.accepted);
    EXPECT_EQ(fact.factModiticationDate, kTime);

    // The settings raise Eula to "2": the old acceptance no longer counts.
    auto subscription = host.Get<la::IAgreementChangedEventsSubscription>();
    // Subscribing has to come before Reset, because the change to be observed is announced during
    // that call.
    ASSERT_EQ(subscription->Subscribe(&sink), 0);
    auto reset = host.OfManager<la::ISettingsReset>();
    // Version 2 now stands in the explicit list and the auxiliary list is empty. The record stored
    // for version 2 held the value 2, which must not be taken for an acceptance.
    la::AgreementsManagerSettings raised;
    raised.explicitAgreements.push_back(la::AgreementDefinition{"Eula", "2", "explicit"});
    ASSERT_EQ(reset->Reset(raised), 0);
    ASSERT_EQ(manager->GetAcceptanceFact(oru::string8_t("Eula"), &fact), 0);
    EXPECT_FALSE(fact.accepted);
    // Exactly one event is expected, and it carries the new state, not the old acceptance.
    EXPECT_EQ(sink.Facts(), (std::vector<std::string>{"Eula=0"}));
    ASSERT_EQ(subscription->Unsubscribe(&sink), 0);
  }
  // One reference is the sink's own; a higher count would mean that the subscription or a host
  // still holds it.
  EXPECT_EQ(sink.RefCount(), 1u);
}


// Every key the module's sources ask permission about, found where it is
// asked: a statistics structure goes by the id of the name it is offered
// under (NeedToSend, a StatisticsSender), other data by the key handed to
// IsPermitted. `token` is how the source names the key.
struct AskedKey {
  // Relative to the source root and written with forward slashes, since it is compared with
  // generic_string() paths.
  const char* file;
  // Looked up as a plain substring of the file, so it must match the source text exactly,
  // including the u and the quotes of a literal.
  const char* token;
  uint32_t key;
  // The one agreement that the rule for this key may depend on.
  const char* agreement;
};

// The length is in char16_t units and leaves out the terminator.
uint32_t IdOfName(const char16_t* name) {
  return statistics::StructureIdOfName(name, static_cast<uint32_t>(std::char_traits<char16_t>::length(name)));
}

namespace serids = oru::serids;

// One row for each pair of file and key, so a key asked in two files appears twice, like
// PageViewStatistics. Rows that share a key must name the same agreement, because the last test
// keeps one agreement per key.
const AskedKey kAskedKeys[] = {
    {"src/statistics/contract_code/error_watch_sender.cpp", "u\"ErrorWatch\"", IdOfName(u"ErrorWatch"), "Dnx"},
    {"src/statistics/contract_code/error_watch_sender.cpp", "kProductDumpInfo", serids::kProductDumpInfo, "Dnx"},
    {"src/statistics/contract_code/error_watch_sender.cpp", "UserUrlChange", serids::kUserUrlChange, "Dnx"},
    {"src/statistics/ui_statistics_logic.cpp", "PageViewStatistics", serids::kPageViewStatistics, "Dnx"},
    {"src/statistics/ui_statistics_logic.cpp", "ClickEventStatistics", serids::kClickEventStatistics, "Dnx"},
    {"src/statistics/ui_statistics_logic.cpp", "AlertStatistics", serids::kAlertStatistics, "Dnx"},
    {"src/statistics/ui_statistics_logic.cpp", "SettingsChangedStatistics", serids::kSettingsChangedStatistics,
     "Dnx"},
    {"src/statistics/ui_statistics_logic.cpp", "NotificationStatistics", serids::kNotificationStatistics, "Dnx"},
    {"src/statistics/ui_stat_cache.cpp", "PageViewStatistics", serids::kPageViewStatistics, "Dnx"},
    {"src/statistics/ui_stat_cache.cpp", "ClickEventStatistics", serids::kClickEventStatistics, "Dnx"},
    {"src/statistics/ui_stat_cache.cpp", "AlertStatistics", serids::kAlertStatistics, "Dnx"},
    {"src/statistics/ui_stat_cache.cpp", "SettingsChangedStatistics", serids::kSettingsChangedStatistics, "Dnx"},
    {"src/statistics/ui_stat_cache.cpp", "NotificationStatistics", serids::kNotificationStatistics, "Dnx"},
    {"src/statistics/ipm_statistics_logic.cpp", "u\"LicenseNotification\"", IdOfName(u"LicenseNotification"), "Dnx"},
    {"src/statistics/ipm_statistics_logic.cpp", "u\"ApplicationButton\"", IdOfName(u"ApplicationButton"), "Dnx"},
    {"src/statistics/ipm_statistics_logic.cpp", "u\"ContentRead\"", IdOfName(u"ContentRead"), "Dnx"},
    {"src/statistics/detect_senders.cpp", "DnxWavDetectInfo", serids::kDnxWavDetectInfo, "Dnx"},
    {"src/statistics/detect_senders.cpp", "DnxPdmDetectInfo", serids::kDnxPdmDetectInfo, "Dnx"},
    {"src/statistics/statistics_logic.cpp", "kPasswordEvent", serids::kPasswordEvent, "Dnx"},
    {"src/statistics/statistics_logic.cpp", "kSafeBrowserLaunch", serids::kSafeBrowserLaunch, "Dnx"},
    {"src/statistics/vpn_settings_statistics.cpp", "SettingsStatistics", serids::kSettingsStatistics, "Dnx"},
    {"src/network/wifi_settings_statistics.cpp", "SettingsStatistics", serids::kSettingsStatistics, "Dnx"},
    {"src/vpn/adaptive_statistics_sender.cpp", "AdaptiveScenarioStatistics", serids::kAdaptiveScenarioStatistics,
     "Dnx"},
    {"src/network/wifi_statistics.cpp", "WiFiStatistics", serids::kWiFiStatistics, "Dnx"},
    {"src/statistics/feature_usage_engine.cpp", "FeatureUsageStatistics", serids::kFeatureUsageStatistics, "Dnx"},
    {"src/statistics/feature_usage_controls.cpp", "kFeatureUsageStatistics", serids::kFeatureUsageStatistics, "Dnx"},
    {"src/device_modes/busy_user_notification_decider.cpp", "kBusyUserNotificationStatistics",
     serids::kBusyUserNotificationStatistics, "Dnx"},
    {"src/statistics/patch_install_statistics_sender.cpp", "PatchInstallStatistics", serids::kPatchInstallStatistics,
     "Dnx"},
    {"src/product_update/product_update_records.cpp", "kProductUpdateEventSerId", serids::kProductUpdateEvent, "Dnx"},
    {"src/statistics/vpn_installation_statistics.cpp", "PingStatistics", serids::kPingStatistics, "Eula"},
    {"src/vpn/regions_logic.cpp", "kVpnServiceDataKind", vpn::kVpnServiceDataKind, "Eula"},
    {"src/vpn/vpn_availability.cpp", "kVpnServiceDataKind", vpn::kVpnServiceDataKind, "Eula"},
};

// Sources that only carry other files' keys to the checker, answer it or
// declare what asks. A header goes with its source file.
const char* const kCarriers[] = {"host/oru_host/network/statistics_transport.cpp",
                                 "src/agreements/agreements_manager.cpp",
                                 "src/agreements/permission_rules.cpp",
                                 "src/agreements/public/permission_checker.h",
                                 "src/common/statistics_sender.cpp",
                                 "src/common/dnx_statistics_send.h",
                                 "src/core/public/statistics_transport.h",
                                 "src/product_update/product_update_statistics.h",
                                 "src/statistics/error_watch_sender.h"};

std::string ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty string, so a moved file fails the token search
  // instead of stopping the test run.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether `text` asks permission: one of the asking calls, or a
// StatisticsSender, as a whole word.
bool Asks(const std::string& text) {
  // The cast is needed because isalnum has undefined behaviour for negative char values, which
  // bytes outside ASCII can produce.
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (const std::string_view word :
       {"IsPermitted(", "IsPermittedPart(", "NeedToSend(", "EnsureTransport(", "SendToDnx(", "StatisticsSender"}) {
    // The search runs on raw text, so a mention in a comment counts too. After a rejected hit it
    // resumes one character further on.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const size_t end = at + word.size();
      // Rejects a longer name that merely ends in the word: "checker->IsPermitted(" counts,
      // "WasIsPermitted(" does not.
      if (at > 0 && word_char(text[at - 1])) continue;
      // A word ending in a parenthesis already has a clear end. StatisticsSender does not, so
      // StatisticsSenderImpl is rejected here.
      if (word.back() != '(' && end < text.size() && word_char(text[end])) continue;
      return true;
    }
  }
  return false;
}

TEST(AgreementsComponentsTest, EveryKeyTheModuleAsksHasARuleOnItsAgreement) {
  namespace fs = std::filesystem;
  const fs::path root = ZTR_SOURCE_DIR;
  std::set<std::string> asking;
  for (const char* top : {"src", "host"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      // Paths are stored relative to the root in generic form, which makes them comparable with
      // the tables on any platform.
      if (Asks(ReadFile(path))) asking.insert(path.lexically_relative(root).generic_string());
    }
  }
  // Stops early and prints the root, so a wrong source directory does not turn into one failure
  // for each listed file.
  ASSERT_FALSE(asking.empty()) << root;
  std::set<std::string> known(std::begin(kCarriers), std::end(kCarriers));
  for (const AskedKey& asked : kAskedKeys) {
    known.insert(asked.file);
    EXPECT_NE(ReadFile(root / asked.file).find(asked.token), std::string::npos)
        << asked.file << " no longer names " << asked.token;
  }
  for (const auto& file : asking) {
    // A header is accepted when the source file of the same name is listed: src/a.h passes if
    // src/a.cpp is known.
    const bool header_of_known =
        fs::path(file).extension() == ".h" && known.count(fs::path(file).replace_extension(".cpp").generic_string());
    EXPECT_TRUE(known.count(file) || header_of_known) << file << " asks permission: list its keys here";
  }
  // The reverse check: a listed file that has stopped asking must be taken out of the tables.
  for (const auto& file : known) EXPECT_TRUE(asking.count(file)) << file << " asks nothing any more";

  // Each key has exactly one rule, conditioned on its agreement alone.
  std::map<uint32_t, std::vector<std::string>> rules;
  for (const auto& list : BuiltInAgreementsSettings().permissionRules) {
    for (const auto& rule : list) {
      EXPECT_EQ(rule.subId, 0u) << rule.id;
      std::string text;
      for (const auto& condition : rule.conditions) {
        EXPECT_TRUE(condition.agreementVersions.empty()) << rule.id;
        // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
        // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
        for (const auto& id : condition.agreementIds) {
          // Several agreements would be joined as "Dnx+Eula", which equals neither name, so a rule
          // with more than one fails below.
          if (!text.empty()) text += '+';
          text += Text(id);
        }
      }
      // Rules with the same id collect in one entry, so a duplicate makes the list longer than the
      // single element expected.
      rules[rule.id].push_back(text);
    }
  }
  std::set<uint32_t> asked_keys;
  for (const AskedKey& asked : kAskedKeys) {
    asked_keys.insert(asked.key);
    // For a key without a rule, operator[] inserts an empty list, which fails the comparison. The
    // inserted key is already in asked_keys, so the loop below does not report it again.
    EXPECT_EQ(rules[asked.key], std::vector<std::string>{asked.agreement})
        << std::hex << asked.key << " (" << asked.token << " in " << asked.file << ")";
  }
  // Catches a rule that stays in the settings after the last place asking for its key has gone.
  for (const auto& [key, agreements] : rules) EXPECT_TRUE(asked_keys.count(key)) << std::hex << key << " is asked by no one";
}

TEST(AgreementsComponentsTest, EachKeyIsRefusedUntilItsAgreementIsAccepted) {
  std::map<uint32_t, std::string> agreement_of;
  for (const AskedKey& asked : kAskedKeys) agreement_of[asked.key] = asked.agreement;
  const auto decide = [](AgreementsHost& host, const char* agreement, bool accepted) {
    la::AcceptanceFact fact;
    fact.agreementId = agreement;
    fact.factModiticationDate = kTime;
    fact.accepted = accepted;
    // A failed ASSERT leaves only this lambda, and the steps after the call still run.
    ASSERT_EQ(host.Get<la::IAgreementsManager>()->RegisterAcceptanceFact(fact), 0);
  };
  // Which keys go with which agreements accepted: each key with its own.
  const auto expect_permitted = [&](AgreementsHost& host, std::set<std::string> accepted, const char* step) {
    auto checker = host.Get<la::IPermissionChecker>();
    // Walks through all keys at every step, so a decision that opens or closes a key of the other
    // agreement is noticed as well.
    for (const auto& [key, agreement] : agreement_of)
      EXPECT_EQ(checker->IsPermitted(key), accepted.count(agreement) ? 0 : 1)
          << step << ": " << std::hex << key << " on " << agreement;
  };
  // Both orders are tried, so neither agreement can depend on the other having been accepted
  // first.
  for (const char* first : {"Dnx", "Eula"}) {
    // The conversion to std::string compares the characters; comparing two const char pointers
    // would compare addresses.
    const char* second = std::string(first) == "Dnx" ? "Eula" : "Dnx";
    // A new folder for each order keeps the decisions of the first pass from being loaded in the
    // second. It is declared before the host and so outlives it.
    oru::test::TempFolder folder;
    AgreementsHost host(folder);
    expect_permitted(host, {}, "nothing accepted");
    decide(host, "Marketing", true);
    decide(host, "MarketingNews", true);
    expect_permitted(host, {}, "only the marketing agreements");
    decide(host, first, true);
    expect_permitted(host, {first}, first);
    decide(host, second, true);
    expect_permitted(host, {first, second}, "both");
    // The withdrawal carries the same kTime as the acceptance, so the later call must win even
    // without a later date. The keys of the other agreement stay permitted.
    decide(host, first, false);
    expect_permitted(host, {second}, "withdrawn");
  }
}

}  // namespace
}  // namespace oru_host
