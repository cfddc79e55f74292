/*
 * Exact-text tests for turning saved settings into a readable dump. Most of them fill a
 * RegistryTree in memory, save it to a blob and compare what DumpOldSettings returns with the
 * whole expected text. One builds a profile object instead and sends it through
 * DumpProfileSettings, and the last checks the name rule that marks secrets by itself. The fixture
 * keeps a loaded belvok root alive around each dump test, while the name test runs without one.
 */
#include "settings_upgrade/settings_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/settings_registry.h"
#include "core/public/profile_structures.h"
#include "doubles/loaded_belvok_root.h"
#include "runtime/exception.h"
#include "settings_upgrade/secret_names.h"

namespace bl::upgrade {
namespace {

using belvok_host::RegistryTree;
namespace rt = belvok::reg_type;

std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}
// The four bytes are copied in the host's own byte order.
std::vector<uint8_t> Word(uint32_t value) { return Bytes(&value, 4); }
// The byte count is twice the number of UTF-16 units, and no terminator is added: u"obj" gives 6
// bytes.
std::vector<uint8_t> Text16(std::u16string_view text) { return Bytes(text.data(), text.size() * 2); }
std::vector<uint8_t> Text8(std::string_view text) { return Bytes(text.data(), text.size()); }

class SettingsDumpTest : public ::testing::Test {
 protected:
  oru::test::LoadedBelvokRoot loaded;
};

TEST_F(SettingsDumpTest, RendersEachTypeIndentedWithValuesBeforeSubkeys) {
  RegistryTree tree;
  // 4294967296 + 2, so a dump that cut the value to 32 bits would print 2 instead of 4294967298.
  const uint64_t big = 0x100000002ull;
  // A high surrogate with nothing after it is not valid UTF-16. The array has no terminator, so
  // sizeof gives exactly the 4 bytes of the two units.
  const char16_t unpaired[] = {u'a', static_cast<char16_t>(0xD800)};
  // An empty path means the root key, whose values are printed without indentation.
  ASSERT_EQ(tree.SetUInt32("", "top", 7), 0);
  ASSERT_EQ(tree.Set("Product", "signed", rt::kUInt32, Word(0xFFFFFFFF)), 0);
  ASSERT_EQ(tree.Set("Product", "wide", rt::kUInt64, Bytes(&big, 8)), 0);
  ASSERT_EQ(tree.Set("Product", "off", rt::kUInt32b, Word(0)), 0);
  // Stored as 2 rather than 1 to show that true does not depend on the value being exactly 1.
  ASSERT_EQ(tree.Set("Product", "on", rt::kUInt32b, Word(2)), 0);
  ASSERT_EQ(tree.Set("Product", "narrow", rt::kText8, Text8("abc")), 0);
  ASSERT_EQ(tree.Set("Product", "text", rt::kText16, Text16(u"\u00e9t\u00e9")), 0);
  ASSERT_EQ(tree.Set("Product", "broken", rt::kText16, Bytes(unpaired, sizeof unpaired)), 0);
  ASSERT_EQ(tree.Set("Product", "object", rt::kStringObj, Text16(u"obj")), 0);
  ASSERT_EQ(tree.Set("Product", "brokenobj", rt::kStringObj, Bytes(unpaired, sizeof unpaired)), 0);
  ASSERT_EQ(tree.Set("Product", "blob", rt::kBytes, Text8("xy")), 0);
  ASSERT_EQ(tree.CreateKey("Product\\empty"), 0);
  // The subkey deep is filled before the value after is set, yet the dump must print after first:
  // values come before subkeys whatever the order of insertion.
  ASSERT_EQ(tree.SetUInt32("Product\\settings\\deep", "level", 3), 0);
  ASSERT_EQ(tree.SetUInt32("Product\\settings", "after", 1), 0);

  const std::string dump = DumpOldSettings(tree.Save());
  // Each key level adds four spaces, and a star marks a value as opposed to a key. Text that
  // cannot be converted is replaced by a type name in angle brackets, and a byte blob shows its
  // type tag with nothing behind it. In the UTF-8 line the letter t ends the hex escape before it,
  // because it is not a hex digit.
  EXPECT_EQ(dump,
            "UPGR\tDump old belvok settings\r\n"
            "*top = [T:4] 7\r\n"
            "Product\r\n"
            "    *signed = [T:4] -1\r\n"
            "    *wide = [T:5] 4294967298\r\n"
            "    *off = [T:6] false\r\n"
            "    *on = [T:6] true\r\n"
            "    *narrow = [T:9] abc\r\n"
            "    *text = [T:10] \xC3\xA9t\xC3\xA9\r\n"
            "    *broken = [T:10] <tid_WSTRING>\r\n"
            "    *object = [T:56] obj\r\n"
            "    *brokenobj = [T:56] <tid_STRING_OBJ>\r\n"
            "    *blob = [T:48] \r\n"
            "    empty\r\n"
            "    settings\r\n"
            "        *after = [T:4] 1\r\n"
            "        deep\r\n"
            "            *level = [T:4] 3\r\n");
}

TEST_F(SettingsDumpTest, AnEmptyRegistryGivesOnlyTheTitle) {
  EXPECT_EQ(DumpOldSettings(RegistryTree().Save()), "UPGR\tDump old belvok settings\r\n");
}

TEST_F(SettingsDumpTest, SecretNamedValuesOfAnyTypeAreHiddenUnlessEmpty) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    const char* shown;
  };
  // The name decides, not the type: the number 5 under apiToken is hidden like any text. Case is
  // ignored, and a longer name such as passwordHash still matches, but Pass is too short to match
  // and is shown. An empty password prints as empty, so a reader can tell unset from set.
  const std::vector<Case> cases = {
      {"ProxyPassword", rt::kText16, Text16(u"x"), "{HIDDEN. Non-empty}"},
      {"password", rt::kText16, {}, ""},
      {"PASSWORD", rt::kText8, Text8("p"), "{HIDDEN. Non-empty}"},
      {"passwordHash", rt::kBytes, Text8("zz"), "{HIDDEN. Non-empty}"},
      {"apiToken", rt::kUInt32, Word(5), "{HIDDEN. Non-empty}"},
      {"ClientSecret", rt::kStringObj, Text16(u"s"), "{HIDDEN. Non-empty}"},
      {"UserCredentials", rt::kText8, Text8("c"), "{HIDDEN. Non-empty}"},
      {"Pass", rt::kText8, Text8("shown"), "shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryTree tree;
    ASSERT_EQ(tree.Set("", c.name, c.type, c.data), 0);
    EXPECT_EQ(DumpOldSettings(tree.Save()), std::string("UPGR\tDump old belvok settings\r\n*") + c.name +
                                                " = [T:" + std::to_string(c.type) + "] " + c.shown + "\r\n");
  }
}

