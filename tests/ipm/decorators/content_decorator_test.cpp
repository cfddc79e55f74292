/*
 * Exercises the decorator chain itself, first with links that note their turn and then with the
 * four real decorators together. A call enters at the head, runs down to the last link, and the
 * steps are applied on the way back. Appending therefore decides the order of work: the link
 * appended last acts first.
 */
#include "ipm/decorators/content_decorator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doubles/ipm_content_doubles.h"
#include "ipm/decorators/content_state_decorator.h"
#include "ipm/decorators/disable_show_content_decorator.h"
#include "ipm/decorators/eliminate_container_decorator.h"
#include "ipm/decorators/migration_settings_decorator.h"

namespace ipm {
namespace {

// Records the order in which links apply their steps.
class RecordingLink final : public IContentDecorator {
 public:
  RecordingLink(std::vector<int>& order, int number) : m_order(order), m_number(number) {}
  oru::result_t Decorate(oru::types::serid_t serid, IContent* content) override {
    // The base call runs the rest of the chain. Recording after it is what makes the order come
    // out from the tail; recording before it would give 1, 2, 3.
    const oru::result_t rc = IContentDecorator::Decorate(serid, content);
    m_order.push_back(m_number);
    return rc;
  }

 private:
  std::vector<int>& m_order;
  int m_number;
};

TEST(ContentDecoratorTest, LinksAreAppendedAtTheEndAndApplyFromTheTail) {
  std::vector<int> order;
  RecordingLink head(order, 1);
  AppendDecorator(head, std::make_shared<RecordingLink>(order, 2));
  // Must land behind link 2. Inserted directly after the head it would give the order 2, 3, 1.
  AppendDecorator(head, std::make_shared<RecordingLink>(order, 3));
  EXPECT_EQ(head.Decorate(0, nullptr), 0);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // The base without a next link answers 0.
  IContentDecorator alone;
  oru::objptr_t<IContentArray> none;
  EXPECT_EQ(alone.DecorateArray(0, none), 0);
}

class ContentChainTest : public ::testing::Test, protected test::ContentChainFixture {};

TEST_F(ContentChainTest, UnpackedItemsAreReadAndTheDisabledOnesWithheld) {
  // The withholding link is the head so that it acts last. By then the container has been unpacked
  // and the marks of the single items can be seen; placed behind the unpacking link it would meet
  // the container instead.
  DisableShowContentDecorator head(&locator);
  AppendDecorator(head, std::make_shared<EliminateContainerDecorator>(&locator));
  AppendDecorator(head, std::make_shared<ContentStateDecorator>(&locator));
  AppendDecorator(head, std::make_shared<MigrationSettingsDecorator>(&locator));

  test::RawContentDouble raw;
  NewsContainer container;
  container.contentId = "00000000-0000-0000-0000-000000000000";
  for (const auto& [id, disabled] : {std::pair{"00000000-0000-0000-0000-000000000001", false},
                                     std::pair{"00000000-0000-0000-0000-000000000002", true},
                                     std::pair{"00000000-0000-0000-0000-000000000003", false}}) {
    NewsItem item;
    item.contentId = id;
    item.isDisabledForShow = disabled;
    container.items.push_back(item);
  }
  oru::objptr_t<IContentArray> array = Array({Make(raw, container)});
  // The array is passed by reference because links may replace it. The type asked for is the item
  // type, although the array holds a container.
  ASSERT_EQ(head.DecorateArray(serids::kNewsItem, array), 0);

  // One container with three items, less the marked second one, leaves two.
  ASSERT_EQ(SizeOf(array.get()), 2u);
  EXPECT_EQ(std::string(StructureOf(At(array.get(), 0).get()).get<NewsItem>()->contentId.c_str()),
            "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(std::string(StructureOf(At(array.get(), 1).get()).get<NewsItem>()->contentId.c_str()),
            "00000000-0000-0000-0000-000000000003");
  EXPECT_EQ(CountLines(700, "DisableShowContentDecorator\tContent 00000000-0000-0000-0000-000000000002 was disabled "
                            "for show"),
            1u);
}

}  // namespace
}  // namespace ipm
