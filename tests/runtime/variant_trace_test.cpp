/*
 * Checks the text a variant produces when it is streamed into a trace line. A case is a callback
 * that writes to a TraceStream; TextOf runs it through Trace with a tracer that keeps lines in
 * memory, then returns the first line for comparison. Numbers and object pointers obey the
 * stream's manipulators, while empty, null, byte and structure values print a fixed marker in
 * braces.
 */
#include "runtime/variant_trace.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <ios>
#include <string>

#include "doubles/counting_allocator.h"
#include "doubles/memory_tracer.h"
#include "runtime/ser_descriptor.h"
#include "runtime/trace_stream.h"

namespace oru::detail {
namespace {

using test::MemoryTracer;

struct Mark {
  uint8_t value = 0;
};
ORU_SER_OBJECT(Mark, 0x7E570301);

constinit const SerFieldDescriptor kMarkFields[] = {
    SerField(ser_type::kUInt8, "value", 0, ORU_SER_OFFSET_SIZE(Mark, value)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Mark, "Mark", kMarkFields);

std::string TextOf(const std::function<void(TraceStream&)>& write) {
  // A new tracer for each call keeps lines of earlier cases out of the result.
  MemoryTracer tracer;
  Trace(&tracer, 700, write);
  const auto texts = tracer.Texts();
  // The placeholder tells a line that was never written from one written with empty text.
  return texts.empty() ? std::string("<no line>") : texts.front();
}

// An invented address with predictable text. It may be put in a variant by reference only: a
// variant holding the object directly would call AddRef through it.
IObject* const kFakeObject = reinterpret_cast<IObject*>(uintptr_t{0x12AB});
int32_t g_referenced = -42;
const uint8_t kBytes[] = {1, 2};

struct TextCase {
  const char* name;
  std::function<void(TraceStream&)> write;
  std::string text;
};

// Eight-bit values print as numbers, not characters, and hexadecimal keeps the width of the stored
// type, so int8 -1 gives ff and int16 -1 gives ffff. A double has six decimals unless told
// otherwise. With width 7 and precision 2, 1.5 becomes three spaces and 1.50; the width is then
// used up, so the following true adds a bare 1.
const TextCase kTextCases[] = {
    {"empty", [](TraceStream& s) { s << variant_t(); }, "{empty}"},
    {"null", [](TraceStream& s) { s << variant_t::null_value(); }, "{null}"},
    {"object by reference, 0x12AB", [](TraceStream& s) { s << variant_t::reference(&kFakeObject); }, "0x12ab"},
    {"object pointer keeps the stream's width and fill",
     [](TraceStream& s) {
       // 0x12ab has six characters, so width 8 adds two asterisks, and the dot after it gets no
       // padding.
       s.fill('*');
       s << std::setw(8) << variant_t::reference(&kFakeObject) << ".";
     },
     "**0x12ab."},
    {"bool", [](TraceStream& s) { s << variant_t(true) << variant_t(false); }, "10"},
    {"unsigned 8-bit", [](TraceStream& s) { s << variant_t(uint8_t{200}); }, "200"},
    {"signed 8-bit -1 in hexadecimal", [](TraceStream& s) { s << std::hex << variant_t(int8_t{-1}); }, "ff"},
    {"signed 16-bit -1 in hexadecimal", [](TraceStream& s) { s << std::hex << variant_t(int16_t{-1}); }, "ffff"},
    {"signed 8-bit -1 in decimal", [](TraceStream& s) { s << variant_t(int8_t{-1}); }, "-1"},
    {"signed 64-bit in decimal", [](TraceStream& s) { s << variant_t(int64_t{-5000000000}); }, "-5000000000"},
    {"unsigned 32-bit in hexadecimal", [](TraceStream& s) { s << std::hex << variant_t(uint32_t{0xBEEF}); }, "beef"},
    {"unsigned 64-bit", [](TraceStream& s) { s << variant_t(uint64_t{18446744073709551615u}); },
     "18446744073709551615"},
    {"date-time as its raw count",
     [](TraceStream& s) { s << variant_t(variant_t::date_time_t{132537600000000000}); }, "132537600000000000"},
    {"double", [](TraceStream& s) { s << variant_t(1.5); }, "1.500000"},
    {"double, scientific", [](TraceStream& s) { s << std::scientific << variant_t(1.5); }, "1.500000e+00"},
    {"double with width and precision, width reset after",
     [](TraceStream& s) { s << std::setw(7) << std::setprecision(2) << variant_t(1.5) << variant_t(true); },
     "   1.501"},
    {"double, fixed",
     [](TraceStream& s) { s << std::fixed << variant_t(2.25); }, "2.250000"},
    {"8-bit string", [](TraceStream& s) { s << variant_t(string8_t("abc")); }, "abc"},
    {"16-bit string as UTF-8", [](TraceStream& s) { s << variant_t(string16_t(u"Gr\u00fc\u00dfe \u20ac")); },
     "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
    {"byte range", [](TraceStream& s) { s << variant_t(blob_range_t{kBytes, kBytes + 2}); }, "{blob_range_t(TBD)}"},
    {"byte vector", [](TraceStream& s) { s << variant_t(blob_t()); }, "{blob_t(TBD)}"},
    {"structure", [](TraceStream& s) { s << variant_t(anydescrptr_holder_t<>()); }, "{serializable structure}"},
    {"reference tag as its value", [](TraceStream& s) { s << variant_t::reference(&g_referenced); }, "-42"},
    {"tag naming no alternative writes nothing",
     [](TraceStream& s) {
       // A reference tag with a null pointer has no value to print. The brackets show that the
       // rest of the line is still written.
       variant_t v;
       v.set_reference(static_cast<int32_t*>(nullptr));
       s << "[" << v << "]";
     },
     "[]"},
};

TEST(VariantTraceTest, TextForms) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOf(c.write), c.text);
  }
}

TEST(VariantTraceTest, DirectObjectWritesItsAddress) {
  test::CountingAllocator object;
  const variant_t v(&object);
  char expected[32];
  // The cast to IObject comes first because the variant stores that base pointer, whose address
  // need not equal the start of the whole object.
  std::snprintf(expected, sizeof(expected), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(static_cast<IObject*>(&object)));
  EXPECT_EQ(TextOf([&](TraceStream& s) { s << v; }), expected);
}

TEST(VariantTraceTest, StructureWithValueWritesItsKind) {
  test::CountingAllocator allocator;
  anydescrptr_holder_t<> holder;
  // The table covers a holder without a value; this one holds a Mark, and the marker is the same,
  // with no field printed.
  holder.clone_from(Mark{3}, &allocator);
  const variant_t v(holder);
  EXPECT_EQ(TextOf([&](TraceStream& s) { s << v; }), "{serializable structure}");
}

TEST(VariantTraceTest, WritesThroughTheTraceMacro) {
  MemoryTracer tracer;
  const variant_t v(uint32_t{7});
  ORU_TRACE(&tracer, 700, << "value " << v);
  // Comparing the whole list also proves that the chained text and value arrive as one line.
  EXPECT_EQ(tracer.Texts(), std::vector<std::string>{"value 7"});
}

}  // namespace
}  // namespace oru::detail
