/*
 * Turns a structure, as its descriptor lays it out, into a self-describing byte document and reads
 * such a document back. Writer and Reader are both driven by the descriptor walker, which calls
 * back the method fitting a field's type; that method writes or checks one value, made of a kind
 * byte, a 32-bit payload length and the payload. Fields carry their names, so a reader can match
 * them by name and step over those its descriptor lacks. The binary_format functions run one
 * Writer or Reader per call and turn exceptions into result codes, and the interface classes at
 * the end add buffers, size limits and error objects on top. Reading fills a copy of the target
 * and assigns it back once the whole document has been accepted.
 */
#include "oru_host/storage/binary_serializer.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "oru_host/storage/descriptor_walker.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace oru_host {

namespace {

using oru::result_t;
using oru::SerFieldDescriptor;
using oru::SerObjDescriptor;
using oru::variant_t;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;
namespace walk = descriptor_walk;
using holder_t = oru::anydescrptr_holder_t<>;

// Compared as one block when reading: four other bytes give kBadSignature, while input shorter
// than four bytes gives kMalformed.
constexpr uint8_t kSignature[4] = {'Z', 'B', 1, 0};
// Bounds the recursion on both sides with the same limit. The outermost structure has depth 0, so
// one at depth 64 still passes and one at depth 65 fails with kMalformed.
constexpr int kMaxDepth = 64;
constexpr size_t kFirstRoom = 1024;

constexpr result_t kBadSignature = oru::MakeResult(0x8000005A);
// Not for input bytes alone: the writing side returns it too, for nesting beyond kMaxDepth and for
// a payload or document longer than 32 bits can count.
constexpr result_t kMalformed = oru::MakeResult(0x8000005C);
// The type of a value has no descriptor: either the lookup by serid found none, or the walk handed
// over a null one.
constexpr result_t kNoMetaInfo = oru::MakeResult(0x80000076);

// The kind byte of a value.
enum Kind : uint8_t {
  // These numbers are stored in documents, so changing one makes existing bytes read as another
  // kind. A 4-byte number takes nine bytes in all: this kind byte, the length 4 in four bytes,
  // then the value.
  kRaw = 1,       // fixed-size bytes of a number, flag or time
  kText8 = 2,     // bytes
  kText16 = 3,    // UTF-16 units
  kVariant = 4,   // tag, then the value as its alternative is written
  kStruct = 5,    // serid, field count, fields
  kSequence = 6,  // count, then one value per element
  kAbsent = 7,    // an optional without value, a null pointer
  kHolder = 8,    // a structure of its own type, or nothing
  kCustom = 10,   // what the field's own serializer wrote
  kBytes = 11,    // a byte vector's bytes
};

// A null name becomes "?", so an unnamed field inside "a" reads "a.?". The outermost name gets no
// leading dot.
std::string JoinWhere(const std::string& outer, const char* name) {
  std::string inner = name != nullptr ? name : "?";
  return outer.empty() ? inner : outer + "." + inner;
}

// The names of the fields being written or read, from the outermost; joined
// into the dotted text of a place only when a failure names it.
class FieldPath {
 public:
  // Keeps the pointer and not the characters, which makes a push cheap; the descriptor owning the
  // name has to outlive the path.
  void Push(const char* name) { m_names.push_back(name); }
  void Pop() { m_names.pop_back(); }
  std::string Text() const {
    std::string text;
    for (const char* name : m_names) text = JoinWhere(text, name);
    return text;
  }

 private:
  std::vector<const char*> m_names;
};

// Size of the value of a variant alternative kept as bytes, 0 for others.
size_t ScalarSize(uint32_t tag) {
  // Zero doubles as the answer "not a scalar", on which both Variant methods branch. The writer
  // removes the reference bit before asking; the reader passes the tag as it was stored.
  switch (tag) {
    case variant_t::kBool:
    case variant_t::kInt8:
    case variant_t::kUInt8:
      return 1;
    case variant_t::kInt16:
    case variant_t::kUInt16:
      return 2;
    case variant_t::kInt32:
    case variant_t::kUInt32:
      return 4;
    case variant_t::kInt64:
    case variant_t::kUInt64:
    case variant_t::kDouble:
    case variant_t::kDateTime:
      return 8;
    default:
      return 0;
  }
}

// --- writing ---

class Writer {
 public:
  // `count_only`: the bytes are counted, not kept (the size of a document).
  explicit Writer(IMetaInfoProvider* provider, bool count_only = false)
      : m_provider(provider), m_count_only(count_only) {
    // Room for a settings structure of some size without growing.
    if (!count_only) m_out.reserve(kFirstRoom);
  }

  // A structure whose one field is a 4-byte number named "id" makes 25 bytes: signature 4, serid
  // 4, field count 4, name length 2, name 2, kind and length 5, value 4.
  result_t Document(const void* value, const SerObjDescriptor* d) {
    // A writer writes one document; the signature is assigned, not appended,
    // so the compiler sees the output start empty.
    if (m_count_only) {
      // Stands for the four signature bytes, so that the total equals the size of a document
      // really written.
      m_counted = 4;
    } else {
      m_out.assign(kSignature, kSignature + 4);
    }
    return Struct(value, d, 0);
  }

  std::vector<uint8_t>& bytes() { return m_out; }
  size_t size() const { return m_count_only ? m_counted : m_out.size(); }
  // The dotted place of the first failure. Empty after success, and also when the failure concerns
  // the outermost structure itself, where no field name has been pushed yet.
  const std::string& where() const { return m_where; }

