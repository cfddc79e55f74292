/*
 * Presents a SqliteRegistry as a tree of IStorage nodes and converts between variants and registry
 * values. The factory resolves a path such as hklm\a\b to a key and hands out a node; nodes hand
 * out further nodes, all sharing one registry object and each holding the id of its key. Writes go
 * through Encode, which picks a registry type and keeps the variant's tag beside the data. Reads
 * go through Decode, which uses that tag to restore the alternative and then assigns it to the
 * caller's variant or to the variable it refers to.
 */
#include "oru_host/storage/storage_names.h"
#include "oru_host/storage/registry_storage.h"

#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>

#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/win32_result.h"

namespace oru_host {

using win32::DWORD;

namespace {

using oru::result_t;
using oru::variant_t;
using win32::SqliteRegistry;

// The Windows registry's own type numbers; they are stored with each value, so they must not
// change.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegDwordBigEndian = 5;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

constexpr result_t kInvalidIndex = oru::MakeResult(0x8000005E);
constexpr result_t kOverflow = oru::MakeResult(0x80000077);

// RemoveChild and SetValue pass success through here as well, so they rely on zero becoming sOk.
result_t FromWin32(DWORD error) noexcept { return oru::windows::ResultFromWin32Error(error); }

// Host boundary: nothing escapes an interface call.
template <class Fn>
result_t Guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (...) {
    return oru::eUnknownException;
  }
}

// A UTF-8 name as the registry takes it; false when it is not valid UTF-8.
bool ToWide(const char* name, std::u16string* out) {
  oru::string16_t wide;
  const size_t length = std::strlen(name);
  if (oru::text::Convert(name, name + length, wide) != 0) return false;
  out->assign(wide.data(), wide.size());
  return true;
}

// The way back from ToWide. On failure `out` is left alone, and callers answer an error rather
// than a damaged name.
bool ToNarrow(const std::u16string& name, std::string* out) {
  oru::string8_t narrow;
  if (oru::text::detail::ConvertUtf16ToMultiByte(name.data(), name.data() + name.size(), narrow) != 0) return false;
  out->assign(narrow.data(), narrow.size());
  return true;
}


// The bytes keep the machine's own order: a 32-bit 1 is stored as 01 00 00 00 on a little-endian
// host.
template <class T>
void PutScalar(std::vector<uint8_t>* data, T value) {
  data->resize(sizeof(T));
  std::memcpy(data->data(), &value, sizeof(T));
}

// Copies instead of casting the pointer, since the bytes need not be aligned for T. `data` must
// hold at least sizeof(T) bytes, which Natural checks before each call.
template <class T>
T GetScalar(const std::vector<uint8_t>& data) {
  T value{};
  std::memcpy(&value, data.data(), sizeof(T));
  return value;
}

// Adds one terminating zero unit, as is usual for REG_SZ: "ab" takes (2 + 1) * 2 = 6 bytes. Empty
// text skips the copy, as its pointer may be null, and stores the terminator alone.
void PutText16(std::vector<uint8_t>* data, const char16_t* text, size_t units) {
  data->resize((units + 1) * sizeof(char16_t));
  if (units != 0) std::memcpy(data->data(), text, units * sizeof(char16_t));
  std::memset(data->data() + units * sizeof(char16_t), 0, sizeof(char16_t));
}

// The registry's form of the value of alternative `tag` at `p`.
result_t EncodeAt(uint32_t tag, const void* p, registry_values::Encoded* out) {
  out->tag = tag;
  // Empty and null write no data of their own, so bytes from an earlier use must go: Natural
  // recognizes these two only when the data is empty.
  out->data.clear();
  switch (tag) {
    case variant_t::kEmpty:
    case variant_t::kNull:
      out->type = kRegNone;
      return oru::sOk;
    case variant_t::kBool:
      out->type = kRegDword;
      PutScalar<uint32_t>(&out->data, *static_cast<const bool*>(p) ? 1 : 0);
      return oru::sOk;
    // Small signed integers are widened with their sign: an int8 of -1 is stored as 0xFFFFFFFF,
    // and Natural narrows it back to -1.
    case variant_t::kInt8:
      out->type = kRegDword;
      PutScalar<int32_t>(&out->data, *static_cast<const int8_t*>(p));
      return oru::sOk;
    case variant_t::kInt16:
      out->type = kRegDword;
      PutScalar<int32_t>(&out->data, *static_cast<const int16_t*>(p));
      return oru::sOk;
    case variant_t::kInt32:
      out->type = kRegDword;
      PutScalar<int32_t>(&out->data, *static_cast<const int32_t*>(p));
      return oru::sOk;
    case variant_t::kUInt8:
      out->type = kRegDword;
      PutScalar<uint32_t>(&out->data, *static_cast<const uint8_t*>(p));
      return oru::sOk;
    case variant_t::kUInt16:
      out->type = kRegDword;
      PutScalar<uint32_t>(&out->data, *static_cast<const uint16_t*>(p));
      return oru::sOk;
    case variant_t::kUInt32:
      out->type = kRegDword;
      PutScalar<uint32_t>(&out->data, *static_cast<const uint32_t*>(p));
      return oru::sOk;
    case variant_t::kInt64:
      out->type = kRegQword;
      PutScalar<int64_t>(&out->data, *static_cast<const int64_t*>(p));
      return oru::sOk;
    case variant_t::kUInt64:
      out->type = kRegQword;
      PutScalar<uint64_t>(&out->data, *static_cast<const uint64_t*>(p));
      return oru::sOk;
    // A date-time shares REG_QWORD with the 64-bit integers; only the tag tells them apart when
    // the value is read.
    case variant_t::kDateTime:
      out->type = kRegQword;
      PutScalar<uint64_t>(&out->data, static_cast<const variant_t::date_time_t*>(p)->count);
      return oru::sOk;
    // The registry has no floating-point type, so the eight bytes are stored as binary and the tag
    // marks them as a double.
    case variant_t::kDouble:
      out->type = kRegBinary;
      PutScalar<double>(&out->data, *static_cast<const double*>(p));
      return oru::sOk;
    // The tag stays kString8 in both branches, so Natural can give back 8-bit text from either
    // stored form.
    case variant_t::kString8: {
      const auto& text = *static_cast<const oru::string8_t*>(p);
      oru::string16_t wide;
      if (oru::text::Convert(text.data(), text.data() + text.size(), wide) == 0) {
        out->type = kRegSz;
        PutText16(&out->data, wide.data(), wide.size());
      } else {
        // Not UTF-8: kept byte for byte.
        out->type = kRegBinary;
        out->data.assign(text.data(), text.data() + text.size());
      }
      return oru::sOk;
    }
    case variant_t::kString16: {
      const auto& text = *static_cast<const oru::string16_t*>(p);
      out->type = kRegSz;
      PutText16(&out->data, text.data(), text.size());
      return oru::sOk;
    }
    case variant_t::kBlobRange: {
      const auto& range = *static_cast<const oru::blob_range_t*>(p);
      // Refuses a reversed range and one where only the beginning is null; two null pointers are a
      // valid empty range.
      if (range.begin > range.end || (range.begin == nullptr && range.end != nullptr)) return oru::eInvalidArgument;
      out->type = kRegBinary;
      // A range merely points at the caller's bytes. The stored copy is tagged as a blob, so that
      // reading it back gives a value that owns its bytes.
      out->tag = variant_t::kBlob;
      out->data.assign(range.begin, range.end);
      return oru::sOk;
    }
    case variant_t::kBlob: {
      const auto& bytes = *static_cast<const oru::blob_t*>(p);
      out->type = kRegBinary;
      out->data.assign(bytes.begin(), bytes.end());
      return oru::sOk;
    }
    default:
      return oru::eInvalidType;
  }
}

// REG_SZ data as UTF-16 units, without one terminating zero.
std::u16string Text16Of(const std::vector<uint8_t>& data) {
  // The division drops an odd last byte: five bytes give two units.
  std::u16string text(data.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  // Only one zero goes, so zeros inside the text and further ones at its end, as in a
  // multi-string, are kept.
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

oru::blob_t BlobOf(const std::vector<uint8_t>& data) {
  oru::blob_t bytes;
  bytes.append(data.begin(), data.end());
  return bytes;
}

// The stored value as the variant it was written as (or, written by
// others, by its registry type).
result_t Natural(const SqliteRegistry::Value& stored, variant_t* out) {
  // A value without a tag gets all bits set, so that it falls through to the default reading of
  // its registry type.
  const uint32_t tag = stored.tag.value_or(0xFFFFFFFF);
  const std::vector<uint8_t>& data = stored.data;
  switch (stored.type) {
    case kRegSz:
    case kRegExpandSz:
    case kRegMultiSz: {
      const std::u16string text = Text16Of(data);
      // A failed conversion is not an error here: the value then comes out as 16-bit text.
      if (tag == variant_t::kString8) {
        oru::string8_t narrow;
        if (oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), narrow) == 0) {
          *out = narrow;
          return oru::sOk;
        }
      }
      *out = oru::string16_t(text.data(), static_cast<uint32_t>(text.size()));
      return oru::sOk;
    }
    case kRegDword:
    case kRegDwordBigEndian: {
      // Data of another length leaves the switch and comes out as a blob, so GetScalar does not
      // read past its end.
      if (data.size() != sizeof(uint32_t)) break;
      uint32_t v = GetScalar<uint32_t>(data);
      // The stored bytes 00 00 00 05 load as 0x05000000 on a little-endian host, and the swap
      // makes them 5.
      if (stored.type == kRegDwordBigEndian) v = __builtin_bswap32(v);
      switch (tag) {
        case variant_t::kBool:
          *out = v != 0;
          break;
        case variant_t::kInt8:
          *out = static_cast<int8_t>(static_cast<int32_t>(v));
          break;
        case variant_t::kInt16:
          *out = static_cast<int16_t>(static_cast<int32_t>(v));
          break;
        case variant_t::kInt32:
          *out = static_cast<int32_t>(v);
          break;
        case variant_t::kUInt8:
          *out = static_cast<uint8_t>(v);
          break;
        case variant_t::kUInt16:
          *out = static_cast<uint16_t>(v);
          break;
        // kUInt32, a missing tag and a tag that has no case above all give an unsigned 32-bit
        // number.
        default:
          *out = v;
          break;
      }
      return oru::sOk;
    }
    case kRegQword: {
      if (data.size() != sizeof(uint64_t)) break;
      const uint64_t v = GetScalar<uint64_t>(data);
      // Without one of these two tags the value comes out unsigned, so kUInt64 needs no branch of
      // its own.
      if (tag == variant_t::kInt64) {
        *out = static_cast<int64_t>(v);
      } else if (tag == variant_t::kDateTime) {
        *out = variant_t::date_time_t{v};
      } else {
        *out = v;
      }
      return oru::sOk;
    }
    case kRegNone:
      // Empty and null are both stored as this type without data, and the tag separates them.
      // Anything else of this type comes out as a blob.
      if (tag == variant_t::kEmpty && data.empty()) {
        out->clear();
        return oru::sOk;
      }
      if (tag == variant_t::kNull && data.empty()) {
        *out = variant_t::null_value();
        return oru::sOk;
      }
      break;
    case kRegBinary:
      if (tag == variant_t::kDouble && data.size() == sizeof(double)) {
        *out = GetScalar<double>(data);
        return oru::sOk;
      }
      // These are the bytes that EncodeAt could not convert from UTF-8; they come back unchanged.
      if (tag == variant_t::kString8) {
        *out = oru::string8_t(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()));
        return oru::sOk;
      }
      break;
    default:
      break;
  }
  *out = BlobOf(data);
  return oru::sOk;
}

