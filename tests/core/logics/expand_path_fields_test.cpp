#include "core/logics/expand_path_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/belvok_root_services.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"

namespace bl_lib {
namespace {

using Table = belvok_host::BelvokRoot::Table;

constexpr uint32_t kSettingsSerId = 0x7A0100;
constexpr uint32_t kNestedSerId = 0x7A0101;
constexpr uint32_t kUndescribedSerId = 0x7A0999;
constexpr uint32_t kLoopSerId = 0x7A0200;
constexpr uint32_t kPath = kFieldFlagPath;

std::u16string Text(const cStringObj& text) {
  return text.data == nullptr ? std::u16string() : std::u16string(text.data, text.length);
}

struct Nested {
  cStringObj path{u"%DataFolder%/nested"};
  uint32_t number = 0;
};

// A settings structure with a field of every kind the walk meets.
class cPathSettings : public cSerializableOf<cPathSettings, cSerializable, kSettingsSerId> {
 public:
  cStringObj plain{u"%DataFolder%/plain"};
  cStringObj path{u"%DataFolder%/a"};
  oru::string16_t path16 = u"%DataFolder%/b";
  oru::string8_t path8 = "%DataFolder%/\xC3\xBC";
  cStringObj skipped{u"%DataFolder%/skipped"};
  cStringObj in_vector{u"%DataFolder%/vector"};
  uint32_t number = 7;
  Nested* pointed = nullptr;
  Nested* null_pointed = nullptr;
  cStringObj* string_pointer = nullptr;
  Nested nested;
  Nested undescribed;

  oru::result_t CopyFields(const cPathSettings&) noexcept { return oru::sOk; }
};

uint32_t OffsetOf(const void* structure, const void* field) {
  return static_cast<uint32_t>(static_cast<const char*>(field) - static_cast<const char*>(structure));
}

class ExpandPathFieldsTest : public ::testing::Test {
 protected:
  ExpandPathFieldsTest() {
    environment.SetVariable(u"DataFolder", u"/var/ztr");
    host_locator.Provide(IEnvironment::iid, &environment);
    root.SetHostLocator(&host_locator);

    const cPathSettings& s = *settings;
    using oru::SerField;
    settings_records = {
        // A basic field without the path flag comes first: the walk goes on.
        SerField(kFieldTypeBelvokString, "plain", 0, OffsetOf(&s, &s.plain), sizeof(cStringObj)),
        SerField(kFieldTypeBelvokString, "path", kPath, OffsetOf(&s, &s.path), sizeof(cStringObj)),
        SerField(kFieldTypeString16, "path16", kPath, OffsetOf(&s, &s.path16), sizeof(oru::string16_t)),
        SerField(kFieldTypeString8, "path8", kPath, OffsetOf(&s, &s.path8), sizeof(oru::string8_t)),
        SerField(kFieldTypeBelvokString, "skipped", kPath | kFieldFlagSkip, OffsetOf(&s, &s.skipped), 24),
        SerField(kFieldTypeBelvokString, "in_vector", kPath | kFieldFlagVector, OffsetOf(&s, &s.in_vector), 24),
        SerField(0x12, "number", kPath, OffsetOf(&s, &s.number), 4),
        SerField(kNestedSerId, "pointed", kFieldFlagPointer, OffsetOf(&s, &s.pointed), sizeof(void*)),
        SerField(kNestedSerId, "null_pointed", kFieldFlagPointer, OffsetOf(&s, &s.null_pointed), sizeof(void*)),
        SerField(kFieldTypeBelvokString, "string_pointer", kPath | kFieldFlagPointer,
                 OffsetOf(&s, &s.string_pointer), sizeof(void*)),
        SerField(kNestedSerId, "nested", 0, OffsetOf(&s, &s.nested), sizeof(Nested)),
        SerField(kUndescribedSerId, "undescribed", 0, OffsetOf(&s, &s.undescribed), sizeof(Nested)),
        oru::SerEndField()};
    const Nested n;
    nested_records = {SerField(kFieldTypeBelvokString, "path", kPath, OffsetOf(&n, &n.path), sizeof(cStringObj)),
                      oru::SerEndField()};
    auto services = belvok_host::RootServicesOf(root);
    services->AddFieldRecords(kSettingsSerId, settings_records.data());
    services->AddFieldRecords(kNestedSerId, nested_records.data());

    settings->pointed = &pointed;
    settings->string_pointer = &pointed_string;
  }
  ~ExpandPathFieldsTest() override { bv_oru::SetBelvokRoot(nullptr); }

  size_t SystemCalls(uint32_t op) const {
    size_t n = 0;
    for (const auto& call : root.Calls(Table::System)) n += call.op == op;
    return n;
  }

