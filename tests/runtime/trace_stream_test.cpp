#include "runtime/trace_stream.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/memory_tracer.h"
#include "runtime/basic_string.h"
#include "runtime/result.h"
#include "runtime/trace_record.h"
#include "win32/system/last_error.h"

namespace oru::detail {
namespace {

using test::MemoryTracer;
using OpenCall = MemoryTracer::OpenCall;
using Line = MemoryTracer::Line;

// --- items and their committed text ---

struct ItemCase {
  const char* name;
  void (*write)(TraceStream&);
  std::string line;
};

ResultText NoText(result_t) { return {}; }

const ItemCase kItemCases[] = {
    {"null 8-bit text", [](TraceStream& s) { s << static_cast<const char*>(nullptr); }, "(null)"},
    {"null 16-bit text", [](TraceStream& s) { s << static_cast<const char16_t*>(nullptr); }, "(null)"},
    {"8-bit text", [](TraceStream& s) { s << "started " << "now"; }, "started now"},
    {"character", [](TraceStream& s) { s << 'x' << '\t'; }, "x\t"},
    {"width 6, fill *, right",
     [](TraceStream& s) {
       s.fill('*');
       s << std::setw(6) << "abc" << "d";
     },
     "***abcd"},
    {"width 6, fill *, left",
     [](TraceStream& s) {
       s.fill('*');
       s << std::left << std::setw(6) << "abc" << "d";
     },
     "abc***d"},
    {"width 6, fill *, internal text",
     [](TraceStream& s) {
       s.fill('*');
       s << std::internal << std::setw(6) << "abc";
     },
     "***abc"},
    {"width narrower than the item", [](TraceStream& s) { s << std::setw(2) << "abc"; }, "abc"},
    {"negative decimal", [](TraceStream& s) { s << -5; }, "-5"},
    {"negative hexadecimal", [](TraceStream& s) { s << std::hex << -5; }, "fffffffb"},
    {"negative hexadecimal with base", [](TraceStream& s) { s << std::hex << std::showbase << -5; }, "0xfffffffb"},
    {"negative 64-bit hexadecimal", [](TraceStream& s) { s << std::hex << int64_t{-5}; }, "fffffffffffffffb"},
    {"negative octal", [](TraceStream& s) { s << std::oct << -1; }, "37777777777"},
    {"octal with base", [](TraceStream& s) { s << std::oct << std::showbase << 8u; }, "010"},
    {"back to decimal", [](TraceStream& s) { s << std::hex << 255 << " " << std::dec << 255; }, "ff 255"},
    {"zero", [](TraceStream& s) { s << 0 << std::hex << " " << 0u; }, "0 0"},
    {"most negative 32-bit", [](TraceStream& s) { s << INT32_MIN; }, "-2147483648"},
    {"most negative 64-bit", [](TraceStream& s) { s << INT64_MIN; }, "-9223372036854775808"},
    {"largest unsigned 64-bit", [](TraceStream& s) { s << UINT64_MAX; }, "18446744073709551615"},
    {"other integer types",
     [](TraceStream& s) { s << static_cast<short>(-3) << " " << static_cast<unsigned char>(200) << " " << 7LL; },
     "-3 200 7"},
    {"sign padded right", [](TraceStream& s) { s << std::setw(5) << -5; }, "   -5"},
    {"sign padded internal", [](TraceStream& s) { s << std::internal << std::setw(5) << -5; }, "-   5"},
    {"base padded internal",
     [](TraceStream& s) {
       s.fill('0');
       s << std::internal << std::showbase << std::hex << std::setw(6) << 255;
     },
     "0x00ff"},
    {"bool", [](TraceStream& s) { s << true << false; }, "10"},
    {"bool with base", [](TraceStream& s) { s << std::hex << std::showbase << true; }, "0x1"},
    {"16-bit U+00E9", [](TraceStream& s) { s << u"\u00e9"; }, "\xC3\xA9"},
    {"16-bit surrogate pair", [](TraceStream& s) { s << u"\U0001F600"; }, "\xF0\x9F\x98\x80"},
    {"16-bit lone high surrogate",
     [](TraceStream& s) {
       const char16_t text[] = {0xD800, u'a', 0};
       s << text;
     },
     "\xED\xA0\x80"
     "a"},
    {"16-bit lone low surrogate",
     [](TraceStream& s) {
       const char16_t text[] = {0xDC00, 0};
       s << text;
     },
     "\xED\xB0\x80"},
    {"16-bit high surrogate at the end",
     [](TraceStream& s) {
       const char16_t text[] = {u'a', 0xDBFF, 0};
       s.WriteWide(text, 2);
     },
     "a\xED\xAF\xBF"},
    {"16-bit text padded by units", [](TraceStream& s) { s << std::setw(4) << u"\u00e9"; }, "   \xC3\xA9"},
    {"16-bit pair padded by its two units", [](TraceStream& s) { s << std::setw(4) << u"\U0001F600"; },
     "  \xF0\x9F\x98\x80"},
    {"string16_t", [](TraceStream& s) { s << string16_t(u"caf\u00e9"); }, "caf\xC3\xA9"},
    {"string8_t with a zero byte", [](TraceStream& s) { s << string8_t("a\0b", 3); }, std::string("a\0b", 3)},
    {"std::string", [](TraceStream& s) { s << std::string("text") << std::setw(5) << std::string("ab"); },
     "text   ab"},
    {"HexValue32", [](TraceStream& s) { s << HexValue32(0x1A); }, "0x0000001a"},
    {"HexValue32 of a code", [](TraceStream& s) { s << HexValue32(eNotFound); }, "0x8000004c"},
    {"HexValue32 keeps the base", [](TraceStream& s) { s << HexValue32(0xFFFFFFFFu) << " " << 26; },
     "0xffffffff 26"},
    {"hexadecimal without width",
     [](TraceStream& s) {
       s << std::setw(10);
       s.WriteHex(0x1A);
       s << 26;
     },
     "0x1a26"},
    {"ResultFormatter", [](TraceStream& s) { s << MakeResultFormatter(eNotFound); }, "0x8000004c (Not found)"},
    {"ResultFormatter without text", [](TraceStream& s) { s << ResultFormatter{5, &NoText}; }, "0x00000005"},
    {"ResultFormatter without text function", [](TraceStream& s) { s << ResultFormatter{eNotFound, nullptr}; },
     "0x8000004c"},
    {"HexFormat", [](TraceStream& s) { s << HexFormat(0x1A); }, "0000001a"},
    {"formatted negative decimal", [](TraceStream& s) { s << Formatted<int32_t>{-5, {}}; }, "-5"},
    {"formatted negative hexadecimal",
     [](TraceStream& s) { s << Formatted<int32_t>{-5, {.base = 16}}; },
     "fffffffb"},
    {"formatted base 36 and base 2",
     [](TraceStream& s) { s << Formatted<uint32_t>{35, {.base = 36}} << Formatted<uint32_t>{5, {.base = 2}}; },
     "z101"},
    {"formatted unknown base as decimal", [](TraceStream& s) { s << Formatted<uint32_t>{35, {.base = 40}}; }, "35"},
    {"formatted internal with base",
     [](TraceStream& s) {
       s << Formatted<uint32_t>{255, {.width = 6, .base = 16, .alignment = 0, .fill = '0', .show_base = 1}};
     },
     "0x00ff"},
    {"formatted left", [](TraceStream& s) { s << Formatted<int64_t>{42, {.width = 5, .alignment = -1, .fill = '.'}}; },
     "42..."},
    {"formatted fill that is no whole character",
     [](TraceStream& s) { s << Formatted<uint32_t>{255, {.width = 6, .fill = '\xE9'}}; },
     "255"},
    {"formatted ignores the stream's width", [](TraceStream& s) { s << std::setw(8) << HexFormat(1) << 2; },
     "000000012"},
    {"FILETIME", [](TraceStream& s) { s << FileTimeValue(132539328001230000); }, "2021-01-01T00:00:00.123Z"},
    {"FILETIME structure",
     [](TraceStream& s) { s << FileTimeValue(win32::Uint64ToFileTime(132539328001230000)); },
     "2021-01-01T00:00:00.123Z"},
    {"FILETIME in decimal whatever the base", [](TraceStream& s) { s << std::hex << FileTimeValue(0) << 26; },
     "1601-01-01T00:00:00.000Z1a"},
    {"FILETIME leaves the fill at 0", [](TraceStream& s) { s << FileTimeValue(0) << std::setw(3) << 7; },
     "1601-01-01T00:00:00.000Z007"},
    {"all-ones FILETIME", [](TraceStream& s) { s << FileTimeValue(~uint64_t{0}); }, "invalid(18446744073709551615)"},
    {"FILETIME of 2^63", [](TraceStream& s) { s << FileTimeValue(uint64_t{1} << 63); },
     "invalid(9223372036854775808)"},
    {"check location",
     [](TraceStream& s) {
       s << CheckLocation{"F", 36, "m_threadPool->AddTask(task, control)", "ORU_SUCCEEDED(_result)"};
     },
     "F:36(m_threadPool->AddTask(task, control)),(ORU_SUCCEEDED(_result)) failed: "},
    {"check location with null texts", [](TraceStream& s) { s << CheckLocation{nullptr, 1, nullptr, nullptr}; },
     "(null):1((null)),((null)) failed: "},
    {"setfill, setbase and boolalpha are ignored",
     [](TraceStream& s) {
       s << std::setfill('*') << std::setbase(16) << std::boolalpha << std::uppercase << std::setw(4) << 10 << true;
     },
     "  101"},
    {"endl is ignored", [](TraceStream& s) { s << "a" << std::endl << "b"; }, "ab"},
    {"setprecision", [](TraceStream& s) { s << std::setprecision(3) << s.precision(); }, "3"},
    {"fixed and scientific",
     [](TraceStream& s) {
       s << std::fixed;
       s << std::hex << s.flags() << " ";
       s << std::scientific;
       s << s.flags();
     },
     "2801 1801"},
    {"hex32 setw", [](TraceStream& s) { s.WriteHex32Setw(26); }, "0x0000001a"},
    {"hex32 setw of all ones", [](TraceStream& s) { s.WriteHex32Setw(0xFFFFFFFF); }, "0xffffffff"},
    {"hex32 setw of zero", [](TraceStream& s) { s.WriteHex32Setw(0); }, "0x00000000"},
    {"hex32 setw leaves a decimal stream decimal", [](TraceStream& s) { s.WriteHex32Setw(26) << " " << 26; },
     "0x0000001a 26"},
    {"hex32 setw gives back the fill and the alignment",
     [](TraceStream& s) {
       s.fill('*');
       s << std::left;
       s.WriteHex32Setw(26) << std::setw(3) << 5;
     },
     "0x0000001a5**"},
    {"hex32 setw gives back hex with base",
     [](TraceStream& s) {
       s << std::hex << std::showbase;
       s.WriteHex32Setw(26) << 26;
     },
     "0x0000001a0x1a"},
};

TEST(TraceStreamTest, WritesItems) {
  for (const ItemCase& c : kItemCases) {
    SCOPED_TRACE(c.name);
    MemoryTracer tracer;
    Trace(&tracer, 700, c.write);
    EXPECT_EQ(tracer.Lines(), (std::vector<Line>{{700, c.line}}));
  }
}

TEST(TraceStreamTest, StartsWithTheDocumentedState) {
  MemoryTracer tracer;
  TraceRecord record;
  ASSERT_TRUE(record.Open(&tracer, 700));
  TraceStream stream(record);
  EXPECT_EQ(record.buffer, nullptr);  // the stream took it over
  EXPECT_EQ(stream.capacity(), 512u);
  EXPECT_EQ(stream.length(), 0u);
  EXPECT_EQ(stream.flags(), 0x201u);
  EXPECT_EQ(stream.precision(), 6);
  EXPECT_EQ(stream.width(), 0);
  EXPECT_EQ(stream.fill(), ' ');
}

TEST(TraceStreamTest, FileTimeKeepsTheLastError) {
  MemoryTracer tracer;
  win32::SetLastError(5);
  Trace(&tracer, 700, [](TraceStream& s) { s << FileTimeValue(~uint64_t{0}); });
  EXPECT_EQ(win32::GetLastError(), 5u);
}

TEST(TraceStreamTest, FailedResultLineAtLevel300) {
  MemoryTracer tracer;
  TraceFailedResult(&tracer,
                    CheckLocation{"F", 36, "m_threadPool->AddTask(task, control)", "ORU_SUCCEEDED(_result)"},
                    eUnexpected);
  EXPECT_EQ(tracer.Opens(), (std::vector<OpenCall>{{300, 512, false}}));
  EXPECT_EQ(tracer.Lines(),
            (std::vector<Line>{{300,
                                "F:36(m_threadPool->AddTask(task, control)),(ORU_SUCCEEDED(_result)) failed: "
                                "result = 0x80000040 (Unexpected)"}}));
}

TEST(TraceStreamTest, FailedResultWithoutTracerOrLevel) {
  const CheckLocation location{__FILE__, __LINE__, "x", "ORU_SUCCEEDED(_result)"};
  EXPECT_NO_THROW(TraceFailedResult(nullptr, location, eUnexpected));
  MemoryTracer tracer(200);
  TraceFailedResult(&tracer, location, eUnexpected);
  EXPECT_EQ(tracer.CommitCount(), 0u);
}

// --- buffer protocol ---

TEST(TraceStreamTest, ShortPiecesDoubleTheBuffer) {
  MemoryTracer tracer;
  Trace(&tracer, 700, [&](TraceStream& s) {
    for (int i = 1; i <= 1025; ++i) {
      s << 'x';
      const uint32_t expected = i <= 512 ? 512 : i <= 1024 ? 1024 : 2048;
      ASSERT_EQ(s.capacity(), expected) << "after byte " << i;
      ASSERT_EQ(s.length(), static_cast<uint32_t>(i));
    }
  });
  EXPECT_EQ(tracer.Opens(), (std::vector<OpenCall>{{700, 512, false}, {1000, 1024, true}, {1000, 2048, true}}));
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{std::string(1025, 'x')}));
}

