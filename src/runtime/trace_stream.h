// The text stream of one trace message, writing straight into the tracer's
// buffer, and the trace-site helpers.
//
// A trace site reads
//
//   ORU_TRACE(tracer, 700, << "started " << count);
//
// The tracer's OpenBuffer is the level test: the writes after the level form
// an out-of-line body that runs only when the tracer gave a buffer, so a
// disabled level costs one call and formats nothing. The same with a lambda:
//
//   oru::detail::Trace(tracer, 700, [&](oru::detail::TraceStream& s) { s << "started " << count; });
//
// Tracing never throws and never fails the traced operation: a missing tracer,
// a disabled level or a refused growth just loses the message (or the text
// written so far). A stream belongs to the thread that opened its record.
//
// Every item is padded to the pending width (set by std::setw, reset to 0
// after each item) with the fill character: right alignment puts the pad
// first, std::internal between prefix ("-", "0x") and digits, std::left last.
// Manipulators: std::hex, std::oct, std::dec, std::showbase, std::left,
// std::right, std::internal, std::fixed, std::scientific, std::setw and
// std::setprecision; every other manipulator (std::setfill among them) is
// ignored, so the fill is set through fill().
#pragma once

#include <concepts>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/format_spec.h"
#include "runtime/iobject.h"
#include "runtime/result.h"
#include "runtime/trace_record.h"
#include "win32/system/types.h"

namespace oru::detail {

// "0x" and 8 zero-filled lower-case hexadecimal digits: the form of codes and ids.
struct HexValue32 {
  constexpr explicit HexValue32(uint32_t v) noexcept : value(v) {}
  constexpr explicit HexValue32(int32_t v) noexcept : value(static_cast<uint32_t>(v)) {}
  uint32_t value;
};

// A FILETIME value (100-ns units since 1601, UTC), written as
// YYYY-MM-DDTHH:MM:SS.mmmZ.
struct FileTimeValue {
  constexpr explicit FileTimeValue(uint64_t v) noexcept : value(v) {}
  constexpr explicit FileTimeValue(const ::win32::FILETIME& ft) noexcept
      : value((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) {}
  uint64_t value;
};

// Where a check failed, written as file:line(expression),(condition) failed: .
struct CheckLocation {
  const char* file;
  int32_t line;
  const char* expression;
  const char* condition;
};

class TraceStream {
 public:
  // Format flags, with the bit values the framework's streams use.
  static constexpr uint32_t kSkipWs = 0x1;
  static constexpr uint32_t kShowBase = 0x8;
  static constexpr uint32_t kLeft = 0x40;
  static constexpr uint32_t kRight = 0x80;
  static constexpr uint32_t kInternal = 0x100;
  static constexpr uint32_t kDec = 0x200;
  static constexpr uint32_t kOct = 0x400;
  static constexpr uint32_t kHex = 0x800;
  static constexpr uint32_t kScientific = 0x1000;
  static constexpr uint32_t kFixed = 0x2000;
  static constexpr uint32_t kAdjustField = kLeft | kRight | kInternal;
  static constexpr uint32_t kBaseField = kDec | kOct | kHex;
  static constexpr uint32_t kFloatField = kScientific | kFixed;
  static constexpr uint32_t kInitialFlags = kSkipWs | kDec;
  static constexpr int32_t kInitialPrecision = 6;
  // The growth request level of ITracer::OpenBuffer.
  static constexpr uint32_t kGrowLevel = ITracer::kGrowLevel;

  // Takes over the open record (which is left empty).
  explicit TraceStream(TraceRecord& record) noexcept;
  // Commits when the owner did not.
  ~TraceStream();
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  // Hands the text to the tracer. Once: later calls and writes do nothing.
  void Commit() noexcept;

  // Room for n more bytes at the end of the text, or null when the tracer
  // refused to grow (the text so far is then dropped; the next write asks
  // again) or the length would pass 32 bits.
  char* Reserve(uint32_t n) noexcept;
  // Bytes as they are: no padding, the width untouched.
  void Write(const char* bytes, uint32_t n) noexcept;

