/*
 * Takes records through the binary format and back, by way of the free functions in binary_format,
 * the plain serializer, the serializer made by the factory and the helper that keeps records in
 * registry storage. Field tables describe the structures, and the metadata provider supplies
 * descriptors for nested types known only by their serid. Most tests build the same full record,
 * turn it into bytes and compare what comes back by descriptor. The others spoil the bytes or the
 * record and check the error code, the field named and that the target stayed as it was.
 */
#include "oru_host/storage/binary_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/serialize_helper.h"

namespace oru_host {
namespace {

using oru::objptr_t;
using oru::result_t;
using oru::SerEndField;
using oru::SerField;
using oru::SerFieldDescriptor;
using oru::SerObjDescriptor;
using oru::SerTypedField;
using oru::SerVectorField;
using oru::variant_t;
using oru::test::CountingAllocator;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;
using holder_t = oru::anydescrptr_holder_t<>;

// Input whose first bytes are wrong is told apart from input that starts well, or is too short to
// tell, and then breaks the layout.
constexpr result_t kBadSignature = oru::MakeResult(0x8000005A);
constexpr result_t kMalformed = oru::MakeResult(0x8000005C);

struct Inner {
  uint32_t id = 0;
  oru::string8_t label;
};
ORU_SER_OBJECT(Inner, 0x7E5A0001);

// One field of every kind the format knows.
struct Record {
  uint32_t number = 0;
  uint16_t small = 0;
  uint64_t big = 0;
  bool yes = false;
  uint64_t when = 0;
  oru::string16_t text;
  oru::string8_t label;
  oru::vector_t<oru::string8_t> strings;
  oru::vector_t<Inner> inners;
  oru::types::optional_t<uint32_t> maybe;
  oru::types::optional_t<bool> absent;
  variant_t any;
  uint8_t fixed[4] = {};
  Inner inner;  // by serid, its descriptor from the provider
  Inner typed;  // through its type record
  oru::blob_t bytes;
  holder_t holder;
};
ORU_SER_OBJECT(Record, 0x7E5A0002);

constinit const SerFieldDescriptor kInnerFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(Inner, id)),
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(Inner, label)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Inner, "Inner", kInnerFields);

// A field marked kKindTyped points to one of these type records, which describes how the value is
// wrapped. The records need static storage, because the field table keeps their addresses.
constinit const SerFieldDescriptor kOptionalU32 = oru::SerOptionalTypeRecord<uint32_t>(ser_type::kUInt32);
constinit const SerFieldDescriptor kOptionalBool = oru::SerOptionalTypeRecord<bool>(ser_type::kBool);
constinit const SerFieldDescriptor kInnerType = oru::SerStructTypeRecord<Inner>();

// The name is what a reader matches, so renaming an entry changes the format. The failed-read test
// also counts on "number" being the first entry, since it computes byte offsets from that name.
constinit const SerFieldDescriptor kRecordFields[] = {
    SerField(ser_type::kUInt32, "number", 0, ORU_SER_OFFSET_SIZE(Record, number)),
    SerField(ser_type::kUInt16, "small", 0, ORU_SER_OFFSET_SIZE(Record, small)),
    SerField(ser_type::kUInt64, "big", 0, ORU_SER_OFFSET_SIZE(Record, big)),
    SerField(ser_type::kBool, "yes", 0, ORU_SER_OFFSET_SIZE(Record, yes)),
    SerField(ser_type::kDateTime, "when", 0, ORU_SER_OFFSET_SIZE(Record, when)),
    SerField(ser_type::kString16, "text", 0, ORU_SER_OFFSET_SIZE(Record, text)),
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(Record, label)),
    SerVectorField(ser_type::kString8, "strings", ser_flags::kVector, ORU_SER_OFFSET_SIZE(Record, strings),
                   &oru::SerVectorHelperImpl<oru::vector_t<oru::string8_t>>::kHelper),
    SerVectorField(Inner_SerObjTraits::eIID, "inners", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(Record, inners),
                   &oru::SerVectorHelperImpl<oru::vector_t<Inner>>::kHelper),
    SerTypedField(ser_type::kUInt32, "maybe", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Record, maybe),
                  &kOptionalU32),
    SerTypedField(ser_type::kBool, "absent", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Record, absent),
                  &kOptionalBool),
    SerField(ser_type::kVariant, "any", 0, ORU_SER_OFFSET_SIZE(Record, any)),
    SerField(ser_type::kUInt8, "fixed", ser_flags::kArray, ORU_SER_OFFSET_SIZE(Record, fixed)),
    SerField(Inner_SerObjTraits::eIID, "inner", ser_flags::kStruct, ORU_SER_OFFSET_SIZE(Record, inner)),
    SerTypedField(Inner_SerObjTraits::eIID, "typed", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Record, typed),
                  &kInnerType),
    SerVectorField(ser_type::kUInt8, "bytes", ser_flags::kVector, ORU_SER_OFFSET_SIZE(Record, bytes),
                   &oru::SerVectorHelperImpl<oru::blob_t>::kHelper),
    SerField(0, "holder", ser_flags::kHolder, ORU_SER_OFFSET_SIZE(Record, holder)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Record, "Record", kRecordFields);

