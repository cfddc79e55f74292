#include "runtime/trace_stream.h"

#include <cstring>

#include "runtime/text_conversion.h"
#include "runtime/utf8_text.h"
#include "win32/system/last_error.h"
#include "win32/system/time_conversion.h"

namespace oru::detail {

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kNullText[] = "(null)";
constexpr uint32_t kNullTextLength = sizeof(kNullText) - 1;
constexpr result_t kNoGrownBuffer = static_cast<result_t>(0x80000041);

// Digits of `value` in `base`, written backwards from `end`; answers the first.
char* FormatDigits(uint64_t value, uint32_t base, char* end) noexcept {
  char* p = end;
  do {
    *--p = kDigits[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

// Lone surrogates as their own three bytes: a trace never drops a character.
using Utf8 = text::LenientMultiByteCharConverter;

uint64_t Utf16ToUtf8Length(const char16_t* text, uint32_t units) noexcept {
  uint64_t bytes = 0;
  const char16_t* end = text + units;
  for (const char16_t* p = text; p < end;) {
    uint32_t code_point = 0;
    p += text::Utf16CharConverter::Decode(p, end, &code_point);
    char units[Utf8::kMaxUnits];
    bytes += Utf8::Encode(code_point, units);
  }
  return bytes;
}

uint32_t CStrLength(const char* text) noexcept {
  const size_t n = std::strlen(text);
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

}  // namespace

TraceStream::TraceStream(TraceRecord& record) noexcept : m_record(record), m_buffer(record.buffer) {
  record.buffer = nullptr;
  record.tracer = nullptr;
}

TraceStream::~TraceStream() { Commit(); }

void TraceStream::Commit() noexcept {
  ITracer* tracer = m_record.tracer;
  if (tracer == nullptr) return;
  char* buffer = m_record.buffer;
  const uint32_t length = buffer != nullptr ? m_length : 0;
  m_record.buffer = nullptr;
  m_record.tracer = nullptr;
  m_buffer = nullptr;
  m_capacity = 0;
  m_length = 0;
  tracer->Commit(buffer, length);
}

char* TraceStream::Reserve(uint32_t n) noexcept {
  const uint64_t needed = static_cast<uint64_t>(m_length) + n;
  if (needed > 0xFFFFFFFFu) return nullptr;
  if (needed > m_capacity) {
    if (m_record.tracer == nullptr) return nullptr;
    uint64_t grown = static_cast<uint64_t>(m_capacity) * 2;
    if (grown < needed) grown = needed;
    if (grown > 0xFFFFFFFFu) grown = 0xFFFFFFFFu;
    result_t rc = m_record.tracer->OpenBuffer(kGrowLevel, &m_record.buffer, static_cast<uint32_t>(grown));
    if (rc >= 0 && m_record.buffer == nullptr) rc = kNoGrownBuffer;
    m_buffer = m_record.buffer;
    if (rc < 0) {
      m_length = 0;
      m_capacity = 0;
      return nullptr;
    }
    m_capacity = static_cast<uint32_t>(grown);
  }
  char* at = m_buffer + m_length;
  m_length = static_cast<uint32_t>(needed);
  return at;
}

void TraceStream::Write(const char* bytes, uint32_t n) noexcept {
  if (n == 0) return;
  if (char* out = Reserve(n)) std::memcpy(out, bytes, n);
}

TraceStream::Align TraceStream::FlagsAlignment() const noexcept {
  switch (m_flags & kAdjustField) {
    case kLeft:
      return Align::kLeft;
    case kInternal:
      return Align::kInternal;
    default:
      return Align::kRight;
  }
}

uint32_t TraceStream::FlagsBase() const noexcept {
  switch (m_flags & kBaseField) {
    case kOct:
      return 8;
    case kHex:
      return 16;
    default:
      return 10;
  }
}

template <class Emit>
void TraceStream::WritePadded(const char* prefix, uint32_t prefix_length, uint32_t measured, uint64_t text_bytes,
                              int32_t width, Align align, char fill, bool may_pad, Emit&& emit) noexcept {
  m_width = 0;
  const uint64_t used = static_cast<uint64_t>(prefix_length) + measured;
  const uint64_t pad = (may_pad && width > 0 && static_cast<uint64_t>(width) > used) ? width - used : 0;
  const uint64_t total = pad + prefix_length + text_bytes;
  if (total == 0 || total > 0xFFFFFFFFu) return;
  char* out = Reserve(static_cast<uint32_t>(total));
  if (out == nullptr) return;
  if (align == Align::kRight) {
    std::memset(out, fill, pad);
    out += pad;
  }
  std::memcpy(out, prefix, prefix_length);
  out += prefix_length;
  if (align == Align::kInternal) {
    std::memset(out, fill, pad);
    out += pad;
  }
  emit(out);
  out += text_bytes;
  if (align == Align::kLeft) std::memset(out, fill, pad);
}

void TraceStream::WriteText(const char* text, uint32_t n) noexcept {
  WritePadded("", 0, n, n, m_width, FlagsAlignment(), m_fill, true,
              [&](char* out) { std::memcpy(out, text, n); });
}

void TraceStream::WriteCStr(const char* text) noexcept {
  if (text == nullptr) {
    WriteText(kNullText, kNullTextLength);
  } else {
    WriteText(text, CStrLength(text));
  }
}

void TraceStream::WriteWide(const char16_t* text, uint32_t units) noexcept {
  if (text == nullptr) units = 0;
  const uint64_t bytes = units == 0 ? 0 : Utf16ToUtf8Length(text, units);
  WritePadded("", 0, units, bytes, m_width, FlagsAlignment(), m_fill, true, [&](char* out) {
    const char16_t* end = text + units;
    for (const char16_t* p = text; p < end;) {
      uint32_t code_point = 0;
      p += text::Utf16CharConverter::Decode(p, end, &code_point);
      out += Utf8::Encode(code_point, out);
    }
  });
}

void TraceStream::WriteWideCStr(const char16_t* text) noexcept {
  if (text == nullptr) {
    WriteText(kNullText, kNullTextLength);
    return;
  }
  WriteWide(text, char_traits<char16_t>::length(text));
}

void TraceStream::WriteNumber(uint64_t magnitude, bool negative, uint32_t base, bool show_base, int32_t width,
                              Align align, char fill, bool may_pad) noexcept {
  char digits[64];
  char* end = digits + sizeof(digits);
  const char* first = FormatDigits(magnitude, base, end);
  const uint32_t count = static_cast<uint32_t>(end - first);
  const char* prefix = "";
  if (negative) {
    prefix = "-";
  } else if (show_base && base == 16) {
    prefix = "0x";
  } else if (show_base && base == 8) {
    prefix = "0";
  }
  WritePadded(prefix, static_cast<uint32_t>(std::strlen(prefix)), count, count, width, align, fill, may_pad,
              [&](char* out) { std::memcpy(out, first, count); });
}

void TraceStream::WriteIntegerByFlags(uint64_t bits_value, bool negative_signed, uint32_t bits) noexcept {
  const uint32_t base = FlagsBase();
  const bool show_base = (m_flags & kShowBase) != 0;
  if (negative_signed && base == 10) {
    // The magnitude of the most negative value still fits the unsigned form.
    const uint64_t magnitude = bits == 64 ? 0 - bits_value : (0 - bits_value) & 0xFFFFFFFFu;
    WriteNumber(magnitude, true, base, show_base, m_width, FlagsAlignment(), m_fill, true);
    return;
  }
  WriteNumber(bits_value, false, base, show_base, m_width, FlagsAlignment(), m_fill, true);
}

void TraceStream::WriteInt32(int32_t value) noexcept {
  WriteIntegerByFlags(static_cast<uint32_t>(value), value < 0, 32);
}
void TraceStream::WriteUInt32(uint32_t value) noexcept { WriteIntegerByFlags(value, false, 32); }
void TraceStream::WriteInt64(int64_t value) noexcept {
  WriteIntegerByFlags(static_cast<uint64_t>(value), value < 0, 64);
}
void TraceStream::WriteUInt64(uint64_t value) noexcept { WriteIntegerByFlags(value, false, 64); }
void TraceStream::WriteBool(bool value) noexcept { WriteIntegerByFlags(value ? 1 : 0, false, 32); }

void TraceStream::WriteFormatted(int64_t value, bool is_signed, uint32_t bits, const FormatSpec& spec) noexcept {
  const uint32_t base = spec.base >= 2 && spec.base <= 36 ? spec.base : 10;
  const Align align = spec.alignment > 0 ? Align::kRight : spec.alignment == 0 ? Align::kInternal : Align::kLeft;
  // Only a fill that is one whole character of the code page pads.
  uint32_t fill_code_point = 0;
  const bool may_pad = text::MultiByteCharConverter::Decode(&spec.fill, &spec.fill + 1, &fill_code_point) == 1;
  const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const uint64_t raw = static_cast<uint64_t>(value) & mask;
  if (is_signed && value < 0 && base == 10) {
    WriteNumber(0 - static_cast<uint64_t>(value), true, base, spec.show_base != 0, spec.width, align, spec.fill,
                may_pad);
  } else {
    WriteNumber(raw, false, base, spec.show_base != 0, spec.width, align, spec.fill, may_pad);
  }
}

void TraceStream::WriteHex32(uint32_t value) noexcept {
  char digits[8];
  for (int i = 7; i >= 0; --i) {
    digits[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  WritePadded("0x", 2, 8, 8, m_width, FlagsAlignment(), m_fill, true,
              [&](char* out) { std::memcpy(out, digits, 8); });
}

TraceStream& TraceStream::WriteHex32Setw(uint32_t value) noexcept {
  const uint32_t flags = m_flags;
  const char fill = m_fill;
  WriteText("0x", 2);
  setf(kHex | kRight, kBaseField | kAdjustField | kShowBase);
  m_fill = '0';
  m_width = 8;
  WriteUInt32(value);
  m_flags = flags;
  m_fill = fill;
  return *this;
}

void TraceStream::WriteHex(uint64_t value) noexcept {
  WriteNumber(value, false, 16, true, 0, Align::kRight, m_fill, false);
}

void TraceStream::WriteResult(const ResultFormatter& result) noexcept {
  WriteHex32(static_cast<uint32_t>(result.code));
  if (result.text == nullptr) return;
  const ResultText text = result.text(result.code);
  if (text.empty()) return;
  const uint32_t n = text.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(text.size());
  Write(" (", 2);
  Write(text.data(), n);
  Write(")", 1);
}

void TraceStream::WriteCheckLocation(const CheckLocation& location) noexcept {
  m_width = 0;
  auto write_cstr = [this](const char* text) {
    if (text == nullptr) {
      Write(kNullText, kNullTextLength);
    } else {
      Write(text, CStrLength(text));
    }
  };
  write_cstr(location.file);
  Write(":", 1);
  const bool negative = location.line < 0;
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(location.line)) : static_cast<uint64_t>(location.line);
  WriteNumber(magnitude, negative, 10, false, 0, Align::kRight, m_fill, false);
  Write("(", 1);
  write_cstr(location.expression);
  Write("),(", 3);
  write_cstr(location.condition);
  Write(") failed: ", 10);
}

void TraceStream::WriteFileTime(uint64_t value) noexcept {
  m_width = 0;
  const ::win32::FILETIME file_time = ::win32::Uint64ToFileTime(value);
  ::win32::SYSTEMTIME time;
  // A trace must not change the last error its caller may be about to read.
  const ::win32::DWORD saved_error = ::win32::GetLastError();
  const bool converted = ::win32::FileTimeToSystemTime(&file_time, &time) != ::win32::kFalse;
  ::win32::SetLastError(saved_error);
  if (!converted) {
    Write("invalid(", 8);
    WriteNumber(value, false, 10, false, 0, Align::kRight, m_fill, false);
    Write(")", 1);
    return;
  }
  m_fill = '0';
  auto field = [this](uint32_t number, int32_t digits) {
    WriteNumber(number, false, 10, false, digits, Align::kRight, '0', true);
  };
  field(time.wYear, 4);
  Write("-", 1);
  field(time.wMonth, 2);
  Write("-", 1);
  field(time.wDay, 2);
  Write("T", 1);
  field(time.wHour, 2);
  Write(":", 1);
  field(time.wMinute, 2);
  Write(":", 1);
  field(time.wSecond, 2);
  Write(".", 1);
  field(static_cast<uint32_t>((value / 10'000) % 1'000), 3);
  Write("Z", 1);
}

TraceStream& operator<<(TraceStream& s, std::ios_base& (*manipulator)(std::ios_base&)) noexcept {
  using Manipulator = std::ios_base& (*)(std::ios_base&);
  struct Effect {
    Manipulator manipulator;
    uint32_t bits;
    uint32_t mask;
  };
  static const Effect kEffects[] = {
      {&std::hex, TraceStream::kHex, TraceStream::kBaseField},
      {&std::oct, TraceStream::kOct, TraceStream::kBaseField},
      {&std::dec, TraceStream::kDec, TraceStream::kBaseField},
      {&std::showbase, TraceStream::kShowBase, TraceStream::kShowBase},
      {&std::left, TraceStream::kLeft, TraceStream::kAdjustField},
      {&std::right, TraceStream::kRight, TraceStream::kAdjustField},
      {&std::internal, TraceStream::kInternal, TraceStream::kAdjustField},
      {&std::fixed, TraceStream::kFixed, TraceStream::kFloatField},
      {&std::scientific, TraceStream::kScientific, TraceStream::kFloatField},
  };
  for (const Effect& effect : kEffects) {
    if (effect.manipulator == manipulator) {
      s.setf(effect.bits, effect.mask);
      break;
    }
  }
  return s;
}

void TraceFailedResult(ITracer* tracer, const CheckLocation& location, result_t result) noexcept {
  Trace(tracer, 300, [&](TraceStream& s) ORU_TRACE_BODY_ATTRIBUTES {
    s << location << "result = " << MakeResultFormatter(result);
  });
}

void TraceFailedSucceededCheck(ITracer* tracer, const char* source, int32_t line, const char* expression,
                               result_t result) noexcept {
  TraceFailedResult(tracer, CheckLocation{source, line, expression, "ORU_SUCCEEDED(_result)"}, result);
}

}  // namespace oru::detail