 private:
  void U8(uint8_t v) { Put(&v, 1); }
  // Integers go out as they lie in memory, so the format has the byte order of the machine; Cursor
  // reads them back the same way.
  void U16(uint16_t v) { Put(&v, 2); }
  void U32(uint32_t v) { Put(&v, 4); }
  // `p` may be null when `n` is 0, as happens for a field without a name or an empty blob range.
  void Put(const void* p, size_t n) {
    if (m_count_only) {
      m_counted += n;
      return;
    }
    const auto* b = static_cast<const uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);
  }
  // A value's head; Close fills in its length.
  size_t Open(uint8_t kind) {
    U8(kind);
    // An offset and not a pointer, because the output may move while the payload grows. Values
    // nest, and each one closes with the offset it was opened at.
    const size_t at = size();
    U32(0);
    return at;
  }
  // Callers pass the payload's result as an argument, so the payload is complete before the length
  // is measured. The 4 leaves out the length bytes themselves: opened at 20 with the output now at
  // 32, the length is 32 - 20 - 4 = 8. After a failure the length stays 0, as Write then hands out
  // no bytes.
  result_t Close(size_t at, result_t rc) {
    if (rc < 0) return rc;
    const size_t length = size() - at - 4;
    if (length > 0xFFFFFFFFu) return kMalformed;
    const auto n = static_cast<uint32_t>(length);
    // When counting there is no output to patch, but the length limit above has been checked all
    // the same.
    if (!m_count_only) std::memcpy(m_out.data() + at, &n, 4);
    return rc;
  }
  result_t Fail(result_t rc, const FieldPath& where) {
    // The first failure is the innermost one and its path is the most exact; a later call keeps
    // that place.
    if (m_where.empty()) m_where = where.Text();
    return rc;
  }

  result_t Struct(const void* value, const SerObjDescriptor* d, int depth) {
    // Reached with a null value when, for instance, BinarySerializer2::Serialize is given an empty
    // holder.
    if (d == nullptr || value == nullptr) return Fail(oru::eInvalidArgument, m_path);
    if (depth > kMaxDepth) return Fail(kMalformed, m_path);
    U32(d->serid);
    // Written before the fields, so the walk below has to visit exactly as many fields as
    // FieldCount tells; otherwise the reader would stop early or run into the following bytes.
    U32(walk::FieldCount(*d));
    return walk::ForEachField(*d, [&](const SerFieldDescriptor& f) {
      m_path.Push(f.name);
      // The length is stored in 16 bits: a name of 65535 bytes still fits, a longer one is refused
      // instead of being cut. No terminator is written.
      const size_t name_length = f.name != nullptr ? std::strlen(f.name) : 0;
      if (name_length > 0xFFFF) return Fail(oru::eInvalidArgument, m_path);
      U16(static_cast<uint16_t>(name_length));
      Put(f.name, name_length);
      const result_t rc = m_walk.Field(f, static_cast<const uint8_t*>(value) + f.offset, depth);
      // The name stays on the path after a failure; that does no harm, since the place has been
      // recorded and the document is given up.
      if (rc < 0) return rc;
      m_path.Pop();
      return oru::sOk;
    });
  }

  // --- the walk's callbacks ---
  friend walk::Walker<Writer, true>;
  friend walk::SequenceAt<walk::Walker<Writer, true>>;
  using At = walk::FieldAt;

  result_t Fail(result_t rc) { return Fail(rc, m_path); }

  // `value` is the walk's continuation that writes what is pointed to. No wrapper is added: a
  // pointer to a number looks like the number itself, and a null pointer is five bytes, kAbsent
  // with length 0.
  template <class Walk>
  result_t Pointer(const At&, const void* target, Walk&& value) {
    if (target == nullptr) return Close(Open(kAbsent), oru::sOk);
    return value();
  }
  // With the presence byte at 0 the stored value is not looked at, whatever it holds.
  template <class Walk>
  result_t Optional(const At&, const uint8_t& presence, Walk&& value) {
    if (presence == 0) return Close(Open(kAbsent), oru::sOk);
    return value();
  }
  // The field's serializer fills a vector of its own, and it runs when only the size is counted
  // too. For Size and Write to agree it has to give the same number of bytes both times.
  result_t Custom(const At& at, const void* p) {
    oru::types::vector_t<uint8_t> bytes;
    const result_t rc = at.field.custom->serialize(p, &bytes);
    if (rc < 0) return Fail(rc, m_path);
    const size_t head = Open(kCustom);
    Put(bytes.data(), bytes.size());
    return Close(head, oru::sOk);
  }
  result_t FixedBytes(const At& at, const uint8_t* p) { return Raw(at, p); }

  // A missing descriptor is answered here with kNoMetaInfo; the overload it calls would report the
  // same null as an invalid argument.
  result_t Struct(const At& at, const void* p, const SerObjDescriptor* d) {
    if (d == nullptr) return Fail(kNoMetaInfo, m_path);
    const size_t head = Open(kStruct);
    return Close(head, Struct(p, d, at.depth + 1));
  }
  // Such a value knows its serid and not its descriptor, hence the lookup. The empty payload for a
  // null value cannot be mistaken for a structure, which takes at least eight bytes for serid and
  // field count.
  result_t Untyped(const At& at, const oru::anyptr_holder_t& raw) {
    if (raw.value == nullptr) return Close(Open(kHolder), oru::sOk);
    const SerObjDescriptor* d = walk::DescriptorBySerid(raw.serid, m_provider);
    if (d == nullptr) return Fail(kNoMetaInfo, m_path);
    const size_t head = Open(kHolder);
    return Close(head, Struct(raw.value, d, at.depth + 1));
  }
  // Brings its own descriptor, so the provider is not asked. The bytes have the same form as those
  // of Untyped, and either kind of field can read what the other wrote.
  result_t Holder(const At& at, const holder_t& holder) {
    if (holder.empty()) return Close(Open(kHolder), oru::sOk);
    const size_t head = Open(kHolder);
    return Close(head, Struct(holder.value(), holder.descriptor(), at.depth + 1));
  }
  // Numbers, flags and times are their bytes, as many as the field takes.
  result_t Raw(const At& at, const void* p) {
    const size_t head = Open(kRaw);
    // The width is part of the format: Reader::Raw wants exactly as many bytes as its own field
    // takes.
    Put(p, at.size);
    return Close(head, oru::sOk);
  }
  template <class T>
  result_t Number(const At& at, const T* p) { return Raw(at, p); }
  result_t Bool(const At& at, const uint8_t* p) { return Raw(at, p); }
  result_t DateTime(const At& at, const uint64_t* p) { return Raw(at, p); }
  result_t Opaque(const At& at, const uint8_t* p) { return Raw(at, p); }
  // The payload length is the text's length; no terminator is stored, and zero bytes inside the
  // text survive.
  result_t String8(const At&, const oru::string8_t* text) {
    const size_t head = Open(kText8);
    Put(text->data(), text->size());
    return Close(head, oru::sOk);
  }
  // The length counts bytes and not units: "abc" has a payload of 6.
  result_t String16(const At&, const oru::string16_t* text) {
    const size_t head = Open(kText16);
    Put(text->data(), text->size() * sizeof(char16_t));
    return Close(head, oru::sOk);
  }
  // Passes the depth on unchanged; a structure inside the variant adds the level.
  result_t Variant(const At& at, const variant_t* v) {
    const size_t head = Open(kVariant);
    return Close(head, Variant(*v, at.depth));
  }

