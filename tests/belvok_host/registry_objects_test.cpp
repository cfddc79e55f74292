#include "belvok_host/registry_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/settings_field_records.h"
#include "doubles/loaded_belvok_root.h"
#include "runtime/object_impl.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/memory_io.h"
#include "settings_upgrade/public/oru_settings_holder.h"
#include "settings_upgrade/registry_loader.h"

namespace belvok_host {
namespace {

using bl::upgrade::FrameworkObject;
using bl::upgrade::KeyHolder;
using bl::upgrade::Registry;
namespace rt = belvok::reg_type;

class RegistryObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bl::upgrade::CreateEmptyRegistry(&registry), 0);
    ASSERT_EQ(bl::upgrade::FinishObject(registry.get()), 0);
  }

  Registry reg() const { return Registry(registry.get()); }

  belvok::RegKey Open(const std::string& path, bool create = true) {
    belvok::RegKey key = belvok::kRegClosedKey;
    EXPECT_EQ(reg().OpenKey(&key, belvok::kRegRootParent, path, create), 0) << path;
    return key;
  }

  oru::test::LoadedBelvokRoot loaded;
  FrameworkObject registry;
};

TEST_F(RegistryObjectsTest, KeysValuesCopyExportAndDeletion) {
  belvok::RegKey key = 0;
  EXPECT_EQ(reg().OpenKey(&key, belvok::kRegRootParent, "Product\\missing", false), belvok::kRegistryNotFound);

  const belvok::RegKey nested = Open("Product\\profiles\\Protection");
  std::string path;
  ASSERT_EQ(reg().KeyPath(nested, &path), 0);
  EXPECT_EQ(path, "\\root key\\Product\\profiles\\Protection");

  // Each stored type reads back with its type; type 1 is refused.
  const uint32_t u32 = 7;
  const uint64_t u64 = 0x1122334455667788;
  const char text8[] = "abc";
  const char16_t text16[] = u"xyz";
  const uint8_t bytes[3] = {1, 2, 3};
  cStringObj string_obj(u"so");
  const oru::string16_t oru_string(u"os");
  struct Case {
    const char* name;
    uint32_t type;
    const void* data;
    uint32_t size;
    std::vector<uint8_t> stored;
  };
  const std::vector<Case> cases = {
      {"u32", rt::kUInt32, &u32, 4, {7, 0, 0, 0}},
      {"u64", rt::kUInt64, &u64, 8, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"u32b", rt::kUInt32b, &u32, 4, {7, 0, 0, 0}},
      {"t8", rt::kText8, text8, 3, {'a', 'b', 'c'}},
      {"t16", rt::kText16, text16, 6, {'x', 0, 'y', 0, 'z', 0}},
      {"bytes", rt::kBytes, bytes, 3, {1, 2, 3}},
      {"so", rt::kStringObj, &string_obj, 0, {'s', 0, 'o', 0}},
      {"os", rt::kOruString, &oru_string, 0, {'o', 0, 's', 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(reg().SetValue(nested, c.name, c.type, c.data, c.size), 0) << c.name;
    uint32_t type = 0;
    uint32_t size = 0;
    ASSERT_EQ(reg().QueryValue(nested, c.name, &size, &type), 0) << c.name;
    std::vector<uint8_t> read(size);
    ASSERT_EQ(reg().GetValue(nested, c.name, &type, read.data(), size, &size), 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(read, c.stored) << c.name;
  }
  EXPECT_EQ(reg().SetValue(nested, "refused", rt::kRefused, &u32, 4), oru::eInvalidArgument);
  EXPECT_EQ(reg().SetValue(nested, "short", rt::kUInt64, &u32, 4), oru::eInvalidArgument);
  EXPECT_EQ(reg().SetValue(nested, "odd", rt::kText16, text16, 3), oru::eInvalidArgument);

  // Names ignore ASCII case; enumeration by index.
  uint32_t type = 0;
  uint32_t size = 0;
  EXPECT_EQ(reg().QueryValue(nested, "U32", &size, &type), 0);
  std::string name;
  ASSERT_EQ(reg().ValueName(nested, 1, &name), 0);
  EXPECT_EQ(name, "u64");
  const belvok::RegKey product = Open("PRODUCT");
  ASSERT_EQ(reg().SubkeyName(product, 0, &name), 0);
  EXPECT_EQ(name, "profiles");
  uint32_t count = 0;
  ASSERT_EQ(reg().SubkeyCount(product, &count), 0);
  EXPECT_EQ(count, 1u);

  // Copy into an existing key: the source's values replace, the others stay.
  const belvok::RegKey target = Open("Target\\Protection");
  const uint32_t old_value = 1;
  ASSERT_EQ(reg().SetValue(target, "u32", rt::kUInt32, &old_value, 4), 0);
  ASSERT_EQ(reg().SetValue(target, "own", rt::kUInt32, &old_value, 4), 0);
  ASSERT_EQ(reg().CopyKey(nested, registry.get(), target), 0);
  uint32_t read32 = 0;
  ASSERT_EQ(reg().GetValue(target, "u32", &type, &read32, 4, &size), 0);
  EXPECT_EQ(read32, 7u);
  ASSERT_EQ(reg().GetValue(target, "own", &type, &read32, 4, &size), 0);
  EXPECT_EQ(read32, 1u);

  // Export of a branch into another registry's root.
  FrameworkObject other;
  ASSERT_EQ(bl::upgrade::CreateEmptyRegistry(&other), 0);
  ASSERT_EQ(bl::upgrade::FinishObject(other.get()), 0);
  ASSERT_EQ(reg().Export("Product\\profiles", other.get()), 0);
  belvok::RegKey exported = 0;
  ASSERT_EQ(Registry(other.get()).OpenKey(&exported, belvok::kRegRootParent, "Protection", false), 0);
  EXPECT_EQ(Registry(other.get()).QueryValue(exported, "t8", &size, &type), 0);

  // Subtree deletion: handles below it answer "not found".
  ASSERT_EQ(reg().DeleteKey(product, "profiles"), 0);
  EXPECT_EQ(reg().QueryValue(nested, "u32", &size, &type), belvok::kRegistryNotFound);
  EXPECT_EQ(reg().OpenKey(&key, belvok::kRegRootParent, "Product\\profiles", false), belvok::kRegistryNotFound);

  // A name over 255 characters is refused, not cut.
  EXPECT_EQ(reg().OpenKey(&key, belvok::kRegRootParent, std::string(256, 'a'), true), oru::eInvalidArgument);
}

TEST_F(RegistryObjectsTest, SavedBlobReloadsEqualThroughAStream) {
  RegistryTree* tree = RegistryTreeOf(registry.get());
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->SetUInt32("Product\\settings", "Level", 3), 0);
  ASSERT_EQ(tree->SetText("Product\\profiles\\Protection", "name", u"Protection"), 0);
  const std::vector<uint8_t> blob = tree->Save();
  ASSERT_GE(blob.size(), 4u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "MVsw");

  oru::objptr_t<oru::IIO> stream;
  ASSERT_EQ(bl::upgrade::CreateMemoryIo(blob, &stream), 0);
  FrameworkObject loaded_registry;
  ASSERT_EQ(bl::upgrade::CreateRegistryFromStream(&loaded_registry, stream.get(), 0), 0);
  EXPECT_TRUE(RegistryTree::Equal(*tree->Root(), *RegistryTreeOf(loaded_registry.get())->Root()));
}

// A caller's stream of the second stream interface only, in memory, failing
// on demand.
class ByteStream : public oru::UncountedObjectImpl<belvok::IByteStream> {
 public:
  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (read_result != 0) return read_result;
    const size_t left = position < bytes.size() ? bytes.size() - position : 0;
    *read = static_cast<uint32_t>(std::min<size_t>(left, count));
    if (*read != 0) std::memcpy(buffer, bytes.data() + position, *read);
    position += *read;
    if (*read != 0 && overstate_read) *read = count + 1;
    return oru::sOk;
  }
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    if (write_result != 0) return write_result;
    *written = std::min(count, accept_per_write);
    if (position + *written > bytes.size()) bytes.resize(position + *written);
    if (*written != 0) std::memcpy(bytes.data() + position, buffer, *written);
    position += *written;
    return oru::sOk;
  }
  oru::result_t SetPosition(uint64_t to) override {
    if (position_result != 0) return position_result;
    position = static_cast<size_t>(to);
    return oru::sOk;
  }
  oru::result_t SetSize(uint64_t size) override {
    if (size_result != 0) return size_result;
    bytes.resize(static_cast<size_t>(size));
    return oru::sOk;
  }

  std::vector<uint8_t> bytes;
  size_t position = 0;
  oru::result_t read_result = 0;
  oru::result_t write_result = 0;
  oru::result_t position_result = 0;
  oru::result_t size_result = 0;
  uint32_t accept_per_write = 0xFFFFFFFF;
  bool overstate_read = false;

  void Mend() {
    read_result = write_result = position_result = size_result = 0;
    accept_per_write = 0xFFFFFFFF;
    overstate_read = false;
  }

 protected:
  void DeleteThis() override {}
};