// A number of any width as sign and magnitude; false for a non-number.
bool ReadInteger(const variant_t& v, bool* negative, uint64_t* magnitude) {
  // Adding one before the negation avoids overflow at the minimum: for -2^63, s + 1 negates to
  // 2^63 - 1, which fits, and the last + 1 is done unsigned and gives 2^63.
  const auto set_signed = [&](int64_t s) {
    *negative = s < 0;
    *magnitude = s < 0 ? static_cast<uint64_t>(-(s + 1)) + 1 : static_cast<uint64_t>(s);
  };
  *negative = false;
  switch (v.tag()) {
    case variant_t::kBool:
      *magnitude = v.get<bool>() ? 1 : 0;
      return true;
    case variant_t::kInt8:
      set_signed(v.get<int8_t>());
      return true;
    case variant_t::kInt16:
      set_signed(v.get<int16_t>());
      return true;
    case variant_t::kInt32:
      set_signed(v.get<int32_t>());
      return true;
    case variant_t::kInt64:
      set_signed(v.get<int64_t>());
      return true;
    case variant_t::kUInt8:
      *magnitude = v.get<uint8_t>();
      return true;
    case variant_t::kUInt16:
      *magnitude = v.get<uint16_t>();
      return true;
    case variant_t::kUInt32:
      *magnitude = v.get<uint32_t>();
      return true;
    case variant_t::kUInt64:
      *magnitude = v.get<uint64_t>();
      return true;
    case variant_t::kDateTime:
      *magnitude = v.get<variant_t::date_time_t>().count;
      return true;
    // A double lands here too, so it is not turned into an integer; WriteReferenced handles it
    // apart.
    default:
      return false;
  }
}

