#include "platform_utils/favicon_page_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace favicon {
namespace {

FaviconInfo Link(const char* url, std::optional<std::pair<uint32_t, uint32_t>> size = std::nullopt) {
  FaviconInfo link;
  link.url = oru::string8_t(url);
  link.size = size;
  return link;
}

TEST(FaviconPageSinkTest, TheBuiltInChoiceTakesTheLargestSizedLinkAndKeepsTheEarlierOnTies) {
  using Size = std::pair<uint32_t, uint32_t>;
  const struct {
    const char* name;
    std::vector<FaviconInfo> links;
    const char* chosen;
  } cases[] = {
      {"first when none has a size", {Link("a"), Link("b")}, "a"},
      {"a size beats none", {Link("a"), Link("b", Size(16, 16))}, "b"},
      {"no size never replaces one", {Link("a", Size(16, 16)), Link("b")}, "a"},
      {"the larger area", {Link("a", Size(16, 16)), Link("b", Size(32, 32)), Link("c")}, "b"},
      {"ties keep the earlier", {Link("a", Size(32, 16)), Link("b", Size(16, 32))}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaviconInfoList links;
    for (const FaviconInfo& link : c.links) links.push_back(link);
    const FaviconInfo& chosen = FaviconPageSink::ChooseBySize(links);
    EXPECT_EQ(std::string(chosen.url.data(), chosen.url.size()), c.chosen);
  }
}

}  // namespace
}  // namespace favicon
