#include "belvok_host/kernel_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_functions.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

constexpr oru::result_t kRange = static_cast<oru::result_t>(0x80064001);
constexpr int32_t kUntouched = 99;

class KernelCompareTest : public ::testing::Test {
 protected:
  KernelCompareTest() { bv_oru::SetBelvokRoot(root.Object()); }
  ~KernelCompareTest() override { bv_oru::SetBelvokRoot(nullptr); }

  BelvokRoot root;
};

TEST_F(KernelCompareTest, ComparesARangeWithATextIgnoringAsciiCase) {
  const cStringObj string(u"Task Updater");
  const struct {
    uint32_t position;
    uint32_t count;
    const char* text;
    uint32_t flags;
    oru::result_t expected;
    int32_t order;
  } cases[] = {
      {0, 0xFFFF, "task updater", 0, 0, 0},
      {5, 0xFFFF, "UPDATER", 0, 0, 0},
      {5, 0xFFFF, "updaters", 0, kTextsDiffer, -1},
      {5, 0xFFFF, "update", 0, kTextsDiffer, 1},
      {5, 4, "UPDA", 0, 0, 0},
      {5, 0, "", 0, 0, 0},
      {0, 4, "tasl", 0, kTextsDiffer, -1},
      {0, 4, "tasl", 0x6000000, 0, -1},
      {0, 4, "TASK", 0x6000000, 0, 0},
      {0, 4, "Tasj", 0x6000000, 0, 1},
      {12, 0xFFFF, "", 0, 0, 0},
      {13, 0xFFFF, "", 0, kRange, kUntouched},
      {5, 8, "x", 0, kRange, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.position));
    int32_t order = kUntouched;
    EXPECT_EQ(KernelCompareText(&string, c.position, c.count, c.text, 0, bv_oru::kCompareCodePage, c.flags, &order),
              c.expected);
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(KernelCompareTest, TextsInEachCodePageAndBadArguments) {
  const cStringObj string(u"\u00c4rger");
  int32_t order = kUntouched;
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, u"\u00c4rger", 0, belvok::kCodePageUtf16, 0, &order), 0);
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, u"\u00c4rgerXX", 10, belvok::kCodePageUtf16, 0, nullptr), 0)
      << "the size in bytes ends the text";
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, "\xC3\x84RGER", 0, belvok::kCodePageMinus14, 0, nullptr), 0);
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, "\xC3\xA4rger", 0, belvok::kCodePageMinus12, 0, nullptr), kTextsDiffer)
      << "only ASCII letters fold";
  order = kUntouched;
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, "\xC3", 0, belvok::kCodePageMinus12, 0, &order), oru::eInvalidArgument);
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, u"x", 3, belvok::kCodePageUtf16, 0, &order), oru::eInvalidArgument);
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, "x", 0, 437, 0, &order), oru::eInvalidArgument);
  EXPECT_EQ(KernelCompareText(nullptr, 0, 0xFFFF, "x", 0, belvok::kCodePageMinus12, 0, &order), oru::eInvalidArgument);
  EXPECT_EQ(KernelCompareText(&string, 0, 0xFFFF, nullptr, 0, belvok::kCodePageMinus12, 0, &order),
            oru::eInvalidArgument);
  EXPECT_EQ(order, kUntouched);
  const cStringObj empty;
  EXPECT_EQ(KernelCompareText(&empty, 0, 0xFFFF, "", 0, belvok::kCodePageMinus12, 0, &order), 0);
  EXPECT_EQ(order, 0);
}

TEST_F(KernelCompareTest, TheRootResolvesItAndRecordsItsCalls) {
  const auto functions = DefaultKernelFunctions();
  EXPECT_EQ(std::count_if(functions.begin(), functions.end(),
                          [](const auto& entry) { return entry.first == bv_oru::kCompareText; }),
            1);
  void* target = nullptr;
  auto resolve = belvok::ObjectOperation<belvok::ResolveFunctionOp>(root.Object(), belvok::kOpResolveFunction);
  ASSERT_EQ(resolve(root.Object(), &target, 38, 0xCB15477B, belvok::kResolveFunctionMode), 0);
  EXPECT_EQ(target, reinterpret_cast<void*>(&KernelCompareText));
  root.ClearCalls();
  const cStringObj string(u"ods");
  reinterpret_cast<bv_oru::CompareTextFunction>(target)(&string, 0, 0xFFFF, "ODS", 0, -12, 0, nullptr);
  size_t recorded = 0;
  for (const auto& call : root.Calls(BelvokRoot::Table::Kernel)) {
    recorded += call.module == 38 && call.op == 0xCB15477B ? 1 : 0;
  }
  EXPECT_EQ(recorded, 1u);
}

}  // namespace
}  // namespace belvok_host