// Stores the number if T can hold it, else answers kOverflow and leaves the target as it was. A
// bool takes any number: zero is false and everything else, -1 included, is true. Other unsigned
// targets refuse every negative number.
template <class T>
result_t StoreInteger(bool negative, uint64_t magnitude, void* target) {
  if constexpr (std::is_same_v<T, bool>) {
    *static_cast<bool*>(target) = magnitude != 0;
  } else if (negative) {
    if constexpr (std::is_signed_v<T>) {
      // The magnitude of T's minimum, which is one more than its maximum: for int8_t, -(-128 + 1)
      // + 1 = 128. So -128 is accepted and -129 overflows.
      const uint64_t limit = static_cast<uint64_t>(-(static_cast<int64_t>(std::numeric_limits<T>::min()) + 1)) + 1;
      // Past this check the store negates magnitude - 1 and then subtracts one, so that 2^63
      // itself never has to fit an int64_t. A magnitude of 128 gives -127 - 1 = -128.
      if (magnitude > limit) return kOverflow;
      *static_cast<T*>(target) = static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1);
    } else {
      return kOverflow;
    }
  } else {
    // For uint8_t, 255 passes and 256 overflows.
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return kOverflow;
    *static_cast<T*>(target) = static_cast<T>(magnitude);
  }
  return oru::sOk;
}

