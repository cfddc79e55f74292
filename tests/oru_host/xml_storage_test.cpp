/*
 * Tests the XML-backed storage, in which elements are nodes and attributes are named values.
 * Documents are opened from text in memory, or created, changed, flushed and opened again from the
 * same buffer to prove that what was written reads back. Changes reach the buffer only on Flush.
 * Two outside XML parsers judge some of the written documents, so the code is not tested against
 * its own reader alone. Further tests cover malformed input, entities, size and attribute limits,
 * and use from several threads.
 */
#include "oru_host/storage/xml_storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "contracts/storage/packed_storage.h"
#include "doubles/outside_zip.h"
#include "doubles/string_io.h"
#include "doubles/temp_folder.h"
#include "runtime/memory_io.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/content_limits.h"

namespace oru_host {
namespace {

using oru::objptr_t;
using oru::result_t;
using oru::variant_t;
using oru::test::StringIO;

// The code for a child, a value or an index that the document does not have.
constexpr result_t kMissing = oru::MakeResult(0x80010102);
// The code for input that is not well-formed XML, and also for names and characters that XML does
// not allow when writing.
constexpr result_t kMalformed = oru::MakeResult(0x80000046);

// The length goes in as the buffer's size and comes back as the name's length without a
// terminator, so the string is built from exactly that many characters.
std::string NameOf(oru::IStorage* node) {
  char buffer[128] = {};
  uint32_t length = sizeof buffer;
  EXPECT_EQ(node->GetName(buffer, &length), oru::sOk);
  return std::string(buffer, length);
}

// Attribute text is expected as 16-bit whatever its form in the document. On another kind the
// marker text is returned, because get would then be asked for a type the variant does not hold.
std::u16string Attribute(oru::IStorage* node, const char* name) {
  variant_t value;
  EXPECT_EQ(node->GetValue(name, &value, 0), oru::sOk) << name;
  EXPECT_EQ(value.tag(), variant_t::kString16) << name;
  if (value.tag() != variant_t::kString16) return u"<not a 16-bit text>";
  const auto& text = value.get<oru::string16_t>();
  return std::u16string(text.data(), text.size());
}

// A failed open is noted here but does not stop the test, so callers check the returned pointer
// before they use it.
objptr_t<oru::IStorage> Open(oru::IIO* io) {
  objptr_t<oru::IStorage> root;
  EXPECT_EQ(XmlStorageFactory::Create()->OpenStorage(io, 1, root.put()), oru::sOk);
  return root;
}

TEST(XmlStorageTest, ElementsAreNodesInDocumentOrderAndAttributesTheirTexts) {
  StringIO io(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rebranding version=\"2\">\n"
      "  <!-- a comment is no node -->\n"
      "  <general DisableHbxAutoConnect=\"true\" Name=\"caf\xC3\xA9 &amp; &lt;bar&gt;\"/>\n"
      "  text is no node either\n"
      "  <features><feature id=\"first\"/><feature id=\"second\"/></features>\n"
      "</rebranding>\n");
  const auto root = Open(&io);
  ASSERT_TRUE(root);
  EXPECT_EQ(NameOf(root.get()), "rebranding");
  EXPECT_EQ(Attribute(root.get(), "version"), u"2");

  uint32_t count = 0;
  ASSERT_EQ(root->GetChildCount(&count), oru::sOk);
  // Only general and features count. The comment and the loose text between them are skipped.
  EXPECT_EQ(count, 2u);

  objptr_t<oru::IStorage> general;
  ASSERT_EQ(root->OpenChild("general", general.put()), oru::sOk);
  EXPECT_EQ(Attribute(general.get(), "DisableHbxAutoConnect"), u"true");
  // The two UTF-8 bytes C3 A9 arrive as the one character U+00E9, and the entities arrive as the
  // characters they stand for.
  EXPECT_EQ(Attribute(general.get(), "Name"), u"caf\u00E9 & <bar>");
  ASSERT_EQ(general->GetValueCount(&count), oru::sOk);
  EXPECT_EQ(count, 2u);
  char name[64] = {};
  uint32_t length = sizeof name;
  // Value indexes start at 0 and follow the order in the document, so 1 is the second attribute.
  ASSERT_EQ(general->GetValueName(1, name, &length), oru::sOk);
  EXPECT_EQ(std::string(name, length), "Name");

  objptr_t<oru::IStorage> features;
  ASSERT_EQ(root->OpenChild("features", features.put()), oru::sOk);
  ASSERT_EQ(features->GetChildCount(&count), oru::sOk);
  ASSERT_EQ(count, 2u);
  // Both children have the same name, so only the index tells them apart.
  for (const auto& [index, id] : {std::pair{0u, u"first"}, std::pair{1u, u"second"}}) {
    objptr_t<oru::IStorage> feature;
    ASSERT_EQ(features->GetChild(index, feature.put()), oru::sOk);
    EXPECT_EQ(NameOf(feature.get()), "feature");
    EXPECT_EQ(Attribute(feature.get(), "id"), id);
  }
}

TEST(XmlStorageTest, WhatTheDocumentLacksIsMissingAndNamesCompareExactly) {
  StringIO io("<rebranding><general DisableHbxAutoConnect=\"true\"/></rebranding>");
  const auto root = Open(&io);
  ASSERT_TRUE(root);
  objptr_t<oru::IStorage> general;
  ASSERT_EQ(root->OpenChild("general", general.put()), oru::sOk);

  oru::IStorage* child = root.get();  // must be cleared on a miss
  // The element is called "general". Lookup minds case, and the miss must also overwrite the
  // pointer set above.
  EXPECT_EQ(root->OpenChild("General", &child), kMissing);
  EXPECT_EQ(child, nullptr);
  child = root.get();
  // The root has a single child at index 0, so index 1 is the first one past the end.
  EXPECT_EQ(root->GetChild(1, &child), kMissing);
  EXPECT_EQ(child, nullptr);
  variant_t value;
  EXPECT_EQ(general->GetValue("disablehbxautoconnect", &value, 0), kMissing);
  EXPECT_EQ(general->GetValue("absent", &value, 0), kMissing);
  EXPECT_EQ(general->GetValueByIndex(1, &value, 0), kMissing);
  EXPECT_EQ(root->RemoveChild("absent"), kMissing);
}

TEST(XmlStorageTest, NumbersTheElementsOwnTextAndTheStartTagsPlace) {
  StringIO io("<root>\n  <limits Max=\"3\" Code=\"0x8000004B\" Name=\"x\">\n    <c> 12 </c><empty/>\n  </limits>\n</root>");
  const auto root = Open(&io);
  ASSERT_TRUE(root);
  objptr_t<oru::IStorage> limits;
  ASSERT_EQ(root->OpenChild("limits", limits.put()), oru::sOk);
  const struct {
    const char* name;
    result_t result;
    uint32_t value;
  } cases[] = {{"Max", oru::sOk, 3}, {"Code", oru::sOk, 0x8000004B}, {"Name", oru::eInvalidType, 0}};
  // A variant that refers to a number makes GetValue convert the text to that type. "3" gives 3
  // and "0x8000004B" is read as hexadecimal, while "x" fails with eInvalidType and leaves the
  // number at 0.
  for (const auto& c : cases) {
    uint32_t number = 0;
    variant_t target = variant_t::reference(&number);
    EXPECT_EQ(limits->GetValue(c.name, &target, 0), c.result) << c.name;
    EXPECT_EQ(number, c.value) << c.name;
  }
  EXPECT_EQ(Attribute(limits.get(), "Max"), u"3") << "a plain read is still the text";
  objptr_t<oru::IStorage> item;
  ASSERT_EQ(limits->OpenChild("c", item.put()), oru::sOk);
  uint32_t own = 0;
  variant_t target = variant_t::reference(&own);
  // The element's own text is converted the same way, and the blanks around it are ignored: " 12 "
  // gives 12.
  EXPECT_EQ(item->GetValue("", &target, 0), oru::sOk);
  EXPECT_EQ(own, 12u);
  objptr_t<oru::IStorage> empty;
  ASSERT_EQ(limits->OpenChild("empty", empty.put()), oru::sOk);
  // An element without text has no such value at all, which is reported as missing and not as a
  // conversion error.
  EXPECT_EQ(empty->GetValue("", &target, 0), kMissing);

  void* raw = nullptr;
  // The position is a separate interface of the node, asked for here by its number.
  ASSERT_EQ(item->QueryInterface(0x840A08EA, &raw), oru::sOk);
  objptr_t<IStoragePosition> position(static_cast<IStoragePosition*>(raw));
  uint32_t row = 0;
  uint32_t column = 0;
  ASSERT_EQ(position->GetPosition(&row, &column), oru::sOk);
  // Both counts start at 1. The tag stands on the third line after four blanks, so its '<' is in
  // column 5.
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(column, 5u);
}

TEST(XmlStorageTest, TextThatIsNoWellFormedDocumentIsMalformed) {
  // The cases are no content, blanks only, plain text, an unclosed and a mismatched tag, two
  // roots, a repeated attribute, an undeclared entity, and a declaration with no root element.
  for (const char* text : {"", "   ", "not xml", "<a>", "<a></b>", "<a/><b/>", "<a x=\"1\" x=\"2\"/>",
                           "<a>&undeclared;</a>", "<?xml version=\"1.0\"?>"}) {
    StringIO io(text);
    oru::IStorage* root = nullptr;
    EXPECT_EQ(XmlStorageFactory::Create()->OpenStorage(&io, 1, &root), kMalformed) << '"' << text << '"';
    EXPECT_EQ(root, nullptr) << text;
  }
  oru::IStorage* root = nullptr;
  // A missing stream gets the same answer as unreadable text.
  EXPECT_EQ(XmlStorageFactory::Create()->OpenStorage(nullptr, 1, &root), kMalformed);
}

TEST(XmlStorageTest, AnExternalEntityIsNeverRead) {
  oru::test::TempFolder folder;
  const std::string outside = folder.File("outside.xml");
  // The file really exists, so a parser that did load the entity would show an injected element
  // below.
  std::ofstream(outside) << "<injected secret=\"yes\"/>";
  StringIO io("<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE rebranding [<!ENTITY ext SYSTEM \"file://" + outside + "\">]>\n"
              "<rebranding>&ext;</rebranding>");
  const auto root = Open(&io);
  ASSERT_TRUE(root);
  // Starts at 7 so that the 0 below must have been written by the call. The document still opens,
  // and the entity reference simply yields no node.
  uint32_t count = 7;
  ASSERT_EQ(root->GetChildCount(&count), oru::sOk);
  EXPECT_EQ(count, 0u);
  objptr_t<oru::IStorage> injected;
  EXPECT_EQ(root->OpenChild("injected", injected.put()), kMissing);
}

TEST(XmlStorageTest, AnInternalEntityMakesTheDocumentRefused) {
  // Other than with the external entity above, the declaration alone refuses the whole document,
  // and with eInvalidArgument instead of the malformed code.
  StringIO io("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"blob:00\">]><r v=\"&e;\"/>");
  objptr_t<oru::IStorage> root;
  EXPECT_EQ(XmlStorageFactory::Create()->OpenStorage(&io, 1, root.put()), oru::eInvalidArgument);
  EXPECT_FALSE(root);
}

TEST(XmlStorageTest, BlobValuesAreKeptAsMarkedHexadecimalAndReadBack) {
  oru::blob_t bytes;
  objptr_t<oru::IIO> io;
  // The stream writes into this blob, so the test can look at the bytes after a flush and reopen
  // the document through the same stream.
  ASSERT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, io.put()), oru::sOk);
  objptr_t<oru::IStorage> root;
  ASSERT_EQ(XmlStorageFactory::Create()->CreateNewStorage(io.get(), oru::string8_t("s"), root.put()), oru::sOk);
  oru::blob_t blob;
  blob.push_back(0x4D);
  blob.push_back(0xFF);
  ASSERT_EQ(root->SetValue("data", variant_t(blob), 0), oru::sOk);
  ASSERT_EQ(root->Flush(), oru::sOk);
  // The bytes 4D FF become lower-case digits behind the "blob:" mark, giving blob:4dff.
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("data=\"blob:4dff\""), std::string::npos);

  StringIO again("<s data=\"blob:4dff\" odd=\"blob:4\" text=\"blob:zz\"/>");
  const auto read = Open(&again);
  ASSERT_TRUE(read);
  variant_t value;
  ASSERT_EQ(read->GetValue("data", &value, 0), oru::sOk);
  ASSERT_EQ(value.tag(), variant_t::kBlob);
  EXPECT_EQ(value.get<oru::blob_t>().size(), 2u);
  // The mark alone does not make a blob. "blob:4" has an odd number of digits and "blob:zz" has
  // none that are hexadecimal, so both stay text.
  for (const char* name : {"odd", "text"}) {
    ASSERT_EQ(read->GetValue(name, &value, 0), oru::sOk);
    EXPECT_EQ(value.tag(), variant_t::kString16) << name;
  }
}

