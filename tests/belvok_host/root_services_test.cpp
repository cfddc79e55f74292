#include "belvok_host/root_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/logics/gui_mock.h"
#include "core/public/belvok_root_services.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"

namespace belvok_host {
namespace {

using Table = BelvokRoot::Table;

uintptr_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// A framework object of the simplest kind, to show the system slots are the
// root's only.
void* CreateHeadOnly(void*, belvok::ObjectRef* parent, uint32_t) {
  void* block = nullptr;
  belvok::SystemOperation<belvok::AllocOp>(parent, belvok::kOpAlloc)(belvok::SystemOf(parent), &block,
                                                                      sizeof(belvok::FrameworkObjectHead));
  std::memset(block, 0, sizeof(belvok::FrameworkObjectHead));
  return block;
}

class RootServicesTest : public ::testing::Test {
 protected:
  RootServicesTest() {
    locator.Provide(IEnvironment::iid, &environment);
    root.SetHostLocator(&locator);
    environment.SetVariable(u"DataFolder", u"/var/ztr");
  }

  oru::result_t Load(const char* name, void** plugin) {
    return belvok::ObjectOperation<belvok::LoadPluginOp>(root.Object(), belvok::kOpLoadPlugin)(root.Object(), name,
                                                                                               0xC00000, plugin);
  }
  oru::result_t PluginData(void* plugin, void* buffer, uint32_t* size, uint32_t selector) {
    return belvok::SystemOperation<belvok::GetPluginDataOp>(root.Object(), belvok::kOpGetPluginData)(
        root.System(), plugin, buffer, size, selector);
  }
  oru::result_t Expand(cStringObj& text) { return belvok::ExpandVariablesIn(root.Object(), text); }
  oru::result_t Records(uint32_t serid, const oru::SerFieldDescriptor** out) {
    return belvok::SystemOperation<belvok::GetFieldRecordsOp>(root.Object(), belvok::kOpGetFieldRecords)(
        root.System(), serid, out);
  }
  oru::result_t Create(belvok::ObjectRef** out, uint32_t interface, uint32_t plugin) {
    return belvok::SystemOperation<belvok::CreateObjectOp>(root.Object(), belvok::kOpCreateObject)(
        root.System(), out, interface, plugin, 0);
  }
  std::u16string Text(const cStringObj& text) {
    return text.data == nullptr ? std::u16string() : std::u16string(text.data, text.length);
  }
  // A framework string with `value`, its buffer from the root heap.
  void Assign(cStringObj& text, const char16_t* value) {
    auto assign = reinterpret_cast<belvok::AssignStringFunction>(root.KernelFunction(belvok::kAssignString));
    ASSERT_EQ(assign(&text, 0, belvok::kToEnd, value, 0, belvok::kCodePageUtf16), 0);
  }
  void Release(cStringObj& text) {
    root.Heap().Free(text.data);
    text.data = nullptr;
    text.length = text.capacity = 0;
  }

  BelvokRoot root;
  std::shared_ptr<RootServices> services = RootServicesOf(root);
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceLocator locator;
};

TEST_F(RootServicesTest, TheProductsFrameworkHasNoPluginsDescriptorsOrObjectClasses) {
  ASSERT_NE(services, nullptr);
  void* plugin = &plugin;
  EXPECT_EQ(Load("cpnBELVOK_REMOTE_API", &plugin), belvok::kBelvokNotFound);
  EXPECT_EQ(plugin, nullptr);
  static const oru::SerFieldDescriptor kEnd = oru::SerEndField();
  const oru::SerFieldDescriptor* records = &kEnd;
  EXPECT_EQ(Records(0x220100, &records), belvok::kBelvokNotFound);
  EXPECT_EQ(records, nullptr);
  belvok::ObjectRef* object = root.Object();
  EXPECT_EQ(Create(&object, 0xFDE9, 0xE2C5), belvok::kBelvokNotFound);
  EXPECT_EQ(object, nullptr);
}

TEST_F(RootServicesTest, ALoadedPluginGivesItsFunctionTableForSelector4) {
  static const int kTable[48] = {};
  services->AddPlugin("cpnTEST", kTable);
  void* plugin = nullptr;
  ASSERT_EQ(Load("cpnTEST", &plugin), 0);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(Load("cpntest", &plugin), belvok::kBelvokNotFound) << "names match exactly";

  const auto calls = root.Calls(Table::Object);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().op, belvok::kOpLoadPlugin);
  EXPECT_EQ(calls.front().args[1], 0xC00000u);

