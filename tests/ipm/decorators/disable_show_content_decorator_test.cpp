/*
 * Checks the decorator that withholds contents marked as disabled for show. It behaves differently
 * by entry point: a single marked content is answered with an error code, while in an array the
 * marked ones are taken out and the call still succeeds. A stub link with a fixed answer stands in
 * for a failing rest of the chain. Results are read from return codes, the remaining ids and the
 * trace.
 */
#include "ipm/decorators/disable_show_content_decorator.h"

#include <gtest/gtest.h>

#include <memory>

#include "doubles/ipm_content_doubles.h"

namespace ipm {
namespace {

constexpr const char* kIdA = "00000000-0000-0000-0000-00000000000A";
constexpr const char* kIdB = "00000000-0000-0000-0000-00000000000B";
constexpr const char* kIdC = "00000000-0000-0000-0000-00000000000C";

// The rest of the chain, answering a chosen code.
class FixedLink final : public IContentDecorator {
 public:
  explicit FixedLink(oru::result_t rc) : m_rc(rc) {}
  // Neither touches the content nor forwards the call, so the code given is all that the decorator
  // sees of the chain.
  oru::result_t Decorate(oru::types::serid_t, IContent*) override { return m_rc; }

 private:
  oru::result_t m_rc;
};

class DisableShowContentDecoratorTest : public ::testing::Test, protected test::ContentChainFixture {
 protected:
  oru::objptr_t<IContent> News(test::RawContentDouble& raw, const char* id, bool disabled) {
    SecurityNews news;
    news.contentId = id;
    news.isDisabledForShow = disabled;
    return Make(raw, news);
  }

  // One double per content, so a test can alter one of them, as the type id of raw_b below,
  // without touching the others.
  test::RawContentDouble raw_a, raw_b, raw_c;
  DisableShowContentDecorator decorator{&locator};
};

TEST_F(DisableShowContentDecoratorTest, ASingleMarkedContentIsNotFoundAndAClearOnePasses) {
  EXPECT_EQ(decorator.Decorate(serids::kSecurityNews, News(raw_a, kIdA, true).get()),
            static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(CountLines(700, std::string("DisableShowContentDecorator\tDisableShowContentDecorator content ") + kIdA +
                                " was disabled for show"),
            1u);
  EXPECT_EQ(decorator.Decorate(serids::kSecurityNews, News(raw_b, kIdB, false).get()), 0);
}

TEST_F(DisableShowContentDecoratorTest, AFailureOfTheRestOfTheChainIsNotPassedOnNorMarked) {
  decorator.SetNext(std::make_shared<FixedLink>(static_cast<oru::result_t>(0x80000040)));
  // The content is marked, yet the answer is 0 and not 0x8000004C: after a failure further down
  // the mark has no effect on the result.
  EXPECT_EQ(decorator.Decorate(serids::kSecurityNews, News(raw_a, kIdA, true).get()), 0);
  EXPECT_EQ(decorator.Decorate(serids::kSecurityNews, nullptr), 0);
  // Counted over both calls above; it does not tell which of them wrote the line.
  EXPECT_EQ(CountLevel(300, "DisableShowContentDecorator"), 1u);
}

TEST_F(DisableShowContentDecoratorTest, MarkedContentsLeaveTheArrayInOrder) {
  struct Case {
    const char* name;
    bool a, b, c;  // flags of the three contents; a null entry drops c
    // False leaves just the first content in the array, and the flags b and c go unused.
    bool three;
    std::vector<const char*> kept;
    // The array object is replaced when something was removed, even if nothing remains, and is
    // kept when no content was marked.
    bool same_object;
  };
  const Case cases[] = {
      {"second marked", false, true, false, true, {kIdA, kIdC}, false},
      {"none marked", false, false, false, true, {kIdA, kIdB, kIdC}, true},
      {"lone marked", true, false, false, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<oru::objptr_t<IContent>> contents;
    contents.push_back(News(raw_a, kIdA, c.a));
    if (c.three) {
      contents.push_back(News(raw_b, kIdB, c.b));
      contents.push_back(News(raw_c, kIdC, c.c));
    }
    oru::objptr_t<IContentArray> array = Array(contents);
    IContentArray* before = array.get();
    ASSERT_EQ(decorator.DecorateArray(serids::kSecurityNews, array), 0);
    EXPECT_EQ(array.get() == before, c.same_object);
    ASSERT_EQ(SizeOf(array.get()), c.kept.size());
    for (uint32_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(std::string(StructureOf(At(array.get(), i).get()).get<SecurityNews>()->contentId.c_str()), c.kept[i]);
    }
  }
  // Counted over all three cases without clearing: B is marked in the first case and A in the
  // third, once each.
  EXPECT_EQ(CountLines(700, std::string("DisableShowContentDecorator\tContent ") + kIdB + " was disabled for show"),
            1u);
  EXPECT_EQ(CountLines(700, std::string("DisableShowContentDecorator\tContent ") + kIdA + " was disabled for show"),
            1u);
}

TEST_F(DisableShowContentDecoratorTest, AContentWithoutStructureIsDroppedFromAnArray) {
  // A raw content of a type without descriptor gives no structure.
  raw_b.serid = 0x12345678;
  std::vector<oru::objptr_t<IContent>> contents{News(raw_a, kIdA, false),
                                                CreateContent(&locator, &raw_b, locale, {})};
  oru::objptr_t<IContentArray> array = Array(contents);
  ASSERT_EQ(decorator.DecorateArray(serids::kSecurityNews, array), 0);
  // Two contents went in. The one whose structure cannot be had is removed and reported at level
  // 300, and the call still returns 0.
  ASSERT_EQ(SizeOf(array.get()), 1u);
  EXPECT_EQ(CountLevel(300, "DisableShowContentDecorator"), 1u);
}

}  // namespace
}  // namespace ipm