TEST(XmlStorageTest, AnAppendedChildIsAnotherElementOfTheSameName) {
  oru::blob_t bytes;
  objptr_t<oru::IIO> io;
  ASSERT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, io.put()), oru::sOk);
  objptr_t<oru::IStorage> root;
  ASSERT_EQ(XmlStorageFactory::Create()->CreateNewStorage(io.get(), oru::string8_t("list"), root.put()), oru::sOk);
  objptr_t<IStorageChildAppender> appender;
  // Appending is offered through an interface of its own. It adds a new element each time, whereas
  // CreateChild opens an existing one of that name.
  ASSERT_EQ(root->QueryInterface(IStorageChildAppender::iid, reinterpret_cast<void**>(appender.put())), oru::sOk);
  for (const char* id : {"a", "b"}) {
    objptr_t<oru::IStorage> item;
    ASSERT_EQ(appender->AppendChild("item", item.put()), oru::sOk);
    ASSERT_EQ(item->SetValue("id", variant_t(oru::string8_t(id)), 0), oru::sOk);
  }
  oru::IStorage* none = nullptr;
  // An element name may not contain blanks. The refused call must also leave nothing behind, as
  // the count of two after reopening shows.
  EXPECT_EQ(appender->AppendChild("not a name", &none), kMalformed);
  ASSERT_EQ(root->Flush(), oru::sOk);
  const auto read = Open(io.get());
  ASSERT_TRUE(read);
  uint32_t count = 0;
  ASSERT_EQ(read->GetChildCount(&count), oru::sOk);
  ASSERT_EQ(count, 2u);
  for (uint32_t i = 0; i < count; ++i) {
    objptr_t<oru::IStorage> item;
    ASSERT_EQ(read->GetChild(i, item.put()), oru::sOk);
    EXPECT_EQ(Attribute(item.get(), "id"), i == 0 ? u"a" : u"b");
  }
}