class NoStream : public oru::UncountedObjectImpl<oru::IObject> {
 protected:
  void DeleteThis() override {}
};

// A registry kept with the IO object it was read from, so it can be saved.
struct RegistryOverIo {
  oru::result_t Make(oru::IObject* stream, uint32_t flag = 0) {
    oru::result_t rc = bl::upgrade::CreateIoOverStream(&io, stream);
    if (rc != 0) return rc;
    rc = bl::upgrade::CreateEmptyRegistry(&registry);
    if (rc == 0) rc = bl::upgrade::SetObjectPointer(registry.get(), belvok::kPropertyRegistryIo, io.get());
    if (rc == 0) rc = bl::upgrade::SetObjectUint32(registry.get(), belvok::kPropertyRegistryReadOnly, flag);
    if (rc == 0) rc = bl::upgrade::FinishObject(registry.get());
    return rc;
  }
  RegistryTree& tree() const { return *RegistryTreeOf(registry.get()); }

  FrameworkObject io;
  FrameworkObject registry;
};

void Fill(RegistryTree& tree) {
  ASSERT_EQ(tree.SetUInt32("Product\\settings", "Level", 3), 0);
  ASSERT_EQ(tree.SetText("Product\\profiles\\Protection", "name", u"Protection"), 0);
}

