#include "layers/layer_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = ZTR_SOURCE_DIR;

std::string Report(const std::vector<layers::Violation>& found) {
  std::string text;
  for (const auto& v : found) text += layers::Describe(v) + "\n";
  return text;
}

TEST(LayerCheckTest, TheTreeFollowsTheLayerTable) {
  const auto found = layers::CheckTree(kSourceRoot);
  EXPECT_TRUE(found.empty()) << Report(found);
}

// A copy of the tree's sources in a scratch folder, with one line added.
class ScratchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ztr-layers-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* part : {"src", "host"}) fs::copy(kSourceRoot / part, root_ / part, fs::copy_options::recursive);
    fs::copy_file(kSourceRoot / "layers.conf", root_ / "layers.conf");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Appends `line` to `file`; returns the line's number.
  int Append(const std::string& file, const std::string& line) {
    int lines = 0;
    {
      std::ifstream in(root_ / file);
      std::string text;
      while (std::getline(in, text)) ++lines;
    }
    std::ofstream(root_ / file, std::ios::app) << line << "\n";
    return lines + 1;
  }

  fs::path root_;
};

struct ForbiddenInclude {
  const char* name;
  const char* file;
  const char* include;
  const char* rule_part;
};

TEST_F(ScratchTree, OneForbiddenIncludeIsReportedWithItsFileAndLine) {
  const ForbiddenInclude cases[] = {
      {"core includes a feature's private header", "src/core/framework/logic_base.cpp", "ui_bridge/tm_events.h",
       "a layer above it"},
      {"host includes a private core header", "host/oru_host/framework/timer.cpp", "core/framework/factory_container.h",
       "host/oru_host includes"},
      {"runtime includes a public contract", "src/runtime/event.cpp", "core/public/bl_settings.h",
       "beneath every public/ contract"},
      {"runtime includes the core", "src/runtime/event.cpp", "core/framework/logic_base.h", "a layer above it"},
      {"a feature includes a sibling's private header", "src/updates/reboot_manager.cpp",
       "ui_bridge/notification_reporter.h", "only through src/ui_bridge/public/"},
      {"a public header includes private code", "src/core/public/init_mode.h", "core/framework/logic_base.h",
       "a public/ header includes only"},
      {"a lower host includes a higher one", "host/oru_host/framework/timer.cpp", "belvok_host/routing.h", "host/oru_host"},
      {"a feature uses a sibling's contract its uses line does not name", "src/security/aes_cbc_crypto_key.cpp",
       "vpn/public/vpn_regions.h", "src/security uses src/vpn/public only where its uses line names it"},
      {"the core uses a feature's contract", "src/core/framework/logic_base.cpp", "vpn/public/vpn_regions.h",
       "src/core uses src/vpn/public only where"},
      {"a helper beneath the core uses a shared contract", "src/common/dot_list.cpp", "contracts/ui/alerts.h",
       "src/common uses src/contracts/ui only where"},
      {"a contract includes one its line does not name", "src/ipm/public/content.h", "vpn/public/vpn_regions.h",
       "a public/ header includes only src/runtime, its own contract and the contracts its line names"},
      {"a shared contract includes a feature's contract", "src/contracts/ui/alerts.h", "vpn/public/vpn_regions.h",
       "(src/contracts/ui: src/core/public)"},
      {"the core's contract includes a shared one", "src/core/public/init_mode.h", "contracts/ui/alerts.h",
       "(src/core/public: none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(layers::CheckTree(root_).empty());
    const std::string original = [&] {
      std::ifstream in(root_ / c.file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const int line = Append(c.file, std::string("#include \"") + c.include + "\"");
    const auto found = layers::CheckTree(root_);
    ASSERT_EQ(found.size(), 1u) << Report(found);
    EXPECT_EQ(found[0].file, c.file);
    EXPECT_EQ(found[0].line, line);
    EXPECT_EQ(found[0].include, c.include);
    EXPECT_NE(found[0].rule.find(c.rule_part), std::string::npos) << found[0].rule;
    std::ofstream(root_ / c.file, std::ios::trunc) << original;
  }
}

TEST_F(ScratchTree, AllowedDirectionsPass) {
  Append("src/product/production_logics.cpp", "#include \"ui_bridge/tm_events.h\"");
  Append("src/updates/reboot_manager.cpp", "#include \"core/public/tm_events.h\"");
  Append("src/ui_bridge/tm_events.cpp", "#include \"core/framework/logic_base.h\"");
  Append("host/app/main.cpp", "#include \"belvok_host/routing.h\"");
  Append("host/belvok_host/routing.cpp", "#include \"core/public/bl_settings.h\"");
  Append("host/oru_host/framework/timer.cpp", "#include \"contracts/ui/alerts.h\"");
  Append("src/network/wifi_statistics.h", "#include \"vpn/public/vpn_regions.h\"");
  Append("src/security/aes_cbc_crypto_key.cpp", "#include \"contracts/ui/alerts.h\"");
  Append("src/security/aes_cbc_crypto_key.cpp", "#include \"platform_utils/public/url_service.h\"");
  Append("src/common/dot_list.cpp", "#include \"core/public/tm_events.h\"");
  Append("src/ipm/public/content.h", "#include \"core/public/tm_events.h\"");
  Append("src/contracts/ui/alerts.h", "#include \"core/public/ui_sessions.h\"");
  const auto found = layers::CheckTree(root_);
  EXPECT_TRUE(found.empty()) << Report(found);
}

TEST_F(ScratchTree, AFolderMissingFromTheTableIsReported) {
  fs::create_directories(root_ / "src/newthing");
  std::ofstream(root_ / "src/newthing/a.cpp") << "#include \"runtime/result.h\"\n";
  const auto found = layers::CheckTree(root_);
  ASSERT_EQ(found.size(), 1u) << Report(found);
  EXPECT_EQ(found[0].file, "src/newthing/a.cpp");
  EXPECT_NE(found[0].rule.find("not in layers.conf"), std::string::npos);
}

// Replaces the line of layers.conf that begins with `start`.
void ReplaceTableLine(const fs::path& root, const std::string& start, const std::string& with) {
  std::ifstream in(root / "layers.conf");
  std::string text, line;
  bool replaced = false;
  while (std::getline(in, line)) {
    if (!replaced && line.rfind(start, 0) == 0) {
      line = with;
      replaced = true;
    }
    text += line + "\n";
  }
  ASSERT_TRUE(replaced) << start;
  std::ofstream(root / "layers.conf", std::ios::trunc) << text;
}

TEST_F(ScratchTree, ACycleAmongContractsIsReportedAtItsLine) {
  // The VPN's contract stands on the edition's, which stands on the in-product messages' contract.
  struct Case {
    const char* name;
    const char* line_start;
    const char* line;
    const char* cycle;
  };
  const Case cases[] = {
      {"two contracts naming each other", "contract src/edition/public",
       "contract src/edition/public core ipm security vpn",
       "src/edition/public -> src/vpn/public -> src/edition/public"},
      {"a contract naming one that stands on it through another", "contract src/ipm/public",
       "contract src/ipm/public core vpn",
       "src/edition/public -> src/ipm/public -> src/vpn/public -> src/edition/public"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = [&] {
      std::ifstream in(root_ / "layers.conf");
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ReplaceTableLine(root_, c.line_start, c.line);
    const auto found = layers::CheckTree(root_);
    ASSERT_EQ(found.size(), 1u) << Report(found);
    EXPECT_EQ(found[0].file, "layers.conf");
    EXPECT_NE(found[0].rule.find(std::string("contracts form a cycle: ") + c.cycle), std::string::npos)
        << found[0].rule;
    EXPECT_NE(layers::Describe(found[0]).find("layers.conf:"), std::string::npos);
    std::ofstream(root_ / "layers.conf", std::ios::trunc) << original;
  }
  // Declared, the include that closes the cycle is not refused on its own: the cycle is.
  ReplaceTableLine(root_, "contract src/ipm/public", "contract src/ipm/public core vpn");
  Append("src/ipm/public/content.h", "#include \"vpn/public/vpn_regions.h\"");
  const auto found = layers::CheckTree(root_);
  ASSERT_EQ(found.size(), 1u) << Report(found);
  EXPECT_NE(found[0].rule.find("contracts form a cycle"), std::string::npos) << found[0].rule;
}

TEST_F(ScratchTree, ALineNamingAContractWithoutItsOwnLineIsRefused) {
  const char* lines[][2] = {
      {"uses src/network", "uses src/network device_modes edition statistics updates vpn nothing_here"},
      {"contract src/portal/public", "contract src/portal/public network vpn contracts/nothing_here"},
  };
  for (const auto& [start, line] : lines) {
    SCOPED_TRACE(line);
    ReplaceTableLine(root_, start, line);
    EXPECT_THROW(layers::CheckTree(root_), std::runtime_error);
    fs::copy_file(kSourceRoot / "layers.conf", root_ / "layers.conf", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
