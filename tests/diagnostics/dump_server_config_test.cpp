/*
 * Checks how the upload address for a crash report is chosen from a server configuration in XML. A
 * text goes through LoadFromText; ChooseUploadTarget then finds the product line that fits the
 * name and version, takes its first Report of the asked kind and draws one of the targets by
 * chance. The draw depends on the seed alone, so the tests search for a seed that gives the number
 * they want instead of replacing the generator.
 */
#include "diagnostics/dump_server_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace error_reporting {
namespace {

// Both failure codes have the top bit set. The result 1 in the table below is not one of them:
// there a line and a Report matched, but no URL came out.
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);

FiveVersion V(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e) { return FiveVersion{a, b, c, d, e}; }

// The first value the generator draws for a seed.
int32_t FirstDraw(uint32_t seed) { return DrawGenerator(seed).Next(); }

// A seed whose first draw modulo `sum` is `r`.
uint32_t SeedDrawing(int32_t r, int32_t sum) {
  // The loop has no upper bound: r must lie in 0 to sum - 1, or no seed ever fits and the test
  // hangs. For r = 5 and sum = 20, seed 0 draws 38 (remainder 18), seed 1 draws 41 (remainder 1)
  // and seed 2 draws 45 (remainder 5), so 2 is returned.
  for (uint32_t seed = 0;; ++seed) {
    if (FirstDraw(seed) % sum == r) return seed;
  }
}

// Puts the product lines under one root element, because an XML document may have only one.
std::string Config(const std::string& products) { return "<?xml version=\"1.0\"?>\n<DumpServers>" + products + "</DumpServers>"; }

TEST(DumpServerVersionTest, RangesFillStartsWithZeroAndEndsWithTheHighest) {
  struct Case {
    const char* text;
    FiveVersion from;
    FiveVersion to;
  };
  // Parts left out become 0 in the start and 65535 in the end. An empty text still reads as major
  // 0, a sixth part and the text after a second dash are ignored, and a part keeps its low 16
  // bits: 70000 - 65536 = 4464.
  const Case cases[] = {
      {"21.2", V(21, 2, 0, 0, 0), V(21, 2, 65535, 65535, 65535)},
      {"21.1-21.3.5", V(21, 1, 0, 0, 0), V(21, 3, 5, 65535, 65535)},
      {"", V(0, 0, 0, 0, 0), V(0, 65535, 65535, 65535, 65535)},
      {"1.2.3.4.5.6", V(1, 2, 3, 4, 5), V(1, 2, 3, 4, 5)},
      {"70000", V(70000 & 0xFFFF, 0, 0, 0, 0), V(70000 & 0xFFFF, 65535, 65535, 65535, 65535)},
      {"21-22-23", V(21, 0, 0, 0, 0), V(22, 65535, 65535, 65535, 65535)},
  };
  for (const Case& c : cases) {
    const VersionRange range = ParseVersionRange(c.text);
    EXPECT_EQ(range.from, c.from) << c.text;
    EXPECT_EQ(range.to, c.to) << c.text;
  }
  // A null text, unlike the empty one above, spans every version. The choice table relies on that
  // difference: lines with no version attribute match 21.3, while one with an empty version does
  // not.
  const VersionRange all = ParseVersionRange(nullptr);
  EXPECT_EQ(all.from, V(0, 0, 0, 0, 0));
  EXPECT_EQ(all.to, V(65535, 65535, 65535, 65535, 65535));
}

TEST(DumpServerVersionTest, HotfixLettersCountFromZero) {
  // Upper and lower case count alike and a digit stands for itself. A dash gives 0, the same
  // number as the letter a.
  EXPECT_EQ(HotfixToNumber(u'a'), 0);
  EXPECT_EQ(HotfixToNumber(u'B'), 1);
  EXPECT_EQ(HotfixToNumber(u'z'), 25);
  EXPECT_EQ(HotfixToNumber(u'7'), 7);
  EXPECT_EQ(HotfixToNumber(u'-'), 0);
}