TEST_F(RegistryObjectsTest, StreamKindsAndAReadOnlyRegistry) {
  // The streams outlive the objects over them.
  NoStream none;
  ByteStream other;
  FrameworkObject io;
  EXPECT_EQ(bl::upgrade::CreateIoOverStream(&io, &none), oru::eNotSupported);
  EXPECT_EQ(io.get(), nullptr);
  ASSERT_EQ(bl::upgrade::CreateIoOverStream(&io, &other), 0);
  EXPECT_NE(io.get(), nullptr);
  // An empty stream of either kind is an empty registry.
  FrameworkObject from_other;
  ASSERT_EQ(bl::upgrade::CreateRegistryFromStream(&from_other, &other, 0), 0);
  EXPECT_TRUE(RegistryTree::Equal(*RegistryTree().Root(), *RegistryTreeOf(from_other.get())->Root()));

  // A read-only registry takes no changes and never writes its stream.
  oru::objptr_t<oru::IIO> stream;
  ASSERT_EQ(bl::upgrade::CreateMemoryIo(RegistryTree().Save(), &stream), 0);
  FrameworkObject read_only;
  ASSERT_EQ(bl::upgrade::CreateRegistryFromStream(&read_only, stream.get(), 1), 0);
  belvok::RegKey key = 0;
  EXPECT_EQ(Registry(read_only.get()).OpenKey(&key, belvok::kRegRootParent, "a", true), oru::eAccessDenied);
  RegistryOverIo kept;
  ASSERT_EQ(kept.Make(&other, 1), 0);
  EXPECT_EQ(SaveRegistry(kept.registry.get()), oru::eAccessDenied);
  EXPECT_TRUE(other.bytes.empty());
  // Without an IO object, or once it is closed, there is nowhere to save.
  EXPECT_EQ(SaveRegistry(registry.get()), oru::eInvalidArgument);
  RegistryOverIo closed;
  ASSERT_EQ(closed.Make(&other), 0);
  closed.io.reset();
  EXPECT_EQ(SaveRegistry(closed.registry.get()), oru::eInvalidArgument);
}

