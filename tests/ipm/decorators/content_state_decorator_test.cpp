/*
 * Checks that the state reported by the host is copied into the "isRead" flags of a content's
 * structure. The decorator finds the flags through the published field descriptors, so the file
 * declares its own small structures, describes them and publishes them before the tests run. The
 * tests then set the state on the raw content double, build a content around it, decorate, and
 * look at the structure and at the trace lines.
 */
#include "ipm/decorators/content_state_decorator.h"

#include <gtest/gtest.h>

#include "doubles/ipm_content_doubles.h"

namespace ipm {

// A structure without an "isRead" of its own whose base part and nested
// structure each have one; the second base flag lies after the first and
// must stay.
struct StateInner {
  uint32_t number = 0;
  bool isRead = false;
};
ORU_SER_OBJECT(StateInner, 0x7E570001);

// Both flags are published under the name "isRead" in kStateBaseFields, whatever their member
// names say. That puts two equal names in one structure.
struct StateBase {
  bool isRead = false;
  bool laterFlag = false;
};
ORU_SER_OBJECT(StateBase, 0x7E570002);

struct StateOuter {
  StateBase base;
  oru::string8_t contentId;
  bool isDisabledForShow = false;
  StateInner inner;
};
ORU_SER_OBJECT(StateOuter, 0x7E570003);

namespace {

namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

constinit const oru::SerFieldDescriptor kStateInnerFields[] = {
    oru::SerField(ser_type::kUInt32, "number", 0, ORU_SER_OFFSET_SIZE(StateInner, number)),
    oru::SerField(ser_type::kBool, "isRead", 0, ORU_SER_OFFSET_SIZE(StateInner, isRead)), oru::SerEndField()};

constinit const oru::SerFieldDescriptor kStateBaseFields[] = {
    oru::SerField(ser_type::kBool, "isRead", 0, ORU_SER_OFFSET_SIZE(StateBase, isRead)),
    oru::SerField(ser_type::kBool, "isRead", 0, ORU_SER_OFFSET_SIZE(StateBase, laterFlag)), oru::SerEndField()};

// Lets the outer structure reach StateInner through a type record, while StateBase is embedded by
// value. The two kinds of nesting are both covered by one test structure.
constinit const oru::SerFieldDescriptor kInnerRecord = oru::SerStructTypeRecord<StateInner>();

// The ids repeat those given to ORU_SER_OBJECT: 0x7E570002 for StateBase and 0x7E570001 for
// StateInner. They have to change together.
constinit const oru::SerFieldDescriptor kStateOuterFields[] = {
    oru::SerField(0x7E570002, "base", ser_flags::kStructByValue, ORU_SER_OFFSET_SIZE(StateOuter, base)),
    oru::SerField(ser_type::kString8, kContentIdField, 0, ORU_SER_OFFSET_SIZE(StateOuter, contentId)),
    oru::SerField(ser_type::kBool, kDisabledForShowField, 0, ORU_SER_OFFSET_SIZE(StateOuter, isDisabledForShow)),
    oru::SerTypedField(0x7E570001, "inner", ser_flags::kStructThroughTypeRecord,
                       ORU_SER_OFFSET_SIZE(StateOuter, inner), &kInnerRecord),
    oru::SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(StateInner, "test::StateInner", kStateInnerFields);
ORU_PUBLISH_SER_OBJECT(StateBase, "test::StateBase", kStateBaseFields);
ORU_PUBLISH_SER_OBJECT(StateOuter, "test::StateOuter", kStateOuterFields);

namespace {

class ContentStateDecoratorTest : public ::testing::Test, protected test::ContentChainFixture {
 protected:
  // The fixture base is constructed before this member, so locator already exists and offers the
  // services that the constructor demands.
  ContentStateDecorator decorator{&locator};
  test::RawContentDouble raw;
};

TEST_F(ContentStateDecoratorTest, TheHostStateBecomesTheReadFlag) {
  struct Case {
    const char* name;
    uint32_t state;
    bool writes_state;  // false: a built-in content, whose answer has no value
    bool before;
    bool after;
    const char* trace;
  };
  // State 1 means read; any other value tried here, such as 7, means unread and is traced as 0,
  // not as the raw number. The line is written even when old and new value are equal. For the
  // built-in content the state of 1 is not handed out, so the flag falls back to unread.
  const Case cases[] = {
      {"read over unread", 1, true, false, true, "ContentStateDecorator\tState was changed from 0 to 1"},
      {"unread over read", 0, true, true, false, "ContentStateDecorator\tState was changed from 1 to 0"},
      {"equal values", 1, true, true, true, "ContentStateDecorator\tState was changed from 1 to 1"},
      {"another value is unread", 7, true, true, false, "ContentStateDecorator\tState was changed from 1 to 0"},
      {"built-in content", 1, false, true, false, "ContentStateDecorator\tState was changed from 1 to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three cases expect the same line, "from 1 to 0". Without clearing, the count of one would
    // fail from the second of them on.
    tracer.ClearRecords();
    raw.state = c.state;
    raw.writes_state = c.writes_state;
    SecurityNews news;
    news.contentId = "00000000-0000-0000-0000-000000000001";
    news.isRead = c.before;
    const auto content = Make(raw, news);
    ASSERT_EQ(decorator.Decorate(serids::kSecurityNews, content.get()), 0);
    EXPECT_EQ(StructureOf(content.get()).get<SecurityNews>()->isRead, c.after);
    EXPECT_EQ(CountLines(700, c.trace), 1u);
  }
}

TEST_F(ContentStateDecoratorTest, BaseAndNestedFlagsAreBothSetAndTheWalkStopsAtTheFirst) {
  raw.state = 1;
  const auto content = Make(raw, StateOuter{});
  oru::objptr_t<IContentArray> array = Array({content});
  // Kept to show that this decorator changes the contents in place and leaves the array object
  // alone.
  IContentArray* before = array.get();
  ASSERT_EQ(decorator.DecorateArray(0x7E570003, array), 0);
  EXPECT_EQ(array.get(), before);
  const auto structure = StructureOf(content.get());
  const StateOuter* outer = structure.get<StateOuter>();
  ASSERT_NE(outer, nullptr);
  EXPECT_TRUE(outer->base.isRead);
  EXPECT_FALSE(outer->base.laterFlag);
  EXPECT_TRUE(outer->inner.isRead);
  // One line for the base flag and one for the nested flag. A third would mean that the walk had
  // gone on to laterFlag.
  EXPECT_EQ(CountLines(700, "ContentStateDecorator\tState was changed from 0 to 1"), 2u);
}

TEST_F(ContentStateDecoratorTest, AFailingContentOfAnArrayDoesNotStopTheOthers) {
  // A double of its own, because the result code belongs to the raw content and the good one must
  // keep answering.
  test::RawContentDouble failing;
  failing.state_result = static_cast<oru::result_t>(0x80000040);
  SecurityNews news;
  news.contentId = "00000000-0000-0000-0000-000000000001";
  raw.state = 1;
  const auto bad = Make(failing, news);
  const auto good = Make(raw, news);
  oru::objptr_t<IContentArray> array = Array({bad, good});
  // The failure of the first content is not passed on; it shows as one line of level 300 and an
  // unchanged flag.
  ASSERT_EQ(decorator.DecorateArray(serids::kSecurityNews, array), 0);
  EXPECT_FALSE(StructureOf(bad.get()).get<SecurityNews>()->isRead);
  EXPECT_TRUE(StructureOf(good.get()).get<SecurityNews>()->isRead);
  EXPECT_EQ(CountLevel(300, "ContentStateDecorator"), 1u);
}

TEST_F(ContentStateDecoratorTest, NoMetaInformationFailsConstruction) {
  oru::test::FakeServiceLocator partial;
  partial.Provide(oru::ITracer::iid, &tracer);
  // Braces keep this an expression. With parentheses the statement would be read as the
  // declaration of a reference named partial.
  EXPECT_THROW(ContentStateDecorator{&partial}, oru::CheckResultFailedException);
}

}  // namespace
}  // namespace ipm
