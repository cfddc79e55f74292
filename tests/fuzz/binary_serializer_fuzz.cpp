// The host's binary serializer (IBinarySerializer, the "ZB" form) reading
// bytes from outside (sealed records, persistent data) into a described
// structure with a field of every kind, a holder among them that takes any
// structure the product publishes. What reads writes back, and that reads
// again and writes the same bytes.
#include <cstdlib>
#include <vector>

#include "doubles/counting_allocator.h"
#include "fuzz/fuzz_target.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/ser_descriptor.h"
#include "runtime/variant.h"

namespace binary_serializer_fuzz {

namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;
using oru::SerEndField;
using oru::SerField;
using oru::SerFieldDescriptor;
using oru::SerTypedField;
using oru::SerVectorField;

// Reached from FuzzRecord in three ways: as a vector element, as a plain structure field and
// through a typed field, so that one small layout runs through different reading paths.
struct FuzzInner {
  uint32_t id = 0;
  oru::string8_t label;
};
ORU_SER_OBJECT(FuzzInner, 0x7E5F0001);

// Each member has a row in kRecordFields; a new member needs one as well, or the serializer will
// not see it. The initial values keep fields that the input does not set the same from run to run.
struct FuzzRecord {
  uint32_t number = 0;
  uint16_t small = 0;
  uint64_t big = 0;
  bool yes = false;
  uint64_t when = 0;
  oru::string16_t text;
  oru::string8_t label;
  oru::vector_t<oru::string8_t> strings;
  oru::vector_t<FuzzInner> inners;
  oru::types::optional_t<uint32_t> maybe;
  oru::types::optional_t<bool> absent;
  oru::variant_t any;
  uint8_t fixed[4] = {};
  FuzzInner inner;
  FuzzInner typed;
  oru::blob_t bytes;
  oru::anydescrptr_holder_t<> holder;
};
// This id has to differ from FuzzInner's, since the field tables name structures by id.
ORU_SER_OBJECT(FuzzRecord, 0x7E5F0002);

// Offsets and sizes are taken from the structure itself, so members can be reordered without
// touching the rows. SerEndField closes the table, and new rows go before it.
constinit const SerFieldDescriptor kInnerFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(FuzzInner, id)),
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(FuzzInner, label)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(FuzzInner, "FuzzInner", kInnerFields);

// The typed rows below store the addresses of these records, so they need static storage and must
// be declared before the table.
constinit const SerFieldDescriptor kOptionalU32 = oru::SerOptionalTypeRecord<uint32_t>(ser_type::kUInt32);
constinit const SerFieldDescriptor kOptionalBool = oru::SerOptionalTypeRecord<bool>(ser_type::kBool);
constinit const SerFieldDescriptor kInnerType = oru::SerStructTypeRecord<FuzzInner>();

// Type and flag have to agree with the member. FuzzInner's id appears with kStructVector and a
// helper for the vector, with kStruct for the plain member and with kKindTyped plus a type record
// for the typed one. The holder's row gives type 0, as its structure is not fixed here.
constinit const SerFieldDescriptor kRecordFields[] = {
    SerField(ser_type::kUInt32, "number", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, number)),
    SerField(ser_type::kUInt16, "small", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, small)),
    SerField(ser_type::kUInt64, "big", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, big)),
    SerField(ser_type::kBool, "yes", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, yes)),
    SerField(ser_type::kDateTime, "when", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, when)),
    SerField(ser_type::kString16, "text", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, text)),
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, label)),
    SerVectorField(ser_type::kString8, "strings", ser_flags::kVector, ORU_SER_OFFSET_SIZE(FuzzRecord, strings),
                   &oru::SerVectorHelperImpl<oru::vector_t<oru::string8_t>>::kHelper),
    SerVectorField(FuzzInner_SerObjTraits::eIID, "inners", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(FuzzRecord, inners),
                   &oru::SerVectorHelperImpl<oru::vector_t<FuzzInner>>::kHelper),
    SerTypedField(ser_type::kUInt32, "maybe", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(FuzzRecord, maybe),
                  &kOptionalU32),
    SerTypedField(ser_type::kBool, "absent", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(FuzzRecord, absent),
                  &kOptionalBool),
    SerField(ser_type::kVariant, "any", 0, ORU_SER_OFFSET_SIZE(FuzzRecord, any)),
    SerField(ser_type::kUInt8, "fixed", ser_flags::kArray, ORU_SER_OFFSET_SIZE(FuzzRecord, fixed)),
    SerField(FuzzInner_SerObjTraits::eIID, "inner", ser_flags::kStruct, ORU_SER_OFFSET_SIZE(FuzzRecord, inner)),
    SerTypedField(FuzzInner_SerObjTraits::eIID, "typed", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(FuzzRecord, typed),
                  &kInnerType),
    SerVectorField(ser_type::kUInt8, "bytes", ser_flags::kVector, ORU_SER_OFFSET_SIZE(FuzzRecord, bytes),
                   &oru::SerVectorHelperImpl<oru::blob_t>::kHelper),
    SerField(0, "holder", ser_flags::kHolder, ORU_SER_OFFSET_SIZE(FuzzRecord, holder)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(FuzzRecord, "FuzzRecord", kRecordFields);

inline const oru::SerObjDescriptor* RecordDescriptor() { return oru::SerObjDescriptorImpl<FuzzRecord>::GetDescriptor(); }

// Member order matters: the allocator pointer refers to the double above it, and the serializer is
// created from both the allocator and the provider, so it has to come last.
struct World {
  oru::test::CountingAllocator allocator_double;
  oru::objptr_t<oru::IAllocator> allocator = oru::objptr_t<oru::IAllocator>::share(&allocator_double);
  oru::objptr_t<oru_host::MetaInfoProvider> provider = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru_host::BinarySerializer> serializer =
      oru_host::BinarySerializer::Create(allocator.get(), provider.get());
};

}  // namespace binary_serializer_fuzz

// Input that cannot be read is an ordinary outcome and ends the run. Once a read has succeeded, a
// failed write, a failed second read or a difference in bytes aborts, which the fuzzer reports as
// a crash.
ZTR_FUZZ_TARGET(binary_serializer) {
  using namespace binary_serializer_fuzz;
  // Built on the first input and reused by the later ones; it is not deleted, so no teardown runs
  // at exit.
  static World* world = new World;
  FuzzRecord record;
  if (world->serializer->Deserialize(data, static_cast<uint32_t>(size), &record, RecordDescriptor()) < 0) return 0;
  std::vector<uint8_t> written;
  if (oru_host::binary_format::Write(&record, RecordDescriptor(), world->provider.get(), &written) < 0) std::abort();
  FuzzRecord again;
  if (world->serializer->Deserialize(written.data(), static_cast<uint32_t>(written.size()), &again,
                                     RecordDescriptor()) < 0) {
    std::abort();
  }
  std::vector<uint8_t> rewritten;
  // The second output is compared with the first and not with the input, since the reader may
  // accept bytes that the writer would put differently. Comparing bytes also covers the fields
  // without a comparison written for each.
  if (oru_host::binary_format::Write(&again, RecordDescriptor(), world->provider.get(), &rewritten) < 0 ||
      rewritten != written) {
    std::abort();
  }
  return 0;
}