  // Items: each is padded to the pending width, which is then reset.
  void WriteText(const char* text, uint32_t n) noexcept;
  void WriteCStr(const char* text) noexcept;  // null: "(null)"
  // UTF-16 to UTF-8 (a lone surrogate as its own 3 bytes); padded by units.
  void WriteWide(const char16_t* text, uint32_t units) noexcept;
  void WriteWideCStr(const char16_t* text) noexcept;  // null: "(null)"
  // In the base of the flags; negatives in base 10 with "-", in bases 8 and
  // 16 as the unsigned value of their own width.
  void WriteInt32(int32_t value) noexcept;
  void WriteUInt32(uint32_t value) noexcept;
  void WriteInt64(int64_t value) noexcept;
  void WriteUInt64(uint64_t value) noexcept;
  void WriteBool(bool value) noexcept;  // 0 or 1, in the base of the flags
  // With the spec's base (2 to 36; any other is taken as 10), width,
  // alignment and fill, not the stream's. `bits` is the value's own width,
  // used for negatives outside base 10.
  void WriteFormatted(int64_t value, bool is_signed, uint32_t bits, const FormatSpec& spec) noexcept;
  // "0x" and 8 zero-filled digits.
  void WriteHex32(uint32_t value) noexcept;
  // "0x" and the digits, without width.
  void WriteHex(uint64_t value) noexcept;
  // "0x", then the value as 8 lower-case hexadecimal digits filled with '0',
  // right-aligned whatever the flags say; the flags and the fill character
  // are the caller's again afterwards.
  TraceStream& WriteHex32Setw(uint32_t value) noexcept;
  // The code as WriteHex32, then " (text)" when the code has a text.
  void WriteResult(const ResultFormatter& result) noexcept;
  void WriteCheckLocation(const CheckLocation& location) noexcept;
  // UTC date and time; a value the calendar conversion rejects (2^63 and up,
  // all ones among them) as "invalid(" raw value ")". Leaves the fill at '0'.
  void WriteFileTime(uint64_t value) noexcept;

  uint32_t flags() const noexcept { return m_flags; }
  void flags(uint32_t value) noexcept { m_flags = value; }
  // Sets `bits` within `mask` (as std::ios_base::setf).
  void setf(uint32_t bits, uint32_t mask) noexcept { m_flags = (m_flags & ~mask) | (bits & mask); }
  int32_t precision() const noexcept { return m_precision; }
  void precision(int32_t value) noexcept { m_precision = value; }
  int32_t width() const noexcept { return m_width; }
  void width(int32_t value) noexcept { m_width = value; }
  char fill() const noexcept { return m_fill; }
  void fill(char value) noexcept { m_fill = value; }

  // The text written so far (not zero-terminated).
  const char* data() const noexcept { return m_buffer; }
  uint32_t length() const noexcept { return m_length; }
  uint32_t capacity() const noexcept { return m_capacity; }

 private:
  enum class Align { kRight, kInternal, kLeft };

  Align FlagsAlignment() const noexcept;
  uint32_t FlagsBase() const noexcept;
  // Writes pad, prefix and text by the padding rule. `measured` is the text's
  // length for the pad count (UTF-16 units for 16-bit text); `emit` writes the
  // text's `text_bytes` bytes to the pointer it is given.
  template <class Emit>
  void WritePadded(const char* prefix, uint32_t prefix_length, uint32_t measured, uint64_t text_bytes,
                   int32_t width, Align align, char fill, bool may_pad, Emit&& emit) noexcept;
  void WriteNumber(uint64_t magnitude, bool negative, uint32_t base, bool show_base, int32_t width, Align align,
                   char fill, bool may_pad) noexcept;
  void WriteIntegerByFlags(uint64_t bits_value, bool negative_signed, uint32_t bits) noexcept;