  // Byte vectors share one head for all their elements. A hundred bytes take 105 this way, against
  // 609 as a kSequence: head 5, count 4, and six for each element.
  result_t Sequence(walk::SequenceAt<walk::Walker<Writer, true>>& s) {
    const uint32_t count = s.count();
    if (s.bytes()) {
      const size_t head = Open(kBytes);
      for (uint32_t i = 0; i < count; ++i) {
        void* e = nullptr;
        if (const result_t rc = s.At(i, &e); rc < 0) return Fail(rc, m_path);
        U8(*static_cast<const uint8_t*>(e));
      }
      return Close(head, oru::sOk);
    }
    const size_t head = Open(kSequence);
    U32(count);
    for (uint32_t i = 0; i < count; ++i) {
      void* e = nullptr;
      if (const result_t rc = s.At(i, &e); rc < 0) return Fail(rc, m_path);
      if (const result_t rc = s.Element(e); rc < 0) return rc;
    }
    return Close(head, oru::sOk);
  }

  // Drops the reference bit from the tag, so a variant referring to a value and one holding it
  // give the same bytes.
  result_t Variant(const variant_t& v, int depth) {
    const uint32_t tag = v.tag() & ~variant_t::kReferenceBit;
    const void* p = v.value_address();
    // The cases below read through `p`. Empty and null variants have no value to read, so a null
    // address is accepted for them.
    if (v.is_reference() && p == nullptr && tag != variant_t::kEmpty && tag != variant_t::kNull)
      return Fail(oru::eInvalidArgument, m_path);
    if (const size_t n = ScalarSize(tag); n != 0) {
      // No length follows the tag, because the enclosing kVariant value already has one. A 32-bit
      // number gives tag 4 and value 4, a payload of 8 and 13 bytes with the head.
      U32(tag);
      Put(p, n);
      return oru::sOk;
    }
    switch (tag) {
      case variant_t::kEmpty:
      case variant_t::kNull:
        U32(tag);
        return oru::sOk;
      case variant_t::kString8: {
        const auto& text = *static_cast<const oru::string8_t*>(p);
        U32(tag);
        Put(text.data(), text.size());
        return oru::sOk;
      }
      case variant_t::kString16: {
        const auto& text = *static_cast<const oru::string16_t*>(p);
        U32(tag);
        Put(text.data(), text.size() * sizeof(char16_t));
        return oru::sOk;
      }
      case variant_t::kBlobRange: {
        const auto& range = *static_cast<const oru::blob_range_t*>(p);
        // Two null pointers are an empty range and pass; a range running backwards or starting at
        // null with an end elsewhere is refused before its length is computed.
        if (range.begin > range.end || (range.begin == nullptr && range.end != nullptr))
          return Fail(oru::eInvalidArgument, m_path);
        // Stored under the tag of an owned blob, as the bytes in the document are a copy and have
        // no range to point to.
        U32(variant_t::kBlob);
        Put(range.begin, static_cast<size_t>(range.end - range.begin));
        return oru::sOk;
      }
      case variant_t::kBlob: {
        const auto& bytes = *static_cast<const oru::blob_t*>(p);
        U32(tag);
        Put(bytes.data(), bytes.size());
        return oru::sOk;
      }
      case variant_t::kStruct: {
        const auto& holder = *static_cast<const holder_t*>(p);
        U32(tag);
        // The tag alone stands for an empty holder; HolderPayload meets zero remaining bytes and
        // resets the holder.
        if (holder.empty()) return oru::sOk;
        return Struct(holder.value(), holder.descriptor(), depth + 1);
      }
      default:
        return Fail(oru::eInvalidType, m_path);
    }
  }

  // Has to be declared before m_walk: members are initialised in the order of declaration, and the
  // walker is built from this pointer. The same holds in Reader.
  IMetaInfoProvider* m_provider;
  walk::Walker<Writer, true> m_walk{*this, m_provider};
  const bool m_count_only;
  std::vector<uint8_t> m_out;
  size_t m_counted = 0;
  FieldPath m_path;
  std::string m_where;
};

// --- reading ---

// A bounded view of bytes.
struct Cursor {
  // Owns nothing, so the input has to outlive the cursor. Copies are cheap and advance
  // independently, which lets a payload be passed by value and read without moving the outer
  // cursor.
  const uint8_t* p;
  const uint8_t* end;

  size_t left() const { return static_cast<size_t>(end - p); }
  bool Take(void* out, size_t n) {
    // When too few bytes are left, neither the cursor nor `out` is changed.
    if (left() < n) return false;
    // Empty input may come as null pointers, which memcpy must not be given even for a length of
    // 0.
    if (n != 0) std::memcpy(out, p, n);
    p += n;
    return true;
  }
  bool U8(uint8_t* v) { return Take(v, 1); }
  bool U16(uint16_t* v) { return Take(v, 2); }
  bool U32(uint32_t* v) { return Take(v, 4); }
  // A value's head: its kind and the cursor over its payload.
  bool Value(uint8_t* kind, Cursor* payload) {
    uint32_t length = 0;
    // The length comes from the input, so it is checked before a pointer is formed from it; a
    // nested payload therefore stays within the one around it. After false the kind and length may
    // already be consumed, and callers give up.
    if (!U8(kind) || !U32(&length) || left() < length) return false;
    *payload = Cursor{p, p + length};
    p += length;
    return true;
  }
};

