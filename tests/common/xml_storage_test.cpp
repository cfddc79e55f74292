#include "common/xml_storage.h"

#include <gtest/gtest.h>

#include "doubles/fake_service_locator.h"
#include "doubles/recording_io.h"
#include "doubles/xml_storage_factory_double.h"
#include "runtime/result.h"

namespace {

using oru::test::XmlStorageFactoryDouble;

TEST(CreateXmlStorageTest, AnEmptyOrMissingObjectStartsANewDocumentAnyOtherIsRead) {
  oru::test::RecordingIO empty;
  oru::test::RecordingIO one_byte(std::vector<uint8_t>{'<'});
  struct Case {
    const char* name;
    oru::IIO* io;
    int slot;
    uint32_t flag;
    const char* root;
  };
  const Case cases[] = {
      {"no object", nullptr, 3, 0, "rebranding"},
      {"0 bytes", &empty, 3, 0, "rebranding"},
      {"1 byte", &one_byte, 4, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlStorageFactoryDouble factory;
    factory.answer = oru::MakeResult(0x80000077);
    oru::test::FakeServiceLocator locator;
    locator.Provide(oru::IXmlStorageFactory2::iid, &factory);
    oru::IStorage* storage = nullptr;
    EXPECT_EQ(oru::wrappers::CreateXmlStorage(&locator, c.io, true, oru::string8_t("rebranding"), &storage),
              oru::MakeResult(0x80000077));
    ASSERT_EQ(factory.calls.size(), 1u);
    EXPECT_EQ(factory.calls[0].slot, c.slot);
    EXPECT_EQ(factory.calls[0].io, c.io);
    EXPECT_EQ(factory.calls[0].flag, c.flag);
    EXPECT_EQ(factory.calls[0].root_name, c.root);
    EXPECT_EQ(storage, nullptr);
    EXPECT_EQ(factory.RefCount(), 1u);
  }
}

TEST(CreateXmlStorageTest, TheSizeQueryAndTheLocatorFailWithTheirOwnCodes) {
  XmlStorageFactoryDouble factory;
  oru::test::FakeServiceLocator locator;
  locator.Provide(oru::IXmlStorageFactory2::iid, &factory);
  oru::test::RecordingIO io(std::vector<uint8_t>{'<'});
  io.FailSize(oru::MakeResult(0x80010105));
  oru::IStorage* storage = nullptr;
  EXPECT_EQ(oru::wrappers::CreateXmlStorage(&locator, &io, true, oru::string8_t("rebranding"), &storage),
            oru::MakeResult(0x80010105));
  EXPECT_TRUE(factory.calls.empty());

  oru::test::FakeServiceLocator without;
  without.SetMissingResult(oru::MakeResult(0x8000004C));
  EXPECT_EQ(oru::wrappers::CreateXmlStorage(&without, &io, true, oru::string8_t("rebranding"), &storage),
            oru::MakeResult(0x8000004C));
}

}  // namespace
