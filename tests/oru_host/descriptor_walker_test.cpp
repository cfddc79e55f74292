#include "oru_host/storage/descriptor_walker.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "doubles/fake_meta_info_provider.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace oru_host {
namespace {

using oru::result_t;
using oru::SerEndField;
using oru::SerField;
using oru::SerFieldDescriptor;
using oru::SerObjDescriptor;
using oru::SerTypedField;
using oru::SerVectorField;
using oru::variant_t;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;
namespace walk = descriptor_walk;
using holder_t = oru::anydescrptr_holder_t<>;

struct Leaf {
  uint32_t id = 0;
};
ORU_SER_OBJECT(Leaf, 0x7E5C0001);
constinit const SerFieldDescriptor kLeafFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(Leaf, id)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Leaf, "Leaf", kLeafFields);

class WritesNothing final : public oru::SerCustomSerializer {
 public:
  result_t serialize(const void*, oru::types::vector_t<uint8_t>*) const override { return oru::sOk; }
};
constinit const WritesNothing kWritesNothing{};

// A value whose presence byte is the last of the field.
struct Flagged {
  uint16_t value = 0;
  uint8_t spare = 0;
  uint8_t present = 0;
};

// Every form a field takes.
struct Sample {
  uint32_t number = 0;
  uint16_t small = 0;
  uint64_t big = 0;
  uint8_t tiny = 0;
  bool flag = false;
  uint64_t when = 0;
  int32_t signed_number = 0;
  oru::string8_t narrow;
  oru::string16_t wide;
  variant_t any;
  Leaf typed;       // through its type record
  Leaf by_serid;    // the provider's descriptor
  Leaf unknown;     // a serid nobody knows
  oru::anyptr_holder_t untyped;
  holder_t holder;
  oru::types::optional_t<uint32_t> maybe;       // presence byte at the type record's word
  Flagged maybe_last;                           // presence byte last in the field
  uint32_t* pointer = nullptr;
  uint32_t* pointer_set = nullptr;
  uint8_t fixed[3] = {};
  oru::blob_t bytes;
  oru::vector_t<uint32_t> numbers;
  oru::vector_t<Leaf> leaves;
  uint32_t custom = 0;
};
ORU_SER_OBJECT(Sample, 0x7E5C0002);

constexpr uint32_t kUnknownSerid = 0x7E5C00FF;
constinit const SerFieldDescriptor kOptionalU32 = oru::SerOptionalTypeRecord<uint32_t>(ser_type::kUInt32);
constinit const SerFieldDescriptor kLeafType = oru::SerStructTypeRecord<Leaf>();

constexpr SerFieldDescriptor Custom(SerFieldDescriptor f) {
  f.custom = &kWritesNothing;
  return f;
}

constinit const SerFieldDescriptor kSampleFields[] = {
    SerField(ser_type::kUInt32, "number", 0, ORU_SER_OFFSET_SIZE(Sample, number)),
    SerField(ser_type::kUInt16, "small", 0, ORU_SER_OFFSET_SIZE(Sample, small)),
    SerField(ser_type::kUInt64, "big", 0, ORU_SER_OFFSET_SIZE(Sample, big)),
    SerField(ser_type::kUInt8, "tiny", 0, ORU_SER_OFFSET_SIZE(Sample, tiny)),
    SerField(ser_type::kBool, "flag", 0, ORU_SER_OFFSET_SIZE(Sample, flag)),
    SerField(ser_type::kDateTime, "when", 0, ORU_SER_OFFSET_SIZE(Sample, when)),
    SerField(7, "signed_number", 0, ORU_SER_OFFSET_SIZE(Sample, signed_number)),
    SerField(ser_type::kString8, "narrow", 0, ORU_SER_OFFSET_SIZE(Sample, narrow)),
    SerField(ser_type::kString16, "wide", 0, ORU_SER_OFFSET_SIZE(Sample, wide)),
    SerField(ser_type::kVariant, "any", 0, ORU_SER_OFFSET_SIZE(Sample, any)),
    SerTypedField(Leaf_SerObjTraits::eIID, "typed", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Sample, typed),
                  &kLeafType),
    SerField(Leaf_SerObjTraits::eIID, "by_serid", ser_flags::kStruct, ORU_SER_OFFSET_SIZE(Sample, by_serid)),
    SerField(kUnknownSerid, "unknown", ser_flags::kStructByValue, ORU_SER_OFFSET_SIZE(Sample, unknown)),
    SerField(0, "untyped", ser_flags::kUntypedStruct, ORU_SER_OFFSET_SIZE(Sample, untyped)),
    SerField(0, "holder", ser_flags::kHolder, ORU_SER_OFFSET_SIZE(Sample, holder)),
    SerTypedField(ser_type::kUInt32, "maybe", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Sample, maybe),
                  &kOptionalU32),
    SerField(ser_type::kUInt16, "maybe_last", ser_flags::kOptionalLast, ORU_SER_OFFSET_SIZE(Sample, maybe_last)),
    SerField(ser_type::kUInt32, "pointer", ser_flags::kPointer, static_cast<uint32_t>(offsetof(Sample, pointer)),
             4),
    SerField(ser_type::kUInt32, "pointer_set", ser_flags::kPointerValue,
             static_cast<uint32_t>(offsetof(Sample, pointer_set)), 4),
    SerField(ser_type::kUInt8, "fixed", ser_flags::kArray, ORU_SER_OFFSET_SIZE(Sample, fixed)),
    SerVectorField(ser_type::kUInt8, "bytes", ser_flags::kVector, ORU_SER_OFFSET_SIZE(Sample, bytes),
                   &oru::SerVectorHelperImpl<oru::blob_t>::kHelper),
    SerVectorField(ser_type::kUInt32, "numbers", ser_flags::kVector, ORU_SER_OFFSET_SIZE(Sample, numbers),
                   &oru::SerVectorHelperImpl<oru::vector_t<uint32_t>>::kHelper),
    SerVectorField(Leaf_SerObjTraits::eIID, "leaves", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(Sample, leaves),
                   &oru::SerVectorHelperImpl<oru::vector_t<Leaf>>::kHelper),
    Custom(SerField(ser_type::kUInt32, "custom", 0, ORU_SER_OFFSET_SIZE(Sample, custom))),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Sample, "Sample", kSampleFields);