// Takes the same callbacks as Writer, but each also gets the kind byte and payload found in the
// input. A kind that does not suit the field gives eInvalidType, a payload of the wrong size
// kMalformed. The allocator serves new structures for which no holder names its own.
class Reader {
 public:
  Reader(IMetaInfoProvider* provider, oru::IAllocator* allocator) : m_provider(provider), m_allocator(allocator) {}

  result_t Document(Cursor in, void* value, const SerObjDescriptor* d) {
    uint8_t signature[4];
    if (!in.Take(signature, 4)) return Fail(kMalformed);
    if (std::memcmp(signature, kSignature, 4) != 0) return Fail(kBadSignature);
    const result_t rc = Struct(in, value, d, 0);
    if (rc < 0) return rc;
    // Bytes after the outermost structure make the whole document malformed. No field is to blame,
    // so the place stays empty.
    return in.left() == 0 ? oru::sOk : Fail(kMalformed);
  }

  const std::string& where() const { return m_where; }

 private:
  result_t Fail(result_t rc) {
    if (m_where.empty()) m_where = m_path.Text();
    return rc;
  }

  // Whether the field is called `name`.
  static bool Names(const SerFieldDescriptor& f, std::string_view name) {
    if (f.name == nullptr) return false;
    // Never past the name's end, whatever the bytes hold (a zero among them too).
    for (size_t j = 0; j < name.size(); ++j) {
      if (f.name[j] == '\0' || f.name[j] != name[j]) return false;
    }
    // Without this a stored "id" would match a field called "idx", of which it is the beginning.
    return f.name[name.size()] == '\0';
  }