  TraceRecord m_record;
  char* m_buffer;
  uint32_t m_capacity = TraceRecord::kFirstBufferSize;
  uint32_t m_length = 0;
  uint32_t m_flags = kInitialFlags;
  int32_t m_precision = kInitialPrecision;
  int32_t m_width = 0;
  char m_fill = ' ';
};

// --- writes ---

inline TraceStream& operator<<(TraceStream& s, const char* text) noexcept {
  s.WriteCStr(text);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, char c) noexcept {
  s.WriteText(&c, 1);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, const char16_t* text) noexcept {
  s.WriteWideCStr(text);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, const string8_t& text) noexcept {
  s.WriteText(text.data(), text.size());
  return s;
}
inline TraceStream& operator<<(TraceStream& s, const string16_t& text) noexcept {
  s.WriteWide(text.data(), text.size());
  return s;
}
inline TraceStream& operator<<(TraceStream& s, const std::string& text) noexcept {
  // Longer texts are cut at 4 GiB, the most a trace line can hold.
  const uint32_t n = text.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(text.size());
  s.WriteText(text.data(), n);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, int32_t value) noexcept {
  s.WriteInt32(value);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, uint32_t value) noexcept {
  s.WriteUInt32(value);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, int64_t value) noexcept {
  s.WriteInt64(value);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, uint64_t value) noexcept {
  s.WriteUInt64(value);
  return s;
}
// The other integer types (short, long long, unsigned char, ...) by their
// size and sign.
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t> &&
           !std::same_as<T, char32_t> && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t>)
TraceStream& operator<<(TraceStream& s, T value) noexcept {
  if constexpr (sizeof(T) <= 4) {
    if constexpr (std::is_signed_v<T>) {
      s.WriteInt32(static_cast<int32_t>(value));
    } else {
      s.WriteUInt32(static_cast<uint32_t>(value));
    }
  } else if constexpr (std::is_signed_v<T>) {
    s.WriteInt64(static_cast<int64_t>(value));
  } else {
    s.WriteUInt64(static_cast<uint64_t>(value));
  }
  return s;
}
// Exactly bool: a pointer must not turn into one.
template <std::same_as<bool> T>
TraceStream& operator<<(TraceStream& s, T value) noexcept {
  s.WriteBool(value);
  return s;
}
// Pointers other than texts have no trace form.
TraceStream& operator<<(TraceStream& s, const void* pointer) = delete;

template <std::integral T>
TraceStream& operator<<(TraceStream& s, const Formatted<T>& value) noexcept {
  s.WriteFormatted(static_cast<int64_t>(value.value), std::is_signed_v<T>, sizeof(T) * 8, value.spec);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, HexValue32 value) noexcept {
  s.WriteHex32(value.value);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, const ResultFormatter& result) noexcept {
  s.WriteResult(result);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, const CheckLocation& location) noexcept {
  s.WriteCheckLocation(location);
  return s;
}
inline TraceStream& operator<<(TraceStream& s, FileTimeValue time) noexcept {
  s.WriteFileTime(time.value);
  return s;
}

// --- manipulators ---

TraceStream& operator<<(TraceStream& s, std::ios_base& (*manipulator)(std::ios_base&)) noexcept;
// std::endl, std::flush and their kind: ignored.
inline TraceStream& operator<<(TraceStream& s, std::ostream& (*)(std::ostream&)) noexcept { return s; }

namespace trace_manipulators {
using Setw = decltype(std::setw(0));
using Setprecision = decltype(std::setprecision(0));
// The value the standard library keeps in its manipulator object.
template <class M>
int32_t ValueOf(const M& m) noexcept {
  if constexpr (requires { m._M_n; }) {
    return static_cast<int32_t>(m._M_n);
  } else {
    static_assert(sizeof(M) == 0, "unknown standard library: read the manipulator's value here");
    return 0;
  }
}
template <class M>
concept Ignored = std::same_as<M, decltype(std::setfill('0'))> || std::same_as<M, decltype(std::setbase(10))> ||
                  std::same_as<M, decltype(std::setiosflags(std::ios_base::hex))> ||
                  std::same_as<M, decltype(std::resetiosflags(std::ios_base::hex))>;
}  // namespace trace_manipulators

inline TraceStream& operator<<(TraceStream& s, trace_manipulators::Setw m) noexcept {
  s.width(trace_manipulators::ValueOf(m));
  return s;
}
inline TraceStream& operator<<(TraceStream& s, trace_manipulators::Setprecision m) noexcept {
  s.precision(trace_manipulators::ValueOf(m));
  return s;
}
template <trace_manipulators::Ignored M>
TraceStream& operator<<(TraceStream& s, const M&) noexcept {
  return s;
}

// --- trace sites ---

// Message bodies are kept out of line and out of the hot path.
#define ORU_TRACE_BODY_ATTRIBUTES __attribute__((noinline, cold))

// Runs body(stream) over a record the tracer opened, and commits. An
// exception from the body (from computing a value) ends the message; what was
// written is still committed.
template <class Body>
void TraceOpened(TraceRecord& record, Body&& body) noexcept {
  TraceStream stream(record);
  try {
    std::forward<Body>(body)(stream);
  } catch (...) {
  }
  stream.Commit();
}

// Opens a record at `level` and, only when the tracer gave a buffer, runs
// body(stream) and commits.
template <class Body>
void Trace(ITracer* tracer, uint32_t level, Body&& body) noexcept {
  TraceRecord record;
  if (!record.Open(tracer, level)) return;
  TraceOpened(record, std::forward<Body>(body));
}

// ORU_TRACE(tracer, level, << a << b): the writes become an out-of-line body
// that captures the site's values by reference, made only once the level
// test passed, so that a disabled site costs the tracer's call alone.
#define ORU_TRACE(tracer, level, writes)                                                        \
  do {                                                                                          \
    ::oru::detail::TraceRecord oru_trace_record_;                                               \
    if (oru_trace_record_.Open((tracer), (level))) {                                            \
      ::oru::detail::TraceOpened(oru_trace_record_,                                             \
                                 [&](::oru::detail::TraceStream& oru_trace_stream_)             \
                                     ORU_TRACE_BODY_ATTRIBUTES { oru_trace_stream_ writes; });  \
    }                                                                                           \
  } while (false)

// The trace of a result check that reports instead of throwing, at level 300:
// the location, "result = " and the code with its text.
void TraceFailedResult(ITracer* tracer, const CheckLocation& location, result_t result) noexcept;
// The same for the usual check that `expression` succeeded.
void TraceFailedSucceededCheck(ITracer* tracer, const char* source, int32_t line, const char* expression,
                               result_t result) noexcept;

}  // namespace oru::detail
