// Each fuzz target, run over its seed corpus and over every input that once
// broke it, in the ordinary test run: a fault the fuzzing found stays fixed,
// and a target that no longer builds or crashes at once is caught here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

fs::path FuzzFolder() { return fs::path(ZTR_SOURCE_DIR) / "tests" / "fuzz"; }

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const auto& target : ztr_fuzz::Targets()) names.push_back(target.name);
  return names;
}

class CorpusReplayTest : public testing::TestWithParam<std::string> {};

TEST_P(CorpusReplayTest, EverySeedAndEveryKeptFindingRunsClean) {
  const auto& targets = ztr_fuzz::Targets();
  auto target = std::find_if(targets.begin(), targets.end(),
                             [&](const ztr_fuzz::Target& t) { return t.name == GetParam(); });
  ASSERT_NE(target, targets.end());
  auto seeds = FilesIn(FuzzFolder() / "corpus" / GetParam());
  EXPECT_FALSE(seeds.empty()) << "no seed corpus in tests/fuzz/corpus/" << GetParam();
  auto findings = FilesIn(FuzzFolder() / "regressions" / GetParam());
  seeds.insert(seeds.end(), findings.begin(), findings.end());
  for (const auto& file : seeds) {
    SCOPED_TRACE(file.string());
    auto bytes = Read(file);
    // libFuzzer never hands a target a null pointer for an empty input.
    static const uint8_t kEmpty = 0;
    EXPECT_EQ(target->run(bytes.empty() ? &kEmpty : bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplayTest, testing::ValuesIn(TargetNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusReplayTest);

// A corpus or a finding kept for a target that is gone would never run.
TEST(FuzzTargetsTest, EveryCorpusAndFindingFolderBelongsToATarget) {
  std::set<std::string> names;
  for (const auto& target : ztr_fuzz::Targets()) {
    EXPECT_TRUE(names.insert(target.name).second) << "two targets named " << target.name;
  }
  for (const char* kind : {"corpus", "regressions"}) {
    if (!fs::is_directory(FuzzFolder() / kind)) continue;
    for (const auto& entry : fs::directory_iterator(FuzzFolder() / kind)) {
      if (!entry.is_directory()) continue;
      EXPECT_TRUE(names.count(entry.path().filename().string()))
          << kind << "/" << entry.path().filename().string() << " has no target";
    }
  }
}

// Every *_fuzz.cpp of the folder is one target of the test program.
TEST(FuzzTargetsTest, EverySourceRegistersItsTarget) {
  std::set<std::string> names;
  for (const auto& target : ztr_fuzz::Targets()) names.insert(target.name);
  for (const auto& file : FilesIn(FuzzFolder())) {
    auto stem = file.filename().string();
    const std::string suffix = "_fuzz.cpp";
    if (stem.size() <= suffix.size() || stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    EXPECT_TRUE(names.count(stem.substr(0, stem.size() - suffix.size())))
        << file.filename().string() << " registers no target of its own name";
  }
}

}  // namespace
