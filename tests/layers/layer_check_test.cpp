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
      {"host includes a private core header", "host/oru_host/timer.cpp", "core/framework/factory_container.h",
       "host/oru_host includes"},
      {"runtime includes a public contract", "src/runtime/event.cpp", "core/public/bl_settings.h",
       "beneath every public/ contract"},
      {"runtime includes the core", "src/runtime/event.cpp", "core/framework/logic_base.h", "a layer above it"},
      {"a feature includes a sibling's private header", "src/updates/reboot_manager.cpp",
       "ui_bridge/notification_reporter.h", "only through src/ui_bridge/public/"},
      {"a public header includes private code", "src/core/public/init_mode.h", "core/framework/logic_base.h",
       "a public/ header includes only"},
      {"a lower host includes a higher one", "host/oru_host/timer.cpp", "belvok_host/routing.h", "host/oru_host"},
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
  Append("src/updates/reboot_manager.cpp", "#include \"ui_bridge/public/tm_events.h\"");
  Append("src/ui_bridge/tm_events.cpp", "#include \"core/framework/logic_base.h\"");
  Append("host/app/main.cpp", "#include \"belvok_host/routing.h\"");
  Append("host/belvok_host/routing.cpp", "#include \"core/public/bl_settings.h\"");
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

}  // namespace
