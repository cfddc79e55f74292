#include "common/storage_serialize_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_service_locator.h"
#include "doubles/storage_serializer_double.h"
#include "doubles/storage_tree_double.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace dnx_tools {
namespace {

std::string Narrow(const oru::string16_t& text) {
  oru::string8_t narrow;
  oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), narrow);
  return std::string(narrow.c_str(), narrow.size());
}

struct Value {
  uint32_t a = 0;
};

TEST(StorageSerializeHelpersTest, TheErrorMessageNamesObjectFieldAndIndex) {
  oru::test::SerializationErrorDouble no_index("o", "f", 0xFFFFFFFF);
  oru::test::SerializationErrorDouble index_two("o", "f", 2);
  oru::test::StorageTreeNode not_an_error;
  const struct {
    oru::IObject* error;
    const char* message;
  } cases[] = {
      {&no_index, "Serialize, Object name: o, Field name: f"},
      {&index_two, "Serialize, Object name: o, Field name: f, Index: 2"},
      {&not_an_error, "Serialize"},
      {nullptr, "Serialize"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(FormatSerializationError(u"Serialize", c.error)), c.message);
}

TEST(StorageSerializeHelpersTest, SerializeGivesTheValueAndModeThenFlushes) {
  oru::test::FakeServiceLocator locator;
  oru::test::StorageSerializerDouble serializer;
  locator.Provide(oru::IStorageSerializer2::iid, &serializer);
  oru::test::StorageTreeNode storage;
  Value value;
  const oru::anydescrptr_holder_t<> described(&value, nullptr, nullptr);
  // The double's Flush fails only when told to.
  Serialize(&locator, described, &storage, 5);
  ASSERT_EQ(serializer.calls().size(), 1u);
  EXPECT_TRUE(serializer.calls()[0].serialize);
  EXPECT_EQ(serializer.calls()[0].value, &value);
  EXPECT_EQ(serializer.calls()[0].storage, &storage);
  EXPECT_EQ(serializer.calls()[0].mode, 5u);
  EXPECT_TRUE(serializer.calls()[0].error_asked);

  storage.FailSlot(15, oru::MakeResult(0x80010101));
  try {
    Serialize(&locator, described, &storage, 4);
    FAIL() << "no exception";
  } catch (const oru::SystemException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80010101));
    EXPECT_EQ(Narrow(e.message()), "IStorage::Flush");
  }
}

TEST(StorageSerializeHelpersTest, FailuresThrowWithTheirCodesAndTexts) {
  oru::test::FakeServiceLocator locator;
  oru::test::StorageTreeNode storage;
  Value value;
  const oru::anydescrptr_holder_t<> described(&value, nullptr, nullptr);
  try {
    Serialize(&locator, described, &storage, 5);
    FAIL() << "no exception";
  } catch (const oru::SystemException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000001));
    EXPECT_EQ(Narrow(e.message()), "Failed to get oru::IStorageSerializer2");
  }
  oru::test::StorageSerializerDouble serializer;
  oru::test::SerializationErrorDouble error("Record", "field", 0xFFFFFFFF);
  serializer.FailFrom(1, oru::MakeResult(0x8000005D), &error);
  locator.Provide(oru::IStorageSerializer2::iid, &serializer);
  try {
    Serialize(&locator, described, &storage, 5);
    FAIL() << "no exception";
  } catch (const oru::SystemException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x8000005D));
    EXPECT_EQ(Narrow(e.message()), "Serialize, Object name: Record, Field name: field");
  }
  EXPECT_EQ(error.RefCount(), 1u);
}

}  // namespace
}  // namespace dnx_tools