  ASSERT_EQ(Load("cpnTEST", &plugin), 0);
  const void* table = nullptr;
  uint32_t size = sizeof table;
  EXPECT_EQ(PluginData(plugin, &table, &size, belvok::kPluginDataFunctionTable), 0);
  EXPECT_EQ(table, kTable);
  EXPECT_EQ(size, sizeof table);

  struct Case {
    void* plugin;
    uint32_t size;
    uint32_t selector;
    oru::result_t expected;
  };
  int stranger = 0;
  for (const Case& c : {Case{plugin, 4, 4, oru::eBufferTooSmall}, Case{plugin, 8, 3, oru::eNotSupported},
                        Case{&stranger, 8, 4, oru::eInvalidArgument}, Case{nullptr, 8, 4, oru::eInvalidArgument}}) {
    const void* out = nullptr;
    uint32_t in_out = c.size;
    EXPECT_EQ(PluginData(c.plugin, &out, &in_out, c.selector), c.expected) << c.size << " " << c.selector;
    EXPECT_EQ(out, nullptr);
    if (c.expected == oru::eBufferTooSmall) {
      EXPECT_EQ(in_out, sizeof(void*)) << "the size needed";
    }
  }
}

TEST_F(RootServicesTest, TheExpansionMessageExpandsTheStringInPlaceThroughTheEnvironment) {
  cStringObj text;
  Assign(text, u"%DataFolder%\\bases %Unknown%");
  EXPECT_EQ(Expand(text), 0);
  EXPECT_EQ(Text(text), u"/var/ztr\\bases %Unknown%");

  environment.FailExpansion(oru::eOutOfMemory);
  Assign(text, u"%DataFolder%");
  EXPECT_EQ(Expand(text), oru::eOutOfMemory);
  EXPECT_EQ(Text(text), u"%DataFolder%") << "a failed expansion leaves the text";
  environment.FailExpansion(0);

  cStringObj empty;
  EXPECT_EQ(Expand(empty), 0);
  EXPECT_EQ(Text(empty), u"");

  root.SetHostLocator(nullptr);
  Assign(text, u"%DataFolder%");
  EXPECT_EQ(Expand(text), oru::eNotImplemented) << "no environment to expand with";
  EXPECT_EQ(Text(text), u"%DataFolder%");

  // Another message, or no string, is not the root's.
  auto send = belvok::SystemOperation<belvok::SendSystemMessageOp>(root.Object(), belvok::kOpSendSystemMessage);
  EXPECT_EQ(send(root.System(), 0x0AB3FB34, 0x58E29A24, nullptr, nullptr, nullptr), oru::eNotSupported);
  EXPECT_EQ(send(root.System(), belvok::kMessageClassExpandVariables, belvok::kMessageIdExpandVariables, nullptr,
                 nullptr, nullptr),
            oru::eInvalidArgument);
  Release(text);
  Release(empty);
}

TEST_F(RootServicesTest, AMessageTheHostAddedIsAnsweredByItsHandler) {
  auto send = belvok::SystemOperation<belvok::SendSystemMessageOp>(root.Object(), belvok::kOpSendSystemMessage);
  int calls = 0;
  services->AddSystemMessage(0x828F2F82, 0x6D649E90, [&calls] {
    ++calls;
    return static_cast<int32_t>(0);
  });
  EXPECT_EQ(send(root.System(), 0x828F2F82, 0x6D649E90, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(calls, 1);
  services->AddSystemMessage(0x828F2F82, 0x6D649E90, [] { return static_cast<int32_t>(oru::eUnexpected); });
  EXPECT_EQ(send(root.System(), 0x828F2F82, 0x6D649E90, nullptr, nullptr, nullptr), oru::eUnexpected);
  EXPECT_EQ(send(root.System(), 0x828F2F82, 0x6D649E91, nullptr, nullptr, nullptr), oru::eNotSupported);
  EXPECT_EQ(calls, 1);
}

TEST_F(RootServicesTest, FieldRecordsAndObjectClassesAreAnsweredOnceAdded) {
  static const oru::SerFieldDescriptor kRecords[] = {oru::SerField(0x38, "path", 0x10000000, 8, 24),
                                                     oru::SerEndField()};
  services->AddFieldRecords(0x7A0001, kRecords);
  const oru::SerFieldDescriptor* records = nullptr;
  EXPECT_EQ(Records(0x7A0001, &records), 0);
  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(Records(0x7A0002, &records), belvok::kBelvokNotFound);

  services->AddObjectClass(0xFDE9, 0xE2C5);
  belvok::ObjectRef* object = nullptr;
  ASSERT_EQ(Create(&object, 0xFDE9, 0xE2C5), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(root.Objects().Receivers(), std::vector<belvok::ObjectRef*>{object});
  EXPECT_EQ(Create(&object, 0xFDE9, 0xE2C6), belvok::kBelvokNotFound);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Create(nullptr, 0xFDE9, 0xE2C5), oru::eInvalidArgument);
  ASSERT_EQ(root.Objects().Receivers().size(), 1u);
  // Closed by its system slot 23.
  belvok::ObjectRef* made = root.Objects().Receivers().front();
  EXPECT_EQ(belvok::SystemOperation<belvok::CloseOp>(made, belvok::kOpClose)(belvok::SystemOf(made)), 0);
  EXPECT_TRUE(root.Objects().Receivers().empty());
}

TEST_F(RootServicesTest, TheSystemSlotsAreTheRootsOnly) {
  auto register_class = belvok::ObjectOperation<belvok::RegisterClassOp>(root.Object(), belvok::kOpRegisterClass);
  register_class(root.Object(), 7, 1, 0, 0, &CreateHeadOnly);
  auto* head = static_cast<belvok::FrameworkObjectHead*>(root.CreateFrameworkObject(7, 1));
  ASSERT_NE(head, nullptr);
  services->AddObjectClass(0xFDE9, 0xE2C5);
  belvok::ObjectRef* object = nullptr;
  auto create = belvok::SystemOperation<belvok::CreateObjectOp>(&head->ref, belvok::kOpCreateObject);
  EXPECT_EQ(create(belvok::SystemOf(&head->ref), &object, 0xFDE9, 0xE2C5, 0), oru::eNotSupported);
  EXPECT_EQ(object, nullptr);
  const oru::SerFieldDescriptor* records = nullptr;
  auto get_records = belvok::SystemOperation<belvok::GetFieldRecordsOp>(&head->ref, belvok::kOpGetFieldRecords);
  EXPECT_EQ(get_records(belvok::SystemOf(&head->ref), 0x7A0001, &records), oru::eNotSupported);
  root.Heap().Free(head);
}

TEST_F(RootServicesTest, TheConfigurationObjectTakesARequestOfItsType) {
  auto request_op = belvok::ObjectOperation<belvok::ConfigurationRequestOp>(root.ConfigurationObject().Ref(),
                                                                            belvok::kOpConfigurationRequest);
  cGuiMockRequest request;
  EXPECT_EQ(request_op(root.ConfigurationObject().Ref(), 0x130200, &request), 0);
  EXPECT_EQ(request_op(root.ConfigurationObject().Ref(), 0x161600, &request), 0) << "a base of the request";
  EXPECT_EQ(request_op(root.ConfigurationObject().Ref(), 0x220100, &request), oru::eInvalidArgument);
  EXPECT_EQ(request_op(root.ConfigurationObject().Ref(), 0x130200, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(root.ConfigurationObject().CallCount(belvok::kOpConfigurationRequest), 4u);
  const auto calls = root.Calls(Table::Object);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().args[0], 0x130200u);
  EXPECT_EQ(calls.front().args[1], Word(&request));
}

}  // namespace
}  // namespace belvok_host