TEST(DumpServerVersionTest, TheGeneratorIsTheFifteenBitLinearCongruence) {
  // x1 = 1 * 214013 + 2531011 = 2745024; (x1 >> 16) & 0x7FFF = 41.
  EXPECT_EQ(FirstDraw(1), 41);
  DrawGenerator g(0);
  // From seed 0 the product term vanishes and the state is the increment alone: 2531011 >> 16 =
  // 38.
  EXPECT_EQ(g.Next(), static_cast<int32_t>((2531011u >> 16) & 0x7FFF));
  EXPECT_EQ(FirstDraw(12345), FirstDraw(12345));
}

struct ChoiceCase {
  const char* name;
  std::string products;
  FiveVersion version;
  int32_t draw;  // R, or -1 for any seed
  oru::result_t result;
  std::string url;
};

TEST(DumpServerConfigTest, TheBestProductLineAndTheDrawnTargetDecide) {
  const std::string two_targets =
      "<Report type=\"product\"><T chance=\"50\" url=\"https://first/\"/><T chance=\"50\" url=\"https://second/\"/>"
      "<T chance=\"0\" url=\"https://never/\"/></Report>";
  // R is compared with the running total of the chances: 30 is below 50, 70 is below 50 + 50, and
  // a chance of 0 leaves no room for any R. A draw of -1 uses seed 7, whose first draw is 61. With
  // chances -5 and 5 only the 5 counts and 61 % 5 = 1 picks the second target; adding both would
  // give 0 and no URL.
  const ChoiceCase cases[] = {
      {"more leading parts win", 
       "<Product name=\"ZTR\" version=\"21\"><Report type=\"product\"><T chance=\"1\" url=\"https://a/\"/></Report></Product>"
       "<Product name=\"ZTR\" version=\"21.2\"><Report type=\"product\"><T chance=\"1\" url=\"https://b/\"/></Report></Product>",
       V(21, 2, 0, 100, 0), -1, 0, "https://b/"},
      {"the closer start wins",
       "<Product name=\"ZTR\" version=\"21.0-21.9\"><Report type=\"product\"><T chance=\"1\" url=\"https://a/\"/></Report></Product>"
       "<Product name=\"ZTR\" version=\"21.2-22\"><Report type=\"product\"><T chance=\"1\" url=\"https://b/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, 0, "https://b/"},
      {"a customization never matches",
       "<Product name=\"ZTR\" customization=\"oem\"><Report type=\"product\"><T chance=\"1\" url=\"https://a/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, kNotFound, ""},
      {"an empty customization matches",
       "<Product name=\"ZTR\" customization=\"\"><Report type=\"product\"><T chance=\"1\" url=\"https://a/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, 0, "https://a/"},
      {"R 30 draws the first", "<Product name=\"ZTR\">" + two_targets + "</Product>", V(21, 3, 0, 0, 0), 30, 0,
       "https://first/"},
      {"R 70 draws the second", "<Product name=\"ZTR\">" + two_targets + "</Product>", V(21, 3, 0, 0, 0), 70, 0,
       "https://second/"},
      {"a drawn target without url gives no URL",
       "<Product name=\"ZTR\"><Report type=\"product\"><T chance=\"10\"/><T chance=\"10\" url=\"https://b/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), 5, 1, ""},
      {"chances summing to zero give no URL",
       "<Product name=\"ZTR\"><Report type=\"product\"><T chance=\"0\" url=\"https://a/\"/><T url=\"https://b/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, 1, ""},
      {"negative chances never count",
       "<Product name=\"ZTR\"><Report type=\"product\"><T chance=\"-5\" url=\"https://a/\"/><T chance=\"5\" url=\"https://b/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, 0, "https://b/"},
      {"large chances do not overflow",
       "<Product name=\"ZTR\"><Report type=\"product\"><T chance=\"2147483647\" url=\"https://a/\"/><T chance=\"2147483647\" url=\"https://b/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, 0, "https://a/"},
      {"no Report of the kind",
       "<Product name=\"ZTR\"><Report type=\"bsod\"><T chance=\"1\" url=\"https://a/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, kNotFound, ""},
      {"a Report without targets", "<Product name=\"ZTR\"><Report type=\"product\"/></Product>", V(21, 3, 0, 0, 0), -1, 1,
       ""},
      {"an empty version only matches major 0",
       "<Product name=\"ZTR\" version=\"\"><Report type=\"product\"><T chance=\"1\" url=\"https://a/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, kNotFound, ""},
      {"a line without a name never matches",
       "<Product><Report type=\"product\"><T chance=\"1\" url=\"https://a/\"/></Report></Product>", V(21, 3, 0, 0, 0), -1,
       kNotFound, ""},
      {"the first Report of the kind is used",
       "<Product name=\"ZTR\"><!-- c --><Report type=\"product\"><T chance=\"1\" url=\"https://a/\"/></Report>"
       "<Report type=\"product\"><T chance=\"1\" url=\"https://b/\"/></Report></Product>",
       V(21, 3, 0, 0, 0), -1, 0, "https://a/"},
  };
  for (const ChoiceCase& c : cases) {
    DumpServerConfig config;
    ASSERT_EQ(config.LoadFromText(Config(c.products)), 0) << c.name;
    const ProductIdentity identity{"ZTR", c.version, ""};
    // Starting from a non-empty text shows that url is cleared when no URL is found, not merely
    // left alone.
    std::string url = "stale";
    // Sums of the first table are 100; "large" is 2^32 - 2, drawn below 2^31.
    const uint32_t seed = c.draw < 0 ? 7 : SeedDrawing(c.draw, c.draw == 5 ? 20 : 100);
    EXPECT_EQ(ChooseUploadTarget(config, true, identity, DumpServerReportType::product, seed, url), c.result)
        << c.name;
    EXPECT_EQ(url, c.url) << c.name;
  }
}

TEST(DumpServerConfigTest, AMissingNameOrDocumentIsRefused) {
  DumpServerConfig config;
  EXPECT_EQ(config.LoadFromText("<not xml"), kNotFound);
  std::string url;
  EXPECT_EQ(ChooseUploadTarget(config, false, ProductIdentity{"ZTR", {}, ""}, DumpServerReportType::bsod, 1, url),
            kNotFound);
  // The config still holds no document, yet the answer is kInvalidArgument: an empty product name
  // is refused before any line is looked for.
  EXPECT_EQ(ChooseUploadTarget(config, true, ProductIdentity{"", {}, ""}, DumpServerReportType::bsod, 1, url),
            kInvalidArgument);
}

TEST(DumpServerConfigTest, ExternalEntitiesAreNeverLoaded) {
  DumpServerConfig config;
  const std::string text =
      "<?xml version=\"1.0\"?><!DOCTYPE D [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
      "<D><Product name=\"ZTR\"><Report type=\"setup\"><T chance=\"1\" url=\"&x;\"/></Report></Product></D>";
  // An external entity in an attribute is refused with the document: the
  // file it names is never read.
  EXPECT_EQ(config.LoadFromText(text), kNotFound);
}

TEST(DumpServerConfigTest, TwoPicksInOneSecondDrawTheSameTarget) {
  std::vector<DumpServerTarget> targets;
  // Ten equal chances make the sum 10, so a pick that used anything besides the seed would be
  // likely to differ between the two calls.
  for (int i = 0; i < 10; ++i) targets.push_back(DumpServerTarget{"T", 1, true, "https://" + std::to_string(i)});
  std::string first;
  std::string second;
  ASSERT_TRUE(PickUploadTarget(targets, 1700000000u, first));
  ASSERT_TRUE(PickUploadTarget(targets, 1700000000u, second));
  EXPECT_EQ(first, second);
}

}  // namespace
TEST(DumpServerConfigTest, ADocumentPastTheXmlLimitsIsNotLoaded) {
  std::string many = "<DumpServers><Product";
  for (int i = 0; i < 10001; ++i) many += " a" + std::to_string(i) + "=\"v\"";
  many += "/></DumpServers>";
  DumpServerConfig config;
  EXPECT_EQ(config.LoadFromText(many), kNotFound);
  EXPECT_EQ(config.LoadFromText("<DumpServers><Product Name=\"p\"/></DumpServers>"), 0);
  // The text that has just loaded is refused under the smaller limits, so a change of limits takes
  // effect at the next load of the same config.
  config.SetXmlLimits(oru::xml::XmlLimits{32, 10});
  EXPECT_EQ(config.LoadFromText("<DumpServers><Product Name=\"p\"/></DumpServers>"), kNotFound);
}

}  // namespace error_reporting
