#include "belvok_host/file_io_objects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "belvok_host/belvok_root.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "doubles/temp_folder.h"
#include "statistics/public/framework_objects.h"

namespace belvok_host {
namespace {

using belvok::ObjectRef;
using belvok::SystemOf;
using belvok::SystemOperation;

class FileIoObjectsTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream out(folder.File(name), std::ios::binary);
    out << bytes;
  }
  static void Close(ObjectRef* object) { SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(SystemOf(object)); }
  static std::u16string Name(ObjectRef* object) {
    oru::string16_t name;
    EXPECT_EQ(SystemOperation<statistics::GetNameOp>(object, statistics::kOpGetName)(SystemOf(object), &name), 0);
    return std::u16string(name.data(), name.size());
  }

  BelvokRoot root;
  oru::test::TempFolder folder;
};

TEST_F(FileIoObjectsTest, MadeByTheRootNamedThenOpenedWhenFinished) {
  Write("a.bin", std::string(10, 'a'));
  const size_t before = OpenFileIoObjectCount();
  struct Case {
    std::u16string name;
    oru::result_t finished;
  };
  for (const Case& c : {Case{folder.Wide("a.bin"), oru::sOk}, Case{folder.Wide("none.bin"), oru::eNotFound},
                        Case{folder.Wide(), oru::eAccessDenied}, Case{u"", oru::eInvalidArgument}}) {
    ObjectRef* io = nullptr;
    ASSERT_EQ(SystemOperation<belvok::CreateObjectOp>(root.Object(), belvok::kOpCreateObject)(
                  root.System(), &io, statistics::kInterfaceIoObject, statistics::kIoOverFile, 0),
              0);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(SystemOperation<statistics::SetNameOp>(io, statistics::kOpSetName)(
                  SystemOf(io), c.name.data(), static_cast<uint32_t>(c.name.size())),
              0);
    EXPECT_EQ(SystemOperation<belvok::FinishCreationOp>(io, belvok::kOpFinishCreation)(SystemOf(io)), c.finished);
    if (c.finished == oru::sOk) {
      // Named once: a finished object keeps its name.
      EXPECT_EQ(SystemOperation<statistics::SetNameOp>(io, statistics::kOpSetName)(SystemOf(io), u"x", 1),
                oru::eAccessDenied);
      EXPECT_EQ(Name(io), c.name);
    }
    EXPECT_EQ(OpenFileIoObjectCount(), before + 1);
    Close(io);
  }
  EXPECT_EQ(OpenFileIoObjectCount(), before);
}

TEST_F(FileIoObjectsTest, ReadsAtAnOffsetGivesItsSizeAndAnswersItsModel) {
  Write("outer.bin", "container");
  Write("inner.bin", "0123456789");
  ObjectRef* outer = OpenFileIoObject(folder.Wide("outer.bin"));
  ObjectRef* inner = OpenFileIoObject(folder.Wide("inner.bin"), outer);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(OpenFileIoObject(folder.Wide("missing.bin")), nullptr);

  uint64_t size = 0;
  const auto get_size = belvok::ObjectOperation<statistics::IoGetSizeOp>(inner, statistics::kIoOpGetSize);
  EXPECT_EQ(get_size(inner, statistics::kPropertySize, statistics::kSizeKindWhole, &size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(get_size(inner, statistics::kPropertySize, 1, &size), oru::eNotSupported);

  const auto read_at = belvok::ObjectOperation<statistics::IoReadAtOp>(inner, statistics::kIoOpReadAt);
  struct Case {
    uint64_t offset;
    uint32_t count;
    oru::result_t result;
    std::string bytes;
  };
  for (const Case& c : {Case{0, 4, 0, "0123"}, Case{6, 4, 0, "6789"}, Case{8, 4, statistics::kIoEndOfData, "89"},
                        Case{20, 4, statistics::kIoEndOfData, ""}}) {
    char buffer[8] = {};
    uint32_t read = 99;
    EXPECT_EQ(read_at(inner, c.offset, buffer, c.count, &read), c.result) << c.offset;
    EXPECT_EQ(std::string(buffer, read), c.bytes) << c.offset;
  }

  const auto recognize = SystemOperation<statistics::RecognizeOp>(inner, statistics::kOpRecognize);
  EXPECT_EQ(recognize(SystemOf(inner), statistics::kInterfaceIoObject), 1);
  EXPECT_EQ(recognize(SystemOf(inner), 13), 0);
  const auto parent_of = [](ObjectRef* object, uint32_t interface) {
    ObjectRef* parent = reinterpret_cast<ObjectRef*>(1);
    const oru::result_t rc =
        SystemOperation<statistics::GetParentOp>(object, statistics::kOpGetParent)(SystemOf(object), &parent, interface);
    EXPECT_EQ(rc == 0, parent != nullptr);
    return parent;
  };
  EXPECT_EQ(parent_of(inner, statistics::kInterfaceIoObject), outer);
  EXPECT_EQ(parent_of(inner, 0), outer);
  EXPECT_EQ(parent_of(outer, 0), nullptr);
  const auto identity = [](ObjectRef* object) {
    return SystemOperation<belvok::ReadUint32PropertyOp>(object, belvok::kOpReadUint32Property)(
        SystemOf(object), statistics::kPropertyIdentity);
  };
  EXPECT_NE(identity(inner), 0u);
  EXPECT_NE(identity(inner), identity(outer));

  // Pointer properties are kept per object; null removes one.
  int bag = 0;
  const auto get = [](ObjectRef* object, uint32_t id) {
    return SystemOperation<belvok::GetPointerPropertyOp>(object, belvok::kOpGetPointerProperty)(SystemOf(object), id);
  };
  const auto set = SystemOperation<belvok::SetPointerPropertyOp>(inner, belvok::kOpSetPointerProperty);
  EXPECT_EQ(get(inner, 0x08C00001), nullptr);
  EXPECT_EQ(set(SystemOf(inner), 0x08C00001, &bag), 0);
  EXPECT_EQ(get(inner, 0x08C00001), &bag);
  EXPECT_EQ(get(outer, 0x08C00001), nullptr);
  EXPECT_EQ(set(SystemOf(inner), 0x08C00001, nullptr), 0);
  EXPECT_EQ(get(inner, 0x08C00001), nullptr);
  Close(inner);
  Close(outer);
}

}  // namespace
}  // namespace belvok_host