TEST(TraceStreamTest, OneLongWriteGrowsStraightToItsSize) {
  MemoryTracer tracer;
  const std::string text(1500, 'y');
  Trace(&tracer, 700, [&](TraceStream& s) { s << text; });
  EXPECT_EQ(tracer.Opens(), (std::vector<OpenCall>{{700, 512, false}, {1000, 1500, true}}));
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{text}));
}

TEST(TraceStreamTest, PaddedItemGrowsOnce) {
  MemoryTracer tracer;
  Trace(&tracer, 700, [&](TraceStream& s) { s << std::setw(600) << "end"; });
  EXPECT_EQ(tracer.Opens(), (std::vector<OpenCall>{{700, 512, false}, {1000, 1024, true}}));
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{std::string(597, ' ') + "end"}));
}

TEST(TraceStreamTest, RefusedGrowthLosesTheTextSoFarAndLaterWritesTryAgain) {
  MemoryTracer tracer;
  Trace(&tracer, 700, [&](TraceStream& s) {
    s << std::string(500, 'a');
    tracer.RefuseGrowth(true);
    EXPECT_NO_THROW(s << std::string(20, 'b'));
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_NO_THROW(s << "lost");
    tracer.RefuseGrowth(false);
    s << "tail";
    EXPECT_EQ(s.capacity(), 4u);
  });
  EXPECT_EQ(tracer.Opens(), (std::vector<OpenCall>{{700, 512, false}, {1000, 1024, true}, {1000, 4, true},
                                                   {1000, 4, true}}));
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{"tail"}));
  EXPECT_EQ(tracer.OpenBufferCount(), 0u);
}

