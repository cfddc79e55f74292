#include "oru_host/storage/registry_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace oru_host {
namespace {

using oru::objptr_t;
using oru::result_t;
using oru::variant_t;
using oru::test::TempFolder;
using win32::SqliteRegistry;

constexpr result_t kFileNotFound = oru::MakeResult(0x80010102);
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegQword = 11;

const SqliteRegistry::KeyId kHklm = SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine);

class RegistryStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
    factory = RegistryStorageFactory::Create(registry);
  }

  objptr_t<oru::IStorage> Open(const char* path, uint32_t create, result_t expected = oru::sOk) {
    objptr_t<oru::IStorage> node;
    EXPECT_EQ(factory->CreateRegistryStorage(path, node.put(), create), expected) << path;
    return node;
  }

  static std::string NameOf(oru::IStorage* node) {
    uint32_t length = 0;
    EXPECT_EQ(node->GetName(nullptr, &length), oru::sOk);
    std::string name(length - 1, '\0');
    EXPECT_EQ(node->GetName(name.data(), &length), oru::sOk);
    name.resize(length);
    return name;
  }

  TempFolder folder;
  std::shared_ptr<SqliteRegistry> registry;
  objptr_t<RegistryStorageFactory> factory;
};

// --- the factory ---

TEST_F(RegistryStorageTest, MissingKeysAreFoundOnlyWithCreate) {
  const char* data = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
  EXPECT_FALSE(Open(data, 0, kFileNotFound));
  objptr_t<oru::IStorage> made = Open(data, 1);
  ASSERT_TRUE(made);
  EXPECT_EQ(NameOf(made.get()), "data");
  EXPECT_TRUE(Open(data, 0));
  SqliteRegistry::KeyId key = 0;
  EXPECT_EQ(registry->OpenKey(kHklm, u"Software\\MorvaneLab\\ZTR21.3\\data", &key), 0u);

  const struct {
    const char* path;
    result_t result;
  } cases[] = {
      {"HKLM\\SOFTWARE\\morvanelab\\ztr21.3\\DATA", oru::sOk},
      {"HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\data", oru::sOk},
      {"hklm", oru::sOk},
      {"hkcu\\Software\\MorvaneLab\\ZTR21.3\\data", kFileNotFound},
      {"hkxx\\Software", oru::eInvalidArgument},
      {"", oru::eInvalidArgument},
      {"hklm\\Software\\\\data", oru::eInvalidArgument},
      {"hklm\\Software\\\xC3", oru::eInvalidArgument},
  };
  for (const auto& c : cases) Open(c.path, 0, c.result);
  objptr_t<oru::IStorage> node;
  EXPECT_EQ(factory->CreateRegistryStorage(nullptr, node.put(), 1), oru::eInvalidArgument);
  EXPECT_EQ(factory->CreateRegistryStorage("hklm", nullptr, 1), oru::eInvalidArgument);
}

// --- nodes ---

TEST_F(RegistryStorageTest, CreateChildOpensAnExistingChildAndGetNameGivesThePlainName) {
  auto root = Open("hklm\\Software\\Nodes", 1);
  objptr_t<oru::IStorage> first;
  ASSERT_EQ(root->CreateChild("BLRoot", first.put()), oru::sOk);
  ASSERT_EQ(first->SetValue("kept", variant_t(uint32_t{3}), 0), oru::sOk);
  objptr_t<oru::IStorage> again;
  ASSERT_EQ(root->CreateChild("blroot", again.put()), oru::sOk);
  variant_t kept;
  ASSERT_EQ(again->GetValue("kept", &kept, 0), oru::sOk);
  EXPECT_EQ(kept.get<uint32_t>(), 3u);
  EXPECT_EQ(NameOf(again.get()), "BLRoot");
  uint32_t count = 0;
  ASSERT_EQ(root->GetChildCount(&count), oru::sOk);
  EXPECT_EQ(count, 1u);

  // A name read into a buffer of 255 characters, and one that is too small.
  char buffer[255];
  uint32_t length = sizeof buffer;
  ASSERT_EQ(first->GetName(buffer, &length), oru::sOk);
  EXPECT_EQ(length, 6u);
  EXPECT_STREQ(buffer, "BLRoot");
  length = 3;
  EXPECT_EQ(first->GetName(buffer, &length), oru::eBufferTooSmall);
  EXPECT_EQ(length, 7u);

  // Names pass whole: "a\b" is b below a.
  objptr_t<oru::IStorage> deep;
  ASSERT_EQ(root->CreateChild("a\\b", deep.put()), oru::sOk);
  EXPECT_EQ(NameOf(deep.get()), "b");
  objptr_t<oru::IStorage> a;
  ASSERT_EQ(root->OpenChild("a", a.put()), oru::sOk);
  objptr_t<oru::IStorage> b;
  EXPECT_EQ(a->OpenChild("B", b.put()), oru::sOk);

  objptr_t<oru::IStorage> none;
  EXPECT_EQ(root->OpenChild("missing", none.put()), kFileNotFound);
  EXPECT_FALSE(none);
  EXPECT_EQ(root->CreateChild("", none.put()), oru::eInvalidArgument);
}

