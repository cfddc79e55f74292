/*
 * Reads packed update settings from a folder and checks what the reader makes of good, missing and
 * damaged files. The fixture gives it the host's real packer, unpacker and XML storage, so a
 * document written by WritePacked() travels the full way from disk to parsed nodes. The file is
 * opened and unpacked in the reader's constructor, while parsing problems show up in the later
 * calls. The helper tests at the end use a hand-made node whose value reads fail, to check the
 * text and position carried by the exceptions.
 */
#include "updates/updatable_settings_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "contracts/storage/packed_storage.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/object_impl.h"
#include "runtime/variant.h"
#include "runtime/xml_storage.h"
#include "updates/storage_helpers.h"
#include "updates/updates_logics.h"

namespace updates {
namespace {

// Two nodes share one name on purpose: only the first may count, so the 7, the 8 and the code 1 of
// the second must not appear in any result. The spaces around 2688679937 check that the text of a
// code is trimmed. Rows and columns matter too, as a later test expects the first such node at row
// 4, column 3.
constexpr const char* kDocument =
    "<?xml version=\"1.0\"?>\n"
    "<root>\n"
    "  <PasswordParams MaxTries=\"9\"/>\n"
    "  <BasesHealthMonitorUpdatableParams UpdateMinHoursFailPeriod=\"0\" UpdateMaxFailCount=\"3\">\n"
    "    <CriticalUpdateErrorCodes>\n"
    "      <Code>2147483723</Code>\n"
    "      <Code> 2688679937 </Code>\n"
    "    </CriticalUpdateErrorCodes>\n"
    "  </BasesHealthMonitorUpdatableParams>\n"
    "  <BasesHealthMonitorUpdatableParams UpdateMaxFailCount=\"7\" ProductMaxFailCount=\"8\">\n"
    "    <CriticalUpdateErrorCodes><Code>1</Code></CriticalUpdateErrorCodes>\n"
    "  </BasesHealthMonitorUpdatableParams>\n"
    "</root>\n";

class UpdatableSettingsReaderTest : public ::testing::Test {
 protected:
  UpdatableSettingsReaderTest() {
    locator.Provide(IPackedIOFactory::iid, packer.get());
    locator.Provide(IUnpacker::iid, unpacker.get());
    locator.Provide(oru::IXmlStorageFactory2::iid, xml.get());
  }
  void WritePacked(const std::string& content) {
    // The stream is a temporary, so the file is written out and closed before the next statement
    // opens it.
    std::ofstream(folder.File("csprmz.xms"), std::ios::binary) << oru_host::PackContent(content);
  }
  oru::string16_t Folder() const {
    const std::u16string wide = folder.Wide();
    return oru::string16_t(wide.data(), wide.size());
  }
  bool Traced(const std::string& text) const {
    for (const std::string& line : tracer.Texts()) {
      // Matches text anywhere in a line, so callers can leave out the path that follows.
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::TempFolder folder;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<IPackedIOFactory> packer = oru_host::CreatePackedIOFactory();
  oru::objptr_t<oru_host::Unpacker> unpacker = oru_host::Unpacker::Create();
  oru::objptr_t<oru_host::XmlStorageFactory> xml = oru_host::XmlStorageFactory::Create();
};

TEST_F(UpdatableSettingsReaderTest, TheFirstNodeGivesItsCodesAndItsNonZeroLimits) {
  WritePacked(kDocument);
  UpdatableSettingsReader reader(Folder(), &tracer, &locator);
  EXPECT_TRUE(Traced("Try open squeezed file "));
  BasesHealthMonitorParams params;
  // The code already in the list stays in front and those read are appended: 5, then 2147483723 as
  // 0x8000004B and 2688679937 as 0xA0420001.
  params.criticalUpdateErrorCodes = {5};
  EXPECT_EQ(reader.ReadBasesHealthMonitorParams(params), oru::sOk);
  EXPECT_EQ(params.criticalUpdateErrorCodes, (std::vector<uint32_t>{5, 0x8000004B, 0xA0420001}));
  EXPECT_EQ(params.updateMinHoursFailPeriod, 24u) << "0 keeps the default";
  EXPECT_EQ(params.updateMaxFailCount, 3u);
  // The first node has no ProductMaxFailCount. The 8 in the second node is not used to fill the
  // gap, so the default of 5 stays.
  EXPECT_EQ(params.productMaxFailCount, 5u) << "absent keeps the default";
}

TEST_F(UpdatableSettingsReaderTest, ADocumentWithoutTheNodeChangesNothing) {
  WritePacked("<root><Other A=\"1\"/></root>");
  UpdatableSettingsReader reader(Folder(), &tracer, &locator);
  BasesHealthMonitorParams params;
  // A missing node is not an error: the call answers sOk and leaves the parameters at their
  // defaults.
  EXPECT_EQ(reader.ReadBasesHealthMonitorParams(params), oru::sOk);
  EXPECT_TRUE(params.criticalUpdateErrorCodes.empty());
  EXPECT_EQ(params.updateMaxFailCount, 5u);
}

// A missing file does not throw from the constructor; it is traced, and the later read answers a
// negative result with the defaults untouched. A file that unpacks but holds no XML also
// constructs, then fails when the storage is asked for and leaves the output pointer empty.
TEST_F(UpdatableSettingsReaderTest, AMissingFileOrNoXmlIsTracedAndAnswered) {
  {
    UpdatableSettingsReader reader(Folder(), &tracer, &locator);
    EXPECT_TRUE(Traced("File not found: "));
    BasesHealthMonitorParams params;
    EXPECT_LT(reader.ReadBasesHealthMonitorParams(params), 0);
    EXPECT_TRUE(Traced("GetSettingsStorage(config)"));
    EXPECT_EQ(params.updateMinHoursFailPeriod, 24u);
  }
  WritePacked("not a document");
  UpdatableSettingsReader reader(Folder(), &tracer, &locator);
  oru::objptr_t<oru::IStorage> root;
  EXPECT_LT(reader.GetSettingsStorage(root.put()), 0);
  EXPECT_TRUE(Traced("Failed to parse config"));
  EXPECT_FALSE(root);
}

TEST_F(UpdatableSettingsReaderTest, AnUnpackableFileThrowsOutOfTheConstructor) {
  std::ofstream(folder.File("csprmz.xms"), std::ios::binary) << "plain, not packed";
  // Unlike a missing file, one that exists but cannot be unpacked makes construction fail.
  EXPECT_THROW(UpdatableSettingsReader(Folder(), &tracer, &locator), oru::CheckResultFailedException);
}

// Each step of opening an existing file that fails leaves the constructor
// with its own line and the step's result.
TEST_F(UpdatableSettingsReaderTest, EachFailedOpeningStepThrowsWithItsLine) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    uint32_t line;
    oru::result_t result;  // 0: any failure
  } cases[] = {
      {"no unpacker",
       [this] {
         WritePacked(kDocument);
         locator.Provide(IUnpacker::iid, nullptr);
       },
       76, oru::eNoInterface},
      {"a folder of that name", [this] { std::filesystem::create_directory(folder.File("csprmz.xms")); }, 80, 0},
      {"the unpacker fails",
       [this] {
         WritePacked(kDocument);
         unpacker->Fail(static_cast<oru::result_t>(0x80000062));
       },
       83, static_cast<oru::result_t>(0x80000062)},
      {"not packed",
       [this] { std::ofstream(folder.File("csprmz.xms"), std::ios::binary) << "plain, not packed"; }, 83,
       oru::eInvalidType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case arranged: remove_all takes away a file as well as the
    // directory one case creates, and the unpacker is provided again and told to succeed.
    std::filesystem::remove_all(folder.File("csprmz.xms"));
    locator.Provide(IUnpacker::iid, unpacker.get());
    unpacker->Fail(oru::sOk);
    c.arrange();
    try {
      UpdatableSettingsReader reader(Folder(), &tracer, &locator);
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.line(), c.line);
      if (c.result != 0) {
        EXPECT_EQ(e.result(), c.result);
      }
      EXPECT_LT(e.result(), 0);
    }
  }
}

// The updates subsystem installs this reader in the public slot when it lists
// its logics: another subsystem opening the configuration reads the packed
// file through it.
TEST_F(UpdatableSettingsReaderTest, ThePublicSlotOpensThisReader) {
  bl_lib::LogicList listed;
  bl_lib::RegisterUpdatesLogics(listed);
  WritePacked(kDocument);
  const std::unique_ptr<IUpdatableSettingsReader> opened = OpenUpdatableSettings(Folder(), &tracer, &locator);
  ASSERT_NE(opened, nullptr);
  // The cast shows that the slot produced this reader and not another implementation of the
  // interface.
  EXPECT_NE(dynamic_cast<UpdatableSettingsReader*>(opened.get()), nullptr);
  oru::objptr_t<oru::IStorage> root;
  ASSERT_EQ(opened->GetSettingsStorage(root.put()), oru::sOk);
  // PasswordParams and the two nodes of the same name: repeated names are kept as separate
  // children.
  EXPECT_EQ(storage::GetChildCount(root.get()), 3u);
  EXPECT_STREQ(storage::GetNodeName(storage::GetChild(root.get(), 0u).get()).c_str(), "PasswordParams");
}

// A node whose value reads fail with a chosen code; with Extra =
// IStoragePosition it stands at row 12, column 5.
template <class... Extra>
class FailingNode final : public oru::UncountedObjectImpl<oru::IStorage, Extra...> {
 public:
  explicit FailingNode(std::string name) : m_name(std::move(name)) {}
  oru::result_t CreateChild(const char*, oru::IStorage**) override { return oru::eNotImplemented; }
  oru::result_t RemoveChild(const char*) override { return oru::eNotImplemented; }
  oru::result_t GetChild(uint32_t, oru::IStorage**) override { return oru::eNotImplemented; }
  oru::result_t OpenChild(const char*, oru::IStorage**) override { return oru::eNotImplemented; }
  // Follows the two-call pattern: a null buffer asks for the length, which includes the
  // terminating zero ("Node" gives 5), and the second call copies that many bytes.
  oru::result_t GetName(char* buffer, uint32_t* length) override {
    if (buffer == nullptr) {
      *length = static_cast<uint32_t>(m_name.size() + 1);
      return oru::sOk;
    }
    std::memcpy(buffer, m_name.c_str(), m_name.size() + 1);
    return oru::sOk;
  }
  oru::result_t GetChildCount(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetValueCount(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetValueByIndex(uint32_t, oru::variant_t*, uint32_t) override { return oru::eNotImplemented; }
  oru::result_t GetValueName(uint32_t, char*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t SetValue(const char*, const oru::variant_t&, uint32_t) override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t GetValue(const char*, oru::variant_t*, uint32_t) override {
    return static_cast<oru::result_t>(0x80000046);
  }
  oru::result_t Flush() override { return oru::eNotImplemented; }
  // Has no override keyword because the method exists in a base only when Extra holds
  // IStoragePosition. With an empty Extra it is an ordinary member that QueryInterface cannot lead
  // to.
  oru::result_t GetPosition(uint32_t* row, uint32_t* column) {
    *row = 12;
    *column = 5;
    return oru::sOk;
  }

 protected:
  // The nodes live on the test's stack, so the reference count must not delete them.
  void DeleteThis() override {}

 private:
  std::string m_name;
};

TEST(StorageHelpersTest, AFailedValueNamesItsNodeAndPosition) {
  FailingNode<IStoragePosition> positioned("BasesHealthMonitorUpdatableParams");
  uint32_t value = 0;
  try {
    storage::ReadUInt32(&positioned, "UpdateMaxFailCount", &value);
    ADD_FAILURE() << "no exception";
  } catch (const storage::StorageException& e) {
    EXPECT_EQ(e.message(), u"UpdateMaxFailCount at node BasesHealthMonitorUpdatableParams (row 12, column 5)");
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000046));
    EXPECT_EQ(e.row(), 12u);
    EXPECT_EQ(e.column(), 5u);
  }
  FailingNode<> plain("Node");
  try {
    storage::ReadUInt32(&plain, "X", &value);
    // A node that offers no position must raise the plain exception. The StorageException handler
    // stands first so that a positioned one is reported as a failure here.
    ADD_FAILURE() << "no exception";
  } catch (const storage::StorageException&) {
    ADD_FAILURE() << "no position known";
  } catch (const oru::ResultCodeException& e) {
    EXPECT_EQ(e.message(), u"X at node Node");
  }
}

TEST_F(UpdatableSettingsReaderTest, TheHostsNodesTellTheirRowAndColumn) {
  WritePacked(kDocument);
  UpdatableSettingsReader reader(Folder(), &tracer, &locator);
  oru::objptr_t<oru::IStorage> root;
  ASSERT_EQ(reader.GetSettingsStorage(root.put()), oru::sOk);
  const auto node = storage::GetChild(root.get(), 1u);
  void* raw = nullptr;
  ASSERT_EQ(node->QueryInterface(IStoragePosition::iid, &raw), oru::sOk);
  oru::objptr_t<IStoragePosition> position(static_cast<IStoragePosition*>(raw));
  uint32_t row = 0;
  uint32_t column = 0;
  ASSERT_EQ(position->GetPosition(&row, &column), oru::sOk);
  // The declaration is row 1, the root row 2, PasswordParams row 3 and this node row 4. Two spaces
  // of indent put its opening bracket in column 3, so both numbers count from 1.
  EXPECT_EQ(row, 4u);
  EXPECT_EQ(column, 3u);
  // The own value of a node without text is absent, an error for an item.
  EXPECT_THROW(storage::ReadOwnUInt32(node.get()), storage::StorageException);
}

}  // namespace
}  // namespace updates