TEST_F(SettingsDumpTest, ABlobThatIsNoRegistryThrows) {
  EXPECT_THROW(DumpOldSettings(Text8("not a registry at all")), oru::CheckFailedException);
}

TEST_F(SettingsDumpTest, AProfileIsDumpedThroughATemporaryRegistry) {
  cProfileEx product;
  ASSERT_EQ(product.sName.assign_utf16(u"Product"), 0);
  // AppendEmpty gives a slot without an object, so the holder has to create one by its eIID before
  // the cast to cProfileEx below is valid.
  cProfileExPtr* slot = product.m_children.m_items.AppendEmpty();
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
  ASSERT_EQ(static_cast<cProfileEx*>(slot->holder.get())->sName.assign_utf16(u"Protection"), 0);

  const std::string dump = DumpProfileSettings(product, kDumpFinalTitle);
  // A search with rfind from position 0 succeeds only for a prefix. The checks after it match the
  // end of a value line, whatever the value is called, and the last one proves that something is
  // nested.
  EXPECT_EQ(dump.rfind("UPGR\tFinal belvok settings\r\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("] Product\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("] Protection\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\r\n    "), std::string::npos) << dump;
}

TEST(SecretNamesTest, NamesMarkingSecrets) {
  struct Case {
    std::u16string_view name;
    bool secret;
  };
  // Here too pass alone is no secret while password is, and the empty name must give false.
  const std::vector<Case> cases = {{u"ProxyPassword", true}, {u"password", true}, {u"SECRETKEY", true},
                                   {u"authToken", true},     {u"Credential", true}, {u"user", false},
                                   {u"pass", false},         {u"", false}};
  for (const Case& c : cases) {
    // The message narrows each UTF-16 unit to one char, which is enough for the ASCII names in the
    // table.
    EXPECT_EQ(IsSecretName(c.name), c.secret) << std::string(c.name.begin(), c.name.end());
  }
}

}  // namespace
}  // namespace bl::upgrade