TEST_F(RegistryStorageTest, ChildrenByIndexAndRemoval) {
  auto root = Open("hklm\\Software\\Children", 1);
  for (const char* name : {"6162", "c3", "05"}) {
    objptr_t<oru::IStorage> child;
    ASSERT_EQ(root->CreateChild(name, child.put()), oru::sOk);
    objptr_t<oru::IStorage> content;
    ASSERT_EQ(child->CreateChild("Content", content.put()), oru::sOk);
  }
  std::vector<std::string> names;
  uint32_t count = 0;
  ASSERT_EQ(root->GetChildCount(&count), oru::sOk);
  for (uint32_t i = 0; i < count; ++i) {
    objptr_t<oru::IStorage> child;
    ASSERT_EQ(root->GetChild(i, child.put()), oru::sOk);
    names.push_back(NameOf(child.get()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"05", "6162", "c3"}));
  objptr_t<oru::IStorage> past;
  EXPECT_EQ(root->GetChild(count, past.put()), oru::MakeResult(0x8000005E));

  objptr_t<oru::IStorage> key;
  ASSERT_EQ(root->OpenChild("6162", key.put()), oru::sOk);
  EXPECT_EQ(key->RemoveChild("Content"), oru::sOk);
  EXPECT_EQ(key->RemoveChild("Content"), kFileNotFound);
  ASSERT_EQ(key->GetChildCount(&count), oru::sOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(key->Flush(), oru::sOk);

  // A node whose key went answers the registry's "key deleted".
  ASSERT_EQ(root->RemoveChild("6162"), oru::sOk);
  EXPECT_EQ(key->SetValue("v", variant_t(uint32_t{1}), 0), oru::MakeResult(0x800703FA));
}

// Every kept alternative reads back with its tag and value.
TEST_F(RegistryStorageTest, ValuesReadBackWithTheirTag) {
  auto node = Open("hklm\\Software\\Values", 1);
  oru::blob_t bytes;
  bytes.push_back(0x05);
  bytes.push_back(0xC3);
  const uint8_t range_bytes[] = {1, 2, 3};
  const struct {
    const char* name;
    variant_t value;
    uint32_t registry_type;
    uint32_t tag_back;
  } cases[] = {
      {"bool", variant_t(true), kRegDword, variant_t::kBool},
      {"i8", variant_t(int8_t{-5}), kRegDword, variant_t::kInt8},
      {"i16", variant_t(int16_t{-300}), kRegDword, variant_t::kInt16},
      {"i32", variant_t(int32_t{-70000}), kRegDword, variant_t::kInt32},
      {"u8", variant_t(uint8_t{200}), kRegDword, variant_t::kUInt8},
      {"u16", variant_t(uint16_t{60000}), kRegDword, variant_t::kUInt16},
      {"u32", variant_t(uint32_t{7}), kRegDword, variant_t::kUInt32},
      {"i64", variant_t(int64_t{-1}), kRegQword, variant_t::kInt64},
      {"u64", variant_t(uint64_t{1} << 40), kRegQword, variant_t::kUInt64},
      {"time", variant_t(variant_t::date_time_t{133000000000000000ull}), kRegQword, variant_t::kDateTime},
      {"double", variant_t(2.5), kRegBinary, variant_t::kDouble},
      {"text8", variant_t(oru::string8_t("vant \xC3\xA9")), kRegSz, variant_t::kString8},
      {"bytes8", variant_t(oru::string8_t("\xC3\x05")), kRegBinary, variant_t::kString8},
      {"text16", variant_t(oru::string16_t(u"21.3.10.0")), kRegSz, variant_t::kString16},
      {"blob", variant_t(bytes), kRegBinary, variant_t::kBlob},
      {"range", variant_t(oru::blob_range_t{range_bytes, range_bytes + 3}), kRegBinary, variant_t::kBlob},
      {"empty", variant_t(), 0, variant_t::kEmpty},
      {"null", variant_t::null_value(), 0, variant_t::kNull},
      {"", variant_t(oru::string8_t("unnamed")), kRegSz, variant_t::kString8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(node->SetValue(c.name, c.value, 0), oru::sOk);
    SqliteRegistry::Value stored;
    ASSERT_EQ(registry->GetValue(static_cast<RegistryNode*>(node.get())->key(),
                                 std::u16string(c.name, c.name + std::string(c.name).size()), &stored),
              0u);
    EXPECT_EQ(stored.type, c.registry_type);
    variant_t back(uint32_t{99});
    ASSERT_EQ(node->GetValue(c.name, &back, 0), oru::sOk);
    EXPECT_EQ(back.tag(), c.tag_back);
    if (c.value.tag() != variant_t::kBlobRange) {
      EXPECT_TRUE(back == c.value);
    }
  }
  variant_t range;
  ASSERT_EQ(node->GetValue("range", &range, 0), oru::sOk);
  EXPECT_EQ(range.get<oru::blob_t>().size(), 3u);

  // A reference to a value is written as that value.
  uint32_t referenced = 12;
  ASSERT_EQ(node->SetValue("ref", variant_t::reference(&referenced), 0), oru::sOk);
  variant_t back;
  ASSERT_EQ(node->GetValue("ref", &back, 0), oru::sOk);
  EXPECT_EQ(back.tag(), variant_t::kUInt32);
  EXPECT_EQ(back.get<uint32_t>(), 12u);

  // Objects and structures are not kept.
  EXPECT_EQ(node->SetValue("object", variant_t(static_cast<oru::IObject*>(node.get())), 0), oru::eInvalidType);
  variant_t missing;
  EXPECT_EQ(node->GetValue("never", &missing, 0), kFileNotFound);

  // A new registry over the same file reads the same.
  auto again = RegistryStorageFactory::Create(SqliteRegistry::Open(folder.path()));
  objptr_t<oru::IStorage> reopened;
  ASSERT_EQ(again->CreateRegistryStorage("hklm\\Software\\Values", reopened.put(), 0), oru::sOk);
  variant_t time;
  ASSERT_EQ(reopened->GetValue("TIME", &time, 0), oru::sOk);
  EXPECT_EQ(time.get<variant_t::date_time_t>().count, 133000000000000000ull);
}

TEST_F(RegistryStorageTest, GetValueHonoursAVariantHeldByReference) {
  auto node = Open("hklm\\Software\\References", 1);
  ASSERT_EQ(node->SetValue("u32", variant_t(uint32_t{5}), 0), oru::sOk);
  ASSERT_EQ(node->SetValue("big", variant_t(uint32_t{300}), 0), oru::sOk);
  ASSERT_EQ(node->SetValue("neg", variant_t(int32_t{-1}), 0), oru::sOk);
  ASSERT_EQ(node->SetValue("text16", variant_t(oru::string16_t(u"t\u00e9xt")), 0), oru::sOk);
  ASSERT_EQ(node->SetValue("", variant_t(oru::string8_t("unnamed")), 0), oru::sOk);

  uint32_t number = 0;
  variant_t to_number = variant_t::reference(&number);
  ASSERT_EQ(node->GetValue("u32", &to_number, 0), oru::sOk);
  EXPECT_EQ(number, 5u);
  EXPECT_EQ(to_number.tag(), variant_t::kReferenceBit | variant_t::kUInt32);

  int64_t wide = 0;
  variant_t to_wide = variant_t::reference(&wide);
  ASSERT_EQ(node->GetValue("neg", &to_wide, 0), oru::sOk);
  EXPECT_EQ(wide, -1);

  uint8_t small = 7;
  variant_t to_small = variant_t::reference(&small);
  EXPECT_EQ(node->GetValue("big", &to_small, 0), oru::MakeResult(0x80000077));
  EXPECT_EQ(node->GetValue("neg", &to_number, 0), oru::MakeResult(0x80000077));
  EXPECT_EQ(small, 7);

  oru::string8_t text;
  variant_t to_text = variant_t::reference(&text);
  ASSERT_EQ(node->GetValue("text16", &to_text, 0), oru::sOk);
  EXPECT_EQ(std::string(text.c_str()), "t\xC3\xA9xt");
  ASSERT_EQ(node->GetValue("", &to_text, 0), oru::sOk);
  EXPECT_EQ(std::string(text.c_str()), "unnamed");
  // A number is not text.
  EXPECT_EQ(node->GetValue("u32", &to_text, 0), oru::eInvalidType);

  oru::blob_t blob;
  variant_t to_blob = variant_t::reference(&blob);
  EXPECT_EQ(node->GetValue("u32", &to_blob, 0), oru::eInvalidType);
}

TEST_F(RegistryStorageTest, ValueListingGivesNamesAndValuesInOrder) {
  auto node = Open("hklm\\Software\\Listing", 1);
  ASSERT_EQ(node->SetValue("x", variant_t(uint32_t{1}), 0), oru::sOk);
  ASSERT_EQ(node->SetValue("y", variant_t(oru::string8_t("why")), 0), oru::sOk);
  ASSERT_EQ(node->SetValue("", variant_t(oru::string8_t("unnamed")), 0), oru::sOk);
  ASSERT_EQ(node->SetValue("X", variant_t(uint32_t{2}), 0), oru::sOk);

  uint32_t count = 0;
  ASSERT_EQ(node->GetValueCount(&count), oru::sOk);
  ASSERT_EQ(count, 3u);
  std::vector<std::string> names;
  std::vector<variant_t> values;
  for (uint32_t j = 0; j < count; ++j) {
    uint32_t length = 0;
    ASSERT_EQ(node->GetValueName(j, nullptr, &length), oru::sOk);
    std::string name(length - 1, '\0');
    ASSERT_EQ(node->GetValueName(j, name.data(), &length), oru::sOk);
    name.resize(length);
    names.push_back(name);
    variant_t value;
    ASSERT_EQ(node->GetValueByIndex(j, &value, 0), oru::sOk);
    values.push_back(value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", ""}));
  EXPECT_EQ(values[0].get<uint32_t>(), 2u);
  EXPECT_EQ(std::string(values[1].get<oru::string8_t>().c_str()), "why");
  variant_t past;
  EXPECT_EQ(node->GetValueByIndex(count, &past, 0), oru::MakeResult(0x8000005E));
  uint32_t length = 0;
  EXPECT_EQ(node->GetValueName(count, nullptr, &length), oru::MakeResult(0x8000005E));
}

TEST_F(RegistryStorageTest, ValuesWrittenByOthersReadByTheirRegistryType) {
  SqliteRegistry::KeyId key = 0;
  ASSERT_EQ(registry->CreateKey(kHklm, u"Software\\Installer", &key), 0u);
  const std::u16string type = u"vant";
  std::vector<uint8_t> sz((type.size() + 1) * 2, 0);
  std::memcpy(sz.data(), type.data(), type.size() * 2);
  ASSERT_EQ(registry->SetValue(key, u"ProductType", kRegSz, sz.data(), static_cast<win32::DWORD>(sz.size())), 0u);
  const uint32_t one = 1;
  ASSERT_EQ(registry->SetValue(key, u"IsInstalledBySilentUpdate", kRegDword, reinterpret_cast<const uint8_t*>(&one), 4),
            0u);
  const uint64_t q = 9;
  ASSERT_EQ(registry->SetValue(key, u"q", kRegQword, reinterpret_cast<const uint8_t*>(&q), 8), 0u);
  ASSERT_EQ(registry->SetValue(key, u"short", kRegDword, reinterpret_cast<const uint8_t*>(&one), 2), 0u);

  auto node = Open("hklm\\Software\\Installer", 0);
  variant_t value;
  ASSERT_EQ(node->GetValue("ProductType", &value, 0), oru::sOk);
  EXPECT_EQ(value.tag(), variant_t::kString16);
  EXPECT_EQ(std::u16string(value.get<oru::string16_t>().c_str()), u"vant");
  ASSERT_EQ(node->GetValue("IsInstalledBySilentUpdate", &value, 0), oru::sOk);
  EXPECT_EQ(value.tag(), variant_t::kUInt32);
  ASSERT_EQ(node->GetValue("q", &value, 0), oru::sOk);
  EXPECT_EQ(value.tag(), variant_t::kUInt64);
  // A value whose data does not fit its type comes as its bytes.
  ASSERT_EQ(node->GetValue("short", &value, 0), oru::sOk);
  EXPECT_EQ(value.tag(), variant_t::kBlob);
}

TEST_F(RegistryStorageTest, NamesThatAreNotUtf8AreRefused) {
  auto node = Open("hklm\\Software\\Names", 1);
  const char* bad = "\xC3(";
  objptr_t<oru::IStorage> child;
  EXPECT_EQ(node->CreateChild(bad, child.put()), oru::eInvalidArgument);
  EXPECT_EQ(node->OpenChild(bad, child.put()), oru::eInvalidArgument);
  EXPECT_EQ(node->RemoveChild(bad), oru::eInvalidArgument);
  EXPECT_EQ(node->SetValue(bad, variant_t(true), 0), oru::eInvalidArgument);
  variant_t value;
  EXPECT_EQ(node->GetValue(bad, &value, 0), oru::eInvalidArgument);
  EXPECT_EQ(node->SetValue(nullptr, variant_t(true), 0), oru::eInvalidArgument);
  EXPECT_EQ(node->GetValue("x", nullptr, 0), oru::eInvalidArgument);
}

}  // namespace
}  // namespace oru_host
