/*
 * Exercises the serialization descriptors of ContentRead and ApplicationButton as a serializer
 * would use them. A descriptor is looked up by serid in the published list, and its helper then
 * creates, copies, assigns, moves and destroys records through untyped pointers. Counting
 * allocators show where memory was asked for and which allocator a vector ends up with. The
 * remaining tests check field layouts and the state of a new record.
 */
#include "common/ipm_statistics_records.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/counting_allocator.h"
#include "runtime/ser_descriptor.h"

namespace ipm {
namespace {

// Walks the linked list of publications and returns the first descriptor with this serid, or null
// if none has it. A publication may still carry a null descriptor, so that is tested before the
// serid is read.
const oru::SerObjDescriptor* Published(oru::types::serid_t serid) {
  for (const oru::SerDescriptorPublication* p = oru::FirstPublishedDescriptor(); p != nullptr; p = p->next()) {
    if (p->descriptor() != nullptr && p->descriptor()->serid == serid) return p->descriptor();
  }
  return nullptr;
}

// The field array has no length; it ends at the entry whose is_end() is true. An array without
// that end entry would be read past its bounds.
std::vector<std::string> Names(const oru::SerFieldDescriptor* fields) {
  std::vector<std::string> names;
  for (; !fields->is_end(); ++fields) names.emplace_back(fields->name);
  return names;
}

std::vector<std::string> Texts(const oru::types::vector_t<oru::string8_t>& v) {
  std::vector<std::string> texts;
  for (const auto& s : v) texts.emplace_back(s.c_str(), s.size());
  return texts;
}

// Builds the vector on the given allocator, so a test can later tell by get_allocator() whether a
// copy or move carried the allocator along. The allocator must outlive the vector.
oru::types::vector_t<oru::string8_t> Ids(oru::IAllocator* allocator, std::initializer_list<const char*> ids) {
  oru::types::vector_t<oru::string8_t> v{oru::abi_v1_allocator(allocator)};
  for (const char* id : ids) v.emplace_back(id);
  return v;
}

TEST(IpmStatisticsRecordsTest, DescriptorsArePublished) {
  const oru::SerObjDescriptor* content_read = Published(0xD6588747);
  ASSERT_NE(content_read, nullptr);
  EXPECT_STREQ(content_read->name, "ContentRead");
  EXPECT_EQ(content_read->size, sizeof(ContentRead));
  EXPECT_EQ(Names(content_read->fields), (std::vector<std::string>{"Contents"}));
  EXPECT_EQ(content_read->fields[0].type, oru::ser_type::kString8);
  // The type names the element and the flag says that the field is a vector of them, which is why
  // a list of strings still has type kString8.
  EXPECT_EQ(content_read->fields[0].flags, oru::ser_flags::kVector);
  EXPECT_EQ(content_read->fields[0].offset, offsetof(ContentRead, Contents));
  // A vector field needs this helper, since the type and offset alone do not say how to reach the
  // elements.
  EXPECT_NE(content_read->fields[0].vector_helper, nullptr);

  const oru::SerObjDescriptor* button = Published(0x25BEE0F2);
  ASSERT_NE(button, nullptr);
  EXPECT_STREQ(button->name, "ApplicationButton");
  EXPECT_EQ(Names(button->fields), (std::vector<std::string>{"ActionButtonId", "Action", "ContentId"}));
  // Names() has already fixed the number of fields at three, so this loop cannot pass by finding
  // none.
  for (const oru::SerFieldDescriptor* f = button->fields; !f->is_end(); ++f) {
    EXPECT_EQ(f->type, oru::ser_type::kString8) << f->name;
  }
  EXPECT_EQ(button->fields[2].offset, offsetof(ApplicationButton, ContentId));

  // Not the content-type ids of the same names.
  EXPECT_EQ(Published(0x46792E81), nullptr);
  EXPECT_EQ(Published(0x7AA59017), nullptr);
}

TEST(IpmStatisticsRecordsTest, FieldFormsAndOneFieldLists) {
  // The form describes the record as a nested structure, while the list is a field array holding
  // one field of that record type. Both must lead to the same published descriptor.
  const struct {
    const char* name;
    oru::types::serid_t serid;
    const oru::SerFieldDescriptor* form;
    const oru::SerFieldDescriptor* list;
    uint32_t size;
  } cases[] = {
      {"ContentRead", 0xD6588747, ContentReadFieldForm(), ContentReadFieldList(), sizeof(ContentRead)},
      {"ApplicationButton", 0x25BEE0F2, ApplicationButtonFieldForm(), ApplicationButtonFieldList(),
       sizeof(ApplicationButton)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.form->type, c.serid);
    // The mask picks the structure kind out of the flags, so other flag bits do not affect the
    // comparison.
    EXPECT_EQ(c.form->flags & oru::ser_flags::kStructKindMask, oru::ser_flags::kStruct);  // nested structure
    ASSERT_NE(c.form->descriptor_slot, nullptr);
    // The form holds the address of a slot, not the descriptor itself, so the slot is read here
    // and compared by identity with the published one.
    EXPECT_EQ(*c.form->descriptor_slot, Published(c.serid));
    EXPECT_NE(c.form->type_operations, nullptr);
    EXPECT_EQ(Names(c.list), (std::vector<std::string>{c.name}));
    EXPECT_EQ(c.list[0].type, c.serid);
    EXPECT_EQ(c.list[0].size, c.size);
    // The nested descriptor of the only list entry is the form itself, the same pointer and not an
    // equal copy.
    EXPECT_EQ(c.list[0].GetNestedDescriptor(), c.form);
  }
}

TEST(IpmStatisticsRecordsTest, CreateWithoutMemoryGivesNullAndConstructsNothing) {
  oru::test::CountingAllocator allocator;
  allocator.RefuseAllAllocs(true);
  for (const oru::types::serid_t serid : {0xD6588747u, 0x25BEE0F2u}) {
    const oru::SerObjDescriptor* descriptor = Published(serid);
    ASSERT_NE(descriptor, nullptr);
    // With a null source, clone makes a new record instead of a copy. Refused memory must come
    // back as null, without a constructor running on a null address.
    EXPECT_EQ(descriptor->helper->clone(nullptr, &allocator), nullptr);
  }
  // Refused requests are recorded too. One entry per record type, of exactly its size, shows that
  // clone asks once and does not try again.
  EXPECT_EQ(allocator.AllocSizes(), (std::vector<size_t>{sizeof(ContentRead), sizeof(ApplicationButton)}));
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(allocator.FreeCount(), 0u);
}

TEST(IpmStatisticsRecordsTest, CreateCopiesTheSourceIntoTheAllocatorsMemory) {
  oru::test::CountingAllocator allocator;
  const oru::SerObjDescriptor* descriptor = Published(0x25BEE0F2);
  ApplicationButton source;
  source.ActionButtonId = "button";
  source.Action = "Show";
  source.ContentId = "content";
  auto* copy = static_cast<ApplicationButton*>(descriptor->helper->clone(&source, &allocator));
  ASSERT_NE(copy, nullptr);
  // The single block is the record itself; the three short texts add none.
  EXPECT_EQ(allocator.LiveBlocks(), 1u);
  EXPECT_EQ(std::string(copy->ActionButtonId.c_str()), "button");
  EXPECT_EQ(std::string(copy->Action.c_str()), "Show");
  EXPECT_EQ(std::string(copy->ContentId.c_str()), "content");
  // destroy ends the record's lifetime but leaves its memory alone, so the block is given back
  // separately. The order matters: the destructor still has to read the block.
  descriptor->helper->destroy(copy);
  allocator.Free(copy);
}

TEST(IpmStatisticsRecordsTest, ACopyKeepsTheSourcesAllocator) {
  oru::test::CountingAllocator allocator;
  ContentRead source;
  source.Contents = Ids(&allocator, {"a", "b"});
  const oru::SerObjDescriptor* descriptor = Published(0xD6588747);
  // construct builds in memory supplied by the caller, so the buffer needs the record's alignment
  // as well as its size. Nothing destroys the copy automatically, hence the explicit destroy
  // below.
  alignas(ContentRead) unsigned char place[sizeof(ContentRead)];
  auto* copy = static_cast<ContentRead*>(descriptor->helper->construct(place, &source));
  EXPECT_EQ(Texts(copy->Contents), (std::vector<std::string>{"a", "b"}));
  // Copy construction takes over the source's allocator instead of falling back to none, so the
  // copied elements also live in that allocator's memory.
  EXPECT_EQ(copy->Contents.get_allocator().get(), &allocator);
  descriptor->helper->destroy(copy);

  ContentRead target;
  // The source comes first here, as in move, whereas construct takes the destination first. The
  // pointers are untyped, so the compiler would not notice a swap.
  descriptor->helper->assign(&source, &target);
  EXPECT_EQ(Texts(target.Contents), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Texts(source.Contents), (std::vector<std::string>{"a", "b"}));
}

TEST(IpmStatisticsRecordsTest, MovingAContentReadOntoAFilledTarget) {
  // Both allocators are declared before the records and so are destroyed after them, when the
  // vectors have already given their memory back.
  oru::test::CountingAllocator source_allocator;
  oru::test::CountingAllocator target_allocator;
  ContentRead source;
  source.Contents = Ids(&source_allocator, {"new1", "new2"});
  ContentRead target;
  target.Contents = Ids(&target_allocator, {"old"});
  const oru::SerObjDescriptor* descriptor = Published(0xD6588747);
  EXPECT_TRUE(descriptor->helper->move(&source, &target));
  EXPECT_EQ(Texts(target.Contents), (std::vector<std::string>{"new1", "new2"}));
  // The target gives up its own allocator and adopts the source's along with the elements. Memory
  // must go back to the allocator it came from.
  EXPECT_EQ(target.Contents.get_allocator().get(), &source_allocator);
  EXPECT_TRUE(source.Contents.empty());
}

TEST(IpmStatisticsRecordsTest, MovingAnApplicationButtonMovesEachText) {
  ApplicationButton source;
  // A text too long for the inline storage has to be handed over or copied through the heap, while
  // the short ones below stay inline. Together they cover both kinds of string move.
  source.ActionButtonId = "a button id longer than the inline room";
  source.Action = "Click";
  source.ContentId = "content";
  ApplicationButton target;
  target.Action = "Show";
  const oru::SerObjDescriptor* descriptor = Published(0x25BEE0F2);
  EXPECT_TRUE(descriptor->helper->move(&source, &target));
  EXPECT_EQ(std::string(target.ActionButtonId.c_str()), "a button id longer than the inline room");
  EXPECT_EQ(std::string(target.Action.c_str()), "Click");
  EXPECT_EQ(std::string(target.ContentId.c_str()), "content");
  EXPECT_TRUE(source.ActionButtonId.empty());
}

TEST(IpmStatisticsRecordsTest, ANewRecordIsEmptyWithoutAllocator) {
  const ContentRead content_read;
  EXPECT_TRUE(content_read.Contents.empty());
  // A default record has no allocator attached. The vector takes one on only when it is assigned
  // or constructed from a vector that has one, as the tests above do.
  EXPECT_EQ(content_read.Contents.get_allocator().get(), nullptr);
  const ApplicationButton button;
  EXPECT_TRUE(button.ActionButtonId.empty());
  EXPECT_TRUE(button.Action.empty());
  EXPECT_TRUE(button.ContentId.empty());
}

}  // namespace
}  // namespace ipm