TEST_F(RegistryObjectsTest, SavedRegistryReloadsEqualThroughEitherStreamKind) {
  ByteStream other;
  auto memory = oru::objptr_t<bl::upgrade::MemoryIo>(new bl::upgrade::MemoryIo({}));
  // Written in pieces by a stream that takes little at a time.
  ByteStream piecemeal;
  piecemeal.accept_per_write = 5;
  struct Case {
    const char* what;
    oru::IObject* stream;
    const std::vector<uint8_t>* bytes;
    // Given old content, longer than the blob, once the registry is read.
    ByteStream* stale;
  };
  const std::vector<Case> cases = {
      {"second stream kind", &other, &other.bytes, &other},
      {"short writes", &piecemeal, &piecemeal.bytes, nullptr},
      {"oru stream", static_cast<oru::IIO*>(memory.get()), &memory->bytes(), nullptr},
  };
  for (const Case& c : cases) {
    RegistryOverIo written;
    ASSERT_EQ(written.Make(c.stream), 0) << c.what;
    if (c.stale != nullptr) c.stale->bytes.assign(1 << 17, 0xEE);
    Fill(written.tree());
    ASSERT_EQ(SaveRegistry(written.registry.get()), 0) << c.what;
    EXPECT_EQ(*c.bytes, written.tree().Save()) << c.what;
    ASSERT_GE(c.bytes->size(), 4u) << c.what;
    EXPECT_EQ(std::string(c.bytes->begin(), c.bytes->begin() + 4), "MVsw") << c.what;

    FrameworkObject reread;
    ASSERT_EQ(bl::upgrade::CreateRegistryFromStream(&reread, c.stream, 0), 0) << c.what;
    EXPECT_TRUE(RegistryTree::Equal(*written.tree().Root(), *RegistryTreeOf(reread.get())->Root())) << c.what;
  }
}

TEST_F(RegistryObjectsTest, FailingOrTruncatedStreamsLoadNothingAndReportTheirCode) {
  RegistryTree source;
  Fill(source);
  const std::vector<uint8_t> blob = source.Save();
  const oru::result_t failure = oru::MakeResult(0x80010105);
  struct Case {
    const char* what;
    void (*spoil)(ByteStream&, oru::result_t);
    oru::result_t expected;
  };
  const std::vector<Case> cases = {
      {"read fails", [](ByteStream& s, oru::result_t rc) { s.read_result = rc; }, failure},
      {"rewind fails", [](ByteStream& s, oru::result_t rc) { s.position_result = rc; }, failure},
      {"read claims more than asked", [](ByteStream& s, oru::result_t) { s.overstate_read = true; }, oru::eUnexpected},
      {"truncated", [](ByteStream& s, oru::result_t) { s.bytes.resize(s.bytes.size() - 3); }, kBadRegistryBlob},
  };
  for (const Case& c : cases) {
    ByteStream stream;
    stream.bytes = blob;
    c.spoil(stream, failure);
    const size_t open = OpenRegistryObjectCount();
    FrameworkObject made;
    EXPECT_EQ(bl::upgrade::CreateRegistryFromStream(&made, &stream, 0), c.expected) << c.what;
    EXPECT_EQ(made.get(), nullptr) << c.what;
    EXPECT_EQ(OpenRegistryObjectCount(), open) << c.what;
  }

  const std::vector<Case> writes = {
      {"write fails", [](ByteStream& s, oru::result_t rc) { s.write_result = rc; }, failure},
      {"takes nothing", [](ByteStream& s, oru::result_t) { s.accept_per_write = 0; }, oru::eUnspecified},
      {"cut fails", [](ByteStream& s, oru::result_t rc) { s.size_result = rc; }, failure},
  };
  for (const Case& c : writes) {
    ByteStream stream;
    RegistryOverIo kept;
    ASSERT_EQ(kept.Make(&stream), 0) << c.what;
    Fill(kept.tree());
    c.spoil(stream, failure);
    EXPECT_EQ(SaveRegistry(kept.registry.get()), c.expected) << c.what;
    // The registry itself is kept whole for another try.
    EXPECT_TRUE(RegistryTree::Equal(*source.Root(), *kept.tree().Root())) << c.what;
    stream.Mend();
    ASSERT_EQ(SaveRegistry(kept.registry.get()), 0) << c.what;
    EXPECT_EQ(stream.bytes, blob) << c.what;
  }
}

