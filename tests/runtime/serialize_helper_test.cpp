#include "runtime/serialize_helper.h"

#include <gtest/gtest.h>

#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_binary_serializer.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_storage_node.h"
#include "runtime/exception.h"
#include "runtime/static_init_records.h"

namespace dnx_tools {
namespace {

using oru::test::CountingAllocator;
using oru::test::FakeBinarySerializer;
using oru::test::FakeServiceLocator;
using oru::test::FakeStorageNode;
using ValueCall = FakeStorageNode::ValueCall;

std::vector<uint8_t> BytesOf(const oru::blob_t& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

oru::blob_t Blob(std::initializer_list<uint8_t> bytes) {
  oru::blob_t v;
  v.append(bytes.begin(), bytes.end());
  return v;
}

class SerializeHelperTest : public ::testing::Test {
 protected:
  SerializeHelperTest() {
    locator.Provide(IBinarySerializer::iid, &serializer);
    locator.Provide(oru::IAllocator::iid, &allocator);
  }

  const oru::SerObjDescriptor* Descriptor() const {
    return oru::SerObjDescriptorImpl<bl::UserAdditionalData>::GetDescriptor();
  }

  CountingAllocator allocator;
  FakeBinarySerializer serializer;
  FakeServiceLocator locator;
  bl::UserAdditionalData record;
};

template <class F>
void ExpectSystemException(F&& body, uint32_t line, const char16_t* message, oru::result_t result) {
  try {
    body();
    ADD_FAILURE() << "no exception";
  } catch (const oru::SystemException& e) {
    EXPECT_STREQ(e.file(), "_pdk/include/dnx_tools/serialize_helper");
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.result(), result);
  }
}

TEST_F(SerializeHelperTest, NoSerializerThrows) {
  locator.Provide(IBinarySerializer::iid, nullptr);
  locator.SetMissingResult(static_cast<oru::result_t>(0x80004001));
  ExpectSystemException([&] { SerializeHelper helper(&locator); }, 63, u"IBinarySerializer not available",
                        static_cast<oru::result_t>(0x80004001));
  EXPECT_EQ(locator.Requests().front(), (FakeServiceLocator::Request{0x239FC1DB, 0}));
}

TEST_F(SerializeHelperTest, SerializeCopiesAndFreesTheBuffer) {
  serializer.SetSerializedBytes({1, 2, 3});
  {
    SerializeHelper helper(&locator);
    const oru::blob_t bytes = helper.Serialize(record);
    EXPECT_EQ(BytesOf(bytes), (std::vector<uint8_t>{1, 2, 3}));
  }
  const auto calls = serializer.SerializeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, &record);
  EXPECT_EQ(calls[0].descriptor, Descriptor());
  EXPECT_EQ(calls[0].allocator, &allocator);
  EXPECT_EQ(allocator.AllocCount(), 1u);
  EXPECT_EQ(allocator.FreeCount(), 1u);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(serializer.RefCount(), 1u);
  EXPECT_EQ(allocator.RefCount(), 1u);
}

TEST_F(SerializeHelperTest, Failures) {
  SerializeHelper helper(&locator);
  serializer.SetSerializeResult(static_cast<oru::result_t>(0x80004002));
  ExpectSystemException([&] { (void)helper.Serialize(record); }, 46, u"Can not serialize!",
                        static_cast<oru::result_t>(0x80004002));
  serializer.SetDeserializeResult(static_cast<oru::result_t>(0x80004003));
  ExpectSystemException([&] { helper.Deserialize(Blob({1}), record); }, 52, u"Can not deserialize",
                        static_cast<oru::result_t>(0x80004003));
}

TEST_F(SerializeHelperTest, DeserializeHandsTheBytesAndDescriptor) {
  SerializeHelper helper(&locator);
  helper.Deserialize(Blob({4, 5}), record);
  const auto calls = serializer.DeserializeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(calls[0].value, &record);
  EXPECT_EQ(calls[0].descriptor, Descriptor());
}

TEST_F(SerializeHelperTest, WritesValueAsAReferencedByteVector) {
  FakeStorageNode node;
  serializer.SetSerializedBytes({7, 8});
  SerializeHelper helper(&locator);
  EXPECT_EQ(helper.WriteToStorage(&node, &record, Descriptor()), 0);
  EXPECT_EQ(node.Calls(), (std::vector<ValueCall>{{12, "Value", 0x5007, 0}}));
  EXPECT_TRUE(node.Value("Value") == oru::variant_t(Blob({7, 8})));
  EXPECT_EQ(allocator.LiveBlocks(), 0u);

  node.SetSetValueResult(static_cast<oru::result_t>(0x80004004));
  EXPECT_EQ(helper.WriteToStorage(&node, &record, Descriptor()), static_cast<oru::result_t>(0x80004004));
}

TEST_F(SerializeHelperTest, ReadsValueThroughAReferencedByteVector) {
  FakeStorageNode node;
  node.PutValue("Value", oru::variant_t(Blob({9, 10, 11})));
  SerializeHelper helper(&locator);
  EXPECT_EQ(helper.ReadFromStorage(&node, &record, Descriptor()), 0);
  EXPECT_EQ(node.Calls(), (std::vector<ValueCall>{{14, "Value", 0x5007, 0}}));
  const auto calls = serializer.DeserializeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{9, 10, 11}));
  EXPECT_EQ(calls[0].value, &record);
}

TEST_F(SerializeHelperTest, FailedReadDeserializesNothing) {
  FakeStorageNode node;
  SerializeHelper helper(&locator);
  EXPECT_EQ(helper.ReadFromStorage(&node, &record, Descriptor()), FakeStorageNode::kNotFound);
  EXPECT_TRUE(serializer.DeserializeCalls().empty());
}

}  // namespace
}  // namespace dnx_tools