const SerObjDescriptor* SampleDescriptor() { return oru::SerObjDescriptorImpl<Sample>::GetDescriptor(); }

std::string Shape(const walk::FieldAt& at, const char* kind) {
  return std::string(kind) + "/" + std::to_string(at.size) + "@" + std::to_string(at.depth);
}

// Writes down each callback as kind/size@depth and walks on into pointers,
// optionals and sequence elements.
class Recorder {
 public:
  std::vector<std::string> calls;
  std::vector<result_t> failures;

  result_t Fail(result_t rc) {
    failures.push_back(rc);
    return rc;
  }
  template <class Walk>
  result_t Pointer(const walk::FieldAt& at, const void* target, Walk&& value) {
    calls.push_back(Shape(at, target == nullptr ? "null pointer" : "pointer"));
    return target == nullptr ? oru::sOk : value();
  }
  template <class Walk>
  result_t Optional(const walk::FieldAt& at, const uint8_t& presence, Walk&& value) {
    calls.push_back(Shape(at, presence != 0 ? "present" : "absent"));
    return value();
  }
  result_t Custom(const walk::FieldAt& at, const void*) { return Note(at, "custom"); }
  result_t FixedBytes(const walk::FieldAt& at, const uint8_t*) { return Note(at, "fixed bytes"); }
  result_t Struct(const walk::FieldAt& at, const void*, const SerObjDescriptor* d) {
    return Note(at, d == nullptr ? "struct ?" : (std::string("struct ") + d->name).c_str());
  }
  result_t Untyped(const walk::FieldAt& at, const oru::anyptr_holder_t&) { return Note(at, "untyped"); }
  result_t Holder(const walk::FieldAt& at, const holder_t&) { return Note(at, "holder"); }
  template <class T>
  result_t Number(const walk::FieldAt& at, const T*) {
    return Note(at, ("u" + std::to_string(8 * sizeof(T))).c_str());
  }
  result_t Bool(const walk::FieldAt& at, const uint8_t*) { return Note(at, "bool"); }
  result_t DateTime(const walk::FieldAt& at, const uint64_t*) { return Note(at, "time"); }
  result_t Opaque(const walk::FieldAt& at, const uint8_t*) { return Note(at, "opaque"); }
  result_t String8(const walk::FieldAt& at, const oru::string8_t*) { return Note(at, "text8"); }
  result_t String16(const walk::FieldAt& at, const oru::string16_t*) { return Note(at, "text16"); }
  result_t Variant(const walk::FieldAt& at, const variant_t*) { return Note(at, "variant"); }
  result_t Sequence(walk::SequenceAt<walk::Walker<Recorder, true>>& s) {
    calls.push_back(std::string(s.bytes() ? "byte run" : "sequence") + " of " + std::to_string(s.count()));
    for (uint32_t i = 0; i < s.count(); ++i) {
      void* e = nullptr;
      if (const result_t rc = s.At(i, &e); rc < 0) return rc;
      if (const result_t rc = s.Element(e); rc < 0) return rc;
    }
    return oru::sOk;
  }

