#include "oru_host/storage/packed_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "agreements/restore_after_windows_refresh.h"
#include "doubles/temp_folder.h"
#include "ipm/public/content_records.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/json_storage.h"
#include "runtime/memory_io.h"
#include "runtime/object_impl.h"
#include "runtime/ser_descriptor.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace oru_host {
namespace {

constexpr oru::result_t kStorageNotFound = static_cast<oru::result_t>(0x80010102);

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

oru::blob_t Blob(const std::string& bytes) {
  oru::blob_t blob(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) blob.data()[i] = static_cast<uint8_t>(bytes[i]);
  return blob;
}

std::string ReadAll(oru::IIO& io) {
  std::string text;
  char chunk[7];
  for (;;) {
    uint32_t read = 0;
    EXPECT_EQ(io.Read(chunk, sizeof(chunk), &read), 0);
    if (read == 0) return text;
    text.append(chunk, read);
  }
}

class PackedStorageTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder.File(name), std::ios::binary) << bytes;
  }
  oru::objptr_t<oru::IIO> Open(const std::string& name, oru::result_t expected = 0) {
    oru::objptr_t<oru::IIO> io;
    EXPECT_EQ(packer->OpenPackedFile(Wide(folder.File(name)).c_str(), 1, 4, io.put()), expected);
    return io;
  }
  oru::objptr_t<oru::IStorage> Parse(const std::string& xml, oru::result_t expected = 0) {
    Write("doc.xms", PackContent(xml));
    const auto io = Open("doc.xms");
    oru::objptr_t<oru::IStorage> root;
    if (!io) return root;
    EXPECT_EQ(xml_factory->OpenStorage(io.get(), 1, root.put()), expected);
    return root;
  }

  oru::test::TempFolder folder;
  oru::objptr_t<IPackedIOFactory> packer = CreatePackedIOFactory();
  oru::objptr_t<IXmlStorageFactory> xml_factory = CreateXmlStorageFactory();
};

TEST_F(PackedStorageTest, APackedFileOpensAsItsUnpackedContent) {
  Write("vant.xms", PackContent("<root>unpacked text</root>"));
  const auto io = Open("vant.xms");
  ASSERT_TRUE(io);
  uint64_t size = 0;
  EXPECT_EQ(io->GetSize(&size), 0);
  EXPECT_EQ(size, 26u);
  EXPECT_EQ(ReadAll(*io), "<root>unpacked text</root>");
  uint32_t written = 0;
  EXPECT_LT(io->Write("x", 1, &written), 0);
}

TEST_F(PackedStorageTest, MissingDamagedOrOtherwiseOpenedFilesAreRefused) {
  Open("absent.xms", oru::eFileNotFound);
  Write("plain.xms", "<root/>");
  Open("plain.xms", oru::eInvalidType);
  const std::string packed = PackContent("<root>some longer text to be cut</root>");
  Write("cut.xms", packed.substr(0, packed.size() / 2));
  Open("cut.xms", oru::eInvalidType);
  oru::objptr_t<oru::IIO> io;
  EXPECT_EQ(packer->OpenPackedFile(Wide(folder.File("plain.xms")).c_str(), 2, 4, io.put()), oru::eNotSupported);
  EXPECT_EQ(packer->OpenPackedFile(nullptr, 1, 4, io.put()), oru::eInvalidArgument);
}

// A stream whose reads fail with a chosen code.
class FailingStream final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  oru::result_t Read(void*, uint32_t, uint32_t*) override { return static_cast<oru::result_t>(0x8007001E); }
  oru::result_t Write(const void*, uint32_t, uint32_t*) override { return oru::eAccessDenied; }
  oru::result_t Seek(uint32_t, int64_t, uint64_t*) override { return oru::sOk; }
  oru::result_t Tell(uint64_t*) override { return oru::sOk; }
  oru::result_t GetSize(uint64_t*) override { return oru::sOk; }
  oru::result_t SetSize(uint64_t) override { return oru::eAccessDenied; }

 protected:
  void DeleteThis() override {}
};

