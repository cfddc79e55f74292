#include "belvok_host/kernel_functions.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "belvok_host/belvok_root.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"

namespace belvok_host {
namespace {

using belvok::kCodePageMinus12;
using belvok::kCodePageMinus14;
using belvok::kCodePageUtf16;

constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

// The functions as the module reaches them: resolved through the root.
template <class Fn>
Fn Resolve(BelvokRoot& root, belvok::KernelId id) {
  void* target = nullptr;
  belvok::ObjectOperation<belvok::ResolveFunctionOp>(root.Object(), belvok::kOpResolveFunction)(
      root.Object(), &target, id.module, id.function, belvok::kResolveFunctionMode);
  return reinterpret_cast<Fn>(target);
}

oru::result_t CallTrace(belvok::TraceFunction trace, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const oru::result_t result = trace(nullptr, level, format, &args);
  va_end(args);
  return result;
}

// Formats twice through one list: the function reads a copy.
std::pair<int32_t, int32_t> CallPrintfTwice(belvok::PrintfFunction printf_fn, char* buffer, uint32_t size,
                                            const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t first = printf_fn(nullptr, 0, format, args);
  const int32_t second = printf_fn(buffer, size, format, args);
  va_end(args);
  return {first, second};
}

std::u16string Text(const cStringObj& s) { return s.data == nullptr ? u"" : std::u16string(s.data, s.length); }

class KernelFunctionsTest : public ::testing::Test {
 protected:
  KernelFunctionsTest() {
    root.SetTraceOutput(700, [this](uint32_t level, std::string_view line) {
      lines.emplace_back(level, std::string(line));
    });
    assign = Resolve<belvok::AssignStringFunction>(root, belvok::kAssignString);
    convert = Resolve<belvok::ConvertFunction>(root, belvok::kConvert);
  }

  void Make(cStringObj& s, const char16_t* text) {
    ASSERT_EQ(assign(&s, 0, belvok::kToEnd, text, 0, kCodePageUtf16), oru::sOk);
  }
  // Gives the buffer back to the root heap, as the module's string does.
  void Release(cStringObj& s) {
    EXPECT_TRUE(root.Heap().Free(s.data));
    s.data = nullptr;
    s.length = 0;
    s.capacity = 0;
  }

  BelvokRoot root;
  std::vector<std::pair<uint32_t, std::string>> lines;
  belvok::AssignStringFunction assign = nullptr;
  belvok::ConvertFunction convert = nullptr;
};

TEST_F(KernelFunctionsTest, TraceFormatsToTheHostOutputUpToItsLevel) {
  auto trace = Resolve<belvok::TraceFunction>(root, belvok::kTrace);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(CallTrace(trace, 500, "stat\tStatistics with id = %d was sent via DNX transport", 7), oru::sOk);
  EXPECT_EQ(CallTrace(trace, 700, "%s=%u", "a", 5u), oru::sOk);
  EXPECT_EQ(CallTrace(trace, 800, "dropped %d", 1), oru::sOk);
  EXPECT_EQ(lines, (std::vector<std::pair<uint32_t, std::string>>{
                       {500, "stat\tStatistics with id = 7 was sent via DNX transport"}, {700, "a=5"}}));
  EXPECT_EQ(trace(nullptr, 300, nullptr, nullptr), oru::eInvalidArgument);

  const auto calls = root.Calls(BelvokRoot::Table::Kernel);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].module, 1u);
  EXPECT_EQ(calls[0].op, 0x5EC5256Cu);
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{0, 500}));
}

TEST(KernelFunctionsNoRootTest, TraceAndAssignmentNeedARoot) {
  ASSERT_EQ(BelvokRoot::Current(), nullptr);
  va_list* none = nullptr;
  EXPECT_EQ(KernelTrace(nullptr, 300, "x", none), kNotInitialized);
  cStringObj s;
  EXPECT_EQ(KernelAssignString(&s, 0, belvok::kToEnd, "x", 0, kCodePageMinus12), kNotInitialized);
  EXPECT_EQ(s.data, nullptr);
}

