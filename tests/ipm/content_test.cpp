/*
 * Checks the wrapper that CreateContent puts around a raw content, and the arrays built from such
 * wrappers. The scripted raw content supplies the answers and counts the calls, so the tests can
 * tell a forwarded call from a kept result. A structure is converted with the descriptors and
 * allocator found through the locator, then held by the wrapper, where SetContent can replace it.
 * Type, id, state and folder are still answered by the raw content when there is one. Two tests
 * also compare reference and module object counts, after an inner block has released what it
 * created.
 */
#include "ipm/content.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "ipm/public/content_records.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "runtime/uuid_text.h"

namespace ipm {
namespace {

using oru::result_t;

constexpr ContentId kRawId = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                               0xEE, 0xFF}};

// A raw content whose every answer the test sets and whose calls it counts.
class ScriptedRawContent final : public oru::UncountedObjectImpl<IRawContent, IContentSource> {
 public:
  result_t GetId(ContentId* id) override {
    ++id_calls;
    *id = kRawId;
    return id_result;
  }
  result_t GetContentState(uint32_t* state) override {
    *state = 7;
    // A success code other than zero, so a test can see that the wrapper passes the result on
    // instead of turning it into 0.
    return 0x00000005;
  }
  result_t GetContent(oru::anyptr_holder_t* content) override {
    ++content_calls;
    // A failure leaves the output untouched, as nothing has been written yet.
    if (content_result < 0) return content_result;
    // Hands out a pointer to the member itself, so a wrapper that wrote into the structure would
    // change news. Without a value the serid is still filled in, which lets a test tell a null
    // value from an unknown type.
    content->value = with_value ? &news : nullptr;
    content->serid = serid;
    return 0;
  }
  result_t Reserved6() override { return oru::eNotImplemented; }
  result_t GetContentFolder(oru::string16_t* folder) override {
    *folder = u"C:\\content";
    return 0;
  }
  result_t GetSource(uint32_t* out) override {
    *out = source;
    return 0;
  }
  using oru::UncountedObjectImpl<IRawContent, IContentSource>::RefCount;

  SecurityNews news;
  oru::types::serid_t serid = serids::kSecurityNews;
  bool with_value = true;
  result_t id_result = 0;
  result_t content_result = 0;
  uint32_t source = 1;
  int id_calls = 0;
  int content_calls = 0;

 protected:
  // Empty since the tests keep these objects as fixture members or locals, which must not be
  // deleted through a reference.
  void DeleteThis() override {}
};

class ContentTest : public ::testing::Test {
 protected:
  ContentTest() {
    // The wrapper gets its tracer, allocator and type descriptions from this locator, so they must
    // be in place before a test calls CreateContent.
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(IMetaInfoProvider::iid, &provider);
    raw.news.text1 = u"first";
  }