  // The whole of `in` is one structure of descriptor d.
  result_t Struct(Cursor& in, void* value, const SerObjDescriptor* d, int depth) {
    // `in` is a reference so that the caller can see what remains after the last field; the check
    // for leftover bytes is made there and not here.
    if (d == nullptr || value == nullptr) return Fail(oru::eInvalidArgument);
    if (depth > kMaxDepth) return Fail(kMalformed);
    uint32_t serid = 0;
    uint32_t count = 0;
    if (!in.U32(&serid) || !in.U32(&count)) return Fail(kMalformed);
    // Guards against reading one structure's bytes into the memory of another type.
    if (serid != d->serid) return Fail(oru::eInvalidType);
    const uint32_t known = walk::FieldCount(*d);
    // `count` is not trusted for any allocation. Each round consumes at least seven bytes, two for
    // the name length and five for the value's head, so a count that is too high runs out of input
    // and ends in kMalformed.
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t name_length = 0;
      if (!in.U16(&name_length) || in.left() < name_length) return Fail(kMalformed);
      const std::string_view name(reinterpret_cast<const char*>(in.p), name_length);
      in.p += name_length;
      uint8_t kind = 0;
      Cursor payload{};
      if (!in.Value(&kind, &payload)) return Fail(kMalformed);
      // Bytes of the same layout name the fields in the descriptor's order.
      const SerFieldDescriptor* field = nullptr;
      if (i < known && Names(d->fields[i], name)) {
        field = &d->fields[i];
      } else {
        // Needed when the layouts differ. With fields a, c in the bytes and a, b, c in the
        // descriptor, the second name "c" does not fit position 1 and is found here at position 2.
        for (const SerFieldDescriptor* f = d->fields; f != nullptr && !f->is_end(); ++f) {
          if (Names(*f, name)) field = f;
        }
      }
      // Value has already moved `in` past the payload, so skipping needs no further step. In the
      // other direction, a field the bytes do not mention keeps the value it had.
      if (field == nullptr) continue;  // a field of another layout
      m_path.Push(field->name);
      // The kind and payload travel through the walk as extra arguments and arrive at the callback
      // that suits the field.
      const result_t rc = m_walk.Field(*field, static_cast<uint8_t*>(value) + field->offset, depth, kind, payload);
      if (rc < 0) return rc;
      m_path.Pop();
    }
    return oru::sOk;
  }

  // --- the walk's callbacks: each value comes with its kind byte and payload ---
  friend walk::Walker<Reader, false>;
  friend walk::SequenceAt<walk::Walker<Reader, false>>;
  using At = walk::FieldAt;

  // kAbsent leaves the target untouched. A value for a null pointer is refused, since nothing here
  // allocates memory for a target.
  template <class Walk>
  result_t Pointer(const At&, void* target, Walk&& value, uint8_t kind, Cursor payload) {
    if (kind == kAbsent) return oru::sOk;
    if (target == nullptr) return Fail(oru::eNotSupported);
    return value(kind, payload);
  }
  // The presence byte is set after the value has been read, so a failed read does not mark a
  // half-filled value as present. kAbsent clears the byte and leaves the stored value as it is.
  template <class Walk>
  result_t Optional(const At&, uint8_t& presence, Walk&& value, uint8_t kind, Cursor payload) {
    if (kind == kAbsent) {
      presence = 0;
      return oru::sOk;
    }
    const result_t rc = value(kind, payload);
    if (rc >= 0) presence = 1;
    return rc;
  }
  result_t Custom(const At&, void*, uint8_t kind, Cursor) { return kind == kCustom ? oru::sOk : Fail(oru::eInvalidType); }
  result_t FixedBytes(const At& at, uint8_t* p, uint8_t kind, Cursor payload) { return Raw(at, p, kind, payload); }

  // A new structure of descriptor d, value-initialised.
  void* Make(const SerObjDescriptor* d, oru::IAllocator* allocator) {
    if (d == nullptr || d->helper == nullptr || allocator == nullptr) return nullptr;
    return d->helper->clone(nullptr, allocator);
  }
  // Two steps, because destroying the contents does not give back the block; it has to go to the
  // allocator that Make was given.
  void Unmake(const SerObjDescriptor* d, oru::IAllocator* allocator, void* value) {
    d->helper->destroy(value);
    allocator->Free(value);
  }

  // A new structure of descriptor d read from the whole of `payload`;
  // nothing is left behind on failure.
  result_t MakeAndRead(Cursor payload, const SerObjDescriptor* d, oru::IAllocator* allocator, void** out,
                       int depth) {
    void* fresh = Make(d, allocator);
    if (fresh == nullptr) return Fail(oru::eOutOfMemory);
    result_t rc;
    // Strings and containers may throw while the fields are read. Guarded catches that much
    // further out, where `fresh` is no longer known, so it is released here and the exception
    // passed on.
    try {
      rc = Struct(payload, fresh, d, depth + 1);
    } catch (...) {
      Unmake(d, allocator, fresh);
      throw;
    }
    if (rc >= 0 && payload.left() != 0) rc = Fail(kMalformed);
    if (rc < 0) {
      Unmake(d, allocator, fresh);
      return rc;
    }
    *out = fresh;
    return oru::sOk;
  }

  // Looks without consuming: the cursor is a copy, and Struct reads the serid again itself. The
  // bytes may be unaligned, hence memcpy.
  static bool PeekSerid(Cursor payload, uint32_t* serid) {
    if (payload.left() < 4) return false;
    std::memcpy(serid, payload.p, 4);
    return true;
  }

  // A holder's payload: nothing, or a structure whose serid picks its type.
  result_t HolderPayload(Cursor payload, holder_t* holder, int depth) {
    if (payload.left() == 0) {
      holder->reset();
      return oru::sOk;
    }
    uint32_t serid = 0;
    if (!PeekSerid(payload, &serid)) return Fail(kMalformed);
    // The holder's own descriptor is preferred when the serid agrees, and then the provider need
    // not know the type. With another serid the holder changes to the type the provider finds.
    const SerObjDescriptor* d =
        holder->descriptor() != nullptr && holder->descriptor()->serid == serid ? holder->descriptor()
                                                                                : walk::DescriptorBySerid(serid, m_provider);
    if (d == nullptr) return Fail(kNoMetaInfo);
    oru::IAllocator* allocator = holder->allocator() != nullptr ? holder->allocator() : m_allocator;
    void* fresh = nullptr;
    if (const result_t rc = MakeAndRead(payload, d, allocator, &fresh, depth); rc < 0) return rc;
    // The old value is exchanged only after the new one is complete, so a failure leaves the
    // holder as it was. After the swap `made` has the old contents and releases them at the end of
    // the scope.
    holder_t made(fresh, d, allocator);
    holder->swap(made);
    return oru::sOk;
  }

  result_t Struct(const At& at, void* p, const SerObjDescriptor* d, uint8_t kind, Cursor payload) {
    if (kind != kStruct) return Fail(oru::eInvalidType);
    if (d == nullptr) return Fail(kNoMetaInfo);
    // Reads into the nested structure where it lies; nothing is allocated for it here.
    const result_t rc = Struct(payload, p, d, at.depth + 1);
    if (rc < 0) return rc;
    return payload.left() == 0 ? oru::sOk : Fail(kMalformed);
  }
  result_t Untyped(const At& at, oru::anyptr_holder_t& raw, uint8_t kind, Cursor payload) {
    if (kind != kHolder) return Fail(oru::eInvalidType);
    // An existing value is never dropped: its owner frees it.
    if (payload.left() == 0) return raw.value == nullptr ? oru::sOk : Fail(oru::eNotSupported);
    uint32_t serid = 0;
    if (!PeekSerid(payload, &serid)) return Fail(kMalformed);
    const SerObjDescriptor* d = walk::DescriptorBySerid(serid, m_provider);
    if (d == nullptr) return Fail(kNoMetaInfo);
    if (raw.value != nullptr) {
      // Only a value of the same type can be read into.
      if (raw.serid != serid) return Fail(oru::eInvalidType);
      const result_t rc = Struct(payload, raw.value, d, at.depth + 1);
      if (rc < 0) return rc;
      return payload.left() == 0 ? oru::sOk : Fail(kMalformed);
    }
    void* fresh = nullptr;
    if (const result_t rc = MakeAndRead(payload, d, m_allocator, &fresh, at.depth); rc < 0) return rc;
    // Set only after the structure was read in full. The allocator is stored beside the value
    // because whoever frees the value later needs the one that made it.
    raw.value = fresh;
    raw.serid = serid;
    raw.allocator = oru::abi_v1_allocator(m_allocator);
    return oru::sOk;
  }
  result_t Holder(const At& at, holder_t& holder, uint8_t kind, Cursor payload) {
    if (kind != kHolder) return Fail(oru::eInvalidType);
    return HolderPayload(payload, &holder, at.depth);
  }
  // Numbers, flags and times: exactly the bytes the field takes.
  result_t Raw(const At& at, void* p, uint8_t kind, Cursor payload) {
    if (kind != kRaw) return Fail(oru::eInvalidType);
    // No widening or narrowing: four bytes for a field that takes eight are malformed, even if the
    // number would fit.
    if (payload.left() != at.size) return Fail(kMalformed);
    std::memcpy(p, payload.p, at.size);
    return oru::sOk;
  }
  template <class T>
  result_t Number(const At& at, T* p, uint8_t kind, Cursor payload) { return Raw(at, p, kind, payload); }
  result_t Bool(const At& at, uint8_t* p, uint8_t kind, Cursor payload) { return Raw(at, p, kind, payload); }
  result_t DateTime(const At& at, uint64_t* p, uint8_t kind, Cursor payload) { return Raw(at, p, kind, payload); }
  result_t Opaque(const At& at, uint8_t* p, uint8_t kind, Cursor payload) { return Raw(at, p, kind, payload); }
  result_t String8(const At&, oru::string8_t* text, uint8_t kind, Cursor payload) {
    if (kind != kText8) return Fail(oru::eInvalidType);
    // The cast loses nothing, as a payload's length was itself read from 32 bits.
    text->assign(reinterpret_cast<const char*>(payload.p), static_cast<uint32_t>(payload.left()));
    return oru::sOk;
  }
  result_t String16(const At&, oru::string16_t* text, uint8_t kind, Cursor payload) {
    if (kind != kText16) return Fail(oru::eInvalidType);
    if (payload.left() % 2 != 0) return Fail(kMalformed);
    // The bytes need not be aligned for char16_t: copied as bytes.
    text->resize_no_fill(static_cast<uint32_t>(payload.left() / 2));
    if (payload.left() != 0) std::memcpy(text->data(), payload.p, payload.left());
    return oru::sOk;
  }
  result_t Variant(const At& at, variant_t* v, uint8_t kind, Cursor payload) {
    if (kind != kVariant) return Fail(oru::eInvalidType);
    return Variant(payload, v, at.depth);
  }

  // Works on a local variant and moves it out at the end, so `out` keeps its former value on
  // failure.
  result_t Variant(Cursor in, variant_t* out, int depth) {
    uint32_t tag = 0;
    if (!in.U32(&tag)) return Fail(kMalformed);
    variant_t v;
    const size_t n = ScalarSize(tag);
    if (n != 0) {
      if (in.left() != n) return Fail(kMalformed);
      uint8_t bytes[8] = {};
      std::memcpy(bytes, in.p, n);
      // The argument serves to choose the type: a zero of that type is overwritten with the first
      // bytes and returned, so that the assignment to `v` picks the matching alternative.
      // scalar(int16_t{}) uses two of the eight bytes.
      const auto scalar = [&bytes](auto zero) {
        std::memcpy(&zero, bytes, sizeof zero);
        return zero;
      };
      switch (tag) {
        case variant_t::kBool:
          // Any nonzero byte counts as true; it is compared instead of copied, since a bool must
          // not hold other bit patterns.
          v = bytes[0] != 0;
          break;
        case variant_t::kInt8:
          v = scalar(int8_t{});
          break;
        case variant_t::kUInt8:
          v = scalar(uint8_t{});
          break;
        case variant_t::kInt16:
          v = scalar(int16_t{});
          break;
        case variant_t::kUInt16:
          v = scalar(uint16_t{});
          break;
        case variant_t::kInt32:
          v = scalar(int32_t{});
          break;
        case variant_t::kUInt32:
          v = scalar(uint32_t{});
          break;
        case variant_t::kInt64:
          v = scalar(int64_t{});
          break;
        case variant_t::kUInt64:
          v = scalar(uint64_t{});
          break;
        case variant_t::kDouble:
          v = scalar(double{});
          break;
        // kDateTime is the one tag with a nonzero ScalarSize that has no case above.
        default:
          v = variant_t::date_time_t{scalar(uint64_t{})};
          break;
      }
    } else {
      switch (tag) {
        case variant_t::kEmpty:
          // These two alternatives consist of the tag alone, so a single further byte is an error.
          if (in.left() != 0) return Fail(kMalformed);
          break;
        case variant_t::kNull:
          if (in.left() != 0) return Fail(kMalformed);
          v = variant_t::null_value();
          break;
        case variant_t::kString8:
          v = oru::string8_t(reinterpret_cast<const char*>(in.p), static_cast<uint32_t>(in.left()));
          break;
        case variant_t::kString16: {
          if (in.left() % 2 != 0) return Fail(kMalformed);
          oru::string16_t text;
          text.resize_no_fill(static_cast<uint32_t>(in.left() / 2));
          std::memcpy(text.data(), in.p, in.left());
          v = std::move(text);
          break;
        }
        case variant_t::kBlob: {
          oru::blob_t bytes;
          bytes.append(in.p, in.end);
          v = std::move(bytes);
          break;
        }
        case variant_t::kStruct: {
          holder_t holder;
          if (const result_t rc = HolderPayload(in, &holder, depth); rc < 0) return rc;
          v = holder;
          break;
        }
        // A tag of kBlobRange ends here as well; the writer stores ranges as kBlob.
        default:
          return Fail(oru::eInvalidType);
      }
    }
    *out = std::move(v);
    return oru::sOk;
  }

  result_t Sequence(walk::SequenceAt<walk::Walker<Reader, false>>& s, uint8_t kind, Cursor payload) {
    const auto size_to = [&](uint32_t count) -> result_t {
      const result_t rc = s.Resize(count);
      if (rc >= 0) return oru::sOk;
      // A fixed array keeps its size; the bytes must fit it.
      uint32_t fixed = 0;
      // Example: a fixed array of 4 refuses Resize, yet 4 elements in the bytes are accepted; with
      // 3 the code from Resize is returned.
      if (s.helper().size(s.vector(), &fixed) >= 0 && fixed == count) return oru::sOk;
      return Fail(rc);
    };

    if (kind == kBytes) {
      // Plain bytes fit nothing but a vector of single-byte uint8 elements; other element types
      // need the kind byte that kSequence stores with each element.
      if (s.element_descriptor() != nullptr || s.field().type != ser_type::kUInt8 || s.element_size() != 1)
        return Fail(oru::eInvalidType);
      if (payload.left() > 0xFFFFFFFFu) return Fail(kMalformed);
      const auto count = static_cast<uint32_t>(payload.left());
      if (const result_t rc = size_to(count); rc < 0) return rc;
      for (uint32_t i = 0; i < count; ++i) {
        void* e = nullptr;
        if (const result_t rc = s.At(i, &e); rc < 0) return Fail(rc);
        *static_cast<uint8_t*>(e) = payload.p[i];
      }
      return oru::sOk;
    }
    // A byte vector may come in this form too; the test above applies to kBytes alone.
    if (kind != kSequence) return Fail(oru::eInvalidType);
    uint32_t count = 0;
    if (!payload.U32(&count)) return Fail(kMalformed);
    // Every element takes at least its head: no count beyond what the bytes hold.
    if (count > payload.left() / 5) return Fail(kMalformed);
    if (const result_t rc = size_to(count); rc < 0) return rc;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t element_kind = 0;
      Cursor element_payload{};
      if (!payload.Value(&element_kind, &element_payload)) return Fail(kMalformed);
      void* e = nullptr;
      if (const result_t rc = s.At(i, &e); rc < 0) return Fail(rc);
      if (const result_t rc = s.Element(e, element_kind, element_payload); rc < 0) return rc;
    }
    return payload.left() == 0 ? oru::sOk : Fail(kMalformed);
  }

  IMetaInfoProvider* m_provider;
  oru::IAllocator* m_allocator;
  walk::Walker<Reader, false> m_walk{*this, m_provider};
  FieldPath m_path;
  std::string m_where;
};