// The packer's slot 5 and the unpacker's slot 3 unpack an opened stream
// from its position on; both are asked of each case.
TEST_F(PackedStorageTest, AnOpenedPackedStreamUnpacksFromItsPosition) {
  const std::string packed = PackContent("<root>from a stream</root>");
  const struct {
    const char* name;
    std::string bytes;
    int64_t skip;
    oru::result_t expected;
    const char* content;
  } cases[] = {
      {"whole", packed, 0, oru::sOk, "<root>from a stream</root>"},
      {"after a header", "HEAD" + packed, 4, oru::sOk, "<root>from a stream</root>"},
      {"empty content", PackContent(""), 0, oru::sOk, ""},
      {"not packed", "<root/>", 0, oru::eInvalidType, nullptr},
      {"cut", packed.substr(0, packed.size() / 2), 0, oru::eInvalidType, nullptr},
      {"nothing", "", 0, oru::eInvalidType, nullptr},
      {"header not skipped", "HEAD" + packed, 0, oru::eInvalidType, nullptr},
  };
  const oru::objptr_t<IUnpacker> unpacker = CreateUnpacker();
  for (const auto& c : cases) {
    for (int via_unpacker = 0; via_unpacker < 2; ++via_unpacker) {
      SCOPED_TRACE(std::string(c.name) + (via_unpacker != 0 ? " (unpacker)" : " (packer)"));
      oru::blob_t bytes = Blob(c.bytes);
      oru::objptr_t<oru::IIO> source;
      ASSERT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, source.put()), 0);
      ASSERT_EQ(source->Seek(0, c.skip, nullptr), 0);
      oru::objptr_t<oru::IIO> unpacked;
      const oru::result_t rc = via_unpacker != 0 ? unpacker->Unpack(source.get(), unpacked.put())
                                                 : packer->OpenPackedStream(source.get(), unpacked.put());
      EXPECT_EQ(rc, c.expected);
      if (c.content == nullptr) {
        EXPECT_FALSE(unpacked);
        continue;
      }
      ASSERT_TRUE(unpacked);
      EXPECT_EQ(ReadAll(*unpacked), c.content);
      uint32_t written = 0;
      EXPECT_LT(unpacked->Write("x", 1, &written), 0) << "read-only";
    }
  }
}

TEST_F(PackedStorageTest, TheUnpackerFailsOnDemandAndUnpacksAgainAfterwards) {
  const auto unpacker = Unpacker::Create();
  const std::string packed = PackContent("<again/>");
  for (const oru::result_t failure : {static_cast<oru::result_t>(0x80000062), oru::sOk}) {
    unpacker->Fail(failure);
    oru::blob_t bytes = Blob(packed);
    oru::objptr_t<oru::IIO> source;
    ASSERT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, source.put()), 0);
    oru::objptr_t<oru::IIO> unpacked;
    EXPECT_EQ(unpacker->Unpack(source.get(), unpacked.put()), failure);
    EXPECT_EQ(static_cast<bool>(unpacked), failure == oru::sOk);
    if (unpacked) {
      EXPECT_EQ(ReadAll(*unpacked), "<again/>");
    }
  }
}

TEST_F(PackedStorageTest, AStreamThatFailsOrNoStreamIsAnswered) {
  const oru::objptr_t<IUnpacker> unpacker = CreateUnpacker();
  FailingStream failing;
  oru::objptr_t<oru::IIO> out;
  EXPECT_EQ(unpacker->Unpack(&failing, out.put()), static_cast<oru::result_t>(0x8007001E));
  EXPECT_EQ(packer->OpenPackedStream(&failing, out.put()), static_cast<oru::result_t>(0x8007001E));
  EXPECT_FALSE(out);
  EXPECT_EQ(unpacker->Unpack(nullptr, out.put()), oru::eInvalidArgument);
  EXPECT_EQ(unpacker->Unpack(&failing, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(packer->OpenPackedStream(nullptr, out.put()), oru::eInvalidArgument);
}

TEST_F(PackedStorageTest, TheLocatorServesThePackerTheUnpackerAndTheXmlFactory) {
  const auto locator = CreateMinimalLocator(0, [](uint32_t, std::string_view) {});
  ASSERT_EQ(RegisterPackedStorageComponents(*locator), 0);
  for (const oru::iid_t iid : {IPackedIOFactory::iid, IUnpacker::iid, IXmlStorageFactory::iid}) {
    void* raw = nullptr;
    EXPECT_EQ(locator->GetInterface(iid, 0, &raw), 0) << std::hex << iid;
    ASSERT_NE(raw, nullptr);
    static_cast<oru::IObject*>(raw)->Release();
  }
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(IUnpacker::iid, 0, &raw), 0);
  oru::objptr_t<IUnpacker> served(static_cast<IUnpacker*>(raw));
  const std::string packed = PackContent("<served/>");
  oru::blob_t bytes = Blob(packed);
  oru::objptr_t<oru::IIO> source;
  ASSERT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, source.put()), 0);
  oru::objptr_t<oru::IIO> unpacked;
  ASSERT_EQ(served->Unpack(source.get(), unpacked.put()), 0);
  EXPECT_EQ(ReadAll(*unpacked), "<served/>");
}

