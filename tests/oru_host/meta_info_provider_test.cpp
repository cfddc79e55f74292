#include "oru_host/storage/meta_info_provider.h"

#include <gtest/gtest.h>

#include "runtime/result.h"
#include "runtime/static_init_records.h"

namespace oru_host {
namespace {

using oru::SerObjDescriptor;

struct Probe {
  uint32_t value = 0;
};
ORU_SER_OBJECT(Probe, 0x7E5C0001);
constinit const oru::SerFieldDescriptor kProbeFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "value", 0, ORU_SER_OFFSET_SIZE(Probe, value)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(Probe, "Probe", kProbeFields);

TEST(MetaInfoProviderTest, AnswersEveryPublishedDescriptorBySerid) {
  auto provider = MetaInfoProvider::Create();
  IMetaInfoProvider* p = provider.get();
  const SerObjDescriptor* found = nullptr;
  ASSERT_EQ(p->GetMetaInfo(Probe_SerObjTraits::eIID, &found), oru::sOk);
  EXPECT_EQ(found, oru::SerObjDescriptorImpl<Probe>::GetDescriptor());
  // The module's own records are there as well.
  ASSERT_EQ(p->GetMetaInfo(oru::FileInfo_SerObjTraits::eIID, &found), oru::sOk);
  EXPECT_EQ(found, oru::SerObjDescriptorImpl<oru::FileInfo>::GetDescriptor());
  size_t published = 0;
  for (auto* pub = oru::FirstPublishedDescriptor(); pub != nullptr; pub = pub->next()) {
    ++published;
    const SerObjDescriptor* d = nullptr;
    EXPECT_EQ(p->GetMetaInfo(pub->descriptor()->serid, &d), oru::sOk) << pub->descriptor()->name;
  }
  EXPECT_GT(published, 2u);

  EXPECT_EQ(p->GetMetaInfo(0x7E5CFFFF, &found), oru::MakeResult(0x80000076));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(p->GetMetaInfo(0, &found), oru::MakeResult(0x80000076));
  EXPECT_EQ(p->GetMetaInfo(Probe_SerObjTraits::eIID, nullptr), oru::eInvalidArgument);
  void* same = nullptr;
  ASSERT_EQ(p->QueryInterface(0xFE7DA4E6, &same), oru::sOk);
  EXPECT_EQ(same, static_cast<void*>(p));
  p->Release();
}

TEST(MetaInfoProviderTest, TheInProductMessageRecordsAnswerTheirLookupIdsToo) {
  auto provider = MetaInfoProvider::Create();
  struct Case {
    oru::types::serid_t lookup;
    oru::types::serid_t serid;
  };
  const Case cases[] = {{0xDDF88713, 0x25BEE0F2}, {0xED85A311, 0x8E455910}, {0x9D0C27A1, 0xD6588747}};
  for (const Case& c : cases) {
    const SerObjDescriptor* by_lookup = nullptr;
    const SerObjDescriptor* by_serid = nullptr;
    ASSERT_EQ(provider->GetMetaInfo(c.lookup, &by_lookup), oru::sOk) << std::hex << c.lookup;
    ASSERT_EQ(provider->GetMetaInfo(c.serid, &by_serid), oru::sOk) << std::hex << c.serid;
    EXPECT_EQ(by_lookup, by_serid);
    EXPECT_EQ(by_lookup->serid, c.serid);
  }
}

}  // namespace
}  // namespace oru_host
