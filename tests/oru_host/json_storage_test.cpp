/*
 * Tests how described structures travel through storages. The storage serializer follows a
 * structure's field table and writes into storage nodes, which end up as JSON text in an io object
 * or as nodes of a registry in a temporary folder, and it reads them back the same way. Sheet and
 * its nested Part supply the fields, and MakeSheet fills them. A JSON storage made for writing
 * holds its content back until Flush, while one opened from text is read-only. Other tests work on
 * the nodes directly to pin down the text format, the refusals and the depth limit.
 */
#include "oru_host/storage/json_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "doubles/string_io.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/malloc_allocator.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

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
using oru::test::StringIO;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;
using holder_t = oru::anydescrptr_holder_t<>;

struct Part {
  uint32_t id = 0;
  oru::string8_t label;
};
ORU_SER_OBJECT(Part, 0x7E5B0001);

struct Sheet {
  uint32_t number = 0;
  oru::string8_t label;
  oru::string16_t text;
  bool yes = false;
  uint64_t when = 0;
  oru::vector_t<oru::string8_t> strings;
  oru::vector_t<Part> parts;
  oru::types::optional_t<uint32_t> maybe;
  oru::types::optional_t<uint32_t> absent;
  oru::blob_t bytes;
  Part part;
  holder_t nothing;
  variant_t any;
};
ORU_SER_OBJECT(Sheet, 0x7E5B0002);

// A field table ends with SerEndField in place of a count, so a new field goes above it. Offsets
// and sizes are taken from the struct itself, and the names are what appears in the storage.
constinit const SerFieldDescriptor kPartFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(Part, id)),
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(Part, label)), SerEndField()};
ORU_PUBLISH_SER_OBJECT(Part, "Part", kPartFields);

// maybe and absent share this one record, since it describes the type of the optional and not a
// particular member.
constinit const SerFieldDescriptor kOptionalU32 = oru::SerOptionalTypeRecord<uint32_t>(ser_type::kUInt32);