TEST_F(PackedStorageTest, NodesByNameAndUnsignedAttributes) {
  const auto root = Parse(
      "<?xml version=\"1.0\"?><base><other/><wifi_protection_config>"
      "<EnableThresholdValue value=\"7\"/></wifi_protection_config></base>");
  ASSERT_TRUE(root);
  oru::objptr_t<oru::IStorage> config;
  ASSERT_EQ(root->OpenChild("wifi_protection_config", config.put()), 0);
  oru::objptr_t<oru::IStorage> node;
  ASSERT_EQ(config->OpenChild("EnableThresholdValue", node.put()), 0);
  oru::variant_t value(uint32_t{0});
  ASSERT_EQ(node->GetValue("value", &value, 0), 0);
  EXPECT_EQ(value.get<uint32_t>(), 7u);

  oru::objptr_t<oru::IStorage> none;
  EXPECT_EQ(root->OpenChild("EnableThresholdValue", none.put()), kStorageNotFound) << "children only";
  EXPECT_EQ(node->GetValue("missing", &value, 0), kStorageNotFound);
}

TEST_F(PackedStorageTest, AttributesThatAreNoUnsignedNumberAreRefused) {
  for (const char* text : {"", "-1", "7x", "4294967296", " 7"}) {
    SCOPED_TRACE(text);
    const auto root = Parse(std::string("<n value=\"") + text + "\"/>");
    ASSERT_TRUE(root);
    oru::variant_t value(uint32_t{5});
    EXPECT_EQ(root->GetValue("value", &value, 0), oru::eInvalidType);
    EXPECT_EQ(value.get<uint32_t>(), 5u);
  }
}