 private:
  result_t Note(const walk::FieldAt& at, const char* kind) {
    calls.push_back(Shape(at, kind));
    return oru::sOk;
  }
};

std::string Joined(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += (text.empty() ? "" : ", ") + call;
  return text;
}

TEST(DescriptorWalkerTest, EachFieldReachesTheCallbackOfItsKindWithTheBytesItTakes) {
  Sample sample;
  uint32_t pointee = 5;
  sample.pointer_set = &pointee;
  sample.maybe.has_value = true;
  sample.bytes.push_back(1);
  sample.bytes.push_back(2);
  sample.numbers.push_back(7);
  sample.numbers.push_back(8);
  sample.leaves.resize(1);
  oru::test::FakeMetaInfoProvider provider({oru::SerObjDescriptorImpl<Leaf>::GetDescriptor()});

  const struct {
    const char* field;
    std::string calls;
  } cases[] = {
      {"number", "u32/4@3"},
      {"small", "u16/2@3"},
      {"big", "u64/8@3"},
      {"tiny", "u8/1@3"},
      {"flag", "bool/1@3"},
      {"when", "time/8@3"},
      {"signed_number", "opaque/4@3"},
      {"narrow", "text8/" + std::to_string(sizeof(oru::string8_t)) + "@3"},
      {"wide", "text16/" + std::to_string(sizeof(oru::string16_t)) + "@3"},
      {"any", "variant/" + std::to_string(sizeof(variant_t)) + "@3"},
      {"typed", "struct Leaf/4@3"},
      {"by_serid", "struct Leaf/4@3"},
      {"unknown", "struct ?/4@3"},
      {"untyped", "untyped/" + std::to_string(sizeof(oru::anyptr_holder_t)) + "@3"},
      {"holder", "holder/" + std::to_string(sizeof(holder_t)) + "@3"},
      // Up to the presence byte: at the type record's word, or the field's last byte.
      {"maybe", "present/4@3, u32/4@3"},
      {"maybe_last", "absent/3@3, u16/3@3"},
      {"pointer", "null pointer/4@3"},
      {"pointer_set", "pointer/4@3, u32/4@3"},
      {"fixed", "fixed bytes/3@3"},
      {"bytes", "byte run of 2, u8/1@4, u8/1@4"},
      // Plain elements one level deeper, structures at the sequence's depth.
      {"numbers", "sequence of 2, u32/4@4, u32/4@4"},
      {"leaves", "sequence of 1, struct Leaf/4@3"},
      {"custom", "custom/4@3"},
  };
  const SerObjDescriptor& d = *SampleDescriptor();
  ASSERT_EQ(walk::FieldCount(d), std::size(cases));
  size_t i = 0;
  EXPECT_EQ(walk::ForEachField(d,
                               [&](const SerFieldDescriptor& f) {
                                 EXPECT_STREQ(f.name, cases[i].field);
                                 Recorder recorder;
                                 walk::Walker<Recorder, true> walker(recorder, &provider);
                                 const auto* base = reinterpret_cast<const uint8_t*>(&sample);
                                 EXPECT_EQ(walker.Field(f, base + f.offset, 3), oru::sOk) << f.name;
                                 EXPECT_EQ(Joined(recorder.calls), cases[i].calls) << f.name;
                                 EXPECT_TRUE(recorder.failures.empty()) << f.name;
                                 ++i;
                                 return oru::sOk;
                               }),
            oru::sOk);
}

TEST(DescriptorWalkerTest, RecordsNoFormKnowsFailThroughTheVisitor) {
  const struct {
    const char* what;
    SerFieldDescriptor field;
    result_t failure;
  } cases[] = {
      {"unknown type", SerField(99, "x", 0, 0, 4), oru::eInvalidType},
      {"array of numbers without helper", SerField(ser_type::kUInt32, "x", ser_flags::kArray, 0, 8),
       oru::eInvalidType},
      {"byte vector without helper", SerField(ser_type::kUInt8, "x", ser_flags::kVector, 0, 8), oru::eInvalidType},
      {"optional without its type record", SerField(ser_type::kUInt32, "x", ser_flags::kOptional, 0, 8),
       oru::eUnexpected},
      {"optional last of no bytes", SerField(ser_type::kUInt32, "x", ser_flags::kOptionalLast, 0, 0),
       oru::eInvalidType},
      {"presence byte past the field", SerTypedField(ser_type::kUInt32, "x", ser_flags::kKindTyped, 0, 4, &kOptionalU32),
       oru::eInvalidType},
  };
  const uint8_t bytes[16] = {};
  for (const auto& c : cases) {
    Recorder recorder;
    walk::Walker<Recorder, true> walker(recorder, nullptr);
    EXPECT_EQ(walker.Field(c.field, bytes, 0), c.failure) << c.what;
    EXPECT_EQ(recorder.failures, std::vector<result_t>{c.failure}) << c.what;
    EXPECT_TRUE(recorder.calls.empty()) << c.what;
  }
}