const SerObjDescriptor* RecordDescriptor() { return oru::SerObjDescriptorImpl<Record>::GetDescriptor(); }
const SerObjDescriptor* InnerDescriptor() { return oru::SerObjDescriptorImpl<Inner>::GetDescriptor(); }

Inner MakeInner(uint32_t id, const char* label) {
  Inner inner;
  inner.id = id;
  inner.label = label;
  return inner;
}

class BinarySerializerTest : public ::testing::Test {
 protected:
  // Fills the fields with values that are easy to lose: an empty string between others, one too
  // long for inline storage, a non-ASCII character, zero bytes inside the fixed array. The held
  // value is cloned with the fixture's allocator, so a living record counts towards that
  // allocator's live blocks.
  Record MakeRecord() {
    Record r;
    r.number = 0xA1B2C3D4;
    r.small = 0xBEEF;
    r.big = 0x0102030405060708ull;
    r.yes = true;
    r.when = 133000000000000000ull;
    r.text = u"zweiundzwanzig \u00fc";
    r.label = "label";
    r.strings.push_back(oru::string8_t("a"));
    r.strings.push_back(oru::string8_t(""));
    r.strings.push_back(oru::string8_t("a text longer than the inline room"));
    r.inners.push_back(MakeInner(1, "one"));
    r.inners.push_back(MakeInner(2, "two"));
    r.maybe = {77, true};
    // The value is true but the flag says there is none, so a reader has to go by has_value and
    // not by the value beside it.
    r.absent = {true, false};
    r.any = oru::string16_t(u"in a variant");
    r.fixed[0] = 9;
    r.fixed[3] = 0xFF;
    r.inner = MakeInner(3, "three");
    r.typed = MakeInner(4, "four");
    r.bytes.push_back(0x05);
    r.bytes.push_back(0xC3);
    r.holder.clone_from(MakeInner(5, "held"), allocator.get());
    return r;
  }

  // Zero means equal. The comparison walks the descriptor, so it covers the fields listed in
  // kRecordFields; a member added to Record without an entry there would go unnoticed.
  result_t Compare(const Record& a, const Record& b) {
    return oru::CompareValues(&a, &b, RecordDescriptor(), RecordDescriptor(), provider.get());
  }

  // A failed write is reported as a test failure but does not stop the caller, which then goes on
  // with whatever the vector holds.
  std::vector<uint8_t> Bytes(const Record& r) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(binary_format::Write(&r, RecordDescriptor(), provider.get(), &bytes), oru::sOk);
    return bytes;
  }

  // Members are destroyed in reverse order, so the allocator double outlives the pointer to it and
  // the serializer created with it.
  CountingAllocator allocator_double;
  objptr_t<oru::IAllocator> allocator = objptr_t<oru::IAllocator>::share(&allocator_double);
  objptr_t<MetaInfoProvider> provider = MetaInfoProvider::Create();
  objptr_t<BinarySerializer> serializer = BinarySerializer::Create(allocator.get(), provider.get());
};

