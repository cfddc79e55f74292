/*
 * Tests a name comparison that goes through a kernel function looked up in the current root. The
 * fake root logs its calls, which lets the tests count lookups, and its function can be replaced
 * by a recorder or removed. The root and the looked-up function are process-wide state, so the
 * fixture resets both around each test.
 */
#include "core/public/query_profile_by_name.h"

#include <gtest/gtest.h>

#include "belvok_host/belvok_root.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace bv_oru {
namespace {

size_t Resolutions(belvok_host::BelvokRoot& root) {
  size_t n = 0;
  for (const auto& call : root.Calls(belvok_host::BelvokRoot::Table::Object)) {
    // The size check comes first because `args[1]` and `args[2]` are read after it.
    if (call.op == belvok::kOpResolveFunction && call.args.size() >= 3 && call.args[1] == kCompareText.module &&
        call.args[2] == kCompareText.function) {
      ++n;
    }
  }
  return n;
}

struct Seen {
  const cStringObj* string;
  uint32_t position;
  uint32_t count;
  const char* text;
  uint32_t size;
  int32_t code_page;
  uint32_t flags;
  int32_t* order;
};
// Globals, because the recorder is installed as a plain function pointer and can't carry state of
// its own.
Seen g_seen;
oru::result_t g_answer = 0;

// The signature has to match what the caller passes, since the cast to `belvok::Operation` hides
// any mismatch from the compiler.
oru::result_t RecordingCompare(const cStringObj* string, uint32_t position, uint32_t count, const void* text,
                               uint32_t size, int32_t code_page, uint32_t flags, int32_t* order) {
  g_seen = {string, position, count, static_cast<const char*>(text), size, code_page, flags, order};
  return g_answer;
}

class QueryProfileByNameTest : public ::testing::Test {
 protected:
  QueryProfileByNameTest() {
    ForgetProfileCompareFunction();  // an earlier test's root may have had this address
    SetBelvokRoot(root.Object());
  }
  // Runs before the member `root` is destroyed, so the global never points at a dead root.
  ~QueryProfileByNameTest() override { SetBelvokRoot(nullptr); }

  belvok_host::BelvokRoot root;
};

// A prefix doesn't match in either direction, and only ASCII letters fold: U+00C4 and U+00E4 stay
// different.
TEST_F(QueryProfileByNameTest, ComparesTheWholeStringIgnoringAsciiCase) {
  const struct {
    const char16_t* string;
    const char* name;
    bool expected;
  } cases[] = {
      {u"updater", "updater", true},  {u"Updater", "updater", true},  {u"Product", "PRODUCT", true},
      {u"updater", "update", false},  {u"update", "updater", false},  {u"", "", true},
      {u"", "ods", false},            {u"backup", "Backup", true},    {u"\u00c4ds", "\u00e4ds", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QueryProfileByName(cStringObj(c.string), c.name), c.expected);
  }
  EXPECT_FALSE(QueryProfileByName(cStringObj(u"x"), nullptr));
  EXPECT_EQ(Resolutions(root), 1u) << "resolved once and kept";
}

TEST_F(QueryProfileByNameTest, PassesTheFrameworksArguments) {
  root.SetKernelFunction(kCompareText, reinterpret_cast<belvok::Operation>(&RecordingCompare));
  const cStringObj string(u"Updater");
  // The sign decides, not zero: 0 and 1 both count as a match, while 0x8000004C is negative and
  // doesn't.
  for (const oru::result_t answer : {0, 1, static_cast<oru::result_t>(0x8000004C)}) {
    g_answer = answer;
    EXPECT_EQ(QueryProfileByName(string, "updater"), answer >= 0);
    EXPECT_EQ(g_seen.string, &string);
    EXPECT_EQ(g_seen.position, 0u);
    EXPECT_EQ(g_seen.count, 0xFFFFu);
    EXPECT_STREQ(g_seen.text, "updater");
    EXPECT_EQ(g_seen.size, 0u);
    EXPECT_EQ(g_seen.code_page, static_cast<int32_t>(0xFFFFFFF4));
    EXPECT_EQ(g_seen.flags, 0u);
    EXPECT_EQ(g_seen.order, nullptr);
  }
}

TEST_F(QueryProfileByNameTest, WithoutTheFunctionNothingIsTheName) {
  const cStringObj string(u"updater");
  root.SetKernelFunction(kCompareText, nullptr);
  EXPECT_FALSE(QueryProfileByName(string, "updater"));
  EXPECT_FALSE(QueryProfileByName(string, "updater"));
  // Only a successful lookup is kept, so two calls without the function cost two lookups.
  EXPECT_EQ(Resolutions(root), 2u) << "a failed resolution is asked again";
  {
    belvok_host::BelvokRoot next;  // a new root resolves afresh
    SetBelvokRoot(next.Object());
    EXPECT_TRUE(QueryProfileByName(string, "updater"));
    EXPECT_EQ(Resolutions(next), 1u);
    // Must precede the end of the block, where `next` is destroyed.
    SetBelvokRoot(nullptr);
  }
  EXPECT_FALSE(QueryProfileByName(string, "updater")) << "no root";
  SetBelvokRoot(root.Object());  // the string's buffer goes back to its heap
}

}  // namespace
}  // namespace bv_oru