// Reading: the optional's presence byte and the sequence are the target's own.
class Filler {
 public:
  result_t Fail(result_t rc) { return rc; }
  template <class Walk>
  result_t Pointer(const walk::FieldAt&, void* target, Walk&& value) {
    return target == nullptr ? oru::eNotSupported : value();
  }
  template <class Walk>
  result_t Optional(const walk::FieldAt&, uint8_t& presence, Walk&& value) {
    const result_t rc = value();
    if (rc >= 0) presence = 1;
    return rc;
  }
  result_t Custom(const walk::FieldAt&, void*) { return oru::eNotSupported; }
  result_t FixedBytes(const walk::FieldAt&, uint8_t*) { return oru::eNotSupported; }
  result_t Struct(const walk::FieldAt&, void* p, const SerObjDescriptor* d) {
    if (d == nullptr) return oru::eNotSupported;
    walk::Walker<Filler, false> walker(*this, nullptr);
    return walk::ForEachField(*d, [&](const SerFieldDescriptor& f) {
      return walker.Field(f, static_cast<uint8_t*>(p) + f.offset, 0);
    });
  }
  result_t Untyped(const walk::FieldAt&, oru::anyptr_holder_t&) { return oru::eNotSupported; }
  result_t Holder(const walk::FieldAt&, holder_t&) { return oru::eNotSupported; }
  template <class T>
  result_t Number(const walk::FieldAt&, T* p) {
    *p = static_cast<T>(++m_next);
    return oru::sOk;
  }
  result_t Bool(const walk::FieldAt&, uint8_t*) { return oru::eNotSupported; }
  result_t DateTime(const walk::FieldAt&, uint64_t*) { return oru::eNotSupported; }
  result_t Opaque(const walk::FieldAt&, uint8_t*) { return oru::eNotSupported; }
  result_t String8(const walk::FieldAt&, oru::string8_t*) { return oru::eNotSupported; }
  result_t String16(const walk::FieldAt&, oru::string16_t*) { return oru::eNotSupported; }
  result_t Variant(const walk::FieldAt&, variant_t*) { return oru::eNotSupported; }
  result_t Sequence(walk::SequenceAt<walk::Walker<Filler, false>>& s) {
    if (const result_t rc = s.Resize(2); rc < 0) return rc;
    for (uint32_t i = 0; i < 2; ++i) {
      void* e = nullptr;
      if (const result_t rc = s.At(i, &e); rc < 0) return rc;
      if (const result_t rc = s.Element(e); rc < 0) return rc;
    }
    return oru::sOk;
  }

 private:
  uint32_t m_next = 0;
};

TEST(DescriptorWalkerTest, ReadingFillsTheFieldsItFinds) {
  Sample sample;
  uint32_t pointee = 0;
  sample.pointer_set = &pointee;
  Filler filler;
  walk::Walker<Filler, false> walker(filler, nullptr);
  const SerObjDescriptor& d = *SampleDescriptor();
  for (const char* name : {"maybe", "maybe_last", "pointer_set", "numbers", "leaves"}) {
    const SerFieldDescriptor* f = d.fields;
    while (!f->is_end() && std::string(f->name) != name) ++f;
    ASSERT_FALSE(f->is_end()) << name;
    EXPECT_EQ(walker.Field(*f, reinterpret_cast<uint8_t*>(&sample) + f->offset, 0), oru::sOk) << name;
  }
  EXPECT_TRUE(sample.maybe.has_value);
  EXPECT_EQ(sample.maybe.value, 1u);
  EXPECT_EQ(sample.maybe_last.present, 1u);
  EXPECT_EQ(sample.maybe_last.value, 2u);
  EXPECT_EQ(pointee, 3u);
  ASSERT_EQ(sample.numbers.size(), 2u);
  EXPECT_EQ(sample.numbers[0], 4u);
  EXPECT_EQ(sample.numbers[1], 5u);
  ASSERT_EQ(sample.leaves.size(), 2u);
  EXPECT_EQ(sample.leaves[0].id, 6u);
  EXPECT_EQ(sample.leaves[1].id, 7u);
}

}  // namespace
}  // namespace oru_host
