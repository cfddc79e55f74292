/*
 * Checks the decorator that replaces news containers in an array by the items they hold. The
 * fixture builds containers whose ids and severities are computed from a container and an item
 * number, so a result can be traced back to its origin. Arrays are rewritten through the reference
 * passed in; single contents and types without an alias pass unchanged.
 */
#include "ipm/decorators/eliminate_container_decorator.h"

#include <gtest/gtest.h>

#include "doubles/ipm_content_doubles.h"
#include "runtime/uuid_text.h"

namespace ipm {
namespace {

std::string ItemId(int container, int item) {
  char text[40];
  // Seven zeros, two digits and three digits fill the last group of twelve: container 2, item 3
  // ends in 000000002003. The text has 36 characters and fits the buffer with its terminator.
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-0000000%02d%03d", container, item);
  return text;
}

class EliminateContainerDecoratorTest : public ::testing::Test, protected test::ContentChainFixture {
 protected:
  oru::objptr_t<IContent> Container(test::RawContentDouble& raw, int number, int items) {
    // The raw id carries the container number, which later shows the container an unpacked item
    // came from.
    raw.id.bytes[15] = static_cast<uint8_t>(number);
    NewsContainer container;
    container.contentId = ItemId(number, 0).c_str();
    for (int i = 1; i <= items; ++i) {
      NewsItem item;
      item.contentId = ItemId(number, i).c_str();
      // Container 2, item 3 gets 23, unique as long as a container has fewer than ten items.
      item.severity = static_cast<uint32_t>(number * 10 + i);
      container.items.push_back(item);
    }
    return Make(raw, container);
  }

  test::RawContentDouble raw_first, raw_second, raw_news, raw_other;
  EliminateContainerDecorator decorator{&locator};
};

TEST_F(EliminateContainerDecoratorTest, ContainersAreReplacedByTheirItemsInOrder) {
  NewsItem lone;
  lone.contentId = "00000000-0000-0000-0000-000000000099";
  SecurityNews other;
  other.contentId = "00000000-0000-0000-0000-000000000098";
  // Two and three items lie in the containers, with a loose content behind each. The loose ones do
  // not appear in the result, not even the one of the requested type, which leaves 2 + 3 = 5
  // entries.
  oru::objptr_t<IContentArray> array = Array({Container(raw_first, 1, 2), Make(raw_news, lone),
                                              Container(raw_second, 2, 3), Make(raw_other, other)});

  ASSERT_EQ(decorator.DecorateArray(serids::kNewsItem, array), 0);

  const std::pair<int, int> expected[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}};
  ASSERT_EQ(SizeOf(array.get()), std::size(expected));
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto content = At(array.get(), i);
    const auto structure = StructureOf(content.get());
    const NewsItem* item = structure.get<NewsItem>();
    ASSERT_NE(item, nullptr);
    const auto [container, number] = expected[i];
    EXPECT_EQ(std::string(item->contentId.c_str()), ItemId(container, number));
    EXPECT_EQ(item->severity, static_cast<uint32_t>(container * 10 + number));
    ContentId id;
    ASSERT_EQ(content->GetId(&id), 0);
    // An unpacked item has its own structure but still answers with the id and the type of its
    // container.
    EXPECT_EQ(id.bytes[15], container);
    oru::types::serid_t serid = 0;
    ASSERT_EQ(content->GetSerId(&serid), 0);
    EXPECT_EQ(serid, serids::kNewsContainer);
    EXPECT_EQ(CountLines(700, "EliminateContainerDecorator\tItem " + ItemId(container, number) +
                                  " was extracted from container"),
              1u);
  }
}

TEST_F(EliminateContainerDecoratorTest, ATypeWithoutAliasIsLeftAlone) {
  VerCheck check;
  check.contentId = "00000000-0000-0000-0000-000000000001";
  oru::objptr_t<IContentArray> array = Array({Make(raw_other, check)});
  // Compared afterwards to show that no new array was made.
  IContentArray* before = array.get();
  ASSERT_EQ(decorator.DecorateArray(serids::kVerCheck, array), 0);
  EXPECT_EQ(array.get(), before);
}

TEST_F(EliminateContainerDecoratorTest, ASingleContentIsNeverUnpacked) {
  const auto container = Container(raw_first, 1, 2);
  ASSERT_EQ(decorator.Decorate(serids::kNewsItem, container.get()), 0);
  // The structure is still the container, although the item type was asked for: unpacking one
  // content could yield several.
  EXPECT_NE(StructureOf(container.get()).get<NewsContainer>(), nullptr);
}

TEST_F(EliminateContainerDecoratorTest, AMissingServiceFailsConstruction) {
  // Each round leaves out one service and provides the others, so both are shown to be required on
  // their own.
  for (oru::iid_t missing : {IMetaInfoProvider::iid, oru::IAllocator::iid}) {
    oru::test::FakeServiceLocator partial;
    partial.Provide(oru::ITracer::iid, &tracer);
    if (missing != IMetaInfoProvider::iid) partial.Provide(IMetaInfoProvider::iid, &provider);
    if (missing != oru::IAllocator::iid) partial.Provide(oru::IAllocator::iid, &allocator);
    EXPECT_THROW(EliminateContainerDecorator{&partial}, oru::CheckResultFailedException);
  }
}

}  // namespace
}  // namespace ipm