// The order of the entries is the order of the members in the JSON text expected below. strings
// and bytes are vectors of plain types, parts is a vector of structures identified by Part's id,
// and nothing is a holder whose type is not fixed here, hence the 0.
constinit const SerFieldDescriptor kSheetFields[] = {
    SerField(ser_type::kUInt32, "number", 0, ORU_SER_OFFSET_SIZE(Sheet, number)),
    SerField(ser_type::kString8, "label", 0, ORU_SER_OFFSET_SIZE(Sheet, label)),
    SerField(ser_type::kString16, "text", 0, ORU_SER_OFFSET_SIZE(Sheet, text)),
    SerField(ser_type::kBool, "yes", 0, ORU_SER_OFFSET_SIZE(Sheet, yes)),
    SerField(ser_type::kDateTime, "when", 0, ORU_SER_OFFSET_SIZE(Sheet, when)),
    SerVectorField(ser_type::kString8, "strings", ser_flags::kVector, ORU_SER_OFFSET_SIZE(Sheet, strings),
                   &oru::SerVectorHelperImpl<oru::vector_t<oru::string8_t>>::kHelper),
    SerVectorField(Part_SerObjTraits::eIID, "parts", ser_flags::kStructVector, ORU_SER_OFFSET_SIZE(Sheet, parts),
                   &oru::SerVectorHelperImpl<oru::vector_t<Part>>::kHelper),
    SerTypedField(ser_type::kUInt32, "maybe", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Sheet, maybe), &kOptionalU32),
    SerTypedField(ser_type::kUInt32, "absent", ser_flags::kKindTyped, ORU_SER_OFFSET_SIZE(Sheet, absent),
                  &kOptionalU32),
    SerVectorField(ser_type::kUInt8, "bytes", ser_flags::kVector, ORU_SER_OFFSET_SIZE(Sheet, bytes),
                   &oru::SerVectorHelperImpl<oru::blob_t>::kHelper),
    SerField(Part_SerObjTraits::eIID, "part", ser_flags::kStruct, ORU_SER_OFFSET_SIZE(Sheet, part)),
    SerField(0, "nothing", ser_flags::kHolder, ORU_SER_OFFSET_SIZE(Sheet, nothing)),
    SerField(ser_type::kVariant, "any", 0, ORU_SER_OFFSET_SIZE(Sheet, any)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(Sheet, "Sheet", kSheetFields);

Sheet MakeSheet() {
  Sheet s;
  s.number = 7;
  s.label = "a\"b\\c\n\x01";
  s.text = u"gr\u00fc\u00dfe";
  s.yes = true;
  // Counted in steps of 100 nanoseconds since the start of 1601: 13,300,000,000 seconds, which is
  // 2022-06-18T04:26:40.
  s.when = 133000000000000000ull;
  s.strings.push_back(oru::string8_t("x"));
  s.strings.push_back(oru::string8_t("y"));
  Part p;
  p.id = 1;
  p.label = "one";
  s.parts.push_back(p);
  s.maybe = {5, true};
  s.bytes.push_back(0x05);
  s.bytes.push_back(0xC3);
  s.part.id = 3;
  s.part.label = "three";
  s.any = int32_t{-2};
  return s;
}

class JsonStorageTest : public ::testing::Test {
 protected:
  objptr_t<oru::IStorage> MakeStorage(StringIO* io) {
    objptr_t<oru::IStorage> storage;
    EXPECT_EQ(json->CreateJsonStorage(io, &options, 1, storage.put()), oru::sOk);
    return storage;
  }
  // The holder is built on a pointer to the caller's sheet and needs a non-const one, hence the
  // const_cast. The storage is not flushed here, so a caller that wants JSON text has to call
  // Flush itself.
  result_t Write(const Sheet& sheet, oru::IStorage* storage) {
    objptr_t<oru::IStorageSerializer2> serializer;
    EXPECT_EQ(serializers->CreateStorageSerializer(0, 1, serializer.put()), oru::sOk);
    const holder_t view(const_cast<Sheet*>(&sheet), oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
    return serializer->Serialize(&view, storage, 0, nullptr);
  }

  objptr_t<MetaInfoProvider> provider = MetaInfoProvider::Create();
  objptr_t<JsonStorageFactory> json = JsonStorageFactory::Create();
  // Made from provider, so provider must stay declared above it.
  objptr_t<StorageSerializerFactory> serializers = StorageSerializerFactory::Create(provider.get());
  oru::JsonStorageOptions options;
};

TEST_F(JsonStorageTest, AStructureBecomesJsonTextInTheIoObject) {
  StringIO io;
  auto storage = MakeStorage(&io);
  ASSERT_EQ(Write(MakeSheet(), storage.get()), oru::sOk);
  EXPECT_EQ(io.text(), "");
  ASSERT_EQ(storage->Flush(), oru::sOk);
  // The literal is split after \x9F because the e that follows is a hex digit and would be taken
  // into the escape. Bytes 05 and C3 come out as lower-case hex text. absent and nothing have no
  // value and are left out altogether instead of being written as null.
  EXPECT_EQ(io.text(),
            "{\"number\":7,\"label\":\"a\\\"b\\\\c\\n\\u0001\",\"text\":\"gr\xC3\xBC\xC3\x9F" "e\",\"yes\":true,"
            "\"when\":\"2022-06-18T04:26:40.0000000Z\",\"strings\":[\"x\",\"y\"],"
            "\"parts\":[{\"id\":1,\"label\":\"one\"}],\"maybe\":5,\"bytes\":\"05c3\","
            "\"part\":{\"id\":3,\"label\":\"three\"},\"any\":-2}");
  // A second flush writes the document again from the start.
  ASSERT_EQ(storage->Flush(), oru::sOk);
  EXPECT_EQ(io.text().size(), io.position());
}

TEST_F(JsonStorageTest, FactoryArguments) {
  StringIO io;
  objptr_t<oru::IStorage> storage;
  EXPECT_EQ(json->CreateJsonStorage(nullptr, &options, 1, storage.put()), oru::eInvalidArgument);
  EXPECT_EQ(json->CreateJsonStorage(&io, nullptr, 1, storage.put()), oru::eInvalidArgument);
  EXPECT_EQ(json->CreateJsonStorage(&io, &options, 0, storage.put()), oru::eNotSupported);
  EXPECT_FALSE(storage);
  // Flags 0 and 1 both make a storage.
  for (const uint8_t flag : {0, 1}) {
    options.flag = flag;
    EXPECT_EQ(json->CreateJsonStorage(&io, &options, 1, storage.put()), oru::sOk);
  }
  // With the storage gone, the count is back to the test's own 1: neither the refused calls nor
  // the storages made above leave a reference to the io object behind.
  storage.reset();
  EXPECT_EQ(io.RefCount(), 1u);
}

TEST_F(JsonStorageTest, NodesWorkAsStorageNodes) {
  StringIO io;
  auto root = MakeStorage(&io);
  objptr_t<oru::IStorage> child;
  ASSERT_EQ(root->CreateChild("child", child.put()), oru::sOk);
  ASSERT_EQ(child->SetValue("v", variant_t(uint32_t{1}), 0), oru::sOk);
  objptr_t<oru::IStorage> again;
  // Creating a child that exists opens the existing one: v was set through child and is read
  // through again. The reference variant makes GetValue write into number instead of holding the
  // value itself.
  ASSERT_EQ(root->CreateChild("child", again.put()), oru::sOk);
  uint32_t number = 0;
  variant_t reference = variant_t::reference(&number);
  ASSERT_EQ(again->GetValue("v", &reference, 0), oru::sOk);
  EXPECT_EQ(number, 1u);
  char name[16];
  uint32_t length = sizeof name;
  ASSERT_EQ(again->GetName(name, &length), oru::sOk);
  EXPECT_STREQ(name, "child");

  // \xC3 starts a two-byte UTF-8 sequence and the parenthesis cannot continue it, so the stray
  // byte is written as U+FFFD (EF BF BD) and the parenthesis is kept. NaN has no form in JSON and
  // becomes null.
  ASSERT_EQ(root->SetValue("first", variant_t(oru::string8_t("bad \xC3(")), 0), oru::sOk);
  ASSERT_EQ(root->SetValue("nan", variant_t(std::numeric_limits<double>::quiet_NaN()), 0), oru::sOk);
  // Setting first again replaces it in place: the count stays 2, and first still precedes nan in
  // the text. The child is counted separately.
  ASSERT_EQ(root->SetValue("first", variant_t(oru::string8_t("bad \xC3(")), 0), oru::sOk);
  uint32_t count = 0;
  ASSERT_EQ(root->GetValueCount(&count), oru::sOk);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(root->GetChildCount(&count), oru::sOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(root->SetValue("struct", variant_t(holder_t()), 0), oru::eInvalidType);
  objptr_t<oru::IStorage> missing;
  EXPECT_EQ(root->OpenChild("missing", missing.put()), oru::eFileNotFound);

  ASSERT_EQ(root->Flush(), oru::sOk);
  EXPECT_EQ(io.text(), "{\"child\":{\"v\":1},\"first\":\"bad \xEF\xBF\xBD(\",\"nan\":null}");
  ASSERT_EQ(root->RemoveChild("child"), oru::sOk);
  EXPECT_EQ(root->RemoveChild("child"), oru::eFileNotFound);
}

// The storage serializer writes into any storage: here the registry's.
TEST_F(JsonStorageTest, TheStorageSerializerWritesIntoARegistryNode) {
  oru::test::TempFolder folder;
  auto factory = RegistryStorageFactory::Create(win32::SqliteRegistry::Open(folder.path()));
  objptr_t<oru::IStorage> node;
  ASSERT_EQ(factory->CreateRegistryStorage("hklm\\Software\\Sheet", node.put(), 1), oru::sOk);
  ASSERT_EQ(Write(MakeSheet(), node.get()), oru::sOk);

  variant_t value;
  ASSERT_EQ(node->GetValue("number", &value, 0), oru::sOk);
  EXPECT_EQ(value.get<uint32_t>(), 7u);
  EXPECT_EQ(node->GetValue("absent", &value, 0), oru::eFileNotFound);
  // A vector becomes a child node with its elements named 0, 1 and so on. A structure element is a
  // child of that node, while a string element is a value in it.
  objptr_t<oru::IStorage> parts;
  ASSERT_EQ(node->OpenChild("parts", parts.put()), oru::sOk);
  objptr_t<oru::IStorage> first;
  ASSERT_EQ(parts->OpenChild("0", first.put()), oru::sOk);
  ASSERT_EQ(first->GetValue("label", &value, 0), oru::sOk);
  EXPECT_EQ(std::string(value.get<oru::string8_t>().c_str()), "one");
  objptr_t<oru::IStorage> strings;
  ASSERT_EQ(node->OpenChild("strings", strings.put()), oru::sOk);
  ASSERT_EQ(strings->GetValue("1", &value, 0), oru::sOk);
  EXPECT_EQ(std::string(value.get<oru::string8_t>().c_str()), "y");

  objptr_t<oru::IStorageSerializer2> serializer;
  ASSERT_EQ(serializers->CreateStorageSerializer(0, 1, serializer.put()), oru::sOk);
  EXPECT_EQ(serializer->Serialize(nullptr, node.get(), 0, nullptr), oru::eInvalidArgument);
  Sheet bad;
  // A variant that holds an object has no stored form, and the call as a whole fails for it.
  bad.any = static_cast<oru::IObject*>(provider.get());
  EXPECT_EQ(Write(bad, node.get()), oru::eInvalidType);
}

// What a failed call hands out through its error argument.
struct ErrorPlaceText {
  std::string object;
  std::string field;
  uint32_t index = 0;
};

// If the interface is missing, the test fails but an empty place is returned, so the caller's
// comparisons still run without touching a null pointer. The strings are copied by size, out of
// locals that end with the function.
ErrorPlaceText PlaceOf(oru::IObject* error) {
  ErrorPlaceText place;
  objptr_t<oru::ISerializationErrorInfo> info;
  EXPECT_EQ(error->QueryInterface(oru::ISerializationErrorInfo::iid, info.put_void()), oru::sOk);
  if (!info) return place;
  oru::string8_t object, field;
  EXPECT_EQ(info->GetErrorInfo(&object, &field, &place.index), oru::sOk);
  place.object.assign(object.c_str(), object.size());
  place.field.assign(field.c_str(), field.size());
  return place;
}

// detach gives up the concrete pointer's reference and the interface pointer takes it over, so the
// count stays as it was and nothing is released twice.
objptr_t<oru::IStorageSerializer2> MakeSerializer(IMetaInfoProvider* provider) {
  return objptr_t<oru::IStorageSerializer2>(StorageSerializer::Create(provider).detach());
}

TEST_F(JsonStorageTest, TheStorageSerializerReadsBackWhatItWroteIntoARegistryNode) {
  oru::test::TempFolder folder;
  auto factory = RegistryStorageFactory::Create(win32::SqliteRegistry::Open(folder.path()));
  objptr_t<oru::IStorage> node;
  ASSERT_EQ(factory->CreateRegistryStorage("hklm\\Software\\Sheet", node.put(), 1), oru::sOk);
  Sheet written = MakeSheet();
  written.parts.push_back(Part{2, oru::string8_t("two")});
  ASSERT_EQ(Write(written, node.get()), oru::sOk);

  auto serializer = MakeSerializer(provider.get());
  // These four modes have to give the same result for this data. absent starts as 9 so that a read
  // that cleared it would show; the writer had left it out because it held no value.
  for (const uint32_t mode : {0u, 1u, 4u, 5u}) {
    Sheet read;
    read.absent = {9, true};
    const holder_t target(&read, oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
    ASSERT_EQ(serializer->Deserialize(&target, node.get(), mode, nullptr), oru::sOk) << mode;
    EXPECT_EQ(read.number, 7u);
    EXPECT_EQ(std::string(read.label.c_str(), read.label.size()), std::string(written.label.c_str()));
    EXPECT_TRUE(read.text == written.text);
    EXPECT_TRUE(read.yes);
    EXPECT_EQ(read.when, written.when);
    ASSERT_EQ(read.strings.size(), 2u);
    EXPECT_EQ(std::string(read.strings[1].c_str()), "y");
    ASSERT_EQ(read.parts.size(), 2u);
    EXPECT_EQ(read.parts[1].id, 2u);
    EXPECT_EQ(std::string(read.parts[1].label.c_str()), "two");
    EXPECT_TRUE(read.maybe.has_value);
    EXPECT_EQ(read.maybe.value, 5u);
    // Not stored: left as it was.
    EXPECT_TRUE(read.absent.has_value);
    EXPECT_EQ(read.absent.value, 9u);
    ASSERT_EQ(read.bytes.size(), 2u);
    EXPECT_EQ(read.bytes[1], 0xC3);
    EXPECT_EQ(read.part.id, 3u);
    EXPECT_EQ(read.any.get<int32_t>(), -2);
  }
}

TEST_F(JsonStorageTest, AnEmptyStorageLeavesTheValueAlone) {
  StringIO io;
  auto storage = MakeStorage(&io);
  // The target starts full, so a read that reset members without a stored counterpart would show,
  // in the two vectors as well as in number.
  Sheet read = MakeSheet();
  const holder_t target(&read, oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
  ASSERT_EQ(MakeSerializer(provider.get())->Deserialize(&target, storage.get(), 1, nullptr), oru::sOk);
  EXPECT_EQ(read.number, 7u);
  EXPECT_EQ(read.parts.size(), 1u);
  EXPECT_EQ(read.strings.size(), 2u);
}

TEST_F(JsonStorageTest, ModesOtherThanTheKnownOnesAreNotSupported) {
  StringIO io;
  auto storage = MakeStorage(&io);
  Sheet sheet;
  const holder_t value(&sheet, oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
  auto serializer = MakeSerializer(provider.get());
  // Both directions refuse an unknown mode with the same code; 4 and 5 are accepted above, so the
  // accepted modes are not one unbroken range.
  for (const uint32_t mode : {2u, 3u, 6u}) {
    EXPECT_EQ(serializer->Serialize(&value, storage.get(), mode, nullptr), oru::eNotSupported) << mode;
    EXPECT_EQ(serializer->Deserialize(&value, storage.get(), mode, nullptr), oru::eNotSupported) << mode;
  }
}

TEST_F(JsonStorageTest, AFailureHandsOutWhereItHappened) {
  auto serializer = MakeSerializer(provider.get());
  {
    // A variant holding an object cannot be written: field "any" of "Sheet".
    StringIO io;
    auto storage = MakeStorage(&io);
    Sheet bad;
    bad.any = static_cast<oru::IObject*>(provider.get());
    const holder_t value(&bad, oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
    objptr_t<oru::IObject> error;
    EXPECT_EQ(serializer->Serialize(&value, storage.get(), 1, error.put()), oru::eInvalidType);
    ASSERT_TRUE(error);
    const ErrorPlaceText place = PlaceOf(error.get());
    EXPECT_EQ(place.object, "Sheet");
    EXPECT_EQ(place.field, "any");
    // The field is not inside a vector element, so the index is 0xFFFFFFFF instead of a position.
    EXPECT_EQ(place.index, 0xFFFFFFFFu);
  }
  {
    // A stored element that does not convert: the element's own field, with
    // its index in the vector.
    StringIO io;
    auto storage = MakeStorage(&io);
    // Two elements are made by hand: 0 stays empty, which is no error, and 1 gets text where id
    // needs a number. The place then names the innermost structure, Part, with index 1, and not
    // Sheet with its field parts.
    objptr_t<oru::IStorage> parts, second;
    ASSERT_EQ(storage->CreateChild("parts", parts.put()), oru::sOk);
    objptr_t<oru::IStorage> first;
    ASSERT_EQ(parts->CreateChild("0", first.put()), oru::sOk);
    ASSERT_EQ(parts->CreateChild("1", second.put()), oru::sOk);
    ASSERT_EQ(second->SetValue("id", variant_t(oru::string8_t("not a number")), 0), oru::sOk);
    Sheet read;
    const holder_t target(&read, oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
    objptr_t<oru::IObject> error;
    EXPECT_LT(serializer->Deserialize(&target, storage.get(), 1, error.put()), 0);
    ASSERT_TRUE(error);
    const ErrorPlaceText place = PlaceOf(error.get());
    EXPECT_EQ(place.object, "Part");
    EXPECT_EQ(place.field, "id");
    EXPECT_EQ(place.index, 1u);
  }
  {
    // Success hands out nothing.
    StringIO io;
    auto storage = MakeStorage(&io);
    Sheet sheet;
    const holder_t value(&sheet, oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
    oru::IObject* error = nullptr;
    EXPECT_EQ(serializer->Serialize(&value, storage.get(), 1, &error), oru::sOk);
    EXPECT_EQ(error, nullptr);
  }
}

TEST_F(JsonStorageTest, TheModulesJsonStorageFactoryMakesDocumentsAndReadsThemBack) {
  auto factory = JsonDocumentStorageFactory::Create(json.get());
  StringIO io;
  oru::JsonStorageOptions module_options;
  module_options.word0 = 4;
  module_options.word1 = 4;
  module_options.flag = 1;
  objptr_t<oru::IStorage> storage;
  ASSERT_EQ(factory->CreateJsonStorage(&io, &module_options, storage.put()), oru::sOk);
  ASSERT_EQ(storage->SetValue("a", variant_t(uint32_t{1}), 0), oru::sOk);
  ASSERT_EQ(storage->Flush(), oru::sOk);
  EXPECT_EQ(io.text(), "{\"a\":1}");
  EXPECT_EQ(factory->CreateJsonStorage(nullptr, &module_options, storage.put()), oru::eInvalidArgument);
  objptr_t<oru::IStorage> opened;
  // The same io object is opened straight after the flush, so reading has to begin at the start of
  // the text and not where writing stopped. JSON keeps no integer width: a was set as a uint32_t
  // and comes back as a uint64_t.
  ASSERT_EQ(factory->OpenJsonStorage(&io, 1, &module_options, opened.put()), oru::sOk);
  variant_t read;
  ASSERT_EQ(opened->GetValue("a", &read, 0), oru::sOk);
  EXPECT_EQ(read.get<uint64_t>(), 1u);
  EXPECT_EQ(factory->OpenJsonStorage(&io, 1, &module_options, nullptr), oru::eInvalidArgument);
  StringIO broken("{");
  objptr_t<oru::IStorage> none;
  EXPECT_LT(factory->OpenJsonStorage(&broken, 1, nullptr, none.put()), 0);
  EXPECT_FALSE(none);
}

// Returns an empty pointer when opening fails, with the reason in rc, so callers check rc before
// they use the storage.
objptr_t<oru::IStorage> Open(JsonStorageFactory* json, StringIO* io, result_t* rc) {
  objptr_t<oru::IStorage> storage;
  *rc = json->OpenJsonStorage2(io, true, nullptr, true, storage.put());
  return storage;
}

// Doubles come out in their shortest form that reads back the same, an
// integral one with ".0" so that it reads back as a double.
TEST_F(JsonStorageTest, DoublesAreWrittenSoThatTheyReadBackAsTheSameDoubles) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{15.0, "15.0"}, {0.1, "0.1"}, {-2.5e-300, "-2.5e-300"}, {1e300, "1e+300"}};
  // 1e+300 needs no .0, as the exponent already marks it as a double. The tag is checked besides
  // the value, because 15 without .0 would read back as an integer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StringIO io;
    auto root = MakeStorage(&io);
    ASSERT_EQ(root->SetValue("d", variant_t(c.value), 0), oru::sOk);
    ASSERT_EQ(root->Flush(), oru::sOk);
    EXPECT_EQ(io.text(), std::string("{\"d\":") + c.text + "}");
    result_t rc = 0;
    const auto read = Open(json.get(), &io, &rc);
    ASSERT_EQ(rc, oru::sOk);
    variant_t v;
    ASSERT_EQ(read->GetValue("d", &v, 0), oru::sOk);
    ASSERT_EQ(v.tag(), variant_t::kDouble);
    EXPECT_EQ(v.get<double>(), c.value);
  }
}

// Values and children are named apart: a name used for both is written
// twice and read back as both.
TEST_F(JsonStorageTest, AValueAndAChildOfOneNameAreBothKept) {
  StringIO io;
  auto root = MakeStorage(&io);
  objptr_t<oru::IStorage> child;
  ASSERT_EQ(root->SetValue("a", variant_t(uint32_t{1}), 0), oru::sOk);
  ASSERT_EQ(root->CreateChild("a", child.put()), oru::sOk);
  ASSERT_EQ(child->SetValue("b", variant_t(true), 0), oru::sOk);
  ASSERT_EQ(root->Flush(), oru::sOk);
  EXPECT_EQ(io.text(), "{\"a\":1,\"a\":{\"b\":true}}");
  result_t rc = 0;
  const auto read = Open(json.get(), &io, &rc);
  ASSERT_EQ(rc, oru::sOk);
  variant_t v;
  ASSERT_EQ(read->GetValue("a", &v, 0), oru::sOk);
  EXPECT_EQ(v.get<uint64_t>(), 1u);
  ASSERT_EQ(read->OpenChild("a", child.put()), oru::sOk);
  ASSERT_EQ(child->GetValue("b", &v, 0), oru::sOk);
}

TEST_F(JsonStorageTest, ReadingADocumentGivesNodesAndValues) {
  // The text opens with a UTF-8 byte order mark and ends with a line break, and the reader has to
  // accept both.
  StringIO io(
      "\xEF\xBB\xBF { \"s\": \"a\\\"\\u00fc\\ud83d\\ude00\\n\", \"u\": 18446744073709551615, \"i\": -3,"
      " \"d\": 1.5e1, \"t\": true, \"f\": false, \"n\": null,"
      " \"list\": [1, {\"x\": \"y\"}, [ ]], \"empty\": {} }\r\n");
  result_t rc = 0;
  const auto root = Open(json.get(), &io, &rc);
  ASSERT_EQ(rc, oru::sOk);
  variant_t v;
  ASSERT_EQ(root->GetValue("s", &v, 0), oru::sOk);
  EXPECT_EQ(std::string(v.get<oru::string8_t>().c_str()), "a\"\xC3\xBC\xF0\x9F\x98\x80\n");
  ASSERT_EQ(root->GetValue("u", &v, 0), oru::sOk);
  // Whole numbers without a sign come back as uint64_t, which has room for this largest one. -3
  // comes back as int64_t, and 1.5e1, written with a fraction and an exponent, as the double 15.
  EXPECT_EQ(v.get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  ASSERT_EQ(root->GetValue("i", &v, 0), oru::sOk);
  EXPECT_EQ(v.get<int64_t>(), -3);
  ASSERT_EQ(root->GetValue("d", &v, 0), oru::sOk);
  EXPECT_EQ(v.get<double>(), 15.0);
  ASSERT_EQ(root->GetValue("t", &v, 0), oru::sOk);
  EXPECT_TRUE(v.get<bool>());
  ASSERT_EQ(root->GetValue("f", &v, 0), oru::sOk);
  EXPECT_FALSE(v.get<bool>());
  ASSERT_EQ(root->GetValue("n", &v, 0), oru::sOk);
  EXPECT_EQ(v.tag(), variant_t::kNull);
  uint32_t count = 0;
  ASSERT_EQ(root->GetChildCount(&count), oru::sOk);
  // The two are list and empty; the seven scalars, null among them, are values and do not count.
  EXPECT_EQ(count, 2u);
  objptr_t<oru::IStorage> list;
  ASSERT_EQ(root->OpenChild("list", list.put()), oru::sOk);
  // An array is a node with the positions as names, and values and children share the numbering: 0
  // is the value 1, while the object and the empty array are the children 1 and 2.
  ASSERT_EQ(list->GetValue("0", &v, 0), oru::sOk);
  EXPECT_EQ(v.get<uint64_t>(), 1u);
  objptr_t<oru::IStorage> element;
  ASSERT_EQ(list->OpenChild("1", element.put()), oru::sOk);
  ASSERT_EQ(element->GetValue("x", &v, 0), oru::sOk);
  ASSERT_EQ(list->OpenChild("2", element.put()), oru::sOk);

  // Read-only.
  EXPECT_EQ(root->SetValue("s", variant_t(uint32_t{1}), 0), oru::eAccessDenied);
  EXPECT_EQ(root->CreateChild("new", element.put()), oru::eAccessDenied);
  EXPECT_EQ(root->RemoveChild("list"), oru::eAccessDenied);
  EXPECT_EQ(root->Flush(), oru::eAccessDenied);
}

TEST_F(JsonStorageTest, MalformedDocumentsAreRefused) {
  // 70 nested arrays, closed correctly, fail for their depth alone.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "[";
  for (int i = 0; i < 70; ++i) deep += "]";
  // Besides broken syntax, the list has texts that a looser reader might take: a bare string as
  // the document, a byte that is not UTF-8, a lone surrogate, an unescaped control character, a
  // leading zero, and 1e400, which is too large for a double. The refusal comes on opening, with
  // one and the same code and no storage.
  for (const std::string& text :
       {std::string(), std::string("{"), std::string("{\"a\":}"), std::string("[1,]"), std::string("{} x"),
        std::string("\"text\""), std::string("{\"a\":\"\\x\"}"), std::string("{\"a\":\"\xFF\"}"),
        std::string("{\"a\":01}"), std::string("{\"a\":\"\\ud800\"}"), std::string("{\"a\":\"\x01\"}"),
        std::string("{a:1}"), std::string("[tru]"), std::string("[1e400]"), deep}) {
    StringIO io(text);
    result_t rc = 0;
    const auto storage = Open(json.get(), &io, &rc);
    EXPECT_EQ(rc, oru::eInvalidArgument) << text;
    EXPECT_FALSE(storage) << text;
  }
  objptr_t<oru::IStorage> storage;
  EXPECT_EQ(json->OpenJsonStorage2(nullptr, true, nullptr, true, storage.put()), oru::eInvalidArgument);
}

TEST_F(JsonStorageTest, SixtyFourLevelsAreReadAndSixtyFiveRefused) {
  const auto nested = [](int levels, char open, char close) {
    return std::string(static_cast<size_t>(levels), open) + std::string(static_cast<size_t>(levels), close);
  };
  // The start is one level and the loop wraps it 63 times, which makes 64; one more wrap in the
  // last case below gives 65 and is refused.
  std::string objects = "{\"v\":1}";
  for (int i = 1; i < 64; ++i) objects = "{\"a\":" + objects + "}";
  const struct {
    std::string text;
    result_t rc;
  } cases[] = {
      {nested(64, '[', ']'), oru::sOk},
      {nested(65, '[', ']'), oru::eInvalidArgument},
      {objects, oru::sOk},
      {"{\"a\":" + objects + "}", oru::eInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    StringIO io(c.text);
    result_t rc = 0;
    const auto storage = Open(json.get(), &io, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(static_cast<bool>(storage), c.rc == oru::sOk);
  }
  // The innermost of 64 levels holds its value.
  StringIO io(objects);
  result_t rc = 0;
  objptr_t<oru::IStorage> node = Open(json.get(), &io, &rc);
  // 63 steps lead from the root, which is level 1, to level 64, the one with v. node is replaced
  // after the child has been opened from it, since it may hold the last reference to the parent.
  for (int i = 1; i < 64; ++i) {
    objptr_t<oru::IStorage> child;
    ASSERT_EQ(node->OpenChild("a", child.put()), oru::sOk) << i;
    node = child;
  }
  variant_t v;
  ASSERT_EQ(node->GetValue("v", &v, 0), oru::sOk);
  EXPECT_EQ(v.get<uint64_t>(), 1u);
}

TEST_F(JsonStorageTest, AnEmptyHolderReceivesTheTypeTheDocumentNames) {
  objptr_t<oru::IStorageSerializer2> serializer;
  ASSERT_EQ(serializers->CreateStorageSerializer(0, 1, serializer.put()), oru::sOk);
  struct Case {
    const char* text;
    result_t result;
    uint32_t id;
  };
  // 2119892993 is 0x7E5B0001, the id of Part, and a string with the hex form works too. Without
  // $type there is nothing to choose the structure by, an id with no published type gives
  // 0x80000076, and a string that is no number gives eInvalidType.
  for (const Case& c : {Case{"{\"$type\": 2119892993, \"id\": 4, \"label\": \"four\"}", oru::sOk, 4},
                        Case{"{\"$type\": \"0x7E5B0001\", \"id\": 5}", oru::sOk, 5},
                        Case{"{\"id\": 4}", oru::eNotSupported, 0},
                        Case{"{\"$type\": \"0x7E5B00FF\", \"id\": 4}", oru::MakeResult(0x80000076), 0},
                        Case{"{\"$type\": \"seven\", \"id\": 4}", oru::eInvalidType, 0}}) {
    StringIO io(c.text);
    result_t rc = 0;
    const auto storage = Open(json.get(), &io, &rc);
    ASSERT_EQ(rc, oru::sOk) << c.text;
    holder_t value;
    EXPECT_EQ(serializer->Deserialize(&value, storage.get(), 0, nullptr), c.result) << c.text;
    if (c.result < 0) {
      // A failed read leaves the holder empty, so no half-made value can be taken for a result.
      EXPECT_TRUE(value.empty()) << c.text;
      continue;
    }
    ASSERT_NE(value.get<Part>(), nullptr) << c.text;
    EXPECT_EQ(value.get<Part>()->id, c.id);
  }

  // A holder field too, inside a structure read in place.
  StringIO io(
      "{\"number\": 9, \"label\": \"x\", \"parts\": [{\"id\": 1}, {\"id\": 2}],"
      " \"nothing\": {\"$type\": 2119892993, \"label\": \"held\"}}");
  result_t rc = 0;
  const auto storage = Open(json.get(), &io, &rc);
  ASSERT_EQ(rc, oru::sOk);
  Sheet sheet;
  // The view brings Sheet's descriptor with it, so the document needs no $type at its top, just
  // inside nothing, whose holder starts empty. Fields the document does not mention, such as the
  // labels of the parts, are no error.
  const holder_t view(&sheet, oru::SerObjDescriptorImpl<Sheet>::GetDescriptor(), nullptr);
  ASSERT_EQ(serializer->Deserialize(&view, storage.get(), 0, nullptr), oru::sOk);
  EXPECT_EQ(sheet.number, 9u);
  ASSERT_EQ(sheet.parts.size(), 2u);
  EXPECT_EQ(sheet.parts[1].id, 2u);
  ASSERT_NE(sheet.nothing.get<Part>(), nullptr);
  EXPECT_EQ(std::string(sheet.nothing.get<Part>()->label.c_str()), "held");
}

}  // namespace
}  // namespace oru_host
