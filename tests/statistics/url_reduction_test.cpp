/*
 * Checks with tables of cases what is left of a URL after reduction, and how result codes map to
 * small numbers. User info, query and fragment go, while scheme, host, port and path stay.
 * ReduceUrl throws on a malformed URL, and ReduceUrlOrEmpty answers the same kind of input with an
 * empty text.
 */
#include "statistics/url_reduction.h"

#include <gtest/gtest.h>

#include "platform_utils/url.h"

namespace statistics {
namespace {

TEST(UrlReductionTest, OnlySchemeHostPortAndPathLeave) {
  struct Case {
    const char16_t* given;
    const char16_t* reduced;
  };
  for (const Case c : {Case{u"scheme://user:pw@host:8080/p?q#f", u"scheme://host:8080/p"},
                       Case{u"https://u:p@site.test/a?tok=1", u"https://site.test/a"},
                       Case{u"http://[fe80::1]:81/x#frag", u"http://[fe80::1]:81/x"},
                       Case{u"", u""}}) {
    EXPECT_EQ(ReduceUrl(oru::string16_t(c.given)), oru::string16_t(c.reduced));
  }
  // The bracket of the IPv6 host is never closed, so the text cannot be split into parts and the
  // caller gets an exception.
  EXPECT_THROW(ReduceUrl(oru::string16_t(u"http://[::1")), oru::network::UrlSyntaxError);
}

TEST(UrlReductionTest, DetectionTextsKeepTheSegmentMarkAndNeverLeaveWhole) {
  struct Case {
    const char16_t* given;
    const char16_t* reduced;
  };
  for (const Case c : {Case{u"seg:https://u:p@site.test/a?tok=1", u"seg:https://site.test/a"},
                       Case{u"seg:", u"seg:"}, Case{u"http://[::1?secret=1", u""},
                       Case{u"https://site.test/a", u"https://site.test/a"}}) {
    EXPECT_EQ(ReduceUrlOrEmpty(oru::string16_t(c.given)), oru::string16_t(c.reduced));
  }
}

TEST(UrlReductionTest, LaunchKindAndProtectionResult) {
  // With a second argument of -1 the first one decides: 0 gives 0 and -1 gives 2.
  EXPECT_EQ(LaunchTypeOf(-5, 0), 1);   // protection decides whatever the launch
  EXPECT_EQ(LaunchTypeOf(0, -1), 0);
  EXPECT_EQ(LaunchTypeOf(-1, -1), 2);
  struct Case {
    uint32_t protect;
    uint8_t protection;
  };
  // The results do not follow the codes: 0xA0500031 gives 4 and 0xA0500036 gives 8. Plain 0 gives
  // 1, and the unlisted 7 falls to 0.
  for (const Case c : {Case{0xA0500030, 0}, Case{0, 1}, Case{0xA0500032, 2}, Case{0xA0500033, 3}, Case{0xA0500031, 4},
                       Case{0xA0500034, 5}, Case{0xA0500035, 6}, Case{0xA0500036, 8}, Case{0xA0500037, 0},
                       Case{7, 0}}) {
    EXPECT_EQ(BrowserProtectionResultOf(static_cast<int32_t>(c.protect)), c.protection) << std::hex << c.protect;
  }
}

}  // namespace
}  // namespace statistics
