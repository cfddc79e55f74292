#include "runtime/variant_trace.h"

#include <cstdio>

namespace oru::detail {

namespace {

constexpr char kEmptyText[] = "{empty}";
constexpr char kNullText[] = "{null}";
constexpr char kBlobRangeText[] = "{blob_range_t(TBD)}";
constexpr char kStructText[] = "{serializable structure}";
constexpr char kBlobText[] = "{blob_t(TBD)}";

template <size_t N>
void WriteLiteral(TraceStream& s, const char (&text)[N]) noexcept {
  s.WriteText(text, N - 1);
}

bool DecimalBase(const TraceStream& s) noexcept {
  const uint32_t base = s.flags() & TraceStream::kBaseField;
  return base != TraceStream::kHex && base != TraceStream::kOct;
}

// Outside base 10 a negative value is the bit pattern of its own width.
template <class Signed>
void WriteSigned(TraceStream& s, Signed v) noexcept {
  using Unsigned = std::make_unsigned_t<Signed>;
  if (v < 0 && !DecimalBase(s)) {
    if constexpr (sizeof(Signed) == 8) {
      s.WriteUInt64(static_cast<Unsigned>(v));
    } else {
      s.WriteUInt32(static_cast<Unsigned>(v));
    }
    return;
  }
  if constexpr (sizeof(Signed) == 8) {
    s.WriteInt64(v);
  } else {
    s.WriteInt32(v);
  }
}

void WriteDouble(TraceStream& s, double v) noexcept {
  const bool scientific = (s.flags() & TraceStream::kFloatField) == TraceStream::kScientific;
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof(buffer), scientific ? "%*.*e" : "%*.*f", s.width(), s.precision(), v);
  if (n > 0) {
    // A text too long for the buffer is cut at its end.
    const uint32_t length = static_cast<uint32_t>(n) < sizeof(buffer) ? static_cast<uint32_t>(n) : sizeof(buffer) - 1;
    s.Write(buffer, length);
  }
  s.width(0);
}

void WriteObject(TraceStream& s, const IObject* object) noexcept {
  const uint32_t flags = s.flags();
  s.setf(TraceStream::kHex | TraceStream::kShowBase, TraceStream::kBaseField | TraceStream::kShowBase);
  s.WriteUInt64(reinterpret_cast<uintptr_t>(object));
  s.flags(flags);
}

}  // namespace

TraceStream& operator<<(TraceStream& s, const variant_t& value) noexcept {
  if (!variant_t::names_alternative(value.tag())) return s;
  const uint32_t tag = value.tag() & ~variant_t::kReferenceBit;
  if (tag == variant_t::kEmpty) {
    WriteLiteral(s, kEmptyText);
    return s;
  }
  if (tag == variant_t::kNull) {
    WriteLiteral(s, kNullText);
    return s;
  }
  const void* p = value.value_address();
  if (p == nullptr) return s;
  switch (tag) {
    case variant_t::kBool:
      s.WriteUInt32(*static_cast<const bool*>(p) ? 1 : 0);
      break;
    case variant_t::kUInt8:
      s.WriteUInt32(*static_cast<const uint8_t*>(p));
      break;
    case variant_t::kInt8:
      WriteSigned(s, *static_cast<const int8_t*>(p));
      break;
    case variant_t::kInt16:
      WriteSigned(s, *static_cast<const int16_t*>(p));
      break;
    case variant_t::kInt32:
      WriteSigned(s, *static_cast<const int32_t*>(p));
      break;
    case variant_t::kInt64:
      WriteSigned(s, *static_cast<const int64_t*>(p));
      break;
    case variant_t::kUInt16:
      s.WriteUInt32(*static_cast<const uint16_t*>(p));
      break;
    case variant_t::kUInt32:
      s.WriteUInt32(*static_cast<const uint32_t*>(p));
      break;
    case variant_t::kUInt64:
      s.WriteUInt64(*static_cast<const uint64_t*>(p));
      break;
    case variant_t::kDateTime:
      s.WriteUInt64(static_cast<const variant_t::date_time_t*>(p)->count);
      break;
    case variant_t::kDouble:
      WriteDouble(s, *static_cast<const double*>(p));
      break;
    case variant_t::kObject:
      WriteObject(s, *static_cast<IObject* const*>(p));
      break;
    case variant_t::kString8:
      s << *static_cast<const string8_t*>(p);
      break;
    case variant_t::kString16:
      s << *static_cast<const string16_t*>(p);
      break;
    case variant_t::kBlobRange:
      WriteLiteral(s, kBlobRangeText);
      break;
    case variant_t::kStruct:
      WriteLiteral(s, kStructText);
      break;
    case variant_t::kBlob:
      WriteLiteral(s, kBlobText);
      break;
    default:
      break;
  }
  return s;
}

}  // namespace oru::detail
