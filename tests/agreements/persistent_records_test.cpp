#include "agreements/persistent_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace licensing::agreements {
namespace {

struct FieldForm {
  const char* name;
  uint32_t type;
  uint32_t flags;
  friend bool operator==(const FieldForm& a, const FieldForm& b) {
    return std::string(a.name) == b.name && a.type == b.type && a.flags == b.flags;
  }
};

std::vector<FieldForm> Fields(const oru::SerObjDescriptor* d) {
  std::vector<FieldForm> fields;
  for (const oru::SerFieldDescriptor* f = d->fields; !f->is_end(); ++f) fields.push_back({f->name, f->type, f->flags});
  return fields;
}

template <class T>
const oru::SerObjDescriptor* Of() {
  return oru::SerObjDescriptorImpl<T>::GetDescriptor();
}

// The stored format: ids, names, and per field its name, type code and flags.
TEST(PersistentRecordsTest, TheDescriptorsAreTheStoredFormat) {
  const struct {
    const oru::SerObjDescriptor* descriptor;
    uint32_t serid;
    const char* name;
    uint32_t size;
    std::vector<FieldForm> fields;
  } cases[] = {
      {Of<AgreementsInfo>(),
       0x343A0E7F,
       "AgreementsInfo",
       sizeof(AgreementsInfo),
       {{"agreements", 0xA6290332, 0x12000}}},
      {Of<Agreement>(),
       0xA6290332,
       "Agreement",
       sizeof(Agreement),
       {{"id", 0x21, 0}, {"version", 0x21, 0}, {"modificationTimestamp", 0x27, 0}, {"accepted", 0x0F, 0}}},
      {Of<StatisticsHistory>(),
       0x83E4ACCF,
       "StatisticsHistory",
       sizeof(StatisticsHistory),
       {{"records", 0x739F37E7, 0x12000}}},
      {Of<StatisticsHistoryRecord>(),
       0x739F37E7,
       "StatisticsHistoryRecord",
       sizeof(StatisticsHistoryRecord),
       {{"statistic", 0x1413AB69, 0x20010000}, {"sentCount", 0x12, 0}, {"addons", 0x918BBD37, 0x12000}}},
      {Of<AdditionalInfo>(),
       0x918BBD37,
       "AdditionalInfo",
       sizeof(AdditionalInfo),
       {{"id", 0x12, 0}, {"data", 0x0F, 0x2000}}},
      {Of<AgreementAcceptanceStatistic>(),
       0x1413AB69,
       "AgreementAcceptanceStatistic",
       sizeof(AgreementAcceptanceStatistic),
       {{"acceptanceFacts", 0xB9ED0449, 0x12000}}},
      {Of<StatisticAcceptanceFact>(),
       0xB9ED0449,
       "AcceptanceFact",
       sizeof(StatisticAcceptanceFact),
       {{"agreementId", 0x21, 0}, {"version", 0x21, 0}, {"accepted", 0x26, 0}, {"factModificationTime", 0x27, 0}}},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.descriptor, nullptr) << c.name;
    EXPECT_EQ(c.descriptor->serid, c.serid) << c.name;
    EXPECT_STREQ(c.descriptor->name, c.name);
    EXPECT_EQ(c.descriptor->size, c.size) << c.name;
    EXPECT_EQ(Fields(c.descriptor), c.fields) << c.name;
  }
  // The embedded statistic names its structure through its type record.
  const oru::SerFieldDescriptor& statistic = Of<StatisticsHistoryRecord>()->fields[0];
  ASSERT_NE(statistic.GetNestedDescriptor(), nullptr);
  EXPECT_EQ(*statistic.GetNestedDescriptor()->descriptor_slot, Of<AgreementAcceptanceStatistic>());
  EXPECT_EQ(statistic.offset, offsetof(StatisticsHistoryRecord, statistic));
}

TEST(PersistentRecordsTest, TheyArePublishedForTheMetaInformationProvider) {
  std::vector<uint32_t> published;
  for (const oru::SerDescriptorPublication* p = oru::FirstPublishedDescriptor(); p != nullptr; p = p->next()) {
    published.push_back(p->descriptor()->serid);
  }
  for (const uint32_t serid :
       {0x343A0E7Fu, 0xA6290332u, 0x83E4ACCFu, 0x739F37E7u, 0x918BBD37u, 0x1413AB69u, 0xB9ED0449u}) {
    EXPECT_NE(std::find(published.begin(), published.end(), serid), published.end()) << std::hex << serid;
  }
}

}  // namespace
}  // namespace licensing::agreements