TEST_F(PackedStorageTest, ExternalEntitiesAreNeitherLoadedNorSubstituted) {
  Write("secret.txt", "4242");
  const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE n [<!ENTITY e SYSTEM \"file://" + folder.File("secret.txt") +
                          "\">]><n><c>&e;</c></n>";
  const auto root = Parse(xml);
  ASSERT_TRUE(root);
  oru::objptr_t<oru::IStorage> child;
  ASSERT_EQ(root->OpenChild("c", child.put()), 0);
  // An attribute naming the entity file must not get its content either.
  const auto attribute = Parse("<?xml version=\"1.0\"?><!DOCTYPE n [<!ENTITY e SYSTEM \"file://" +
                               folder.File("secret.txt") + "\">]><n value=\"&e;\"/>", oru::eInvalidType);
  EXPECT_FALSE(attribute);
}

TEST_F(PackedStorageTest, NotADocumentIsRefused) {
  EXPECT_FALSE(Parse("not xml at all", oru::eInvalidType));
  EXPECT_FALSE(Parse("", oru::eInvalidType));
}

TEST_F(PackedStorageTest, ADocumentFromATextOpensReadOnly) {
  oru::objptr_t<oru::IStorage> root;
  oru::string16_t document(u"<s a=\"caf\u00e9\"><c/></s>");
  ASSERT_EQ(xml_factory->CreateXmlStorageFromString(&document, true, root.put()), 0);
  oru::variant_t value;
  ASSERT_EQ(root->GetValue("a", &value, 0), 0);
  EXPECT_EQ(std::u16string(value.get<oru::string16_t>().c_str()), u"caf\u00e9");
  uint32_t count = 0;
  ASSERT_EQ(root->GetChildCount(&count), 0);
  EXPECT_EQ(count, 1u);
  oru::string16_t not_xml(u"not xml");
  EXPECT_EQ(xml_factory->CreateXmlStorageFromString(&not_xml, true, root.put()), oru::eInvalidType);
  EXPECT_EQ(xml_factory->CreateXmlStorageFromString(nullptr, true, root.put()), oru::eInvalidArgument);
}

TEST_F(PackedStorageTest, AWrittenTextDocumentStartsFromTheOneTheTextHeld) {
  oru::string16_t text(u"<?xml version=\"1.0\"?><Config/>");
  {
    oru::objptr_t<oru::IStorage> root;
    ASSERT_EQ(xml_factory->CreateXmlStorageFromString(&text, false, root.put()), 0);
    oru::objptr_t<oru::IStorage> list;
    ASSERT_EQ(root->CreateChild("List", list.put()), 0);
    oru::objptr_t<IStorageChildAppender> appender;
    ASSERT_EQ(list->QueryInterface(IStorageChildAppender::iid, reinterpret_cast<void**>(appender.put())), 0);
    for (uint64_t time : {5ull, 132539328000000000ull}) {
      oru::objptr_t<oru::IStorage> item;
      ASSERT_EQ(appender->AppendChild("Item", item.put()), 0);
      ASSERT_EQ(item->SetValue("time", oru::variant_t(oru::variant_t::date_time_t{time}), 0), 0);
      ASSERT_EQ(item->SetValue("on", oru::variant_t(time == 5), 0), 0);
    }
    ASSERT_EQ(root->Flush(), 0);
  }
  std::u16string written(text.c_str(), text.size());
  written.erase(std::remove_if(written.begin(), written.end(), [](char16_t c) { return c == u'\n' || c == u' '; }),
                written.end());
  EXPECT_NE(written.find(u"<Config><List><Itemtime=\"5\"on=\"1\"/><Itemtime=\"132539328000000000\"on=\"0\"/></List>"
                         u"</Config>"),
            std::u16string::npos)
      << std::string(written.begin(), written.end());
  oru::objptr_t<oru::IStorage> root;
  oru::string16_t not_xml(u"not xml");
  EXPECT_EQ(xml_factory->CreateXmlStorageFromString(&not_xml, false, root.put()), oru::eInvalidType);
}

TEST_F(PackedStorageTest, APlainXmlFileOpensReadOnlyAsItsRootNode) {
  Write("offer.xml", "<VerCheck contentId=\"c-1\"><child/></VerCheck>");
  oru::objptr_t<oru::IStorage> root;
  ASSERT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(folder.File("offer.xml")).c_str(), 1, root.put()), 0);
  oru::variant_t value;
  ASSERT_EQ(root->GetValue("contentId", &value, 0), 0);
  EXPECT_EQ(std::u16string(value.get<oru::string16_t>().c_str()), u"c-1");
  oru::objptr_t<oru::IStorage> child;
  EXPECT_EQ(root->OpenChild("child", child.put()), 0);

  struct Bad {
    const char* name;
    uint32_t mode;
    oru::result_t expected;
  };
  Write("broken.xml", "<VerCheck");
  for (const Bad& c : {Bad{"missing.xml", 1, kStorageNotFound}, Bad{"offer.xml", 2, oru::eNotSupported},
                       Bad{"broken.xml", 1, oru::eInvalidType}}) {
    oru::objptr_t<oru::IStorage> none;
    EXPECT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(folder.File(c.name)).c_str(), c.mode, none.put()),
              c.expected)
        << c.name;
    EXPECT_FALSE(none);
  }
}

TEST_F(PackedStorageTest, TheStructureSerializerFillsARecordFromAPlainXmlFile) {
  Write("offer.xml", "<VerCheck contentId=\"content-7\"/>");
  oru::objptr_t<oru::IStorage> root;
  ASSERT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(folder.File("offer.xml")).c_str(), 1, root.put()), 0);
  const auto storage_serializer = StorageSerializer::Create(nullptr);
  const auto structures = CreateStructureSerializer(storage_serializer.get());
  ipm::VerCheck content;
  content.isDisabledForShow = true;
  const oru::anydescrptr_holder_t<> target(&content, oru::SerObjDescriptorImpl<ipm::VerCheck>::GetDescriptor(),
                                           nullptr);
  ASSERT_EQ(structures->Deserialize(&target, root.get()), 0);
  EXPECT_EQ(std::string(content.contentId.data(), content.contentId.size()), "content-7");
  EXPECT_TRUE(content.isDisabledForShow) << "a field the file lacks keeps its value";
  EXPECT_EQ(structures->Deserialize(nullptr, root.get()), oru::eInvalidArgument);
}