// Keeps exceptions from crossing the interface, whose callers expect result codes. Being noexcept,
// it would end the process if one escaped, hence the final catch for everything.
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

// Each char becomes one unit without decoding, which is right for ASCII such as the operation
// names here.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Gives texts such as: Serialize failed at field "a.b". The caller may pass null when not
// interested; otherwise detach hands it the reference to release. Building the text may throw, so
// this is called from inside Guarded.
void SetError(oru::ISerializationError** error, result_t code, const char* operation, const std::string& where) {
  if (error == nullptr) return;
  std::u16string message = Widen(operation);
  if (!where.empty()) message += u" failed at field \"" + Widen(where) + u"\"";
  else message += u" failed";
  *error = SerializationError::Create(code, std::move(message)).detach();
}

}  // namespace

namespace binary_format {

// `out` is exchanged only on success and keeps its contents otherwise. `where` is set whenever the
// writer returns, to an empty text if it succeeded.
result_t Write(const void* value, const SerObjDescriptor* descriptor, IMetaInfoProvider* provider,
               std::vector<uint8_t>* out, std::string* where) {
  if (out == nullptr) return oru::eInvalidArgument;
  return Guarded([&] {
    Writer writer(provider);
    const result_t rc = writer.Document(value, descriptor);
    if (where != nullptr) *where = writer.where();
    if (rc < 0) return rc;
    out->swap(writer.bytes());
    return oru::sOk;
  });
}

// Runs the same walk as Write with a counting Writer, so both give the same size and fail on the
// same values; just the bytes are not kept.
result_t Size(const void* value, const SerObjDescriptor* descriptor, IMetaInfoProvider* provider, size_t* size,
              std::string* where) {
  if (size == nullptr) return oru::eInvalidArgument;
  return Guarded([&] {
    Writer writer(provider, true);
    const result_t rc = writer.Document(value, descriptor);
    if (where != nullptr) *where = writer.where();
    if (rc < 0) return rc;
    *size = writer.size();
    return oru::sOk;
  });
}

result_t Read(const uint8_t* data, size_t size, void* value, const SerObjDescriptor* descriptor,
              IMetaInfoProvider* provider, oru::IAllocator* allocator, std::string* where) {
  // Null data with size 0 passes this test and then ends as kMalformed, because the signature is
  // missing.
  if ((data == nullptr && size != 0) || value == nullptr || descriptor == nullptr || descriptor->helper == nullptr ||
      allocator == nullptr)
    return oru::eInvalidArgument;
  return Guarded([&] {
    // Into a copy, so that a failure leaves the value as it was.
    void* copy = descriptor->helper->clone(value, allocator);
    if (copy == nullptr) return oru::eOutOfMemory;
    // Releases the copy on every way out, including an exception from the reader and the
    // successful end, where its contents have been assigned to `value`.
    struct Release {
      const SerObjDescriptor* d;
      oru::IAllocator* a;
      void* v;
      ~Release() {
        d->helper->destroy(v);
        a->Free(v);
      }
    } release{descriptor, allocator, copy};
    Reader reader(provider, allocator);
    const result_t rc = reader.Document(Cursor{data, data + size}, copy, descriptor);
    if (where != nullptr) *where = reader.where();
    if (rc < 0) return rc;
    // The source comes first and the target second.
    descriptor->helper->assign(copy, value);
    return oru::sOk;
  });
}

}  // namespace binary_format