// The natural value written into a referenced value of alternative `tag`.
result_t WriteReferenced(const variant_t& value, uint32_t tag, void* target) {
  // The caller's variable has a fixed type, so unlike a plain variant it cannot take on the stored
  // one: the value is converted where that is possible, else the answer is eInvalidType or
  // kOverflow.
  if (target == nullptr) return oru::eInvalidArgument;
  bool negative = false;
  uint64_t magnitude = 0;
  // Read once for all the numeric targets. The sign and magnitude mean something only when
  // `number` is true; it is false for text, blobs, doubles, empty and null.
  const bool number = ReadInteger(value, &negative, &magnitude);
  switch (tag) {
    case variant_t::kBool:
      return number ? StoreInteger<bool>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kInt8:
      return number ? StoreInteger<int8_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kInt16:
      return number ? StoreInteger<int16_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kInt32:
      return number ? StoreInteger<int32_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kInt64:
      return number ? StoreInteger<int64_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kUInt8:
      return number ? StoreInteger<uint8_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kUInt16:
      return number ? StoreInteger<uint16_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kUInt32:
      return number ? StoreInteger<uint32_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kUInt64:
      return number ? StoreInteger<uint64_t>(negative, magnitude, target) : oru::eInvalidType;
    case variant_t::kDateTime:
      if (!number) return oru::eInvalidType;
      // The count is unsigned, so a negative number has no date-time form.
      if (negative) return kOverflow;
      static_cast<variant_t::date_time_t*>(target)->count = magnitude;
      return oru::sOk;
    case variant_t::kDouble:
      // A double is copied as it is. Integers are converted below, and those beyond 2^53 may be
      // rounded, as a double has 53 bits of precision.
      if (value.tag() == variant_t::kDouble) {
        *static_cast<double*>(target) = value.get<double>();
        return oru::sOk;
      }
      if (!number) return oru::eInvalidType;
      *static_cast<double*>(target) =
          negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
      return oru::sOk;
    // Text is converted between its two widths, but a number is not turned into text: it answers
    // eInvalidType.
    case variant_t::kString8: {
      auto& out = *static_cast<oru::string8_t*>(target);
      if (value.tag() == variant_t::kString8) {
        const auto& text = value.get<oru::string8_t>();
        out.assign(text.data(), text.size());
        return oru::sOk;
      }
      if (value.tag() != variant_t::kString16) return oru::eInvalidType;
      const auto& text = value.get<oru::string16_t>();
      // The converter's own result is the answer, so text that cannot be converted is reported as
      // the converter reports it.
      return oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), out);
    }
    case variant_t::kString16: {
      auto& out = *static_cast<oru::string16_t*>(target);
      if (value.tag() == variant_t::kString16) {
        const auto& text = value.get<oru::string16_t>();
        out.assign(text.data(), text.size());
        return oru::sOk;
      }
      if (value.tag() != variant_t::kString8) return oru::eInvalidType;
      const auto& text = value.get<oru::string8_t>();
      return oru::text::Convert(text.data(), text.data() + text.size(), out);
    }
    case variant_t::kBlob: {
      // Only a stored blob will do; the bytes of text or numbers are not handed out as one.
      if (value.tag() != variant_t::kBlob) return oru::eInvalidType;
      const auto& bytes = value.get<oru::blob_t>();
      auto& out = *static_cast<oru::blob_t*>(target);
      // append adds to what is already there, so the caller's old bytes must go first.
      out.clear();
      out.append(bytes.begin(), bytes.end());
      return oru::sOk;
    }
    // A byte range ends here as a target: it is a pair of pointers and has no storage of its own
    // to fill.
    default:
      return oru::eInvalidType;
  }
}

}  // namespace