// A new structure's type comes from the storage's meta information: a
// document naming none is of a type not known, while a holder that already
// has its type is filled as before.
TEST_F(PackedStorageTest, AnEmptyHolderOverADocumentNamingNoTypeHasNoMetaInformation) {
  const auto storage_serializer = StorageSerializer::Create(nullptr);
  const auto structures = CreateStructureSerializer(storage_serializer.get());
  oru::string16_t text(u"<settings contentId=\"content-7\"/>");
  oru::objptr_t<oru::IStorage> root;
  ASSERT_EQ(xml_factory->CreateXmlStorageFromString(&text, true, root.put()), 0);
  oru::anydescrptr_holder_t<> empty;
  EXPECT_EQ(structures->Deserialize(&empty, root.get()), oru::MakeResult(0x80000076));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(storage_serializer->Deserialize(&empty, root.get(), 0, nullptr), oru::eNotSupported)
      << "the storage serializer's own answer stays";
  ipm::VerCheck content;
  const oru::anydescrptr_holder_t<> target(&content, oru::SerObjDescriptorImpl<ipm::VerCheck>::GetDescriptor(),
                                           nullptr);
  ASSERT_EQ(structures->Deserialize(&target, root.get()), 0);
  EXPECT_EQ(std::string(content.contentId.data(), content.contentId.size()), "content-7");
}

TEST_F(PackedStorageTest, AnXmlFileOpensByPathWithChildrenByIndexNamesAndTextValues) {
  Write("cfg.xml",
        "<?xml version=\"1.0\"?><config><secure_sites_list><site url=\"http://a.test/\" weight=\"3\"/>"
        "<other/></secure_sites_list></config>");
  oru::objptr_t<oru::IStorage> root;
  ASSERT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(folder.File("cfg.xml")).c_str(), 1, root.put()), 0);
  ASSERT_TRUE(root);
  oru::objptr_t<oru::IStorage> list;
  ASSERT_EQ(root->OpenChild("secure_sites_list", list.put()), 0);
  oru::objptr_t<oru::IStorage> first;
  ASSERT_EQ(list->GetChild(0, first.put()), 0);
  char name[16] = {};
  uint32_t length = sizeof(name);
  ASSERT_EQ(first->GetName(name, &length), 0);
  EXPECT_EQ(std::string(name), "site");
  oru::variant_t url;
  ASSERT_EQ(first->GetValue("url", &url, 0), 0);
  EXPECT_EQ(std::u16string(url.get<oru::string16_t>().c_str()), u"http://a.test/");
  oru::objptr_t<oru::IStorage> none;
  EXPECT_LT(list->GetChild(2, none.put()), 0);

  const struct {
    const char* name;
    std::string file;
    uint32_t mode;
    oru::result_t expected;
  } refused[] = {
      {"missing file", folder.File("absent.xml"), 1, oru::eFileNotFound},
      {"another mode", folder.File("cfg.xml"), 2, oru::eNotSupported},
  };
  Write("bad.xml", "not xml");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    oru::objptr_t<oru::IStorage> out;
    EXPECT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(c.file).c_str(), c.mode, out.put()), c.expected);
    EXPECT_FALSE(out);
  }
  oru::objptr_t<oru::IStorage> out;
  EXPECT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(folder.File("bad.xml")).c_str(), 1, out.put()),
            oru::eInvalidType);
}

