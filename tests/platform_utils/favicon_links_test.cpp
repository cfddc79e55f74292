#include "platform_utils/favicon_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/memory_tracer.h"
#include "platform_utils/module_tracer_scope.h"

namespace favicon_links {
namespace {

std::string Text(const oru::string8_t& s) { return std::string(s.data(), s.size()); }

// url (type) WxH per link.
std::vector<std::string> Describe(const FaviconInfoList& links) {
  std::vector<std::string> result;
  for (const FaviconInfo& link : links) {
    std::string text = Text(link.url) + " (" + Text(link.type) + ")";
    // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
    // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    if (link.size.has_value()) {
      text += ' ';
      text += std::to_string(link.size->first);
      text += 'x';
      text += std::to_string(link.size->second);
    }
    result.push_back(text);
  }
  return result;
}

TEST(FaviconLinksTest, PagesAndTheLinksTheyDeclare) {
  const struct {
    const char* name;
    const char* page;
    std::vector<std::string> links;
  } cases[] = {
      {"upper-case tag not found", "<LINK rel=\"icon\" href=\"/a.ico\">", {}},
      {"single quotes", "<link rel='icon' href='/a.ico'>", {}},
      {"data href", "<link rel=\"icon\" href=\"data:image/png;base64,AA\">", {}},
      {"rel stylesheet icon", "<link rel=\"stylesheet icon\" href=\"/a.ico\">", {}},
      {"missing > keeps earlier links",
       "<link rel=\"icon\" href=\"/a.ico\"><link rel=\"icon\" href=\"/b.ico\"",
       {"/a.ico ()"}},
      {"kinds, types and sizes",
       "<link rel=\"shortcut icon\" href=\"/s.ico\" type=\"image/x-icon\">"
       "<link rel=\"apple-touch-icon\" href=\"/t.png\" sizes=\"16x16 32x32\">"
       "<link rel=\"apple-touch-icon-precomposed\" href=\"/p.png\" sizes=\"48X48\">"
       "<link rel=\"icon\" href=\"/w.png\" sizes=\"32x16\">",
       {"/s.ico (image/x-icon)", "/t.png () 16x16", "/p.png ()", "/w.png () 16x32"}},
      {"empty href", "<link rel=\"icon\" href=\"\">", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(ParseFaviconLinks(c.page)), c.links);
  }
}

TEST(FaviconLinksTest, EveryTagIsTracedWithItsVerdict) {
  oru::test::MemoryTracer tracer;
  oru::test::ScopedModuleTracer installed(&tracer);
  (void)ParseFaviconLinks("<link rel=\"icon\" href=\"data:x\"><link rel=\"stylesheet\" href=\"/a.css\">");
  EXPECT_EQ(tracer.Lines(),
            (std::vector<oru::test::MemoryTracer::Line>{
                {800, "Found link tag [ rel=\"icon\" href=\"data:x\"] : isFaviconLink = 1"},
                {800, "Found link tag [ rel=\"stylesheet\" href=\"/a.css\"] : isFaviconLink = 0"}}));
}

TEST(FaviconLinksTest, AttributeNamesAreFoundInsideLongerNames) {
  const LinkAttributes a = ParseLinkAttributes(" data-rel=\"icon\" xhref=\"/x\" sizes=\"1x2");
  EXPECT_EQ(a.rel, "icon");
  EXPECT_EQ(a.href, "/x");
  EXPECT_EQ(a.sizes, "1x2");
  EXPECT_EQ(a.type, "");
}

TEST(FaviconLinksTest, IconSizesAsAtoiReadsThem) {
  using Size = std::optional<std::pair<uint32_t, uint32_t>>;
  const struct {
    const char* sizes;
    Size size;
  } cases[] = {
      {"16x16 32x32", Size({16, 16})}, {"48X48", std::nullopt}, {"any", std::nullopt}, {"", std::nullopt},
      {"64x32", Size({32, 64})},       {" 7xq", Size({0, 7})},  {"x", Size({0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sizes);
    EXPECT_EQ(ParseIconSize(c.sizes), c.size);
  }
}

TEST(FaviconLinksTest, FaviconMimeTypesMatchExactlyInAnyCase) {
  for (const char* yes : {"IMAGE/PNG", "image/vnd.microsoft.icon", "image/gif", "image/x-icon"}) {
    EXPECT_TRUE(IsFaviconMimeType(yes)) << yes;
  }
  for (const char* no : {"image/x-icon; charset=binary", "image/png; charset=binary", "image/jpeg", "text/html"}) {
    EXPECT_FALSE(IsFaviconMimeType(no)) << no;
  }
}

TEST(FaviconLinksTest, Utf8HtmlPagesByContentTypeThenByMetaTag) {
  const struct {
    const char* content_type;
    const char* page;
    bool utf8;
  } cases[] = {
      {"Text/HTML; Charset=ISO-8859-1", "<meta charset=\"UTF-8\">", false},
      {"text/html", "<meta charset=\"UTF-8\">", true},
      {"text/html", "<meta charset=\"ISO-8859-1\">", false},
      {"text/html", "<p>no charset anywhere</p>", true},
      {"text/html", "", true},
      {"Text/HTML; Charset=UTF-8", "", true},
      {"text/html; charset=\"utf-8\"", "", false},
      {"image/png", "<meta charset=\"UTF-8\">", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " / " + c.page);
    EXPECT_EQ(IsUtf8HtmlPage(c.content_type, c.page), c.utf8);
  }
}

}  // namespace
}  // namespace favicon_links