namespace registry_values {

// Works on the value's address, so a plain variant and one that refers to a caller's variable are
// encoded alike once the reference bit is masked off. The stored tag never has that bit, and the
// value is later read as a plain one.
result_t Encode(const variant_t& value, Encoded* out) {
  const uint32_t tag = value.tag() & ~variant_t::kReferenceBit;
  const void* address = value.value_address();
  // Empty and null have no content: EncodeAt does not read their address, so a null one is
  // accepted for them.
  if (value.is_reference() && address == nullptr && tag != variant_t::kEmpty && tag != variant_t::kNull)
    return oru::eInvalidArgument;
  return EncodeAt(tag, address, out);
}

// Natural rebuilds the stored alternative, and Assign then copies or converts it. A stored uint32
// of 300 arrives as a uint32 in a plain variant and as 300 in a referenced int64_t, while a
// referenced uint8_t answers kOverflow.
result_t Decode(const SqliteRegistry::Value& stored, variant_t* target) {
  variant_t natural;
  if (const result_t rc = Natural(stored, &natural); rc != oru::sOk) return rc;
  return Assign(natural, target);
}

// A plain target takes on the value's type together with the value; a target that refers to a
// variable keeps its type, and the value has to fit it.
result_t Assign(const variant_t& value, variant_t* target) {
  if (target == nullptr) return oru::eInvalidArgument;
  if (!target->is_reference()) {
    *target = value;
    return oru::sOk;
  }
  return WriteReferenced(value, target->tag() & ~variant_t::kReferenceBit, const_cast<void*>(target->value_address()));
}

}  // namespace registry_values

// --- nodes ---

oru::objptr_t<RegistryNode> RegistryNode::Create(std::shared_ptr<SqliteRegistry> registry, SqliteRegistry::KeyId key) {
  return oru::objptr_t<RegistryNode>(new RegistryNode(std::move(registry), key));
}

// Does the work of CreateChild and OpenChild, which differ only in the registry call. It must run
// inside Guarded, since converting the name and allocating the node can throw. `*child` is cleared
// before the name is looked at, so the caller finds null there after a later failure.
result_t RegistryNode::Child(const char* name, bool create, oru::IStorage** child) {
  if (child == nullptr) return oru::eInvalidArgument;
  *child = nullptr;
  if (name == nullptr || *name == '\0') return oru::eInvalidArgument;
  std::u16string wide;
  if (!ToWide(name, &wide)) return oru::eInvalidArgument;
  SqliteRegistry::KeyId key = 0;
  const DWORD rc = create ? m_registry->CreateKey(m_key, wide, &key) : m_registry->OpenKey(m_key, wide, &key);
  // Once the key is found, detach() passes the new node's reference to the caller, who has to
  // release it.
  if (rc != 0) return FromWin32(rc);
  *child = Create(m_registry, key).detach();
  return oru::sOk;
}

result_t RegistryNode::CreateChild(const char* name, oru::IStorage** child) {
  return Guarded([&] { return Child(name, true, child); });
}