TEST_F(PackedStorageTest, ASettingsFileIsWrittenWholeOnFlushAndReadBackAsARecord) {
  const auto storage_serializer = StorageSerializer::Create(nullptr);
  const auto structures = CreateStructureSerializer(storage_serializer.get());
  const auto* descriptor = oru::SerObjDescriptorImpl<agreements::RestorableSettings>::GetDescriptor();
  Write("last.xml", "<old a=\"a much longer document than the one written next\"/>");
  agreements::RestorableSettings written;
  written.useDnx = true;
  written.versionOfAcceptedEula = oru::string8_t("30.1.2.3");
  written.osMajorVersion = 10;
  written.osMinorVersion = 4294967295u;
  {
    oru::objptr_t<oru::IStorage> root;
    ASSERT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(folder.File("last.xml")).c_str(), 0, root.put()), 0);
    ASSERT_EQ(structures->Serialize(root.get(), &written, descriptor), 0);
    EXPECT_EQ(structures->Serialize(root.get(), nullptr, descriptor), oru::eInvalidArgument);
    std::ifstream before(folder.File("last.xml"));
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(before), {}).find("much longer"), std::string::npos)
        << "nothing reaches the file before the flush";
    ASSERT_EQ(root->Flush(), 0);
  }
  std::ifstream file(folder.File("last.xml"));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("much longer"), std::string::npos) << text;
  EXPECT_NE(text.find("osMinorVersion=\"4294967295\""), std::string::npos) << text;

  oru::objptr_t<oru::IStorage> root;
  ASSERT_EQ(xml_factory->CreateXmlStorageFromFile(Wide(folder.File("last.xml")).c_str(), 1, root.put()), 0);
  agreements::RestorableSettings read;
  const oru::anydescrptr_holder_t<> target(&read, descriptor, nullptr);
  ASSERT_EQ(structures->Deserialize(&target, root.get()), 0);
  EXPECT_TRUE(read.useDnx);
  EXPECT_EQ(std::string(read.versionOfAcceptedEula.view()), "30.1.2.3");
  EXPECT_EQ(read.osMajorVersion, 10u);
  EXPECT_EQ(read.osMinorVersion, 4294967295u);
}

// Slot 6 without read-only: a record serialised into a new document over an
// empty text, which each flush replaces whole and which reads back.
TEST_F(PackedStorageTest, ARecordWrittenIntoATextIsLeftThereByEachFlush) {
  const auto storage_serializer = StorageSerializer::Create(nullptr);
  const auto structures = CreateStructureSerializer(storage_serializer.get());
  const auto* descriptor = oru::SerObjDescriptorImpl<agreements::RestorableSettings>::GetDescriptor();
  agreements::RestorableSettings written;
  written.useDnx = true;
  written.versionOfAcceptedEula = oru::string8_t("30.1.2.3 caf\xc3\xa9");
  written.osMajorVersion = 10;
  written.osMinorVersion = 4294967295u;
  oru::string16_t text;
  {
    oru::objptr_t<oru::IStorage> root;
    ASSERT_EQ(xml_factory->CreateXmlStorageFromString(&text, false, root.put()), 0);
    ASSERT_TRUE(root);
    ASSERT_EQ(structures->Serialize(root.get(), &written, descriptor), 0);
    EXPECT_TRUE(text.empty()) << "nothing before the flush";
    ASSERT_EQ(root->Flush(), 0);
    const std::u16string first(text.c_str(), text.size());
    EXPECT_NE(first.find(u"osMinorVersion=\"4294967295\""), std::u16string::npos);
    EXPECT_NE(first.find(u"caf\u00e9"), std::u16string::npos) << "UTF-8 read back as 16-bit text";
    // A shorter document replaces the text; no tail of the longer one stays.
    written.versionOfAcceptedEula = oru::string8_t("1");
    ASSERT_EQ(structures->Serialize(root.get(), &written, descriptor), 0);
    ASSERT_EQ(root->Flush(), 0);
    EXPECT_LT(text.size(), first.size());
    EXPECT_EQ(std::u16string(text.c_str(), text.size()).find(u"caf\u00e9"), std::u16string::npos);
  }
  oru::objptr_t<oru::IStorage> back;
  ASSERT_EQ(xml_factory->CreateXmlStorageFromString(&text, true, back.put()), 0);
  agreements::RestorableSettings read;
  const oru::anydescrptr_holder_t<> target(&read, descriptor, nullptr);
  ASSERT_EQ(structures->Deserialize(&target, back.get()), 0);
  EXPECT_TRUE(read.useDnx);
  EXPECT_EQ(std::string(read.versionOfAcceptedEula.view()), "1");
  EXPECT_EQ(read.osMinorVersion, 4294967295u);
  EXPECT_EQ(xml_factory->CreateXmlStorageFromString(&text, false, nullptr), oru::eInvalidArgument);
}

}  // namespace
}  // namespace oru_host