// --- IBinarySerializer ---

BinarySerializer::BinarySerializer(oru::IAllocator* allocator, IMetaInfoProvider* provider)
    : m_allocator(oru::objptr_t<oru::IAllocator>::share(allocator)),
      m_provider(oru::objptr_t<IMetaInfoProvider>::share(provider)) {}

oru::objptr_t<BinarySerializer> BinarySerializer::Create(oru::IAllocator* allocator, IMetaInfoProvider* provider) {
  return oru::objptr_t<BinarySerializer>(new BinarySerializer(allocator, provider));
}

result_t BinarySerializer::Reserved3() { return oru::eNotImplemented; }
result_t BinarySerializer::Reserved5() { return oru::eNotImplemented; }

result_t BinarySerializer::Serialize(const void* value, const SerObjDescriptor* descriptor, oru::IAllocator* allocator,
                                     uint8_t** buffer, uint32_t* size) {
  if (allocator == nullptr || buffer == nullptr || size == nullptr) return oru::eInvalidArgument;
  *buffer = nullptr;
  *size = 0;
  std::vector<uint8_t> bytes;
  const result_t rc = binary_format::Write(value, descriptor, m_provider.get(), &bytes);
  if (rc < 0) return rc;
  // The size is handed out in 32 bits, so a longer document is refused before memory is allocated.
  if (bytes.size() > 0xFFFFFFFFu) return kMalformed;
  // The block comes from the caller's allocator and belongs to the caller, who frees it through
  // that same one. The two outputs stay null and 0 until the block is filled.
  void* block = allocator->Alloc(bytes.size());
  if (block == nullptr) return oru::eOutOfMemory;
  std::memcpy(block, bytes.data(), bytes.size());
  *buffer = static_cast<uint8_t*>(block);
  *size = static_cast<uint32_t>(bytes.size());
  return oru::sOk;
}