result_t RegistryNode::OpenChild(const char* name, oru::IStorage** child) {
  return Guarded([&] { return Child(name, false, child); });
}

result_t RegistryNode::RemoveChild(const char* name) {
  return Guarded([&] {
    if (name == nullptr || *name == '\0') return oru::eInvalidArgument;
    std::u16string wide;
    if (!ToWide(name, &wide)) return oru::eInvalidArgument;
    return FromWin32(m_registry->DeleteKey(m_key, wide, true));
  });
}

// The node keeps no cursor: each call looks the index up afresh. An index past the last child
// answers kInvalidIndex, which a caller can take as the end of the list.
result_t RegistryNode::GetChild(uint32_t index, oru::IStorage** child) {
  return Guarded([&] {
    if (child == nullptr) return oru::eInvalidArgument;
    *child = nullptr;
    std::u16string name;
    SqliteRegistry::KeyId key = 0;
    const DWORD rc = m_registry->EnumKey(m_key, index, &name, &key);
    if (rc == SqliteRegistry::kErrorNoMoreItems) return kInvalidIndex;
    if (rc != 0) return FromWin32(rc);
    *child = Create(m_registry, key).detach();
    return oru::sOk;
  });
}

result_t RegistryNode::GetName(char* buffer, uint32_t* length) {
  return Guarded([&] {
    std::u16string wide;
    if (const DWORD rc = m_registry->KeyName(m_key, &wide); rc != 0) return FromWin32(rc);
    std::string name;
    if (!ToNarrow(wide, &name)) return oru::eInvalidArgument;
    return CopyStorageName(name, buffer, length);
  });
}

result_t RegistryNode::GetChildCount(uint32_t* count) {
  return Guarded([&] {
    if (count == nullptr) return oru::eInvalidArgument;
    DWORD subkeys = 0;
    // Null is passed for the count that is not wanted, and `*count` is written only on success.
    if (const DWORD rc = m_registry->QueryInfoKey(m_key, &subkeys, nullptr); rc != 0) return FromWin32(rc);
    *count = subkeys;
    return oru::sOk;
  });
}

result_t RegistryNode::GetValueCount(uint32_t* count) {
  return Guarded([&] {
    if (count == nullptr) return oru::eInvalidArgument;
    DWORD values = 0;
    if (const DWORD rc = m_registry->QueryInfoKey(m_key, nullptr, &values); rc != 0) return FromWin32(rc);
    *count = values;
    return oru::sOk;
  });
}

result_t RegistryNode::GetValueByIndex(uint32_t index, variant_t* value, uint32_t) {
  return Guarded([&] {
    if (value == nullptr) return oru::eInvalidArgument;
    SqliteRegistry::Value stored;
    const DWORD rc = m_registry->EnumValue(m_key, index, &stored);
    if (rc == SqliteRegistry::kErrorNoMoreItems) return kInvalidIndex;
    if (rc != 0) return FromWin32(rc);
    // Decoded just as in GetValue, so a variant that refers to a variable gets a converted value
    // here too.
    return registry_values::Decode(stored, value);
  });
}

result_t RegistryNode::GetValueName(uint32_t index, char* buffer, uint32_t* length) {
  return Guarded([&] {
    SqliteRegistry::Value stored;
    const DWORD rc = m_registry->EnumValue(m_key, index, &stored);
    if (rc == SqliteRegistry::kErrorNoMoreItems) return kInvalidIndex;
    if (rc != 0) return FromWin32(rc);
    std::string name;
    if (!ToNarrow(stored.name, &name)) return oru::eInvalidArgument;
    return CopyStorageName(name, buffer, length);
  });
}

result_t RegistryNode::SetValue(const char* name, const variant_t& value, uint32_t) {
  return Guarded([&] {
    // Only null is refused. Unlike a child's name, a value's name may be empty, which in the
    // registry means the key's default value.
    if (name == nullptr) return oru::eInvalidArgument;
    std::u16string wide;
    if (!ToWide(name, &wide)) return oru::eInvalidArgument;
    registry_values::Encoded encoded;
    if (const result_t rc = registry_values::Encode(value, &encoded); rc != oru::sOk) return rc;
    // The tag travels with the type and the data; without it a bool, stored as a DWORD, would be
    // read back as an unsigned 32-bit number.
    return FromWin32(m_registry->SetValue(m_key, wide, encoded.type, encoded.data.data(),
                                          static_cast<DWORD>(encoded.data.size()), encoded.tag));
  });
}

