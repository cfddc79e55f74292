/*
 * Feeds small settings documents to the functions that tell a raw blob from a document and that
 * take the belvokSettings blob, the oruSettings storage and the persistentData storage out of it.
 * The fixture serves the XML storage factory through a locator set on the loaded root and collects
 * the root's trace lines, so a test can judge return codes, outputs and traces together. Outputs
 * are often given a known state before a call, to tell a replaced value from one left alone.
 */
#include "settings_upgrade/oru_settings_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/exception.h"
#include "runtime/variant.h"

namespace bl::upgrade {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class OruSettingsOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.Provide(oru::IXmlStorageFactory2::iid, factory.get());
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
  }

  // Matches part of a line, so a test can leave out a tail such as the error code after "err: ".
  bool Traced(const std::string& text) const {
    for (const std::string& line : traces) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::XmlStorageFactory> factory = oru_host::XmlStorageFactory::Create();
  std::vector<std::string> traces;
};

// The order of the items matters: the tests fetch HBX-agent as child 0 and its neighbour as child
// 1.
const char kDocument[] =
    "<settings><belvokSettings data=\"blob:4d567377ff\"/><oruSettings level=\"1\"/>"
    "<persistentData><item name=\"HBX-agent\"><data secret=\"x\"/></item>"
    "<item name=\"other\"><data keep=\"y\"/></item></persistentData></settings>";

// The first four bytes decide: MVsw gives false whatever follows, MVsx gives true, and three bytes
// are too few and throw.
TEST_F(OruSettingsOperationsTest, TellsTheKindsApart) {
  EXPECT_FALSE(IsOruSettingsBlob(Bytes("MVsw")));
  EXPECT_FALSE(IsOruSettingsBlob(Bytes("MVsw and more")));
  EXPECT_TRUE(IsOruSettingsBlob(Bytes("abcd")));
  EXPECT_TRUE(IsOruSettingsBlob(Bytes("MVsx")));
  EXPECT_THROW(IsOruSettingsBlob(Bytes("MVs")), oru::CheckFailedException);
}

TEST_F(OruSettingsOperationsTest, ExtractsTheOlderFrameworksBlob) {
  std::vector<uint8_t> out{9};
  ASSERT_EQ(LoadBelvokSettings(Bytes(kDocument), &out), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{'M', 'V', 's', 'w', 0xFF}));

  out = {9};
  // Plain text in the attribute gives eInvalidType and leaves the 9 in place, while bytes that are
  // no document at all give eInvalidArgument.
  EXPECT_EQ(LoadBelvokSettings(Bytes("<s><belvokSettings data=\"text\"/></s>"), &out), oru::eInvalidType);
  EXPECT_EQ(out, std::vector<uint8_t>{9});
  EXPECT_EQ(LoadBelvokSettings(Bytes("abcd"), &out), oru::eInvalidArgument);
}

TEST_F(OruSettingsOperationsTest, PersistentDataAndThePortalAgent) {
  oru::objptr_t<oru::IStorage> settings;
  oru::objptr_t<oru::IStorage> persistent;
  ASSERT_EQ(LoadOruSettings(Bytes(kDocument), &settings, &persistent, false), 0);
  ASSERT_TRUE(settings);
  oru::objptr_t<oru::IStorage> item;
  oru::objptr_t<oru::IStorage> data;
  ASSERT_EQ(persistent->GetChild(0, item.put()), 0);
  EXPECT_EQ(item->OpenChild("data", data.put()), 0);

  ASSERT_EQ(LoadOruSettings(Bytes(kDocument), &settings, &persistent, true), 0);
  EXPECT_TRUE(Traced("bl\tHBX creds found, try removing HBX persistent data"));
  ASSERT_EQ(persistent->GetChild(0, item.put()), 0);
  // The item itself stays at index 0; its data child is what goes, and the other item keeps its
  // own.
  EXPECT_NE(item->OpenChild("data", data.put()), 0);
  ASSERT_EQ(persistent->GetChild(1, item.put()), 0);
  EXPECT_EQ(item->OpenChild("data", data.put()), 0);

  // Without the clearing, the HBX line of the previous call would still be found, and the old
  // storage would hide whether this call left persistent empty.
  traces.clear();
  persistent.reset();
  ASSERT_EQ(LoadOruSettings(Bytes("<s><oruSettings/></s>"), &settings, &persistent, true), 0);
  EXPECT_TRUE(Traced("UPGR\tLoadOruSettings: failed to load node persistentData, err: "));
  EXPECT_FALSE(Traced("HBX creds found"));
  EXPECT_FALSE(persistent);

  EXPECT_EQ(LoadOruSettings(Bytes(kDocument), nullptr, &persistent, true), oru::eInvalidArgument);
}

TEST_F(OruSettingsOperationsTest, NothingOutsideTheDocumentIsRead) {
  // Expanded, the inner entity would make the value a blob; the outer one
  // would bring a file's text into the settings.
  const std::string document =
      "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY inner \"blob:4d567377\">"
      "<!ENTITY outer SYSTEM \"file:///etc/passwd\">]>"
      "<s><belvokSettings data=\"&inner;\"/><oruSettings>&outer;</oruSettings></s>";
  std::vector<uint8_t> out{9};
  EXPECT_EQ(LoadBelvokSettings(Bytes(document), &out), oru::eInvalidArgument);
  EXPECT_EQ(out, std::vector<uint8_t>{9});
  oru::objptr_t<oru::IStorage> settings;
  EXPECT_EQ(LoadOruSettings(Bytes(document), &settings, nullptr, false), oru::eInvalidArgument);
  EXPECT_FALSE(settings);
  // An external entity alone is neither read nor substituted.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY outer SYSTEM \"file:///etc/passwd\">]>"
      "<s><oruSettings>&outer;</oruSettings></s>";
  ASSERT_EQ(LoadOruSettings(Bytes(external), &settings, nullptr, false), 0);
  oru::variant_t text;
  // The node loads, but the reference leaves no text in it, so reading its value reports
  // eFileNotFound.
  EXPECT_EQ(settings->GetValue("", &text, 0), oru::eFileNotFound);
}

}  // namespace
}  // namespace bl::upgrade
