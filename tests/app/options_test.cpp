/*
 * Runs command lines through ParseOptions and compares the resulting fields, or the exact error
 * text when nothing is returned. Most tests go through Parse, which supplies the program name and
 * a fixed program folder; the module test calls ParseOptions directly because its result depends
 * on files beside that folder. The data folder tests also depend on environment variables, so
 * their fixture saves and restores them around each test.
 */
#include "options.h"

#include <gtest/gtest.h>

#include "doubles/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ztr_app {
namespace {

// Takes args by value because argv points into those strings, which must stay alive and unmoved
// during the call. The program name is therefore inserted before any pointer is taken. The count
// leaves out the closing null pointer: {"--help"} gives a count of 2 and three argv entries.
std::optional<Options> Parse(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), "ztr-service");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), "/opt/ztr/bin", error);
}

struct NumberCase {
  const char* name;
  const char* text;
  std::optional<uint32_t> value;  // null: refused
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

// Both options must obey the same number rules, so each text is tried with each of them. A refused
// text ends that round early, since there is then no options value to read.
TEST_P(NumberTest, IsDecimalOrHexadecimalAfter0xAndNothingElse) {
  for (const char* option : {"--trace-level", "--class-id"}) {
    SCOPED_TRACE(option);
    std::string error;
    const auto options = Parse({option, GetParam().text}, &error);
    if (!GetParam().value) {
      EXPECT_FALSE(options);
      EXPECT_EQ(error, std::string(option) + ": not a decimal or 0x-hexadecimal number: \"" + GetParam().text + "\"");
      continue;
    }
    ASSERT_TRUE(options) << error;
    // The comparison binds tighter than the conditional, so this picks the field that belongs to
    // the option under test.
    EXPECT_EQ(std::string(option) == "--trace-level" ? options->trace_level : options->class_id, *GetParam().value);
  }
}

// The limits sit on either side of 32 bits: 4294967295 is taken, while 4294967296 must be refused
// and not wrap to 0. "010" is refused outright, so it is read neither as 8 nor as 10. The lambda's
// result becomes part of the test name, so case names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberTest,
    ::testing::Values(NumberCase{"Zero", "0", 0u}, NumberCase{"Decimal", "800", 800u},
                      NumberCase{"Hexadecimal", "0xBAD1bad1", 0xBAD1BAD1u}, NumberCase{"Largest", "4294967295", 0xFFFFFFFFu},
                      NumberCase{"LargestHexadecimal", "0xffffffff", 0xFFFFFFFFu},
                      NumberCase{"LeadingZeroLikeOctal", "010", std::nullopt},
                      NumberCase{"LeadingSpace", " 10", std::nullopt}, NumberCase{"TrailingSpace", "10 ", std::nullopt},
                      NumberCase{"MinusZero", "-0", std::nullopt}, NumberCase{"Plus", "+7", std::nullopt},
                      NumberCase{"Empty", "", std::nullopt}, NumberCase{"PrefixOnly", "0x", std::nullopt},
                      NumberCase{"UpperCasePrefix", "0X10", std::nullopt},
                      NumberCase{"TooLarge", "4294967296", std::nullopt},
                      NumberCase{"TooLargeHexadecimal", "0x100000000", std::nullopt},
                      NumberCase{"NotADigit", "7a", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsTest, HelpInAnyPlaceAsksForTheUsageTextAndNothingElse) {
  // In the last list -h comes before the unknown --bogus, and parsing still succeeds: what follows
  // a help option is not judged.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                                               std::vector<std::string>{"--once", "-h", "--bogus"}}) {
    std::string error;
    const auto options = Parse(args, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->help);
  }
  std::string error;
  // With the order reversed, the unknown option is met first and wins over the later --help.
  EXPECT_FALSE(Parse({"--bogus", "--help"}, &error));
  EXPECT_EQ(error, "unknown option: --bogus");
  EXPECT_FALSE(Parse({"--data-dir"}, &error));
  EXPECT_EQ(error, "--data-dir needs a value");
}

TEST(OptionsTest, TheUsageTextNamesEveryOptionItsDefaultTheTraceLevelsAndTheExitCodes) {
  const std::string usage = UsageText();
  for (const char* part : {"--once", "--data-dir DIR", "$XDG_DATA_HOME/ztr, else ~/.local/share/ztr", "--module PATH",
                           "../lib/ztr/bl.so", "else ../lib/bl.so", "--trace-level N", "(default: 500)", "300 errors", "500 warnings",
                           "700 progress", "800 details", "--class-id ID", "0x33f2eecd", "for trusted use",
                           "-h, --help", "stdout", "stderr", "64 ", "66 ", "70 ", "73 ", "74 ", "75 "}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

TEST(OptionsTest, TheDefaultsAreWarningsAndTheInstalledModuleElseTheBuildTreesOne) {
  oru::test::TempFolder folder;
  std::filesystem::create_directories(folder.File("bin"));
  std::filesystem::create_directories(folder.File("lib/ztr"));
  // The lambda reads the folder afresh at each call, so the same command line can give another
  // module once a file has appeared.
  const auto parse = [&] {
    std::string program = "ztr-service";
    char* argv[] = {program.data(), nullptr};
    std::string error;
    return ParseOptions(1, argv, folder.File("bin"), &error);
  };
  // At this point lib/ztr exists but holds no bl.so, so the folder alone is not enough to choose
  // the installed path.
  const auto build_tree = parse();
  ASSERT_TRUE(build_tree);
  EXPECT_EQ(build_tree->trace_level, 500u);
  EXPECT_EQ(build_tree->module_path, folder.File("bin") + "/../lib/bl.so");
  // One byte is enough to change the choice, so option parsing does not check that the file is a
  // loadable module. The temporary stream closes at the end of the statement, before the next
  // parse.
  std::ofstream(folder.File("lib/ztr/bl.so")).put('x');
  const auto installed = parse();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->module_path, folder.File("bin") + "/../lib/ztr/bl.so");
}

TEST(OptionsTest, TheSecureDesktopHostIsAFileNameInTheProgramsFolder) {
  std::string error;
  const auto none = Parse({}, &error);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->secure_desktop_host, "");
  const auto named = Parse({"--secure-desktop-host", "ztr-sd-host"}, &error);
  ASSERT_TRUE(named) << error;
  EXPECT_EQ(named->secure_desktop_host, "ztr-sd-host");
  // Anything that could lead out of the program's folder, or name the folder itself, is refused. A
  // backslash is refused as well, although Linux allows it in a file name.
  for (const char* refused : {"", ".", "..", "../bin/sh", "/bin/sh", "sub/host", "a\\b"}) {
    error.clear();
    EXPECT_FALSE(Parse({"--secure-desktop-host", refused}, &error)) << refused;
    EXPECT_EQ(error, std::string("--secure-desktop-host: not a file name: \"") + refused + "\"");
  }
  EXPECT_FALSE(Parse({"--secure-desktop-host"}, &error));
  EXPECT_EQ(error, "--secure-desktop-host needs a value");
  EXPECT_NE(std::string(UsageText()).find("--secure-desktop-host NAME"), std::string::npos);
}

// The environment belongs to the whole process, so values changed by one test would otherwise
// reach later ones. SetUp records them before the test body runs and TearDown puts them back, also
// after a failed assertion.
class DataDirDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty text, so that
      // TearDown can unset it again. The value is copied because a later setenv may invalidate the
      // pointer from getenv.
      m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  // A parse failure comes back as "error: ..." text, so a comparison with the expected path fails
  // and shows the reason.
  static std::string DataDir() {
    std::string error;
    const auto options = Parse({}, &error);
    return options ? options->data_dir : "error: " + error;
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST(OptionsTest, VpnRegionsAreTwoLetterCodesSeparatedByCommas) {
  std::string error;
  const auto none = Parse({}, &error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->vpn_regions.empty());
  const auto named = Parse({"--vpn-regions", "de,fr,us"}, &error);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->vpn_regions, (std::vector<std::string>{"de", "fr", "us"}));
  // The list is all or nothing: "de," is refused for its empty last item even though "de" alone is
  // well formed. Upper case and spaces after a comma are not normalised.
  for (const char* refused : {"", "de,", ",de", "deu", "DE", "d1", "de;fr", "de, fr"}) {
    EXPECT_FALSE(Parse({"--vpn-regions", refused}, &error)) << refused;
    EXPECT_EQ(error, std::string("--vpn-regions: not a list of two-letter region codes: \"") + refused + "\"");
  }
  EXPECT_FALSE(Parse({"--vpn-regions"}, &error));
  EXPECT_EQ(error, "--vpn-regions needs a value");
  EXPECT_NE(std::string(UsageText()).find("--vpn-regions LIST"), std::string::npos);
}

TEST_F(DataDirDefaultTest, IsBelowAnAbsoluteXdgDataHomeElseBelowHome) {
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(DataDir(), "/srv/data/ztr");
  // A relative one is invalid by the XDG rules, and ignored.
  ::setenv("XDG_DATA_HOME", "data", 1);
  EXPECT_EQ(DataDir(), "/home/u/.local/share/ztr");
  ::setenv("XDG_DATA_HOME", "", 1);
  // A variable set to an empty text gives the same fallback as an unset one.
  EXPECT_EQ(DataDir(), "/home/u/.local/share/ztr");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DataDir(), "/home/u/.local/share/ztr");
}

}  // namespace
}  // namespace ztr_app