result_t RegistryNode::Reserved13() { return oru::eNotImplemented; }

result_t RegistryNode::GetValue(const char* name, variant_t* value, uint32_t) {
  return Guarded([&] {
    if (name == nullptr || value == nullptr) return oru::eInvalidArgument;
    std::u16string wide;
    if (!ToWide(name, &wide)) return oru::eInvalidArgument;
    SqliteRegistry::Value stored;
    if (const DWORD rc = m_registry->GetValue(m_key, wide, &stored); rc != 0) return FromWin32(rc);
    return registry_values::Decode(stored, value);
  });
}

// SetValue hands its data to the registry at once and the node buffers nothing, so there is
// nothing to do.
result_t RegistryNode::Flush() { return oru::sOk; }

// Runs `body` as one unit of the registry's Atomically and answers the body's own result where it
// has one to give. The callback and its context are used only during this call.
result_t RegistryNode::RunAtomically(result_t (*body)(void* context), void* context) {
  if (body == nullptr) return oru::eInvalidArgument;
  return Guarded([&] {
    // Atomically passes back only a DWORD, so the body's full result is kept here beside it.
    result_t answered = oru::sOk;
    const DWORD rc = m_registry->Atomically([&]() -> DWORD {
      answered = body(context);
      // Any nonzero answer undoes the body's writes.
      return oru::Failed(answered) ? 1 : 0;
    });
    // The body's failure goes first, since rc then reflects just the 1 returned above. When the
    // body succeeded, a nonzero rc is the registry's own failure; otherwise the body's answer is
    // passed on, even if it is a success code other than sOk.
    if (oru::Failed(answered)) return answered;
    return rc == 0 ? answered : FromWin32(rc);
  });
}

// --- factory ---

namespace {

struct RootName {
  std::string_view short_name;
  std::string_view full_name;
  uintptr_t root;
};

// A path may begin with either name of a root, in any letter case.
constexpr RootName kRoots[] = {
    {"hklm", "hkey_local_machine", SqliteRegistry::kLocalMachine},
    {"hkcu", "hkey_current_user", SqliteRegistry::kCurrentUser},
    {"hkcr", "hkey_classes_root", SqliteRegistry::kClassesRoot},
    {"hku", "hkey_users", SqliteRegistry::kUsers},
    {"hkcc", "hkey_current_config", SqliteRegistry::kCurrentConfig},
};

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

oru::objptr_t<RegistryStorageFactory> RegistryStorageFactory::Create(std::shared_ptr<SqliteRegistry> registry) {
  return oru::objptr_t<RegistryStorageFactory>(new RegistryStorageFactory(std::move(registry)));
}

// Splits the path at its first backslash and opens or creates the rest below the root named in
// front of it: HKLM\Software\App becomes the local machine root and Software\App.
result_t RegistryStorageFactory::CreateRegistryStorage(const char* path, oru::IStorage** root, uint32_t create) {
  return Guarded([&] {
    if (root == nullptr) return oru::eInvalidArgument;
    *root = nullptr;
    if (path == nullptr) return oru::eInvalidArgument;
    const std::string_view text(path);
    // Without a backslash this is npos: the whole text is then the root's name, and the rest is
    // empty.
    const size_t slash = text.find('\\');
    const std::string_view root_name = text.substr(0, slash);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    SqliteRegistry::KeyId root_key = 0;
    for (const RootName& r : kRoots) {
      if (EqualNoCase(root_name, r.short_name) || EqualNoCase(root_name, r.full_name))
        root_key = SqliteRegistry::RootKey(r.root);
    }
    // Still zero when no name matched, so an unknown root is refused before the registry is asked
    // for a key.
    if (root_key == 0) return oru::eInvalidArgument;
    const std::string key_path(rest);
    std::u16string wide;
    if (!ToWide(key_path.c_str(), &wide)) return oru::eInvalidArgument;
    SqliteRegistry::KeyId key = 0;
    const DWORD rc =
        create != 0 ? m_registry->CreateKey(root_key, wide, &key) : m_registry->OpenKey(root_key, wide, &key);
    if (rc != 0) return FromWin32(rc);
    *root = RegistryNode::Create(m_registry, key).detach();
    return oru::sOk;
  });
}

}  // namespace oru_host