TEST_F(BinarySerializerTest, RoundTripOfEveryFieldKind) {
  const Record original = MakeRecord();
  IBinarySerializer* s = serializer.get();
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  // The output buffer comes from the allocator passed to the call, not from the one the serializer
  // was created with. A separate double shows this: it knows the block, with exactly the reported
  // size, and must also be the one to free it.
  CountingAllocator buffers;
  ASSERT_EQ(s->Serialize(&original, RecordDescriptor(), &buffers, &buffer, &size), oru::sOk);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffers.BlockSize(buffer), size);
  // The signature is four bytes, 'Z', 'B', 1 and 0; memcmp is needed because the last one is a
  // zero.
  EXPECT_EQ(std::memcmp(buffer, "ZB\1\0", 4), 0);

  Record back;
  ASSERT_EQ(s->Deserialize(buffer, size, &back, RecordDescriptor()), oru::sOk);
  buffers.Free(buffer);
  EXPECT_EQ(Compare(original, back), 0);
  EXPECT_EQ(back.maybe.value, 77u);
  EXPECT_FALSE(back.absent.has_value);
  EXPECT_EQ(back.holder.get<Inner>()->id, 5u);
  EXPECT_EQ(std::u16string(back.any.get<oru::string16_t>().c_str()), u"in a variant");

  // Variants of every kind the format keeps.
  oru::blob_t blob;
  blob.push_back(1);
  holder_t held;
  held.clone_from(MakeInner(6, "six"), allocator.get());
  const variant_t variants[] = {variant_t(), variant_t::null_value(), variant_t(true), variant_t(int8_t{-1}),
                                variant_t(int16_t{-2}), variant_t(int32_t{-3}), variant_t(int64_t{-4}),
                                variant_t(uint8_t{1}), variant_t(uint16_t{2}), variant_t(uint32_t{3}),
                                variant_t(uint64_t{4}), variant_t(0.25), variant_t(variant_t::date_time_t{5}),
                                variant_t(oru::string8_t("eight")), variant_t(blob), variant_t(held)};
  // The tag is checked apart from the value, so a number that came back in another width would
  // fail even if the two compared as equal.
  for (const variant_t& v : variants) {
    SCOPED_TRACE(v.tag());
    Record r;
    r.any = v;
    Record read;
    const std::vector<uint8_t> bytes = Bytes(r);
    ASSERT_EQ(binary_format::Read(bytes.data(), bytes.size(), &read, RecordDescriptor(), provider.get(),
                                  allocator.get()),
              oru::sOk);
    EXPECT_EQ(read.any.tag(), v.tag());
    EXPECT_EQ(oru::CompareVariants(read.any, v, provider.get()), 0);
  }
}

TEST_F(BinarySerializerTest, FailedReadsGiveTheirCodeAndLeaveTheTargetAlone) {
  const std::vector<uint8_t> good = Bytes(MakeRecord());
  // The kind byte of the first field ("number"): signature, serid, count,
  // name length, name.
  const size_t first_kind = 4 + 4 + 4 + 2 + 6;
  // The spoiled bytes are found by offset: b[1] lies in the signature, b[4] is the first byte of
  // the serid, and b[first_kind + 4] is the top byte of the length, so 0x7F there turns a length
  // of 4 into 0x7F000004, far past the end.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    result_t result;
  } cases[] = {
      {"no bytes", {}, kMalformed},
      {"another signature", [&] { auto b = good; b[1] = 'X'; return b; }(), kBadSignature},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), kMalformed},
      {"a byte too many", [&] { auto b = good; b.push_back(0); return b; }(), kMalformed},
      {"another serid", [&] { auto b = good; b[4] ^= 1; return b; }(), oru::eInvalidType},
      {"another kind", [&] { auto b = good; b[first_kind] = 2; return b; }(), oru::eInvalidType},
      {"a length beyond the end", [&] { auto b = good; b[first_kind + 4] = 0x7F; return b; }(), kMalformed},
      {"a number of another size",
       [&] {
         // The length drops from 4 to 3 and one of the value's bytes goes with it, so all later
         // fields still line up. What is left to refuse is a 32-bit number of three bytes.
         auto b = good;
         b[first_kind + 1] = 3;
         b.erase(b.begin() + static_cast<long>(first_kind) + 5);
         return b;
       }(),
       kMalformed},
  };
  const Record before = MakeRecord();
  // Counted after the reference record is built, because its held value lives in the same
  // allocator. The targets in the loop are gone after each pass, so any block above this count at
  // the end was left behind by a read.
  const size_t live = allocator_double.LiveBlocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target starts out full, so a read that had cleared or filled even some fields before
    // failing would show in the comparison.
    Record target = MakeRecord();
    std::string where;
    EXPECT_EQ(binary_format::Read(c.bytes.data(), c.bytes.size(), &target, RecordDescriptor(), provider.get(),
                                  allocator.get(), &where),
              c.result);
    EXPECT_EQ(Compare(target, before), 0);
  }
  // Bytes of one type are no structure of another.
  Inner inner;
  // The serid in the bytes belongs to Record, so the descriptor of Inner is refused. Without a
  // descriptor the call fails on its arguments instead.
  EXPECT_EQ(serializer->Deserialize(good.data(), static_cast<uint32_t>(good.size()), &inner, InnerDescriptor()),
            oru::eInvalidType);
  EXPECT_EQ(serializer->Deserialize(good.data(), static_cast<uint32_t>(good.size()), &inner, nullptr),
            oru::eInvalidArgument);
  // The working copies all went back.
  EXPECT_EQ(allocator_double.LiveBlocks(), live);
}