// A host tracer that answers growth with success but takes the buffer away.
class BufferTakingTracer : public MemoryTracer {
 public:
  result_t OpenBuffer(uint32_t level, char** buffer, uint32_t size) override {
    if (level == kGrowLevel && *buffer != nullptr) {
      *buffer = nullptr;  // still the double's; it frees it at the end
      return 0;
    }
    return MemoryTracer::OpenBuffer(level, buffer, size);
  }
};

TEST(TraceStreamTest, GrowthWithoutBufferCountsAsFailure) {
  BufferTakingTracer tracer;
  Trace(&tracer, 700, [&](TraceStream& s) {
    s << std::string(600, 'a');
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_EQ(s.data(), nullptr);
  });
  EXPECT_EQ(tracer.CommitCount(), 0u);
  EXPECT_EQ(tracer.NullCommitCount(), 1u);
}

TEST(TraceStreamTest, BodyRunsOnlyForAnEnabledLevel) {
  MemoryTracer tracer(500);
  int runs = 0;
  auto counted = [&] { return ++runs; };
  ORU_TRACE(&tracer, 700, << "never " << counted());
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(tracer.Opens(), (std::vector<OpenCall>{{700, 512, false}}));
  EXPECT_EQ(tracer.CommitCount(), 0u);

  ORU_TRACE(&tracer, 500, << "run " << counted());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(tracer.Lines(), (std::vector<Line>{{500, "run 1"}}));

  tracer.EnableOnly({300, 800});
  ORU_TRACE(&tracer, 500, << counted());
  ORU_TRACE(&tracer, 800, << counted());
  EXPECT_EQ(runs, 2);
}

