/*
 * Tests the controller that finds and removes hosts file records redirecting protected sites, and
 * that lists the update servers to probe. Each test runs on a temporary folder, which environment
 * variables present as the Windows and data folders. The protected sites come from an XML
 * configuration written there; the hosts file is judged against them, line by line. The server
 * list uses the same configuration, ordered by region and by a weighted shuffle whose seed follows
 * the manual clock.
 */
#include "network/host_file_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/service_manager_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/packed_storage.h"
#include "runtime/objptr.h"
#include "updates/public/updater_facade_proxy_config.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/geo.h"

namespace network {
namespace {

// Built from pointer and length, so an embedded zero would not cut the text short.
std::u16string Text(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

std::vector<std::u16string> Texts(const TextList16& list) {
  std::vector<std::u16string> out;
  for (const oru::string16_t& s : list) out.push_back(Text(s));
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct NationScope {
  explicit NationScope(const std::u16string& iso2) { win32::SetUserGeoNation(iso2); }
  // The nation is process-wide; emptying it keeps it from reaching other tests.
  ~NationScope() { win32::SetUserGeoNation(u""); }
};

class HostFileControllerTest : public ::testing::Test {
 protected:
  HostFileControllerTest() {
    std::filesystem::create_directories(folder.File("win/system32/drivers/etc"));
    // These three variables lead the controller to its files: the configuration at
    // DataFolder/UpdateConfig and the hosts file under SystemRoot.
    environment.SetVariable(u"DataFolder", folder.Wide("data"));
    environment.SetVariable(u"UpdateConfig", u"updcfg.xml");
    environment.SetVariable(u"SystemRoot", folder.Wide("win"));
    std::filesystem::create_directories(folder.File("data"));
    setting.locator.Provide(IXmlStorageFactory::iid, xml.get());
    setting.locator.Provide(IServiceManager::iid, &service_manager);
    product_platform::ILogic* made = nullptr;
    kHostFileControllerRegistration.creator(&made, setting.context);
    // Takes over the reference the creator returned without adding another.
    logic.attach(made);
    EXPECT_EQ(logic->QueryInterface(IHostFileController::iid, controller.put_void()), 0);
  }

  void WriteConfig(const std::string& sites) {
    // Replaces the whole file on each call, so a test can change the configuration midway. The
    // temporary stream closes at the end of the statement, which puts the bytes on disk before the
    // controller reads them.
    std::ofstream(folder.File("data/updcfg.xml"), std::ios::binary)
        << "<?xml version=\"1.0\"?><config>" << sites << "</config>";
  }
  void WriteHosts(const std::string& bytes) {
    std::ofstream(HostsFile(), std::ios::binary) << bytes;
  }
  std::string HostsFile() const { return folder.File("win/system32/drivers/etc/hosts"); }
  std::vector<std::u16string> Servers(oru::result_t expected = 0) {
    TextList16 list;
    // A leftover entry shows that the call replaces the list and does not append to it.
    list.push_back(oru::string16_t(u"stale"));
    EXPECT_EQ(controller->GetUpdaterMVUrls(&list), expected);
    return Texts(list);
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  oru::test::ServiceManagerDouble service_manager;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IHostFileController> controller;
};

const char kProtectedSite[] =
    "<secure_sites_list><site url=\"http://upd.site.test/x\"/></secure_sites_list>";

// The lines of the fixture and whether the cure keeps them; the file ends
// at byte 4096 with a last line that has no line end.
struct HostsFixture {
  std::vector<std::pair<std::string, bool>> lines;
  std::string Bytes() const {
    std::string all;
    for (const auto& [line, kept] : lines) all += line;
    return all;
  }
  std::string Kept() const {
    std::string all;
    for (const auto& [line, kept] : lines) all += kept ? line : "";
    return all;
  }
};

HostsFixture MakeHostsFixture() {
  HostsFixture f;
  // Kept lines are comments, blanks, an address without a host and a host that merely ends like a
  // protected one: te.test is no whole-label suffix of upd.site.test, while site.test is. The line
  // starting with bytes ff fe is not valid UTF-8, so it is skipped and kept although it names the
  // protected host.
  f.lines = {{"# c\n", true},
             {"\n", true},
             {"1.2.3.4\n", true},
             {"1.2.3.4 upd.site.test #x\n", false},
             {"5.6.7.8 site.test\n", false},
             {"5.6.7.8 te.test\n", true},
             {"\xff\xfe 1.2.3.4 upd.site.test\n", true},
             {"9.9.9.9 upd.site.test", false}};
  const size_t used = f.Bytes().size();
  // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
  // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  std::string filler = "#";
  // The '#' and the line end take two bytes, so with 4096 - used - 2 letters the file comes to
  // exactly 4096 bytes. The last record, without a line end, then stops right at that size.
  filler.append(4096 - used - 2, 'p');
  filler += '\n';
  f.lines.insert(f.lines.begin() + 1, {filler, true});
  return f;
}

TEST_F(HostFileControllerTest, CheckFindsTheRedirectingRecordsAndCureKeepsEveryOtherByte) {
  WriteConfig(kProtectedSite);
  const HostsFixture fixture = MakeHostsFixture();
  ASSERT_EQ(fixture.Bytes().size(), 4096u);
  WriteHosts(fixture.Bytes());

  TextList16 bad;
  bad.push_back(oru::string16_t(u"stale"));
  ASSERT_EQ(controller->CheckHostsFile(&bad), 0);
  EXPECT_EQ(Texts(bad), (std::vector<std::u16string>{u"1.2.3.4 upd.site.test #x\n", u"5.6.7.8 site.test\n",
                                                      u"9.9.9.9 upd.site.test"}));
  EXPECT_EQ(setting.CountContaining("CheckHostsFile bad records found: 3"), 1u);
  // The undecodable line is traced and does not end the check.
  EXPECT_EQ(setting.CountContaining("Record skipped, 0x80000046"), 1u);

  // Set explicitly, because the cure puts a new file in place of the old one and has to carry the
  // permissions over.
  std::filesystem::permissions(HostsFile(), std::filesystem::perms(0644));
  ASSERT_EQ(controller->CureHostsFile(), 0);
  EXPECT_EQ(ReadFile(HostsFile()), fixture.Kept());
  EXPECT_EQ(setting.CountContaining("CureHostsFile: records deleted:3"), 1u);
  EXPECT_EQ(std::filesystem::status(HostsFile()).permissions(), std::filesystem::perms(0644));
  // Nothing but the hosts file is left in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.File("win/system32/drivers/etc")),
                          std::filesystem::directory_iterator()),
            1);

  // A cured file has nothing left to cure.
  ASSERT_EQ(controller->CheckHostsFile(&bad), 0);
  EXPECT_TRUE(bad.empty());
}

TEST_F(HostFileControllerTest, AFailedRewriteLeavesTheOldFileWhole) {
  WriteConfig(kProtectedSite);
  const std::string original = MakeHostsFixture().Bytes();
  WriteHosts(original);
  const struct {
    const char* name;
    const char* call;
    uint32_t skip;
  } cases[] = {{"the temporary's write", "WriteNewFile", 0}, {"the rename over the file", "CommitReplace", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fails once, at the first such call, with error 5.
    win32::InjectCallFailureAfter(c.call, 5, c.skip, 1);
    EXPECT_LT(controller->CureHostsFile(), 0);
    win32::ClearCallFailures();
    // The new content goes to a temporary first, so neither failure may touch the original.
    EXPECT_EQ(ReadFile(HostsFile()), original);
    // Exactly one entry in the folder: the temporary has been removed after the failure as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.File("win/system32/drivers/etc")),
                            std::filesystem::directory_iterator()),
              1);
  }
  EXPECT_EQ(setting.CountContaining("CureHostsFile failed"), 2u);
}

TEST_F(HostFileControllerTest, WithoutConfigurationCheckAndCureFailAndTheProbeUsesTheDefaults) {
  WriteHosts("1.2.3.4 upd.site.test\n");
  TextList16 bad;
  EXPECT_LT(controller->CheckHostsFile(&bad), 0);
  EXPECT_LT(controller->CureHostsFile(), 0);
  // Without a list of protected sites nothing can be judged, so the file stays as it is.
  EXPECT_EQ(ReadFile(HostsFile()), "1.2.3.4 upd.site.test\n");
  EXPECT_EQ(setting.CountContaining("CheckHostsFile failed"), 1u);
  EXPECT_EQ(setting.CountContaining("CureHostsFile failed"), 1u);

  EXPECT_EQ(Servers(), (std::vector<std::u16string>{u"http://www.morvanelab.com", u"http://www.morvanelab.de"}));
  EXPECT_EQ(setting.CountContaining("No any protected hosts found. Use default hosts."), 1u);

  // A configuration without any site fails the check too.
  WriteConfig("<secure_sites_list><other url=\"http://a.test\"/></secure_sites_list>");
  // The `other` element is no site, so the configuration is readable but protects nothing; that
  // fails instead of passing every record.
  EXPECT_LT(controller->CheckHostsFile(&bad), 0);
  // A missing hosts file with a configuration: "Can't open " and the path.
  WriteConfig(kProtectedSite);
  std::filesystem::remove(HostsFile());
  EXPECT_LT(controller->CheckHostsFile(&bad), 0);
  EXPECT_GE(setting.CountContaining("Can't open "), 1u);
}

// A record is bad if its host equals a protected host or is a parent of it by whole labels: for
// upd.site.test, site.test is bad, but pd.site.test and the subdomain a.upd.site.test are not.
// Case does not matter, and a '#' ends the record wherever it stands, so one directly after the
// address leaves no host.
TEST_F(HostFileControllerTest, RecordsAreJudgedByTheirFirstHostByWholeLabels) {
  const std::vector<std::u16string> hosts = {u"upd.site.test"};
  const struct {
    std::u16string line;
    std::u16string host;
    bool bad;
  } cases[] = {
      {u"1.2.3.4 upd.site.test#x\n", u"upd.site.test", true},
      {u"\t1.2.3.4\tUPD.Site.Test other.test\r\n", u"upd.site.test", true},
      {u"1.2.3.4 site.test", u"site.test", true},
      {u"1.2.3.4 te.test", u"te.test", false},
      {u"1.2.3.4 e", u"e", false},
      {u"1.2.3.4 pd.site.test", u"pd.site.test", false},
      {u"1.2.3.4 a.upd.site.test", u"a.upd.site.test", false},
      {u"1.2.3.4\n", u"", false},
      {u"  # 1.2.3.4 upd.site.test\n", u"", false},
      {u"1.2.3.4 #upd.site.test\n", u"", false},
      {u"1.2.3.4#x upd.site.test\n", u"", false},
      {u"\n", u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    EXPECT_EQ(RecordHost(c.line), c.host);
    EXPECT_EQ(IsBadHost(RecordHost(c.line), hosts), c.bad);
  }
  // Scheme, port and path are cut off, and a URL without a scheme is accepted.
  EXPECT_EQ(ExtractHost(u"http://upd.site.test:80/x"), u"upd.site.test");
  EXPECT_EQ(ExtractHost(u"upd.site.test/x"), u"upd.site.test");
}

TEST(WeightedShuffleTest, EachDrawPicksTheFirstEntryWhoseRunningWeightReachesTheTarget) {
  // The weights are 0, 1 and 3, 4 in total. The highest draw aims at 4, reached only at w3. A draw
  // of 8000 out of 32767 aims at about 0.98, so w0 stays short at 0 and w1 reaches it; of the
  // remaining 3 it aims at about 0.73, which w3 reaches.
  const struct {
    const char* name;
    std::vector<uint32_t> draws;
    std::vector<std::u16string> order;
  } cases[] = {
      {"highest draws", {32767, 32767, 32767}, {u"w3", u"w1", u"w0"}},
      {"draws of zero take weight 0 first", {0, 0, 0}, {u"w0", u"w1", u"w3"}},
      {"a middle draw", {8000, 8000, 8000}, {u"w1", u"w3", u"w0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SiteEntry> entries(3);
    entries[0].url = u"w0";
    entries[0].weight = 0;
    entries[1].url = u"w1";
    entries[1].weight = 1;
    entries[2].url = u"w3";
    entries[2].weight = 3;
    size_t at = 0;
    const auto shuffled = WeightedShuffle(entries, [&] { return c.draws[at++]; });
    std::vector<std::u16string> order;
    for (const SiteEntry& e : shuffled) order.push_back(Text(e.url));
    EXPECT_EQ(order, c.order);
  }
  // These are the values that the Microsoft C runtime's rand gives after srand(1).
  ProbeRandom random(1);
  EXPECT_EQ(random.Next(), 41u);
  EXPECT_EQ(random.Next(), 18467u);
  EXPECT_EQ(random.Next(), 6334u);
}

const char kRegionalSites[] =
    "<secure_sites_list>"
    "<site url=\"http://A.de.test/\" region=\"DE,AT\" weight=\"5\"/>"
    "<site url=\"http://zero.de.test\" region=\"de\" weight=\"0\"/>"
    "<comment url=\"http://ignored.test\"/>"
    "<site weight=\"9\"/>"
    "</secure_sites_list><insecure_sites_list>"
    "<site url=\"http://c.test\" weight=\"3\"/>"
    "<site url=\"http://d.fr.test\" region=\"fr\"/>"
    "</insecure_sites_list>";

TEST_F(HostFileControllerTest, TheRegionsSitesComeFirstInAReproducibleWeightedOrder) {
  WriteConfig(kRegionalSites);
  updates::UpdaterFacadeProxyFactoryConfig config;
  config.region = u"de";
  service_manager.PutNamed(updates::kUpdaterFacadeProxyFactoryName, &config);
  NationScope nation(u"FR");

  const std::vector<std::u16string> first = Servers();
  ASSERT_EQ(first.size(), 4u);
  // Region "de" matches "DE,AT" whatever the case, and the host comes back in lower case. Within
  // the region the weight of 5 goes ahead of the weight of 0.
  EXPECT_EQ(first[0], u"http://a.de.test/");
  EXPECT_EQ(first[1], u"http://zero.de.test");
  EXPECT_EQ(std::vector<std::u16string>(first.begin() + 2, first.end()).size(), 2u);
  // The two sites outside the region may come in either order; only their place after the region's
  // sites is fixed.
  EXPECT_TRUE((first[2] == u"http://c.test" && first[3] == u"http://d.fr.test") ||
              (first[3] == u"http://c.test" && first[2] == u"http://d.fr.test"));
  // Four of six elements count: the `comment` element and the site without a url are passed over.
  EXPECT_EQ(setting.CountContaining("Parsed records num: 4"), 1u);
  // The same clock gives the same order.
  EXPECT_EQ(Servers(), first);

  // Without the updater's region the user's nation decides.
  config.region = u"";
  const std::vector<std::u16string> french = Servers();
  ASSERT_EQ(french.size(), 4u);
  // Now only the "fr" site matches and leads. The others are drawn by weight, which leaves the one
  // with weight 0 at the end.
  EXPECT_EQ(french[0], u"http://d.fr.test");
  EXPECT_EQ(french[3], u"http://zero.de.test");
}

TEST_F(HostFileControllerTest, WithoutAnyRegionNoSiteMatchesAndWeightZeroComesLast) {
  WriteConfig(kRegionalSites);
  NationScope nation(u"QQ");
  for (int i = 0; i < 5; ++i) {
    // Moves the seed, so the rule is tried on five different orders.
    clock.Advance(1234);
    const std::vector<std::u16string> servers = Servers();
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers.back(), u"http://zero.de.test");
  }
}

}  // namespace
}  // namespace network