TEST_F(BinarySerializerTest, SizeCountsWhatWriteWritesAndFailsWhereItFails) {
  const Record full = MakeRecord();
  size_t size = 0;
  EXPECT_EQ(binary_format::Size(&full, RecordDescriptor(), provider.get(), &size), oru::sOk);
  EXPECT_EQ(size, Bytes(full).size());
  // A default record takes the other paths through the size count: empty strings and vectors,
  // absent optionals and a holder with nothing in it.
  Record empty;
  EXPECT_EQ(binary_format::Size(&empty, RecordDescriptor(), provider.get(), &size), oru::sOk);
  EXPECT_EQ(size, Bytes(empty).size());

  Record refused;
  // An interface pointer in a variant has no form in the bytes. Size must refuse it just as Write
  // does, with the same code and field name, or a caller would allocate room for a write that
  // cannot succeed.
  refused.any = static_cast<oru::IObject*>(provider.get());
  std::string where;
  EXPECT_EQ(binary_format::Size(&refused, RecordDescriptor(), provider.get(), &size, &where), oru::eInvalidType);
  EXPECT_EQ(where, "any");
}

TEST_F(BinarySerializerTest, WritingRefusesWhatItCannotKeep) {
  Record r;
  r.any = static_cast<oru::IObject*>(provider.get());
  std::vector<uint8_t> bytes;
  std::string where;
  EXPECT_EQ(binary_format::Write(&r, RecordDescriptor(), provider.get(), &bytes, &where), oru::eInvalidType);
  EXPECT_EQ(where, "any");
  // Several fields come before "any" in the table, yet none of their bytes may be handed out when
  // the write fails.
  EXPECT_TRUE(bytes.empty());
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(serializer->Serialize(&r, nullptr, allocator.get(), &buffer, &size), oru::eInvalidArgument);
  EXPECT_EQ(buffer, nullptr);
  CountingAllocator refusing;
  refusing.RefuseAllAllocs(true);
  // Only the nested structure is written here, since the record itself still carries the refused
  // variant and would fail for that reason before the allocator mattered.
  EXPECT_EQ(serializer->Serialize(&r.inner, InnerDescriptor(), &refusing, &buffer, &size), oru::eOutOfMemory);
}

// The layout of a later version: a field moved, one added, one dropped.
struct InnerLater {
  oru::string8_t label;
  // The older bytes have no such field, so this default has to survive the read.
  uint32_t added = 42;
};
constinit const SerFieldDescriptor kInnerLaterFields[] = {
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(InnerLater, label)),
    SerField(ser_type::kUInt32, "added", 0, ORU_SER_OFFSET_SIZE(InnerLater, added)), SerEndField()};
// The serid is the one of Inner; with another, the read would end in eInvalidType before any field
// was matched.
constinit const SerObjDescriptor kInnerLater{Inner_SerObjTraits::eIID, "Inner", sizeof(InnerLater), kInnerLaterFields,
                                            &oru::SerObjDescriptorImpl<InnerLater>::kOperations};

TEST_F(BinarySerializerTest, FieldsAreMatchedByName) {
  const Inner old = MakeInner(9, "kept");
  std::vector<uint8_t> bytes;
  ASSERT_EQ(binary_format::Write(&old, InnerDescriptor(), provider.get(), &bytes), oru::sOk);
  InnerLater later;
  // The bytes hold id 9 and then "kept". The id finds no field of its name and is skipped, label
  // is found although it now sits at another place, and added stays 42.
  ASSERT_EQ(binary_format::Read(bytes.data(), bytes.size(), &later, &kInnerLater, provider.get(), allocator.get()),
            oru::sOk);
  EXPECT_EQ(std::string(later.label.c_str()), "kept");
  EXPECT_EQ(later.added, 42u);
}