TEST(XmlStorageTest, ANewDocumentIsWrittenOnFlushAndReadsBackAsItWasMade) {
  oru::blob_t bytes;
  objptr_t<oru::IIO> io;
  ASSERT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, io.put()), oru::sOk);
  objptr_t<oru::IStorage> root;
  ASSERT_EQ(XmlStorageFactory::Create()->CreateNewStorage(io.get(), oru::string8_t("rebranding"), root.put()),
            oru::sOk);
  EXPECT_EQ(NameOf(root.get()), "rebranding");
  objptr_t<oru::IStorage> general;
  ASSERT_EQ(root->CreateChild("general", general.put()), oru::sOk);
  objptr_t<oru::IStorage> again;
  ASSERT_EQ(root->CreateChild("general", again.put()), oru::sOk);  // opens the one there
  ASSERT_EQ(general->SetValue("Name", variant_t(oru::string8_t("a<&\"b")), 0), oru::sOk);
  // Both pointers stand for the same element, so this value and the replaced Name below are found
  // together on the one general element.
  ASSERT_EQ(again->SetValue("Wide", variant_t(oru::string16_t(u"\u00E9t\u00E9")), 0), oru::sOk);
  ASSERT_EQ(again->SetValue("Name", variant_t(oru::string8_t("replaced <&\">")), 0), oru::sOk);
  // Numbers are not converted on writing. They are refused with a code of their own, different
  // from the one for bad names or characters.
  EXPECT_EQ(general->SetValue("Number", variant_t(int32_t{5}), 0), oru::MakeResult(0x8000005D));
  EXPECT_EQ(general->SetValue("not a name", variant_t(oru::string8_t("x")), 0), kMalformed);
  // A lone byte FF is never valid UTF-8, so it cannot be turned into XML text.
  EXPECT_EQ(general->SetValue("Bad", variant_t(oru::string8_t("\xFF")), 0), kMalformed);
  oru::IStorage* child = nullptr;
  EXPECT_EQ(root->CreateChild("", &child), kMalformed);
  ASSERT_EQ(root->Flush(), oru::sOk);
  const std::string written(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // text begins with the XML declaration.
  EXPECT_EQ(written.rfind("<?xml", 0), 0u) << written;
  const size_t first_size = bytes.size();

  const auto read = Open(io.get());
  ASSERT_TRUE(read);
  objptr_t<oru::IStorage> read_general;
  ASSERT_EQ(read->OpenChild("general", read_general.put()), oru::sOk);
  EXPECT_EQ(Attribute(read_general.get(), "Name"), u"replaced <&\">");
  EXPECT_EQ(Attribute(read_general.get(), "Wide"), u"\u00E9t\u00E9");
  uint32_t count = 0;
  ASSERT_EQ(read->GetChildCount(&count), oru::sOk);
  // One child, though CreateChild was called twice with this name.
  EXPECT_EQ(count, 1u);

  // A shorter document leaves nothing of the longer one behind.
  ASSERT_EQ(read->RemoveChild("general"), oru::sOk);
  ASSERT_EQ(read->Flush(), oru::sOk);
  EXPECT_LT(bytes.size(), first_size);
  // Reopening is the stronger check: bytes of the old document left after the new root would make
  // the text malformed.
  const auto emptied = Open(io.get());
  ASSERT_TRUE(emptied);
  ASSERT_EQ(emptied->GetChildCount(&count), oru::sOk);
  EXPECT_EQ(count, 0u);
}

