/*
 * Checks how a start context becomes a reason number: 0 for a set marker, 1 to 4 for a start by
 * the user, -1 for unknown. The context carries the marker and a pointer to a requesting object,
 * which is asked for a kind and, failing that, for a time. The object here answers from optional
 * values and logs the ids it was asked for, so the tests can check both the answer and the order
 * of the reads.
 */
#include "device_modes/public/task_start_reason.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace {

// A requesting object of the older framework whose sized property reads
// answer from its maps: a 32-bit and a 64-bit property, each present or not.
struct PropertyObject {
  belvok::ObjectRef ref{};
  std::vector<belvok::Operation> system_table = std::vector<belvok::Operation>(8, nullptr);
  std::optional<uint32_t> kind;
  std::optional<uint64_t> time;
  std::vector<uint32_t> reads;

  // The table pointer leads into the object's own vector, so a copied PropertyObject would still
  // use the source's table, and growing the vector could leave the pointer dangling.
  PropertyObject() {
    system_table[belvok::kOpReadSizedProperty] = reinterpret_cast<belvok::Operation>(&Read);
    ref.system_table = system_table.data();
  }

  static oru::result_t Read(belvok::SystemRef system, uint32_t id, void* buffer, uint32_t size) {
    // The caller hands over the system part. Stepping back from ref by its offset gives the
    // enclosing PropertyObject, which works because ref is embedded by value.
    auto* self = reinterpret_cast<PropertyObject*>(reinterpret_cast<char*>(belvok::ObjectOfSystem(system)) -
                                                   offsetof(PropertyObject, ref));
    // Logged before the checks, so a read that ends in not found counts too.
    self->reads.push_back(id);
    if (id == kStartPropertyRequestKind && self->kind && size == sizeof(uint32_t)) {
      std::memcpy(buffer, &*self->kind, size);
      return oru::sOk;
    }
    if (id == kStartPropertyRequestTime && self->time && size == sizeof(uint64_t)) {
      std::memcpy(buffer, &*self->time, size);
      return oru::sOk;
    }
    return oru::eNotFound;
  }
};

// A record of another kind, as a start context handed by mistake.
class OtherRecord : public cSerializableOf<OtherRecord, cSerializable, 0x00161A01> {
 public:
  // Nonzero, so code that mistook this field for the start marker would answer 0 and not -1.
  uint32_t scheduled = 1;
  oru::result_t CopyFields(const OtherRecord& source) noexcept {
    scheduled = source.scheduled;
    return oru::sOk;
  }
};

struct ReasonCase {
  const char* what;
  uint32_t scheduled;
  bool has_object;
  std::optional<uint32_t> kind;
  std::optional<uint64_t> time;
  int32_t reason;
};

TEST(TaskStartReasonTest, ReasonFromMarkerKindAndTime) {
  // The marker outranks the rest. A kind of 0 to 3 gives kind + 1, while a readable kind of 4 is
  // unknown even with a time of 5 beside it. Without a kind, a time gives 1 unless its 64 bits are
  // all ones; ones in just one half still make a time.
  const ReasonCase cases[] = {
      {"marker set", 1, true, 2u, 5u, 0},
      {"marker set, no object", 7, false, std::nullopt, std::nullopt, 0},
      {"kind 0", 0, true, 0u, std::nullopt, 1},
      {"kind 1", 0, true, 1u, std::nullopt, 2},
      {"kind 2", 0, true, 2u, std::nullopt, 3},
      {"kind 3", 0, true, 3u, 0xFFFFFFFFFFFFFFFFull, 4},
      {"kind 4", 0, true, 4u, 5u, -1},
      {"kind all ones", 0, true, 0xFFFFFFFFu, 5u, -1},
      {"no kind, a time", 0, true, std::nullopt, 0x1D9'0000'1234ull, 1},
      {"no kind, time zero", 0, true, std::nullopt, 0u, 1},
      {"no kind, low half all ones", 0, true, std::nullopt, 0x00000001'FFFFFFFFull, 1},
      {"no kind, high half all ones", 0, true, std::nullopt, 0xFFFFFFFF'00000001ull, 1},
      {"no kind, time all ones", 0, true, std::nullopt, 0xFFFFFFFFFFFFFFFFull, -1},
      {"no properties", 0, true, std::nullopt, std::nullopt, -1},
      {"no object", 0, false, std::nullopt, std::nullopt, -1},
  };
  for (const auto& c : cases) {
    PropertyObject object;
    object.kind = c.kind;
    object.time = c.time;
    cTaskStartParams params;
    params.scheduled = c.scheduled;
    params.object = c.has_object ? &object.ref : nullptr;
    EXPECT_EQ(GetTaskStartReason(&params), c.reason) << c.what;
    EXPECT_EQ(IsStartedByUser(GetTaskStartReason(&params)), c.reason >= 1 && c.reason <= 4) << c.what;
  }
}

TEST(TaskStartReasonTest, TheTimeIsReadOnlyWhenTheKindCannotBe) {
  PropertyObject object;
  object.kind = 1u;
  object.time = 5u;
  cTaskStartParams params;
  params.object = &object.ref;
  EXPECT_EQ(GetTaskStartReason(&params), 2);
  EXPECT_EQ(object.reads, std::vector<uint32_t>({kStartPropertyRequestKind}));

  object.kind.reset();
  // Emptied so that the next comparison sees just the reads of the second call.
  object.reads.clear();
  EXPECT_EQ(GetTaskStartReason(&params), 1);
  EXPECT_EQ(object.reads, std::vector<uint32_t>({kStartPropertyRequestKind, kStartPropertyRequestTime}));
}

TEST(TaskStartReasonTest, NoContextOrAnotherRecordIsUnknown) {
  EXPECT_EQ(GetTaskStartReason(nullptr), -1);
  OtherRecord other;
  EXPECT_EQ(GetTaskStartReason(&other), -1);
}

}  // namespace
