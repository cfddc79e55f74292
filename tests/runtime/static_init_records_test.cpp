#include "runtime/static_init_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "doubles/fake_meta_info_provider.h"

namespace oru {
namespace {

struct FieldExpectation {
  uint32_t type;
  const char* name;
  uint32_t flags;
  size_t offset;
  size_t size;
};

void ExpectFields(const SerObjDescriptor* d, const std::vector<FieldExpectation>& expected) {
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->fields, nullptr);
  size_t i = 0;
  for (; i < expected.size(); ++i) {
    const SerFieldDescriptor& f = d->fields[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(f.type, expected[i].type);
    EXPECT_STREQ(f.name, expected[i].name);
    EXPECT_EQ(f.flags, expected[i].flags);
    EXPECT_EQ(f.offset, expected[i].offset);
    EXPECT_EQ(f.size, expected[i].size);
    EXPECT_EQ(f.custom, nullptr);
    EXPECT_EQ(f.descriptor_slot, nullptr);
  }
  const SerFieldDescriptor& end = d->fields[i];
  EXPECT_EQ(end.flags, 0xFFFFFFFFu);
  EXPECT_EQ(end.type, 0u);
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.offset, 0u);
  EXPECT_EQ(end.size, 0u);
}

TEST(StaticInitRecordsTest, FileInfo) {
  const SerObjDescriptor* d = SerObjDescriptorImpl<FileInfo>::GetDescriptor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->serid, 0x224BC44Fu);
  EXPECT_STREQ(d->name, "FileInfo");
  EXPECT_EQ(d->size, sizeof(FileInfo));
  EXPECT_EQ(d->helper, &SerObjDescriptorImpl<FileInfo>::kOperations);
  ExpectFields(d, {
                      {64, "filename", 0, offsetof(FileInfo, filename), sizeof(string16_t)},
                      {64, "path", 0, offsetof(FileInfo, path), sizeof(string16_t)},
                      {18, "status", 0, offsetof(FileInfo, status), 4},
                      {64, "apply_reaction", 0, offsetof(FileInfo, apply_reaction), sizeof(string16_t)},
                      {39, "apply_period", 0, offsetof(FileInfo, apply_period), 8},
                      {18, "file_type", 0, offsetof(FileInfo, file_type), 4},
                      {64, "fix_name", 0, offsetof(FileInfo, fix_name), sizeof(string16_t)},
                  });
}

TEST(StaticInitRecordsTest, FileInfoVectorHelper) {
  const SerObjDescriptor* element = nullptr;
  EXPECT_EQ(kFileInfoVectorHelper->element_descriptor(&element), 0);
  EXPECT_EQ(element, SerObjDescriptorImpl<FileInfo>::GetDescriptor());
  uint32_t size = 0;
  EXPECT_EQ(kFileInfoVectorHelper->element_size(&size), 0);
  EXPECT_EQ(size, sizeof(FileInfo));

  vector_t<FileInfo> files;
  EXPECT_EQ(kFileInfoVectorHelper->resize(&files, 2), 0);
  void* second = nullptr;
  EXPECT_EQ(kFileInfoVectorHelper->at(&files, 1, &second), 0);
  EXPECT_EQ(second, &files[1]);
}

TEST(StaticInitRecordsTest, UserAdditionalData) {
  const SerObjDescriptor* d = SerObjDescriptorImpl<bl::UserAdditionalData>::GetDescriptor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->serid, 0x52519C10u);
  EXPECT_STREQ(d->name, "UserAdditionalData");
  EXPECT_EQ(d->size, sizeof(bl::UserAdditionalData));
  ExpectFields(d, {
                      {18, "dataKey", 0, offsetof(bl::UserAdditionalData, dataKey), 4},
                      {15, "data", 0x2000, offsetof(bl::UserAdditionalData, data), sizeof(blob_t)},
                  });
  EXPECT_EQ(d->fields[1].vector_helper, &SerVectorHelperImpl<blob_t>::kHelper);
}

TEST(StaticInitRecordsTest, RecordsCompareByContent) {
  FileInfo a;
  a.filename = u"a.dll";
  a.apply_period = 5;
  FileInfo b = a;
  const SerObjDescriptor* d = SerObjDescriptorImpl<FileInfo>::GetDescriptor();
  EXPECT_EQ(CompareValues(&a, &b, d, d), 0);
  b.apply_period = 6;
  EXPECT_EQ(CompareValues(&a, &b, d, d), 1);

  bl::UserAdditionalData x;
  x.data.push_back(1);
  bl::UserAdditionalData y = x;
  const SerObjDescriptor* u = SerObjDescriptorImpl<bl::UserAdditionalData>::GetDescriptor();
  EXPECT_EQ(CompareValues(&x, &y, u, u), 0);
  y.data[0] = 2;
  EXPECT_EQ(CompareValues(&x, &y, u, u), 1);
}

TEST(StaticInitRecordsTest, BothArePublished) {
  test::FakeMetaInfoProvider provider;  // every published descriptor
  const SerObjDescriptor* found = nullptr;
  EXPECT_EQ(provider.GetMetaInfo(0x224BC44F, &found), 0);
  EXPECT_EQ(found, SerObjDescriptorImpl<FileInfo>::GetDescriptor());
  EXPECT_EQ(provider.GetMetaInfo(0x52519C10, &found), 0);
  EXPECT_EQ(found, SerObjDescriptorImpl<bl::UserAdditionalData>::GetDescriptor());
  EXPECT_EQ(provider.GetMetaInfo(0x12345678, &found), static_cast<result_t>(0x8000004C));
}

// A record whose field's full type is a type record (kind 37).
struct Marked {
  uint32_t id = 0;
  types::optional_t<uint8_t> kind;
};
ORU_SER_OBJECT(Marked, 0x7E570501);

constinit const SerFieldDescriptor kOptionalByteType = SerOptionalTypeRecord<uint8_t>(ser_type::kUInt8);
constinit const SerFieldDescriptor kMarkedFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(Marked, id)),
    SerTypedField(ser_type::kUInt8, "kind", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Marked, kind),
                  &kOptionalByteType),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Marked, "Marked", kMarkedFields);

// What the record looked like while the program's initialisers ran.
struct Observed {
  bool descriptor_set;
  bool type_record_set;
  uint32_t kind;
  bool published;
};
const Observed g_before_main = [] {
  const SerObjDescriptor* d = SerObjDescriptorImpl<Marked>::GetDescriptor();
  bool published = false;
  for (const SerDescriptorPublication* p = FirstPublishedDescriptor(); p != nullptr; p = p->next())
    published = published || p->descriptor() == d;
  return Observed{d != nullptr, d != nullptr && d->fields[1].GetNestedDescriptor() == &kOptionalByteType,
                  d != nullptr ? (d->fields[1].flags & 0xFFF) : 0u, published};
}();

TEST(StaticInitRecordsTest, TypeRecordIsSetBeforeMain) {
  EXPECT_TRUE(g_before_main.descriptor_set);
  EXPECT_TRUE(g_before_main.type_record_set);
  EXPECT_EQ(g_before_main.kind, 37u);
  EXPECT_TRUE(g_before_main.published);
  EXPECT_EQ(kOptionalByteType.flags, ser_flags::kOptional);
  EXPECT_EQ(kOptionalByteType.size, offsetof(types::optional_t<uint8_t>, has_value));
  EXPECT_EQ(kMarkedFields[1].size, 2u);
}

}  // namespace
}  // namespace oru
