/*
 * Finds the charset of a page, either in a Content-Type header or in an HTML meta tag, and
 * recognises the spellings of UTF-8. The HTML scanner is compared with a regular expression that
 * defines its results, then run on a page far too large for careless searching.
 */
#include "platform_utils/charset_utils.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace charset_utils {
namespace {

std::string Text(const oru::string8_t& s) { return std::string(s.data(), s.size()); }

TEST(CharsetUtilsTest, ContentTypeCharsetIsTrimmedAndLowerCased) {
  // Quotes around the value are kept, and IsUtf8Charset below then says no to such a charset.
  const struct {
    const char* content_type;
    const char* charset;
  } cases[] = {
      {"text/html; charset= utf-8 ; boundary=x", "utf-8"},
      {"text/html;charset=UTF-8", "utf-8"},
      {"text/html; charset=\"utf-8\"", "\"utf-8\""},
      {"text/html", ""},
      {"text/html; Charset=UTF-8", ""},  // the name's case matters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(Text(GetCharsetFromContentType(c.content_type)), c.charset);
  }
}

TEST(CharsetUtilsTest, Utf8SpellingsInAnyCase) {
  for (const char* yes : {"utf-8", "UTF-8", "Utf8", "utf8"}) EXPECT_TRUE(IsUtf8Charset(yes)) << yes;
  for (const char* no : {"", "utf-16", "iso-8859-1", "\"utf-8\"", "utf-8 "}) EXPECT_FALSE(IsUtf8Charset(no)) << no;
}

// The expression the scanner stands for, with the library's engine.
std::string WithRegex(const std::string& page) {
  // The \1 asks for a closing quote only if an opening one was matched, so charset="a> gives
  // nothing. The greedy [^>]* prefers the last charset in a tag: content="charset=a" charset=b
  // gives b.
  static const std::regex expression("<meta\\s[^>]*charset\\s*=\\s*(\"?)([^\\s;>\"]+)\\1[^>]*>",
                                     std::regex::ECMAScript | std::regex::icase);
  std::smatch match;
  if (!std::regex_search(page, match, expression)) return "";
  return match[2].str();
}

TEST(CharsetUtilsTest, HtmlCharsetIsTheRegularExpressionsFirstMatch) {
  const char* pages[] = {
      "<html><head><meta charset=\"UTF-8\"></head>",
      "<meta charset=utf-8>",
      "<META CHARSET = 'x'>",
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">",
      "<meta content=\"charset=a\" charset=b>",
      "<meta charset=\"a\" charset=b\">",
      "<meta charset=\"a>",
      "<meta charset=\"\" charset=\"z\">",
      "<meta charset=>",
      "<meta\tcharset=x;y>",
      "<metacharset=x>",
      "<meta <meta charset=x>",
      "<meta name=a><meta charset=second>",
      "<meta charset=\"a\"b><meta charset=c>",
      "<meta charset=x",
      "<meta x=1> charset=y>",
      "text <MeTa\ncharset\n=\n\"win-1252\" >",
      "<meta charset=\"ab",
      "",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    // The expected value is computed, so a new page needs only its text in the list.
    EXPECT_EQ(Text(GetCharsetFromHtml(page)), WithRegex(page));
  }
}

TEST(CharsetUtilsTest, TenMegabytesOfOpenMetaTagsReturn) {
  // About 1.7 million tag openings without a single ">". A scanner that searched to the end again
  // from each opening would take quadratic time.
  std::string page;
  page.reserve(10u << 20);
  while (page.size() < (10u << 20)) page += "<meta ";
  EXPECT_EQ(Text(GetCharsetFromHtml(page)), "");
  // One ending now completes the match that the first opening began.
  page += "charset=end>";
  EXPECT_EQ(Text(GetCharsetFromHtml(page)), "end");
}

}  // namespace
}  // namespace charset_utils