  belvok_host::BelvokRoot root;
  // Bound before the structures below are made: their texts live on its heap.
  struct RootBinding {
    explicit RootBinding(belvok::ObjectRef* root) { bv_oru::SetBelvokRoot(root); }
  } binding{root.Object()};
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceLocator host_locator;
  std::vector<oru::SerFieldDescriptor> settings_records;
  std::vector<oru::SerFieldDescriptor> nested_records;
  Nested pointed;
  cStringObj pointed_string{u"%DataFolder%/pointed"};
  cPathSettings settings_value;
  cPathSettings* settings = &settings_value;
};

TEST_F(ExpandPathFieldsTest, PathFieldsOfEveryTextKindAreExpandedAndTheRestLeftAlone) {
  ExpandPathFields(root.Object(), settings, kSettingsSerId);
  const cPathSettings& s = *settings;
  EXPECT_EQ(Text(s.path), u"/var/ztr/a") << "expanded in place";
  EXPECT_EQ(std::u16string(s.path16.c_str()), u"/var/ztr/b") << "converted and back";
  EXPECT_EQ(std::string(s.path8.c_str()), "/var/ztr/\xC3\xBC") << "converted and back";
  EXPECT_EQ(Text(pointed.path), u"/var/ztr/nested") << "through a pointer";
  EXPECT_EQ(Text(pointed_string), u"/var/ztr/pointed") << "a path field through a pointer";
  EXPECT_EQ(Text(s.nested.path), u"/var/ztr/nested") << "a nested structure";

  EXPECT_EQ(Text(s.plain), u"%DataFolder%/plain") << "no path flag";
  EXPECT_EQ(Text(s.skipped), u"%DataFolder%/skipped") << "flag 0x20";
  EXPECT_EQ(Text(s.in_vector), u"%DataFolder%/vector") << "a vector is no single text";
  EXPECT_EQ(s.number, 7u) << "another basic type";
  EXPECT_EQ(Text(s.undescribed.path), u"%DataFolder%/nested") << "no records for its type";
  EXPECT_EQ(s.null_pointed, nullptr);

  // Records asked: the settings, the pointed and nested structures, and the
  // undescribed one; six expansions.
  EXPECT_EQ(SystemCalls(belvok::kOpGetFieldRecords), 4u);
  EXPECT_EQ(SystemCalls(belvok::kOpSendSystemMessage), 6u);
  EXPECT_EQ(environment.Asked().size(), 6u);
}

TEST_F(ExpandPathFieldsTest, AFailedExpansionKeepsEveryText) {
  environment.FailExpansion(oru::eOutOfMemory);
  ExpandPathFields(root.Object(), settings, kSettingsSerId);
  EXPECT_EQ(Text(settings->path), u"%DataFolder%/a");
  EXPECT_EQ(std::u16string(settings->path16.c_str()), u"%DataFolder%/b");
  EXPECT_EQ(std::string(settings->path8.c_str()), "%DataFolder%/\xC3\xBC");
}

TEST_F(ExpandPathFieldsTest, WithoutRecordsOrRootThereIsNoWalk) {
  ExpandPathFields(root.Object(), settings, kUndescribedSerId);
  EXPECT_EQ(SystemCalls(belvok::kOpGetFieldRecords), 1u);
  EXPECT_EQ(SystemCalls(belvok::kOpSendSystemMessage), 0u);
  root.ClearCalls();
  ExpandPathFields(nullptr, settings, kSettingsSerId);
  ExpandPathFields(root.Object(), nullptr, kSettingsSerId);
  EXPECT_TRUE(root.Calls().empty());
  EXPECT_EQ(Text(settings->path), u"%DataFolder%/a");
}

TEST_F(ExpandPathFieldsTest, AStructureNestingItselfEndsAtTheDepthLimit) {
  struct Loop {
    cStringObj path{u"%DataFolder%"};
  } loop;
  const oru::SerFieldDescriptor records[] = {
      oru::SerField(kFieldTypeBelvokString, "path", kPath, 0, sizeof(cStringObj)),
      oru::SerField(kLoopSerId, "self", 0, 0, sizeof(Loop)), oru::SerEndField()};
  belvok_host::RootServicesOf(root)->AddFieldRecords(kLoopSerId, records);
  ExpandPathFields(root.Object(), &loop, kLoopSerId);
  EXPECT_EQ(Text(loop.path), u"/var/ztr");
  EXPECT_EQ(SystemCalls(belvok::kOpGetFieldRecords), kMaxPathFieldDepth);
}

TEST_F(ExpandPathFieldsTest, TheSettingsEventExpandsKind1Only) {
  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<ExpandPathFieldsInSettings> logic(new ExpandPathFieldsInSettings(setting.context));
  for (uint32_t kind : {0u, 2u, 4u}) logic->OnTaskSettingsChanged("profile", settings, 0, kind, 0);
  logic->OnTaskSettingsChanged("profile", nullptr, 0, 1, 0);
  EXPECT_EQ(SystemCalls(belvok::kOpGetFieldRecords), 0u);
  logic->OnTaskSettingsChanged("profile", settings, 0, 1, 0);
  EXPECT_EQ(Text(settings->path), u"/var/ztr/a");
  ASSERT_FALSE(root.Calls(Table::System).empty());
  for (const auto& call : root.Calls(Table::System)) {
    if (call.op == belvok::kOpGetFieldRecords) {
      EXPECT_EQ(call.args[0], kSettingsSerId) << "the structure's own serialization id";
      break;
    }
  }
}

TEST_F(ExpandPathFieldsTest, TheCreatorSubscribesTheSettingsEventOrFails) {
  product_platform::test::LogicTestSetting setting;
  product_platform::ILogic* made = nullptr;
  try {
    kExpandPathFieldsRegistration.creator(&made, setting.context);
    ADD_FAILURE() << "no dispatcher to subscribe with";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(std::string(e.file()), kLogicFactorySource);
    EXPECT_EQ(e.line(), 38u);
  }
  auto dispatcher = product_platform::EventsDispatcher::Create();
  product_platform::test::LocatorAnswer answer(product_platform::SubscriptionIdOf(ITaskSettingsChangedEvents::iid),
                                               dispatcher->AsInterface());
  setting.locator.Provide(product_platform::SubscriptionIdOf(ITaskSettingsChangedEvents::iid), &answer);
  kExpandPathFieldsRegistration.creator(&made, setting.context);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dispatcher->sinks().TakeSnapshot().size(), 1u);
  made->Release();

  const LogicRegistration& r = kExpandPathFieldsRegistration;
  EXPECT_EQ(r.clsid, 0x62386EBEu);
  ASSERT_NE(r.subscribedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0x1089CD62}));
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
}

}  // namespace
}  // namespace bl_lib
