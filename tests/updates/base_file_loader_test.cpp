#include "updates/base_file_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "doubles/auto_update_doubles.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/storage_tree_double.h"
#include "doubles/temp_folder.h"
#include "runtime/exception.h"
#include "runtime/variant.h"

namespace vant::updatable_base {
namespace {

using oru::test::FakeEnvironment;
using oru::test::FakeServiceLocator;
using oru::test::MemoryTracer;
using oru::test::PackedIOFactoryDouble;
using oru::test::StorageTreeNode;
using oru::test::TempFolder;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::string Narrow(const oru::string16_t& text) { return std::string(text.begin(), text.end()); }

class BaseFileLoaderTest : public ::testing::Test {
 public:
  BaseFileLoaderTest() {
    environment.SetVariable(u"Bases", folder.Wide());
    std::ofstream(folder.File("vant.xms")) << "packed";
    packer.SetContent("<unpacked/>");
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(IPackedIOFactory::iid, &packer);
    locator.Provide(oru::ITracer::iid, &tracer);
  }

  TempFolder folder;
  FakeEnvironment environment;
  FakeEnvironment bare_environment;  // %Bases% not defined
  PackedIOFactoryDouble packer;
  MemoryTracer tracer;
  FakeServiceLocator locator;
};

TEST_F(BaseFileLoaderTest, OpensTheExpandedPathUnpackedForReading) {
  BaseFileLoader loader(&locator, u"%Bases%/vant.xms");
  ASSERT_NE(loader.stream(), nullptr);
  char text[32] = {};
  uint32_t read = 0;
  ASSERT_EQ(loader.stream()->Read(text, sizeof(text), &read), 0);
  EXPECT_EQ(std::string(text, read), "<unpacked/>");
  ASSERT_EQ(packer.Calls().size(), 1u);
  EXPECT_EQ(Narrow(packer.Calls()[0].path), folder.File("vant.xms"));
  EXPECT_EQ(packer.Calls()[0].access, 1u);
  EXPECT_EQ(packer.Calls()[0].mode, 4u);
}

TEST_F(BaseFileLoaderTest, EachFailureThrowsItsCodeAndMessage) {
  struct Case {
    const char* what;
    const char16_t* path;
    std::function<void(BaseFileLoaderTest&)> arrange;
    oru::result_t code;
    std::string message;  // "<folder>" stands for the bases folder
  };
  const Case cases[] = {
      {"empty path", u"", {}, oru::eUnexpected, "Base file path is empty"},
      {"file missing", u"%Bases%/absent.xms", {}, oru::eNotFound, "Base file <folder>/absent.xms not found"},
      {"variable undefined", u"%Bases%/vant.xms",
       [](BaseFileLoaderTest& t) { t.locator.Provide(IEnvironment::iid, &t.bare_environment); }, oru::eNotFound,
       "Base file  not found"},
      {"no packer", u"%Bases%/vant.xms",
       [](BaseFileLoaderTest& t) { t.locator.Provide(IPackedIOFactory::iid, nullptr); }, oru::eNoInterface,
       "Can't get IPackedIOFactory"},
      {"unpacking fails", u"%Bases%/vant.xms",
       [](BaseFileLoaderTest& t) { t.packer.Fail(oru::eInvalidType); }, oru::eInvalidType,
       "Can't unsqueeze base file <folder>/vant.xms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BaseFileLoaderTest& t = *this;
    if (c.arrange) c.arrange(t);
    std::string expected = c.message;
    if (const auto at = expected.find("<folder>"); at != std::string::npos) expected.replace(at, 8, folder.path());
    try {
      BaseFileLoader loader(&locator, c.path);
      FAIL() << "no throw";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), c.code);
      EXPECT_EQ(Narrow(e.message()), expected);
    }
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(IPackedIOFactory::iid, &packer);
    packer.Fail(oru::sOk);
  }
}

class StorageReaderTest : public ::testing::Test {
 protected:
  StorageReaderTest() {
    root.Add("wifi_protection_config").Add("EnableThresholdValue").Put("value", oru::variant_t(uint32_t{7}));
  }

  MemoryTracer tracer;
  StorageTreeNode root;
};

TEST_F(StorageReaderTest, PathsSplitAtEitherSlashAndSkipEmptyNames) {
  StorageReader reader(&tracer, &root);
  oru::objptr_t<oru::IStorage> expected;
  ASSERT_EQ(reader.GetNodeByPath("wifi_protection_config/EnableThresholdValue", expected.put()), 0);
  for (const char* path : {"//wifi_protection_config\\EnableThresholdValue", "wifi_protection_config//EnableThresholdValue/",
                           "\\wifi_protection_config\\EnableThresholdValue"}) {
    SCOPED_TRACE(path);
    oru::objptr_t<oru::IStorage> node;
    ASSERT_EQ(reader.GetNodeByPath(path, node.put()), 0);
    EXPECT_EQ(node.get(), expected.get());
  }
  oru::objptr_t<oru::IStorage> top;
  ASSERT_EQ(reader.GetNodeByPath("", top.put()), 0);
  EXPECT_EQ(top.get(), static_cast<oru::IStorage*>(&root));
}

TEST_F(StorageReaderTest, AMissingStepIsTracedAndAnswered) {
  StorageReader reader(&tracer, &root);
  oru::objptr_t<oru::IStorage> node;
  EXPECT_EQ(reader.GetNodeByPath("wifi_protection_config/Other", node.put()), StorageTreeNode::kNotFound);
  EXPECT_FALSE(node);
  bool traced = false;
  for (const auto& line : tracer.Lines()) {
    traced = traced || (line.level == 300 &&
                        line.text.find("node->GetNode(item.c_str(), nextNode.Ref())") != std::string::npos);
  }
  EXPECT_TRUE(traced);
}

TEST_F(StorageReaderTest, TheThresholdIsReadFromItsValueAttribute) {
  StorageReader reader(&tracer, &root);
  uint32_t value = 0;
  EXPECT_EQ(reader.GetNodeAttributeValue(&value), 0);
  EXPECT_EQ(value, 7u);
}

TEST_F(StorageReaderTest, WithoutTheNodeOrTheAttributeTheValueStays) {
  StorageTreeNode bare;
  bare.Add("wifi_protection_config");
  StorageReader missing_node(&tracer, &bare);
  uint32_t value = 0;
  EXPECT_EQ(missing_node.GetNodeAttributeValue(&value), StorageTreeNode::kNotFound);
  EXPECT_EQ(value, 0u);
  bool warned = false;
  for (const auto& line : tracer.Lines()) {
    warned = warned || (line.level == 500 &&
                        line.text.find("GetNodeAttributeValue. Could not get node with path "
                                       "wifi_protection_config/EnableThresholdValue. rc = ") != std::string::npos);
  }
  EXPECT_TRUE(warned);

  StorageTreeNode no_value;
  no_value.Add("wifi_protection_config").Add("EnableThresholdValue").Put("other", oru::variant_t(uint32_t{3}));
  StorageReader missing_value(&tracer, &no_value);
  EXPECT_LT(missing_value.GetNodeAttributeValue(&value), 0);
  EXPECT_EQ(value, 0u);
}

}  // namespace
}  // namespace vant::updatable_base