TEST(XmlStorageTest, ANewDocumentNeedsAnXmlRootNameAndMayBeKeptNowhere) {
  oru::IStorage* root = nullptr;
  // Names with a blank, a leading digit or markup characters are refused before any document is
  // made, so the pointer stays null.
  for (const char* bad : {"", "two words", "1st", "<x>"}) {
    EXPECT_EQ(XmlStorageFactory::Create()->CreateNewStorage(nullptr, oru::string8_t(bad), &root), kMalformed) << bad;
    EXPECT_EQ(root, nullptr);
  }
  objptr_t<oru::IStorage> nowhere;
  // Without a stream the document lives in memory only, and Flush succeeds with nothing to write
  // to.
  ASSERT_EQ(XmlStorageFactory::Create()->CreateNewStorage(nullptr, oru::string8_t("root"), nowhere.put()), oru::sOk);
  EXPECT_EQ(nowhere->Flush(), oru::sOk);
}

TEST(XmlStorageTest, NodesOfOneDocumentAreUsedFromSeveralThreads) {
  StringIO io("<root><a/><b/></root>");
  const auto root = Open(&io);
  ASSERT_TRUE(root);
  std::vector<std::thread> threads;
  for (const char* name : {"a", "b"}) {
    // The name is captured by value because the loop variable changes. The root can be captured by
    // reference since the threads are joined before it goes away.
    threads.emplace_back([&root, name] {
      objptr_t<oru::IStorage> node;
      ASSERT_EQ(root->OpenChild(name, node.put()), oru::sOk);
      for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(node->SetValue("n", variant_t(oru::string8_t(std::to_string(i))), 0), oru::sOk);
        objptr_t<oru::IStorage> child;
        // The child exists already, so this opens it again while the other thread works on the
        // same document. Each thread writes only to its own element, which makes the final value
        // predictable.
        ASSERT_EQ(root->CreateChild(name, child.put()), oru::sOk);
        uint32_t count = 0;
        ASSERT_EQ(root->GetChildCount(&count), oru::sOk);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const char* name : {"a", "b"}) {
    objptr_t<oru::IStorage> node;
    ASSERT_EQ(root->OpenChild(name, node.put()), oru::sOk);
    // Each loop ends by writing 49, so any other text would mean a lost or misplaced write.
    EXPECT_EQ(Attribute(node.get(), "n"), u"49");
  }
}

std::string Written(const oru::blob_t& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What xmllint and python3's ElementTree say of the document: "" when both
// take it whole, else what they printed.
std::string OutsideVerdict(const std::string& document) {
  oru::test::TempFolder dir;
  const std::string path = dir.File("doc.xml");
  // Written in binary so that the parsers see exactly the bytes the storage produced, with no line
  // ends changed.
  std::ofstream(path, std::ios::binary) << document;
  std::string said;
  std::string output;
  // Output counts as a complaint even when the command succeeds, because xmllint can print a
  // warning and still exit with 0.
  if (oru::test::RunCommand("xmllint --noout '" + path + "'", &output) != 0 || !output.empty()) said += output;
  if (oru::test::RunPython("import sys, xml.etree.ElementTree as t\nt.parse(sys.argv[1])\n", {path}, &output) != 0) {
    said += output;
  }
  return said;
}

// A fresh document with root "s" that is kept in memory. Members are destroyed in reverse order,
// so the root and the stream go before the bytes they write to.
struct NewDocument {
  oru::blob_t bytes;
  objptr_t<oru::IIO> io;
  objptr_t<oru::IStorage> root;
  NewDocument() {
    // A constructor cannot use the ASSERT macros, which return from the function, so failures here
    // are noted and the test goes on.
    EXPECT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, io.put()), oru::sOk);
    EXPECT_EQ(XmlStorageFactory::Create()->CreateNewStorage(io.get(), oru::string8_t("s"), root.put()), oru::sOk);
  }
};

TEST(XmlStorageTest, ACharacterXmlCannotHoldIsRefusedAndTheDocumentStaysReadable) {
  NewDocument doc;
  // Control characters and the two noncharacters U+FFFE and U+FFFF have no place in XML 1.0, not
  // even as references. Both the UTF-8 and the 16-bit path are tried; EF BF BE, for example, is
  // U+FFFE in UTF-8.
  const struct {
    const char* what;
    variant_t value;
  } refused[] = {
      {"U+0001", variant_t(oru::string8_t("a\x01z"))},
      {"U+001F", variant_t(oru::string8_t("\x1F"))},
      {"U+FFFE", variant_t(oru::string8_t("\xEF\xBF\xBE"))},
      {"U+FFFF", variant_t(oru::string8_t("x\xEF\xBF\xBF"))},
      {"U+0001, 16-bit", variant_t(oru::string16_t(u"\u0001"))},
      {"U+FFFE, 16-bit", variant_t(oru::string16_t(u"ok\uFFFE"))},
  };
  for (const auto& c : refused) EXPECT_EQ(doc.root->SetValue("v", c.value, 0), kMalformed) << c.what;
  // Starts at 1, so the 0 below shows that the refused values left no half-made attribute.
  uint32_t count = 1;
  ASSERT_EQ(doc.root->GetValueCount(&count), oru::sOk);
  EXPECT_EQ(count, 0u);
  // These lie just inside the allowed ranges: the characters on either side of the surrogates, the
  // last one before U+FFFE, and two that need surrogate pairs. The blanks matter because a parser
  // turns a raw tab or line end in an attribute into a space, so they survive only if written as
  // references.
  const struct {
    const char* name;
    std::u16string text;
  } kept[] = {{"blanks", u"\t\n\r "}, {"d7ff", u"\uD7FF"}, {"e000", u"\uE000"}, {"fffd", u"\uFFFD"},
              {"astral", u"\U00010000\U0010FFFD"}};
  for (const auto& k : kept) {
    ASSERT_EQ(doc.root->SetValue(k.name, variant_t(oru::string16_t(k.text.c_str())), 0), oru::sOk) << k.name;
  }
  ASSERT_EQ(doc.root->Flush(), oru::sOk);
  EXPECT_EQ(OutsideVerdict(Written(doc.bytes)), "");
  const auto read = Open(doc.io.get());
  ASSERT_TRUE(read);
  for (const auto& k : kept) EXPECT_EQ(Attribute(read.get(), k.name), k.text) << k.name;
}

TEST(XmlStorageTest, TextsAndBlobsReadBackAsTheKindWritten) {
  NewDocument doc;
  oru::blob_t blob;
  blob.push_back(0x4D);
  blob.push_back(0xFF);
  ASSERT_EQ(doc.root->SetValue("blob", variant_t(blob), 0), oru::sOk);
  // This text looks just like the stored form of the blob above. The document has to mark it as
  // text, or it would come back as a blob.
  ASSERT_EQ(doc.root->SetValue("text", variant_t(oru::string8_t("blob:4dff")), 0), oru::sOk);
  ASSERT_EQ(doc.root->SetValue("wide", variant_t(oru::string16_t(u"blob:")), 0), oru::sOk);
  // The name first holds a text that needs the mark and then a blob. The mark must go with the old
  // value, or the blob would read back as text.
  ASSERT_EQ(doc.root->SetValue("was_text", variant_t(oru::string8_t("blob:00")), 0), oru::sOk);
  ASSERT_EQ(doc.root->SetValue("was_text", variant_t(blob), 0), oru::sOk);
  ASSERT_EQ(doc.root->Flush(), oru::sOk);
  EXPECT_EQ(OutsideVerdict(Written(doc.bytes)), "");
  // Read, written again and read: the kinds hold over round trips.
  for (int trip = 0; trip < 2; ++trip) {
    SCOPED_TRACE(trip);
    const auto read = Open(doc.io.get());
    ASSERT_TRUE(read);
    uint32_t count = 0;
    ASSERT_EQ(read->GetValueCount(&count), oru::sOk);
    // Four names were set. The attribute that holds the marks is in the document too but is not
    // counted.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Attribute(read.get(), "text"), u"blob:4dff");
    EXPECT_EQ(Attribute(read.get(), "wide"), u"blob:");
    for (const char* name : {"blob", "was_text"}) {
      variant_t value;
      ASSERT_EQ(read->GetValue(name, &value, 0), oru::sOk);
      ASSERT_EQ(value.tag(), variant_t::kBlob) << name;
      EXPECT_EQ(value.get<oru::blob_t>().size(), 2u);
    }
    // Writes the document just read back into the same stream, so the second trip reads the output
    // of a reader and not of the first writer.
    ASSERT_EQ(read->Flush(), oru::sOk);
  }
  // The name that marks the texts is not a value's.
  EXPECT_EQ(doc.root->SetValue("ztr-text-values", variant_t(oru::string8_t("x")), 0), kMalformed);
}

TEST(XmlStorageTest, NamespaceDeclarationsAreKeptOnOpenAndSave) {
  const std::string original =
      "<?xml version=\"1.0\"?>\n"
      "<r xmlns=\"urn:default\" xmlns:p=\"urn:p\" v=\"1\">"
      "<p:item p:a=\"x\"/><c xmlns:q=\"urn:q\"><q:leaf/></c></r>\n";
  // The input is judged first, so that a complaint about the written text can only come from
  // saving.
  ASSERT_EQ(OutsideVerdict(original), "");
  oru::blob_t bytes;
  bytes.append(original.begin(), original.end());
  objptr_t<oru::IIO> io;
  ASSERT_EQ(oru::memory_io::CreateReadWriteIo(&bytes, io.put()), oru::sOk);
  const auto root = Open(io.get());
  ASSERT_TRUE(root);
  // A change before the flush, so the declarations must survive an edited document and not just an
  // untouched one.
  ASSERT_EQ(root->SetValue("w", variant_t(oru::string8_t("2")), 0), oru::sOk);
  uint32_t count = 0;
  ASSERT_EQ(root->GetValueCount(&count), oru::sOk);
  // The two are v and the new w; xmlns and xmlns:p on the same element are left out.
  EXPECT_EQ(count, 2u);  // declarations are no values
  ASSERT_EQ(root->Flush(), oru::sOk);
  const std::string written = Written(bytes);
  EXPECT_EQ(OutsideVerdict(written), "") << written;
  for (const char* declaration : {"xmlns=\"urn:default\"", "xmlns:p=\"urn:p\"", "xmlns:q=\"urn:q\""}) {
    EXPECT_NE(written.find(declaration), std::string::npos) << written;
  }
  const auto read = Open(io.get());
  ASSERT_TRUE(read);
  objptr_t<oru::IStorage> item;
  // Elements and attributes are looked up with their prefix, as written in the document.
  ASSERT_EQ(read->OpenChild("p:item", item.put()), oru::sOk);
  EXPECT_EQ(Attribute(item.get(), "p:a"), u"x");
}

// Such URIs are no valid URIs, but the document they are in must stay one:
// written escaped, read back the same, and written the same again.
TEST(XmlStorageTest, NamespaceUrisWithMarkupCharactersAreWrittenEscaped) {
  // Each case pairs the declaration as read with the form it is saved in. The reference &#38;
  // turns into &amp;, and a value in single quotes is saved in double quotes, so the quotes inside
  // it become &quot;.
  const struct {
    const char* read;
    const char* written;
  } cases[] = {
      {"xmlns:p=\"urn:a&amp;b\"", "xmlns:p=\"urn:a&amp;b\""},
      {"xmlns:p=\"urn:a&#38;b\"", "xmlns:p=\"urn:a&amp;b\""},
      {"xmlns:p=\"urn&lt;:x\"", "xmlns:p=\"urn&lt;:x\""},
      {"xmlns:p='urn:\"q\"'", "xmlns:p=\"urn:&quot;q&quot;\""},
      {"xmlns=\"a&amp;b&lt;c&gt;\"", "xmlns=\"a&amp;b&lt;c&gt;\""},
  };
  for (const auto& c : cases) {
    const std::string original = std::string("<r ") + c.read + "><item/></r>";
    StringIO io(original);
    auto root = Open(&io);
    ASSERT_TRUE(root) << original;
    ASSERT_EQ(root->Flush(), oru::sOk);
    root.reset();
    const std::string written = io.text();
    EXPECT_NE(written.find(c.written), std::string::npos) << written;
    StringIO again(written);
    auto read = Open(&again);
    ASSERT_TRUE(read) << written;
    objptr_t<oru::IStorage> item;
    EXPECT_EQ(read->OpenChild("item", item.put()), oru::sOk);
    ASSERT_EQ(read->Flush(), oru::sOk);
    // The saved form must be stable: reading and writing it once more changes nothing.
    EXPECT_EQ(again.text(), written);
  }
}

// For a count of 2 this gives <r a0="v" a1="v"/>. The numbers keep the names distinct, since a
// repeated attribute would be malformed and fail for another reason.
std::string ManyAttributes(int count) {
  std::string text = "<r";
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"v\"";
  return text + "/>";
}

TEST(XmlStorageTest, ADocumentPastItsLimitsIsRefusedBeforeParsing) {
  constexpr result_t kPastLimits = oru::MakeResult(0x80000042);
  const oru::xml::XmlLimits defaults;
  // The limits are inclusive: 10000 attributes pass and 10001 do not. The hand-made limits give
  // the size first and the attribute count second. In the case with many '=' signs only one
  // attribute is real, so it passes with a cap of 1. In the size cases the tags add 7 bytes to the
  // text, so even a text of exactly max_bytes goes over.
  const struct {
    const char* what;
    std::string text;
    oru::xml::XmlLimits limits;
    result_t expected;
  } cases[] = {
      {"attributes at the cap", ManyAttributes(10000), defaults, oru::sOk},
      {"one attribute past the cap", ManyAttributes(10001), defaults, kPastLimits},
      {"200 000 attributes", ManyAttributes(200000), defaults, kPastLimits},
      {"'=' in texts, comments and values are no attributes",
       "<r a=\"x=y=z\"><!-- a=b c=d --><![CDATA[e=f]]>g=h</r>", oru::xml::XmlLimits{1 << 20, 1}, oru::sOk},
      {"past the size", "<r>" + std::string(2000, 'x') + "</r>", oru::xml::XmlLimits{1024, 10}, kPastLimits},
      {"past the size by default", "<r>" + std::string(defaults.max_bytes, 'x') + "</r>", defaults, kPastLimits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StringIO io(c.text);
    objptr_t<oru::IStorage> root;
    EXPECT_EQ(OpenXmlDocument(&io, root.put(), c.limits), c.expected);
    // A root is returned exactly when the open succeeds.
    EXPECT_EQ(static_cast<bool>(root), c.expected == oru::sOk);
  }
}

// Where none is given, a parse takes the limits the process is configured
// with at that time.
TEST(XmlStorageTest, WithoutLimitsOfItsOwnAParseTakesTheConfiguredOnes) {
  // The limits belong to the whole process, so the earlier ones are kept and put back for the
  // tests that follow.
  const win32::ContentLimits before = win32::GetContentLimits();
  win32::ContentLimits small;
  // The first case has 16 bytes and two attributes and so stays within both limits. The third has
  // 107 bytes, which is past 64.
  small.xml_max_bytes = 64;
  small.xml_max_attributes = 2;
  win32::SetContentLimits(small);
  const struct {
    const char* what;
    std::string text;
    result_t expected;
  } cases[] = {
      {"within both", "<r a=\"1\" b=\"2\"/>", oru::sOk},
      {"past the attributes", "<r a=\"1\" b=\"2\" c=\"3\"/>", oru::MakeResult(0x80000042)},
      {"past the size", "<r>" + std::string(100, 'x') + "</r>", oru::MakeResult(0x80000042)},
  };
  // Results are only collected while the small limits hold and are compared after the old ones are
  // back.
  std::vector<result_t> got;
  for (const auto& c : cases) {
    StringIO io(c.text);
    objptr_t<oru::IStorage> root;
    got.push_back(OpenXmlDocument(&io, root.put()));
  }
  win32::SetContentLimits(before);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].what;
  // The same 107 bytes that were refused above now open, which shows that the limits are looked up
  // at each parse and not kept from an earlier one.
  StringIO io("<r>" + std::string(100, 'x') + "</r>");
  objptr_t<oru::IStorage> root;
  EXPECT_EQ(OpenXmlDocument(&io, root.put()), oru::sOk) << "the defaults again";
}

}  // namespace
}  // namespace oru_host