// Little-endian pieces of a hand-made blob.
struct BlobBytes {
  std::vector<uint8_t> bytes;
  BlobBytes& Raw(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  BlobBytes& U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  BlobBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  BlobBytes& Name(const std::string& name) { return U16(static_cast<uint16_t>(name.size())).Raw(name); }
};

std::vector<uint8_t> Nested(uint32_t depth) {
  BlobBytes b;
  b.Raw("MVsw").U32(1);
  for (uint32_t i = 0; i <= depth; ++i) b.Name(i == 0 ? "" : "k").U32(0).U32(i == depth ? 0 : 1);
  return b.bytes;
}

TEST(RegistryBlobTest, MalformedBlobsLoadNothing) {
  const std::vector<uint8_t> good = BlobBytes().Raw("MVsw").U32(1).Name("").U32(1).Name("v").U32(4).U32(4).U32(9).U32(0).bytes;
  {
    RegistryTree tree;
    ASSERT_EQ(tree.Load(good.data(), good.size()), 0);
    ASSERT_NE(tree.Root()->Value("v"), nullptr);
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    oru::result_t expected;
  };
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  const std::vector<Case> cases = {
      {"truncated record", truncated, kBadRegistryBlob},
      {"length beyond the end", BlobBytes().Raw("MVsw").U32(1).Name("").U32(1).Name("v").U32(0x30).U32(1000).Raw("ab").bytes,
       kBadRegistryBlob},
      {"name longer than 255", BlobBytes().Raw("MVsw").U32(1).Name("").U32(0).U32(1).Name(std::string(256, 'k')).U32(0).U32(0).bytes,
       kBadRegistryBlob},
      {"count beyond the bytes", BlobBytes().Raw("MVsw").U32(1).Name("").U32(0xFFFFFFFF).bytes, kBadRegistryBlob},
      {"value size not of its type", BlobBytes().Raw("MVsw").U32(1).Name("").U32(1).Name("v").U32(5).U32(4).U32(9).U32(0).bytes,
       kBadRegistryBlob},
      {"nesting beyond the bound", Nested(kRegistryMaxDepth + 1), kBadRegistryBlob},
      {"bad format version", BlobBytes().Raw("MVsw").U32(2).Name("").U32(0).U32(0).bytes, oru::eNotSupported},
      {"another signature", BlobBytes().Raw("MVsx").U32(1).Name("").U32(0).U32(0).bytes, kBadRegistryBlob},
  };
  for (const Case& c : cases) {
    RegistryTree tree;
    ASSERT_EQ(tree.SetUInt32("kept", "v", 1), 0);
    // The blob sits alone in its block, so a read past it is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.blob.size()]);
    std::memcpy(exact.get(), c.blob.data(), c.blob.size());
    EXPECT_EQ(tree.Load(exact.get(), c.blob.size()), c.expected) << c.what;
    EXPECT_NE(tree.Root()->Child("kept"), nullptr) << c.what;
  }
  RegistryTree deep;
  const std::vector<uint8_t> at_bound = Nested(kRegistryMaxDepth);
  EXPECT_EQ(deep.Load(at_bound.data(), at_bound.size()), 0);
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

// An element of a vector of plain records (a carried profile's service
// settings) has no table to ask for its type: it is read as the type named.
TEST_F(RegistryObjectsTest, APlainRecordIsReadAsTheTypeNamed) {
  const belvok::RegKey key = Open("settings\\services\\0000");
  const std::u16string name = u"plugins.virtual_keyboard_facade";
  const std::u16string xml = u"<keyboard/>";
  ASSERT_EQ(reg().SetValue(key, "serviceName", rt::kText16, name.c_str(),
                           static_cast<uint32_t>((name.size() + 1) * sizeof(char16_t))),
            0);
  ASSERT_EQ(reg().SetValue(key, "settingsXml", rt::kText16, xml.c_str(),
                           static_cast<uint32_t>((xml.size() + 1) * sizeof(char16_t))),
            0);
  OruServiceSettingsRecord record{};
  auto* place = reinterpret_cast<cSerializable*>(&record);
  ASSERT_EQ(bl::upgrade::DeserializeFromRegistry(&place, registry.get(), "settings\\services\\0000",
                                                 kOruServiceSettingsRecordId),
            0);
  EXPECT_EQ(place, reinterpret_cast<cSerializable*>(&record)) << "read in place";
  EXPECT_EQ(bl::upgrade::TextOf(record.serviceName), name);
  EXPECT_EQ(bl::upgrade::TextOf(record.settingsXml), xml);
}

}  // namespace
}  // namespace belvok_host
