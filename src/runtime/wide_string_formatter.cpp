#include "runtime/wide_string_formatter.h"

#include <cstring>
#include <new>

#include "runtime/text_conversion.h"

namespace oru::detail {

namespace {

using text::MultiByteCharConverter;
using text::Utf16CharConverter;

constexpr char16_t kDigits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";

// The fill pads only when it stands for exactly one UTF-16 unit.
bool FillUnit(char fill, char16_t* unit) noexcept {
  uint32_t code_point = 0;
  if (MultiByteCharConverter::Decode(&fill, &fill + 1, &code_point) != 1) return false;
  char16_t units[Utf16CharConverter::kMaxUnits];
  if (Utf16CharConverter::Encode(code_point, units) != 1) return false;
  *unit = units[0];
  return true;
}

// Appends prefix, pad and the `length` units that `emit` appends, in the order
// of the alignment. Room is reserved first, so an item that cannot be stored
// appends nothing.
template <class Emit>
void AppendPadded(string16_t& target, const FormatSpec& spec, std::u16string_view prefix, uint32_t length,
                  Emit emit) {
  const int64_t shown = static_cast<int64_t>(prefix.size()) + length;
  uint32_t pad = spec.width > shown ? static_cast<uint32_t>(spec.width - shown) : 0;
  char16_t fill = 0;
  if (pad != 0 && !FillUnit(spec.fill, &fill)) pad = 0;

  const uint64_t total = static_cast<uint64_t>(target.size()) + static_cast<uint64_t>(shown) + pad;
  if (total >= string16_t::npos) throw std::bad_alloc();
  target.reserve(static_cast<uint32_t>(total));

  const auto append_prefix = [&] { target.append(prefix.data(), static_cast<uint32_t>(prefix.size())); };
  if (spec.alignment < 0) {
    append_prefix();
    emit();
    target.append(pad, fill);
  } else if (spec.alignment == 0) {
    append_prefix();
    target.append(pad, fill);
    emit();
  } else {
    target.append(pad, fill);
    append_prefix();
    emit();
  }
}

}  // namespace

void WideStringFormatter::WritePadded(const char16_t* text, uint32_t length, std::u16string_view prefix) {
  // Room is reserved before the text is copied, so text inside the target
  // itself is copied out first.
  const char16_t* begin = m_target.data();
  if (length != 0 && text >= begin && text < begin + m_target.size()) {
    const string16_t copy(text, length);
    WritePadded(copy.data(), length, prefix);
    return;
  }
  AppendPadded(m_target, m_spec, prefix, length, [&] { m_target.append(text, length); });
  m_spec.width = 0;
}

void WideStringFormatter::WriteWide(const char16_t* first, const char16_t* last) {
  const auto length = static_cast<size_t>(last - first);
  if (length >= string16_t::npos) throw std::bad_alloc();
  WritePadded(first, static_cast<uint32_t>(length));
}

void WideStringFormatter::WriteWideCStr(const FormatSpec& spec, const char16_t* text) {
  uint32_t length = 0;
  if (text != nullptr) {
    const uint32_t limit = spec.precision >= 0 ? static_cast<uint32_t>(spec.precision) : string16_t::npos;
    while (length < limit && text[length] != u'\0') ++length;
  }
  // Room is reserved before the text is copied, so text inside the target
  // itself is copied out first.
  const char16_t* begin = m_target.data();
  if (length != 0 && text >= begin && text < begin + m_target.size()) {
    const string16_t copy(text, length);
    AppendPadded(m_target, spec, {}, length, [&] { m_target.append(copy.data(), length); });
    return;
  }
  AppendPadded(m_target, spec, {}, length, [&] { m_target.append(text, length); });
}

void WideStringFormatter::WriteCStr(const char* text) {
  if (text == nullptr) {
    WriteMultiByte(nullptr, nullptr);
    return;
  }
  const size_t length = m_spec.precision < 0 ? std::strlen(text)
                                             : strnlen(text, static_cast<size_t>(m_spec.precision));
  WriteMultiByte(text, text + length);
}

void WideStringFormatter::WriteMultiByte(const char* first, const char* last) {
  // Counting pass: the units up to the first sequence that does not decode.
  uint64_t units = 0;
  const char* stop = first;
  while (stop < last) {
    uint32_t code_point = 0;
    const uint32_t used = MultiByteCharConverter::Decode(stop, last, &code_point);
    if (used == 0) break;
    units += code_point < 0x10000 ? 1 : 2;
    stop += used;
  }
  if (units >= string16_t::npos) throw std::bad_alloc();

  AppendPadded(m_target, m_spec, {}, static_cast<uint32_t>(units), [&] {
    char16_t out[Utf16CharConverter::kMaxUnits];
    for (const char* position = first; position < stop;) {
      uint32_t code_point = 0;
      position += MultiByteCharConverter::Decode(position, stop, &code_point);
      m_target.append(out, Utf16CharConverter::Encode(code_point, out));
    }
  });
  m_spec.width = 0;
}

void WideStringFormatter::WriteUnsignedWithPrefix(uint32_t value, std::u16string_view prefix) {
  WriteNumber(value, m_spec, prefix, true);
}

void WideStringFormatter::WriteUnsigned(uint32_t value, const FormatSpec& spec) {
  WriteNumber(value, spec, {}, false);
}

void WideStringFormatter::WriteSigned(int32_t value, const FormatSpec& spec) {
  if (value < 0 && spec.base == 10) {
    WriteNumber(0u - static_cast<uint32_t>(value), spec, u"-", true);
  } else {
    WriteNumber(static_cast<uint32_t>(value), spec, {}, false);
  }
}

void WideStringFormatter::WriteNumber(uint32_t value, const FormatSpec& spec, std::u16string_view prefix,
                                      bool prefix_given) {
  // Base 0 or 1 would never end; any base outside 2..36 writes decimal.
  const uint32_t base = spec.base >= 2 && spec.base <= 36 ? spec.base : 10;
  if (!prefix_given && spec.show_base != 0) {
    if (base == 16) prefix = u"0x";
    if (base == 8) prefix = u"0";
  }

  char16_t digits[32];  // 32 binary digits at most
  char16_t* const end = digits + sizeof(digits) / sizeof(digits[0]);
  char16_t* first = end;
  do {
    *--first = kDigits[value % base];
    value /= base;
  } while (value != 0);

  const auto length = static_cast<uint32_t>(end - first);
  AppendPadded(m_target, spec, prefix, length, [&] { m_target.append(first, length); });
  m_spec.width = 0;
}

}  // namespace oru::detail