TEST_F(KernelFunctionsTest, PrintfHasVsnprintfSemantics) {
  auto printf_fn = Resolve<belvok::PrintfFunction>(root, belvok::kPrintf);
  ASSERT_NE(printf_fn, nullptr);
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CallPrintfTwice(printf_fn, buffer, sizeof buffer, "%s-%d", "abc", 42), std::make_pair(6, 6));
  EXPECT_STREQ(buffer, "abc-42");

  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CallPrintfTwice(printf_fn, buffer, 4, "%s-%d", "abc", 42), std::make_pair(6, 6));
  EXPECT_STREQ(buffer, "abc") << "truncated, still terminated";
  EXPECT_EQ(buffer[4], 'x');

  EXPECT_EQ(CallPrintfTwice(printf_fn, nullptr, 0, "%c%c%c", 'a', 'b', 'c'), std::make_pair(3, 3));
}

struct ConvertCase {
  const char* name;
  std::string source;  // raw bytes
  int32_t source_code_page;
  int32_t destination_code_page;
  oru::result_t result;
  std::string converted;  // raw bytes with the zero, for 0 and 0x80000044
};

std::string Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

TEST_F(KernelFunctionsTest, ConvertAnswersTheNeededLengthWithTheZero) {
  const ConvertCase cases[] = {
      {"utf16 to -12", Bytes(u"\u00e9=42"), kCodePageUtf16, kCodePageMinus12, 0, std::string("\xC3\xA9=42", 6)},
      {"utf16 to -14", Bytes(u"Gr\u00fc\u00dfe"), kCodePageUtf16, kCodePageMinus14, 0,
       std::string("Gr\xC3\xBC\xC3\x9F" "e", 8)},
      {"utf8 to utf16", "\xC3\xA9!", kCodePageMinus12, kCodePageUtf16, 0, Bytes(std::u16string(u"\u00e9!\0", 3))},
      {"surrogate pair", Bytes(u"\U0001F600"), kCodePageUtf16, kCodePageMinus14, 0,
       std::string("\xF0\x9F\x98\x80", 5)},
      {"utf16 to utf16", Bytes(u"ab"), kCodePageUtf16, kCodePageUtf16, 0, Bytes(std::u16string(u"ab\0", 3))},
      {"empty", "", kCodePageUtf16, kCodePageMinus12, 0, std::string(1, '\0')},
      {"lone surrogate", Bytes(u"a\xD800"), kCodePageUtf16, kCodePageMinus12, oru::eInvalidArgument, ""},
      {"invalid utf8", "\xFF", kCodePageMinus12, kCodePageUtf16, oru::eInvalidArgument, ""},
      {"odd utf16 size", "abc", kCodePageUtf16, kCodePageMinus12, oru::eInvalidArgument, ""},
      {"unknown code page", "abc", 65001, kCodePageUtf16, oru::eInvalidArgument, ""},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    const void* source = c.source.empty() ? nullptr : c.source.data();
    const auto source_size = static_cast<uint32_t>(c.source.size());
    const auto needed = static_cast<uint32_t>(c.converted.size());

    // Size query, then too small by one, then exactly fitting.
    uint32_t length = 12345;
    const oru::result_t query = convert(nullptr, 0, c.destination_code_page, source, source_size,
                                        c.source_code_page, belvok::kConvertFlags, &length);
    if (c.result != 0) {
      EXPECT_EQ(query, c.result);
      EXPECT_EQ(length, 12345u);
      continue;
    }
    EXPECT_EQ(query, oru::eBufferTooSmall);
    EXPECT_EQ(length, needed);

    std::string small(needed - 1, '#');
    length = 0;
    EXPECT_EQ(convert(small.data(), needed - 1, c.destination_code_page, source, source_size, c.source_code_page,
                      belvok::kConvertFlags, &length),
              oru::eBufferTooSmall);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(small, std::string(needed - 1, '#')) << "nothing written";

    std::string fits(needed + 3, '#');
    length = 0;
    EXPECT_EQ(convert(fits.data(), needed + 3, c.destination_code_page, source, source_size, c.source_code_page,
                      belvok::kConvertFlags, &length),
              oru::sOk);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(fits.substr(0, needed), c.converted);
  }
  char buffer[8];
  EXPECT_EQ(convert(nullptr, 8, kCodePageMinus12, u"a", 2, kCodePageUtf16, 0, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(convert(buffer, 8, kCodePageMinus12, nullptr, 2, kCodePageUtf16, 0, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(convert(buffer, 8, kCodePageMinus12, u"a", 2, kCodePageUtf16, 0, nullptr), oru::sOk);
  EXPECT_STREQ(buffer, "a");
}

struct AssignCase {
  const char* name;
  const char16_t* initial;  // null: a string that never held text
  uint32_t position;
  uint32_t count;
  std::string text;  // raw bytes, zero-terminated by the test
  uint32_t length;
  int32_t code_page;
  oru::result_t result;
  std::u16string expected;
};

TEST_F(KernelFunctionsTest, AssignStringReplacesTheRange) {
  const std::string abc16 = Bytes(u"xyz");
  const AssignCase cases[] = {
      {"assign to empty", nullptr, 0, 0xFFFF, "abc", 0, kCodePageMinus12, 0, u"abc"},
      {"assign whole", u"abcdef", 0, 0xFFFF, "xy", 0, kCodePageMinus14, 0, u"xy"},
      {"replace range", u"abcdef", 2, 2, "XYZ", 0, kCodePageMinus12, 0, u"abXYZef"},
      {"to the end", u"abcdef", 2, 0xFFFF, "Q", 0, kCodePageMinus12, 0, u"abQ"},
      {"append", u"abcdef", 6, 0, "gh", 0, kCodePageMinus12, 0, u"abcdefgh"},
      {"insert", u"abcdef", 1, 0, "-", 0, kCodePageMinus12, 0, u"a-bcdef"},
      {"erase range", u"abcdef", 1, 4, "", 0, kCodePageMinus12, 0, u"af"},
      {"utf8 -12", nullptr, 0, 0xFFFF, "Gr\xC3\xBC\xC3\x9F" "e", 0, kCodePageMinus12, 0, u"Gr\u00fc\u00dfe"},
      {"utf8 -14", nullptr, 0, 0xFFFF, "\xF0\x9F\x98\x80", 0, kCodePageMinus14, 0, u"\U0001F600"},
      {"utf16 zero-terminated", u"abc", 0, 0xFFFF, abc16, 0, kCodePageUtf16, 0, u"xyz"},
      {"utf16 length in bytes", u"abc", 0, 0xFFFF, abc16, 4, kCodePageUtf16, 0, u"xy"},
      {"utf8 length", nullptr, 0, 0xFFFF, "h\xC3\xA9llo", 3, kCodePageMinus12, 0, u"h\u00e9"},
      {"length past the zero", nullptr, 0, 0xFFFF, "abc", 4, kCodePageMinus12, 0, u"abc"},
      {"position past the end", u"abcdef", 7, 1, "x", 0, kCodePageMinus12, belvok::kRangeOutsideString, u"abcdef"},
      {"count past the end", u"abcdef", 4, 3, "x", 0, kCodePageMinus12, belvok::kRangeOutsideString, u"abcdef"},
      {"odd utf16 length", u"abc", 0, 0xFFFF, abc16, 3, kCodePageUtf16, oru::eInvalidArgument, u"abc"},
      {"invalid utf8", u"abc", 0, 0xFFFF, "\xFF", 0, kCodePageMinus12, oru::eInvalidArgument, u"abc"},
      {"unknown code page", u"abc", 0, 0xFFFF, "x", 0, 65001, oru::eInvalidArgument, u"abc"},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    cStringObj s;
    if (c.initial != nullptr) Make(s, c.initial);
    std::string text = c.text;
    text.append(2, '\0');
    EXPECT_EQ(assign(&s, c.position, c.count, text.data(), c.length, c.code_page), c.result);
    EXPECT_EQ(Text(s), c.expected);
    if (s.data != nullptr) {
      EXPECT_EQ(s.data[s.length], u'\0');
      EXPECT_LE(s.length, s.capacity);
      EXPECT_GE(root.Heap().BlockSize(s.data), (s.capacity + 1) * sizeof(char16_t));
    }
    Release(s);
  }
  EXPECT_EQ(root.Heap().LiveBlocks(), 0u);
}

TEST_F(KernelFunctionsTest, AssignStringKeepsTheBufferOnTheRootHeap) {
  cStringObj s;
  Make(s, u"abcdef");
  EXPECT_EQ(s.capacity, 6u);
  EXPECT_EQ(root.Heap().AllocSizes(), (std::vector<size_t>{14}));
  char16_t* first = s.data;

  // Shorter text fits: no new block.
  EXPECT_EQ(assign(&s, 0, belvok::kToEnd, u"xy", 0, kCodePageUtf16), oru::sOk);
  EXPECT_EQ(s.data, first);
  EXPECT_EQ(root.Heap().AllocCount(), 1u);

  // Growth takes half again at least, and gives the old block back.
  EXPECT_EQ(assign(&s, 0, belvok::kToEnd, u"1234567", 0, kCodePageUtf16), oru::sOk);
  EXPECT_EQ(s.capacity, 9u);
  EXPECT_EQ(Text(s), u"1234567");
  EXPECT_EQ(root.Heap().LiveBlocks(), 1u);
  EXPECT_TRUE(root.Heap().Owns(s.data));

  // A refused block leaves the string as it was.
  root.Heap().RefuseAt(1);
  char16_t* before = s.data;
  EXPECT_EQ(assign(&s, 7, 0, "abcdefghijklmnop", 0, kCodePageMinus12), oru::eOutOfMemory);
  EXPECT_EQ(s.data, before);
  EXPECT_EQ(Text(s), u"1234567");
  EXPECT_EQ(s.capacity, 9u);

  EXPECT_EQ(assign(nullptr, 0, belvok::kToEnd, "x", 0, kCodePageMinus12), oru::eInvalidArgument);
  EXPECT_EQ(assign(&s, 0, belvok::kToEnd, nullptr, 0, kCodePageMinus12), oru::eInvalidArgument);
  Release(s);
}

TEST_F(KernelFunctionsTest, EmptyTextStillGivesATerminatedBuffer) {
  cStringObj s;
  EXPECT_EQ(assign(&s, 0, belvok::kToEnd, "", 0, kCodePageMinus14), oru::sOk);
  ASSERT_NE(s.data, nullptr);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.data[0], u'\0');
  Release(s);
}

TEST_F(KernelFunctionsTest, ProcessSessionsTheIsolationLevelAndTheCurrentProcess) {
  win32::ResetIdentityModel();
  const auto session_of = Resolve<belvok::ProcessSessionIdFunction>(root, belvok::kProcessSessionId);
  const auto isolation = Resolve<belvok::SessionIsolationLevelFunction>(root, belvok::kSessionIsolationLevel);
  const auto current = Resolve<belvok::CurrentProcessIdFunction>(root, belvok::kCurrentProcessId);
  ASSERT_NE(session_of, nullptr);
  ASSERT_NE(isolation, nullptr);
  ASSERT_NE(current, nullptr);
  win32::AddProcess(4242, win32::MakeLocalUserIdentity(u"alice", 1501), u"C:\\a.exe", 2);
  EXPECT_EQ(session_of(4242), 2u);
  EXPECT_EQ(session_of(4243), belvok::kNoSession);
  EXPECT_EQ(isolation(), 6u);
  SetSessionIsolationLevel(4);
  EXPECT_EQ(isolation(), 4u);
  SetSessionIsolationLevel(6);
  win32::SetCurrentProcessIdOverride(777);
  EXPECT_EQ(current(), 777u);
  win32::SetCurrentProcessIdOverride(0);
  win32::ResetIdentityModel();
}

}  // namespace
}  // namespace belvok_host
