/*
 * Follows SerializeToJsonText from a described object to its JSON text. The function gets a JSON
 * storage factory from the service locator, has it create a storage over an IO, and then lets the
 * storage serializer write the object into that storage. The first tests put doubles in these
 * places to check the mode, the options and the order of lookups and failures. The last one runs
 * the host's real storages and compares the finished document.
 */
#include "common/json_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_service_locator.h"
#include "doubles/storage_serializer_double.h"
#include "doubles/storage_tree_double.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace dnx_tools {
namespace {

// Exception messages are UTF-16; this converts them so that they can be compared with plain
// literals and printed by the test framework.
std::string Narrow(const oru::string16_t& text) {
  oru::string8_t narrow;
  oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), narrow);
  return std::string(narrow.c_str(), narrow.size());
}

struct Reading {
  uint32_t level = 0;
  oru::string8_t place;
};
// Gives the test type its own serid. The field table and the publication below complete the
// descriptor that GetDescriptor() returns, and the table's order is the order of the members in
// the JSON.
ORU_SER_OBJECT(Reading, 0x7E5B1001);

constinit const oru::SerFieldDescriptor kReadingFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(Reading, level)),
    oru::SerField(oru::ser_type::kString8, "place", 0, ORU_SER_OFFSET_SIZE(Reading, place)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(Reading, "Reading", kReadingFields);

// Only the flag varies. The other words are fixed so that the first test can check that they reach
// the factory unchanged.
oru::JsonStorageOptions Options(bool first_flag) {
  oru::JsonStorageOptions options;
  options.word0 = 4;
  options.word1 = 4;
  options.flag = first_flag ? 1 : 0;
  options.reserved = 0;
  return options;
}

TEST(JsonHelpersTest, TheFirstFlagSelectsModeFiveElseFour) {
  oru::test::FakeServiceLocator locator;
  oru::test::StorageTreeNode storage;
  oru::test::JsonStorageFactoryDouble factory(&storage);
  oru::test::StorageSerializerDouble serializer;
  locator.Provide(oru::IJsonStorageFactory::iid, &factory);
  locator.Provide(oru::IStorageSerializer2::iid, &serializer);
  Reading reading;
  // Pairs the untyped address of the object with the descriptor that tells the serializer how to
  // read it. The object must stay alive while the holder is in use.
  const oru::anydescrptr_holder_t<> described(&reading, oru::SerObjDescriptorImpl<Reading>::GetDescriptor(), nullptr);
  oru::string8_t text;
  SerializeToJsonText(&locator, described, Options(true), &text);
  SerializeToJsonText(&locator, described, Options(false), &text);
  ASSERT_EQ(serializer.calls().size(), 2u);
  // The same flag that goes into the storage options also picks the serializer's mode: true gives
  // 5 and false gives 4.
  EXPECT_EQ(serializer.calls()[0].mode, 5u);
  EXPECT_EQ(serializer.calls()[1].mode, 4u);
  // The serializer must be handed the very storage that the factory returned.
  EXPECT_EQ(serializer.calls()[0].storage, &storage);
  ASSERT_EQ(factory.options.size(), 2u);
  EXPECT_EQ(factory.options[0].word0, 4u);
  EXPECT_EQ(factory.options[0].word1, 4u);
  EXPECT_EQ(factory.options[0].flag, 1);
  EXPECT_EQ(factory.options[0].reserved, 0);
  EXPECT_NE(factory.ios[0], nullptr);
}

TEST(JsonHelpersTest, AMissingJsonStorageFactoryFailsBeforeTheSerializerIsAsked) {
  oru::test::FakeServiceLocator locator;
  oru::test::StorageSerializerDouble serializer;
  locator.Provide(oru::IStorageSerializer2::iid, &serializer);
  Reading reading;
  const oru::anydescrptr_holder_t<> described(&reading, oru::SerObjDescriptorImpl<Reading>::GetDescriptor(), nullptr);
  oru::string8_t text;
  try {
    SerializeToJsonText(&locator, described, Options(true), &text);
    // FAIL returns from the test, so a call that does not throw cannot reach the checks after the
    // try block.
    FAIL() << "no exception";
  } catch (const oru::SystemException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000001));
    EXPECT_EQ(Narrow(e.message()), "Failed to get oru::IJsonStorageFactory");
  }
  // Other lookups are allowed here; only a request for the serializer would show that the function
  // went on after the factory was missing.
  for (const auto& request : locator.Requests()) EXPECT_NE(request.iid, oru::IStorageSerializer2::iid);
  EXPECT_TRUE(serializer.calls().empty());
}

TEST(JsonHelpersTest, AFailingFactoryThrowsCreateJsonStorage) {
  oru::test::FakeServiceLocator locator;
  oru::test::StorageTreeNode storage;
  oru::test::JsonStorageFactoryDouble factory(&storage);
  // The factory is found but its call fails. Its own code must come through in the exception,
  // unlike the fixed 0x80000001 for a factory that is missing.
  factory.result = oru::MakeResult(0x80000042);
  // No serializer is provided, so getting the factory's error also shows that creating the storage
  // comes first.
  locator.Provide(oru::IJsonStorageFactory::iid, &factory);
  Reading reading;
  const oru::anydescrptr_holder_t<> described(&reading, oru::SerObjDescriptorImpl<Reading>::GetDescriptor(), nullptr);
  oru::string8_t text;
  try {
    SerializeToJsonText(&locator, described, Options(true), &text);
    FAIL() << "no exception";
  } catch (const oru::SystemException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000042));
    EXPECT_EQ(Narrow(e.message()), "CreateJsonStorage");
  }
}

TEST(JsonHelpersTest, TheHostsStoragesWriteTheDocumentIntoTheText) {
  oru::test::FakeServiceLocator locator;
  const auto engine = oru_host::JsonStorageFactory::Create();
  // The document factory is built on the engine factory, and the serializer on the metadata
  // provider. All four stay in local variables so that they live through the call.
  const auto factory = oru_host::JsonDocumentStorageFactory::Create(engine.get());
  const auto provider = oru_host::MetaInfoProvider::Create();
  const auto serializer = oru_host::StorageSerializer::Create(provider.get());
  locator.Provide(oru::IJsonStorageFactory::iid, static_cast<oru::IJsonStorageFactory*>(factory.get()));
  locator.Provide(oru::IStorageSerializer2::iid, static_cast<oru::IStorageSerializer2*>(serializer.get()));
  Reading reading;
  reading.level = 3;
  reading.place = "hall";
  const oru::anydescrptr_holder_t<> described(&reading, oru::SerObjDescriptorImpl<Reading>::GetDescriptor(), nullptr);
  // The document has 26 characters and this text 47. If the old content were overwritten in place
  // and not cleared, its last 21 characters would follow the closing brace.
  oru::string8_t text("left over from before, longer than the document");
  SerializeToJsonText(&locator, described, Options(true), &text);
  EXPECT_EQ(std::string(text.c_str(), text.size()), "{\"level\":3,\"place\":\"hall\"}");
}

}  // namespace
}  // namespace dnx_tools