TEST(TraceStreamTest, NoBufferOrNoTracerRunsNoBody) {
  MemoryTracer tracer;
  tracer.GiveNoBuffer(true);
  int runs = 0;
  Trace(&tracer, 700, [&](TraceStream&) { ++runs; });
  Trace(nullptr, 700, [&](TraceStream&) { ++runs; });
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(tracer.CommitCount() + tracer.NullCommitCount(), 0u);

  TraceRecord record;
  EXPECT_FALSE(record.Open(&tracer, 700));
  EXPECT_EQ(record.buffer, nullptr);
  EXPECT_EQ(record.tracer, nullptr);
  EXPECT_FALSE(record.Open(nullptr, 700));
}

TEST(TraceStreamTest, RecordCommitsOnce) {
  MemoryTracer tracer;
  {
    TraceRecord record;
    ASSERT_TRUE(record.Open(&tracer, 800));
    EXPECT_EQ(record.tracer, &tracer);
    TraceStream stream(record);
    stream << "once";
    stream.Commit();
    stream.Commit();
    stream << "after";
    EXPECT_EQ(stream.length(), 0u);
  }
  EXPECT_EQ(tracer.Lines(), (std::vector<Line>{{800, "once"}}));
  EXPECT_EQ(tracer.NullCommitCount(), 0u);
}

TEST(TraceStreamTest, StreamCommitsWhenItsOwnerDidNot) {
  MemoryTracer tracer;
  {
    TraceRecord record;
    ASSERT_TRUE(record.Open(&tracer, 700));
    TraceStream stream(record);
    stream << "left open";
  }
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{"left open"}));
  EXPECT_EQ(tracer.OpenBufferCount(), 0u);
}

TEST(TraceStreamTest, ThrowingValueEndsTheMessageWithoutThrowing) {
  MemoryTracer tracer;
  auto throwing = []() -> int { throw std::runtime_error("value"); };
  EXPECT_NO_THROW(ORU_TRACE(&tracer, 700, << "before " << throwing()));
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{"before "}));
}

}  // namespace
}  // namespace oru::detail