  bool HasLine(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

  // Declared first, so the count is taken before the other members are built. The tests compare it
  // while those members are alive, which works only as long as the doubles do not add to it.
  const int32_t start_count = oru::GetModuleObjectCount();
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  // Knows two types only; a raw content with another serid cannot be converted.
  oru::test::FakeMetaInfoProvider provider{SecurityNews_SerObjTraits::descriptor, NewsItem_SerObjTraits::descriptor};
  oru::test::FakeServiceLocator locator;
  ScriptedRawContent raw;
  IpmLocale locale{oru::string8_t("sr-Latn"), oru::string8_t("ab")};
};

TEST_F(ContentTest, EmptyContentIdIsReplacedByTheRawIdOnceAndKept) {
  {
    // The last argument is an empty holder, so the structure has to come from the raw content on
    // the first request.
    const auto content = CreateContent(&locator, &raw, locale, {});
    oru::anydescrptr_holder_t<> structure;
    ASSERT_EQ(content->GetContent(&structure), 0);
    const SecurityNews* news = structure.get<SecurityNews>();
    ASSERT_NE(news, nullptr);
    EXPECT_EQ(std::string(news->contentId.c_str()), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(news->text1.view(), u"first");
    EXPECT_TRUE(HasLine(700, "ipm::Content\tEmpty content id was replaced to: 00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_TRUE(HasLine(700, "ipm::Content\tContent found: 00112233-4455-6677-8899-AABBCCDDEEFF"));

    // Counts are remembered rather than assumed, because the first request may ask the raw content
    // more than once. What matters is that the second adds nothing.
    const int id_calls = raw.id_calls;
    const int content_calls = raw.content_calls;
    oru::anydescrptr_holder_t<> again;
    ASSERT_EQ(content->GetContent(&again), 0);
    EXPECT_EQ(raw.id_calls, id_calls);
    EXPECT_EQ(raw.content_calls, content_calls);
    EXPECT_EQ(std::string(again.get<SecurityNews>()->contentId.c_str()), "00112233-4455-6677-8899-AABBCCDDEEFF");
    // The raw structure itself is not written.
    EXPECT_TRUE(raw.news.contentId.empty());
  }
  // Back to the object's own single reference: the wrapper has given up its hold on the raw
  // content.
  EXPECT_EQ(raw.RefCount(), 1u);
  EXPECT_EQ(oru::GetModuleObjectCount(), start_count);
}

TEST_F(ContentTest, SetContentReplacesTheStructureButNotTheTypeOrId) {
  const auto content = CreateContent(&locator, &raw, locale, {});
  oru::objptr_t<IDecoratableContent> decoratable;
  ASSERT_EQ(content->QueryInterface(IDecoratableContent::iid, decoratable.put_void()), 0);
  NewsItem replacement;
  // Differs from kRawId on purpose, so the GetId check below shows that the id comes from the raw
  // content and not from the new structure.
  replacement.contentId = "{FFEEDDCC-BBAA-9988-7766-554433221100}";
  oru::anydescrptr_holder_t<> holder;
  holder.clone_from(replacement, &allocator);
  ASSERT_EQ(decoratable->SetContent(holder), 0);

  oru::anydescrptr_holder_t<> structure;
  ASSERT_EQ(content->GetContent(&structure), 0);
  ASSERT_NE(structure.get<NewsItem>(), nullptr);
  oru::types::serid_t serid = 0;
  ASSERT_EQ(content->GetSerId(&serid), 0);
  // The structure is now a NewsItem, yet the type remains that of the raw content. Code that picks
  // a cast by GetSerId would go wrong after such a replacement.
  EXPECT_EQ(serid, serids::kSecurityNews);
  ContentId id;
  ASSERT_EQ(content->GetId(&id), 0);
  EXPECT_EQ(id, kRawId);

  IpmLocale seen;
  ASSERT_EQ(decoratable->GetLocale(&seen), 0);
  EXPECT_EQ(std::string(seen.locale.c_str()), "sr-Latn");
  EXPECT_EQ(std::string(seen.rebrandingCode.c_str()), "ab");
  oru::objptr_t<IRawContent> wrapped;
  ASSERT_EQ(decoratable->GetWrappedContent(&wrapped), 0);
  EXPECT_EQ(wrapped.get(), &raw);
  uint32_t state = 0;
  // Both the unusual success code and the value 7 must come through unchanged.
  EXPECT_EQ(content->GetContentState(&state), 0x00000005);
  EXPECT_EQ(state, 7u);
  oru::string16_t folder;
  ASSERT_EQ(content->GetContentFolder(&folder), 0);
  EXPECT_EQ(folder.view(), u"C:\\content");
}

TEST_F(ContentTest, AFailedConversionIsNotKeptAndIsAskedAgain) {
  raw.serid = 0x12345678;  // no descriptor
  const auto content = CreateContent(&locator, &raw, locale, {});
  oru::anydescrptr_holder_t<> structure;
  EXPECT_LT(content->GetContent(&structure), 0);
  EXPECT_TRUE(structure.empty());
  const int calls = raw.content_calls;
  // The same wrapper is used again after the type becomes known. Had it remembered the failure,
  // this request would fail without reaching the raw content; instead the count rises by exactly
  // one.
  raw.serid = serids::kSecurityNews;
  ASSERT_EQ(content->GetContent(&structure), 0);
  EXPECT_EQ(raw.content_calls, calls + 1);
  EXPECT_NE(structure.get<SecurityNews>(), nullptr);

  // A raw content's own failure is the result.
  ScriptedRawContent failing;
  failing.content_result = oru::MakeResult(0x80000077);
  const auto other = CreateContent(&locator, &failing, locale, {});
  // The raw content's code must arrive as it is, not replaced by a general conversion error.
  EXPECT_EQ(other->GetContent(&structure), oru::MakeResult(0x80000077));
}

TEST_F(ContentTest, GetSerIdTracesFailuresAndLeavesThePresetSerid) {
  const auto content = CreateContent(&locator, &raw, locale, {});
  raw.with_value = false;
  oru::types::serid_t serid = 0xABCD;
  // A null value is not reported as a failure: the result is 0, and only the untouched 0xABCD and
  // a trace line show that no type was found.
  EXPECT_EQ(content->GetSerId(&serid), 0);
  EXPECT_EQ(serid, 0xABCDu);
  raw.content_result = oru::MakeResult(0x80000046);
  EXPECT_EQ(content->GetSerId(&serid), oru::MakeResult(0x80000046));
  EXPECT_EQ(serid, 0xABCDu);
  size_t failed_checks = 0;
  for (const auto& line : tracer.Lines()) {
    if (line.level == 300 && (line.text.find("content.IsValid()") != std::string::npos ||
                              line.text.find("m_originalContent->GetContent(content)") != std::string::npos))
      ++failed_checks;
  }
  // One line from the null value and one from the failed call. The match is on the text of the
  // checked expression, so rewording those checks in the wrapper breaks this test.
  EXPECT_EQ(failed_checks, 2u);
}

TEST_F(ContentTest, IsNotDefaultFollowsTheSource) {
  struct Case {
    uint32_t source;
    bool not_default;
  };
  // Source 2 alone marks a default content; 0 and 1 both count as not default.
  for (const Case& c : {Case{2, false}, Case{1, true}, Case{0, true}}) {
    raw.source = c.source;
    // A new wrapper per case, so no answer kept from an earlier source can be returned.
    const auto content = CreateContent(&locator, &raw, locale, {});
    EXPECT_EQ(content->IsNotDefault(), c.not_default) << c.source;
  }
}

TEST_F(ContentTest, QueryInterfaceAnswersItsTwoInterfaces) {
  const auto content = CreateContent(&locator, &raw, locale, {});
  struct Case {
    oru::iid_t iid;
    void* expected;
    result_t result;
  };
  void* decoratable = nullptr;
  ASSERT_EQ(content->QueryInterface(IDecoratableContent::iid, &decoratable), 0);
  // The extra reference is dropped at once. The pointer serves only as an address to compare with,
  // and content keeps the object alive.
  static_cast<IDecoratableContent*>(decoratable)->Release();
  // Interface id 0 must give the same pointer as IDecoratableContent, which fixes the object's
  // identity, while IContent must give the pointer that CreateContent returned.
  for (const Case& c : {Case{0, decoratable, 0}, Case{IDecoratableContent::iid, decoratable, 0},
                        Case{IContent::iid, content.get(), 0}, Case{0x12345678, nullptr, oru::eNoInterface}}) {
    // Starts as a non-null pointer, so the unknown id passes only if QueryInterface clears the
    // output itself.
    void* out = &raw;
    EXPECT_EQ(content->QueryInterface(c.iid, &out), c.result) << std::hex << c.iid;
    EXPECT_EQ(out, c.expected) << std::hex << c.iid;
    if (out != nullptr) static_cast<oru::IObject*>(out)->Release();
  }
}

TEST_F(ContentTest, WithoutARawContent) {
  const auto empty = CreateContent(&locator, nullptr, locale, {});
  ContentId id;
  EXPECT_EQ(empty->GetId(&id), oru::eUnspecified);
  uint32_t state = 0;
  EXPECT_EQ(empty->GetContentState(&state), oru::eNotImplemented);
  oru::string16_t folder;
  EXPECT_EQ(empty->GetContentFolder(&folder), oru::eNotImplemented);
  oru::types::serid_t serid = 5;
  EXPECT_EQ(empty->GetSerId(&serid), 0);
  // The preset 5 is overwritten with 0 here, unlike the null value case, where the preset stays.
  EXPECT_EQ(serid, 0u);

  // With a structure: the id comes from its text, the serid from its type.
  struct Case {
    const char* text;
    result_t result;
  };
  // Braces around the id text are optional. The last text has ten digits in its final group
  // instead of twelve and must be rejected; its -1 stands for any negative result, as only the
  // sign is checked.
  for (const Case& c : {Case{"{00112233-4455-6677-8899-AABBCCDDEEFF}", 0}, Case{"00112233-4455-6677-8899-AABBCCDDEEFF", 0},
                        Case{"00112233-4455-6677-8899-AABBCCDDEE", -1}}) {
    SecurityNews news;
    news.contentId = c.text;
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(news, &allocator);
    const auto content = CreateContent(&locator, nullptr, locale, holder);
    ContentId parsed;
    const result_t rc = content->GetId(&parsed);
    if (c.result == 0) {
      ASSERT_EQ(rc, 0) << c.text;
      EXPECT_EQ(parsed, kRawId);
    } else {
      EXPECT_LT(rc, 0) << c.text;
    }
    // Asked in the failing case as well: the type depends on the structure alone, so an unreadable
    // id does not affect it.
    ASSERT_EQ(content->GetSerId(&serid), 0);
    EXPECT_EQ(serid, serids::kSecurityNews);
  }
}

TEST_F(ContentTest, ArraysKeepTheirContentsInOrder) {
  ScriptedRawContent second;
  // The two raw contents differ only in source, 1 against 2, so IsNotDefault tells which one sits
  // at an index.
  second.source = 2;
  {
    RawContents contents;
    contents.push_back(oru::objptr_t<IRawContent>::share(&raw));
    contents.push_back(oru::objptr_t<IRawContent>::share(&second));
    const auto array = CreateContentArray(&locator, contents, locale);
    uint32_t size = 0;
    ASSERT_EQ(array->GetSize(&size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_TRUE(array->IsNotEmpty());
    oru::objptr_t<IContent> content;
    ASSERT_EQ(array->GetAt(1, content.put()), 0);
    EXPECT_FALSE(content->IsNotDefault());
    ASSERT_EQ(array->GetAt(0, content.put()), 0);
    EXPECT_TRUE(content->IsNotDefault());
    IContent* none = nullptr;
    // Index 2 equals the size and is the first one out of range. The output pointer must stay
    // null.
    EXPECT_EQ(array->GetAt(2, &none), oru::MakeResult(0x8000005E));
    EXPECT_EQ(none, nullptr);

    ContentHelper helper;
    helper.Attach(array.get());
    EXPECT_EQ(helper.Size(), 2u);
    EXPECT_NE(helper.GetContent(0).get<SecurityNews>(), nullptr);
    // The helper throws where the array returns a code, so its callers need no result check.
    EXPECT_THROW(helper.GetContent(2), oru::CheckResultFailedException);

    ContentVector copy;
    // At this point content is element 0 of the first array, so an existing wrapper is shared with
    // a second array.
    copy.push_back(content);
    const auto from_contents = CreateContentArrayFromContents(&locator, copy);
    ASSERT_EQ(from_contents->GetSize(&size), 0);
    EXPECT_EQ(size, 1u);

    const auto empty = CreateContentArray(&locator, RawContents(), locale);
    EXPECT_FALSE(empty->IsNotEmpty());
    EXPECT_EQ(empty->GetAt(0, &none), oru::MakeResult(0x8000005E));
    void* out = nullptr;
    EXPECT_EQ(empty->QueryInterface(IContentArray::iid, &out), 0);
    static_cast<oru::IObject*>(out)->Release();
    // An array is not itself a content, even though it gives access to contents.
    EXPECT_EQ(empty->QueryInterface(IContent::iid, &out), oru::eNoInterface);
  }
  // Checked after the block, once the arrays, the helper and the vectors have dropped their
  // references.
  EXPECT_EQ(raw.RefCount(), 1u);
  EXPECT_EQ(second.RefCount(), 1u);
  EXPECT_EQ(oru::GetModuleObjectCount(), start_count);
}

}  // namespace
}  // namespace ipm