// Gives back the code alone; the place of a failure is reported by BinarySerializer2.
result_t BinarySerializer::Deserialize(const uint8_t* data, uint32_t size, void* value,
                                       const SerObjDescriptor* descriptor) {
  return binary_format::Read(data, size, value, descriptor, m_provider.get(), m_allocator.get());
}

// --- error objects ---

oru::objptr_t<SerializationError> SerializationError::Create(result_t code, std::u16string message) {
  return oru::objptr_t<SerializationError>(new SerializationError(code, std::move(message)));
}

result_t SerializationError::GetCode(result_t* code) {
  if (code == nullptr) return oru::eInvalidArgument;
  *code = m_code;
  return oru::sOk;
}

result_t SerializationError::GetMessage(oru::string16_t* message) {
  if (message == nullptr) return oru::eInvalidArgument;
  return Guarded([&] {
    message->assign(m_message.data(), static_cast<uint32_t>(m_message.size()));
    return oru::sOk;
  });
}

// --- IBinarySerializer2 ---

BinarySerializer2::BinarySerializer2(oru::IAllocator* allocator, IMetaInfoProvider* provider)
    : m_allocator(oru::objptr_t<oru::IAllocator>::share(allocator)),
      m_provider(oru::objptr_t<IMetaInfoProvider>::share(provider)) {}

oru::objptr_t<BinarySerializer2> BinarySerializer2::Create(oru::IAllocator* allocator, IMetaInfoProvider* provider) {
  return oru::objptr_t<BinarySerializer2>(new BinarySerializer2(allocator, provider));
}

// `buffer` goes both ways: on entry begin to end is the room available, on success end is moved to
// the end of the document. With room for 100 bytes and a document of 25, end becomes begin + 25.
result_t BinarySerializer2::Serialize(const holder_t& value, uint32_t, const oru::SerializationContext&,
                                      oru::byte_range_t* buffer, oru::ISerializationError** error) {
  return Guarded([&] {
    if (buffer == nullptr || buffer->begin > buffer->end) {
      SetError(error, oru::eInvalidArgument, "Serialize", {});
      return oru::eInvalidArgument;
    }
    std::vector<uint8_t> bytes;
    std::string where;
    const result_t rc = binary_format::Write(value.value(), value.descriptor(), m_provider.get(), &bytes, &where);
    if (rc < 0) {
      SetError(error, rc, "Serialize", where);
      return rc;
    }
    // The document is first built in a vector, so when the room is too small the caller's buffer
    // is neither written to nor changed.
    if (static_cast<size_t>(buffer->end - buffer->begin) < bytes.size()) {
      SetError(error, oru::eBufferTooSmall, "Serialize", {});
      return oru::eBufferTooSmall;
    }
    std::memcpy(buffer->begin, bytes.data(), bytes.size());
    buffer->end = buffer->begin + bytes.size();
    return oru::sOk;
  });
}

// The answer holds for the value as it is now; if it changes before Serialize is called, the
// buffer may turn out too small.
result_t BinarySerializer2::CalculateBufferSize(const holder_t& value, const oru::SerializationContext&,
                                                uint32_t* size, oru::ISerializationError** error) {
  return Guarded([&] {
    if (size == nullptr) {
      SetError(error, oru::eInvalidArgument, "CalculateBufferSize", {});
      return oru::eInvalidArgument;
    }
    size_t bytes = 0;
    std::string where;
    const result_t rc = binary_format::Size(value.value(), value.descriptor(), m_provider.get(), &bytes, &where);
    if (rc < 0) {
      SetError(error, rc, "CalculateBufferSize", where);
      return rc;
    }
    if (bytes > 0xFFFFFFFFu) return kMalformed;
    *size = static_cast<uint32_t>(bytes);
    return oru::sOk;
  });
}

result_t BinarySerializer2::Deserialize(holder_t* target, const oru::SerializationContext&, oru::blob_range_t bytes,
                                        oru::ISerializationError** error) {
  return Guarded([&] {
    // An empty target is allowed, but it has to name a descriptor, which decides the type to
    // create and read.
    if (target == nullptr || target->descriptor() == nullptr || bytes.begin > bytes.end) {
      SetError(error, oru::eInvalidArgument, "Deserialize", {});
      return oru::eInvalidArgument;
    }
    // Read needs an existing structure to copy, so an empty target first gets a new one from its
    // own allocator or else this object's. It stays in the target even if the reading then fails.
    if (target->empty()) {
      holder_t fresh;
      fresh.clone_from(nullptr, target->descriptor(),
                       target->allocator() != nullptr ? target->allocator() : m_allocator.get());
      target->swap(fresh);
    }
    std::string where;
    const result_t rc =
        binary_format::Read(bytes.begin, static_cast<size_t>(bytes.end - bytes.begin), target->value(),
                            target->descriptor(), m_provider.get(), m_allocator.get(), &where);
    if (rc < 0) SetError(error, rc, "Deserialize", where);
    return rc;
  });
}

// --- factory ---

BinarySerializerFactory::BinarySerializerFactory(oru::IAllocator* allocator, IMetaInfoProvider* provider)
    : m_allocator(oru::objptr_t<oru::IAllocator>::share(allocator)),
      m_provider(oru::objptr_t<IMetaInfoProvider>::share(provider)) {}

oru::objptr_t<BinarySerializerFactory> BinarySerializerFactory::Create(oru::IAllocator* allocator,
                                                                       IMetaInfoProvider* provider) {
  return oru::objptr_t<BinarySerializerFactory>(new BinarySerializerFactory(allocator, provider));
}

// The three numbers have no influence on the result. Each call makes a new serializer with the
// factory's allocator and provider, and the caller receives its reference.
result_t BinarySerializerFactory::CreateBinarySerializer(uint32_t, uint32_t, uint32_t,
                                                         oru::IBinarySerializer2** serializer) {
  if (serializer == nullptr) return oru::eInvalidArgument;
  return Guarded([&] {
    *serializer = BinarySerializer2::Create(m_allocator.get(), m_provider.get()).detach();
    return oru::sOk;
  });
}

}  // namespace oru_host