TEST_F(BinarySerializerTest, FactorySerializerSizesWritesAndReadsIntoANewValue) {
  auto factory = BinarySerializerFactory::Create(allocator.get(), provider.get());
  objptr_t<oru::IBinarySerializer2> s;
  ASSERT_EQ(factory->CreateBinarySerializer(0, 1, 1, s.put()), oru::sOk);
  ASSERT_TRUE(s);
  const Record original = MakeRecord();
  // The holder only points at the record on the stack and gets no allocator. The cast is needed
  // because a holder takes a mutable pointer; serializing just reads through it.
  const holder_t view(const_cast<Record*>(&original), RecordDescriptor(), nullptr);
  const oru::SerializationContext context{};

  uint32_t size = 0;
  ASSERT_EQ(s->CalculateBufferSize(view, context, &size, nullptr), oru::sOk);
  EXPECT_EQ(size, Bytes(original).size());

  // The vector has 8 bytes more than needed, but the range passed in ends at size: the range is
  // the limit, not the storage behind it.
  std::vector<uint8_t> room(size + 8);
  oru::byte_range_t exact{room.data(), room.data() + size};
  ASSERT_EQ(s->Serialize(view, 0, context, &exact, nullptr), oru::sOk);
  EXPECT_EQ(exact.end, room.data() + size);

  // One byte short is enough to be refused, and the error object repeats the returned code. The
  // same storage is read back below, so it must still hold the complete record after this attempt.
  oru::byte_range_t short_room{room.data(), room.data() + size - 1};
  objptr_t<oru::ISerializationError> error;
  EXPECT_EQ(s->Serialize(view, 0, context, &short_room, error.put()), oru::eBufferTooSmall);
  ASSERT_TRUE(error);
  result_t code = 0;
  ASSERT_EQ(error->GetCode(&code), oru::sOk);
  EXPECT_EQ(code, oru::eBufferTooSmall);

  // The target has a descriptor and an allocator but no value, so the serializer has to create the
  // Record itself.
  holder_t target(nullptr, RecordDescriptor(), allocator.get());
  ASSERT_EQ(s->Deserialize(&target, context, oru::blob_range_t{room.data(), room.data() + size}, nullptr), oru::sOk);
  ASSERT_NE(target.get<Record>(), nullptr);
  EXPECT_EQ(Compare(*target.get<Record>(), original), 0);

  // A failure names its operation and the field.
  Record bad;
  bad.any = static_cast<oru::IObject*>(provider.get());
  const holder_t bad_view(&bad, RecordDescriptor(), nullptr);
  objptr_t<oru::ISerializationError> size_error;
  EXPECT_EQ(s->CalculateBufferSize(bad_view, context, &size, size_error.put()), oru::eInvalidType);
  ASSERT_TRUE(size_error);
  oru::string16_t message;
  ASSERT_EQ(size_error->GetMessage(&message), oru::sOk);
  EXPECT_EQ(std::u16string(message.c_str()), u"CalculateBufferSize failed at field \"any\"");

  objptr_t<oru::ISerializationError> read_error;
  // Three bytes cannot hold the four of the signature, so the input counts as malformed and not as
  // wrongly signed. The record read earlier must still be in the target afterwards.
  EXPECT_EQ(s->Deserialize(&target, context, oru::blob_range_t{room.data(), room.data() + 3}, read_error.put()),
            kMalformed);
  ASSERT_TRUE(read_error);
  ASSERT_EQ(read_error->GetCode(&code), oru::sOk);
  EXPECT_EQ(code, kMalformed);
  EXPECT_EQ(Compare(*target.get<Record>(), original), 0);
}

// Records kept in the registry through the module's serialize helper read
// back in a new process's registry.
TEST_F(BinarySerializerTest, SerializeHelperKeepsRecordsInTheRegistry) {
  oru::test::TempFolder folder;
  auto locator = CreateMinimalLocator();
  // The helper is given only the locator and reaches the serializer through it, so the serializer
  // has to be registered before the helper writes or reads.
  ASSERT_EQ(locator->Register(IBinarySerializer::iid, static_cast<IBinarySerializer*>(serializer.get())), oru::sOk);
  const dnx_tools::SerializeHelper helper(locator.get());
  const Record original = MakeRecord();
  {
    // The inner scope releases the first factory and node before the folder is opened again, so
    // the record has to come from what was stored there.
    auto factory = RegistryStorageFactory::Create(win32::SqliteRegistry::Open(folder.path()));
    objptr_t<oru::IStorage> node;
    ASSERT_EQ(factory->CreateRegistryStorage("hklm\\Software\\Records\\Content", node.put(), 1), oru::sOk);
    ASSERT_EQ(helper.WriteToStorage(node.get(), &original, RecordDescriptor()), oru::sOk);
  }
  auto factory = RegistryStorageFactory::Create(win32::SqliteRegistry::Open(folder.path()));
  objptr_t<oru::IStorage> node;
  ASSERT_EQ(factory->CreateRegistryStorage("hklm\\Software\\Records\\Content", node.put(), 0), oru::sOk);
  Record back;
  ASSERT_EQ(helper.ReadFromStorage(node.get(), &back, RecordDescriptor()), oru::sOk);
  EXPECT_EQ(Compare(back, original), 0);
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
