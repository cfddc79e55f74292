#include "core/logics/state_to_notification_converter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

// The general converter: answers a set code and records the state asked.
class BaseConverterDouble final : public oru::UncountedObjectImpl<IStateToNotificationConverter> {
 public:
  uint32_t ConvertState(const oru::string8_t& name) override {
    last_state = name.c_str();
    ++calls;
    if (throws) throw std::runtime_error("converter failed");
    return answer;
  }
  using oru::UncountedObjectImpl<IStateToNotificationConverter>::RefCount;

  uint32_t answer = 0;
  std::string last_state;
  uint32_t calls = 0;
  bool throws = false;

 protected:
  void DeleteThis() override {}
};

BaseConverterDouble g_base;
product_platform::LogicContext* g_seen_context = nullptr;
oru::result_t g_factory_answer = 0;

oru::result_t MakeBase(product_platform::LogicContext* context, IStateToNotificationConverter** out) {
  g_seen_context = context;
  if (oru::Failed(g_factory_answer)) return g_factory_answer;
  g_base.AddRef();
  *out = &g_base;
  return oru::sOk;
}

class VantStateToNotificationConverterTest : public ::testing::Test {
 protected:
  VantStateToNotificationConverterTest() {
    g_factory_answer = 0;
    g_base.throws = false;
    previous = SetBaseStateConverterFactory(&MakeBase);
  }
  ~VantStateToNotificationConverterTest() override { SetBaseStateConverterFactory(previous); }

  oru::objptr_t<IStateToNotificationConverter> Make() {
    product_platform::ILogic* made = nullptr;
    kVantStateToNotificationConverterRegistration.creator(&made, setting.context);
    const oru::objptr_t<product_platform::ILogic> logic(made);
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IStateToNotificationConverter::iid, &raw), 0);
    return oru::objptr_t<IStateToNotificationConverter>(static_cast<IStateToNotificationConverter*>(raw));
  }

  product_platform::test::LogicTestSetting setting;
  BaseStateConverterFactory previous = nullptr;
};

TEST_F(VantStateToNotificationConverterTest, KeepsOnlyCodesFrom200Up) {
  auto converter = Make();
  EXPECT_EQ(g_seen_context, setting.context) << "the base is made with the logic's own context";
  EXPECT_EQ(g_base.RefCount(), 2u);
  const struct {
    uint32_t base;
    uint32_t expected;
  } cases[] = {
      {0x000100C7, 0},          {0x000100C8, 0x000100C8}, {0, 0},
      {0x000000C8, 0x000000C8}, {0x0005FFFF, 0x0005FFFF}, {0xFFFF0001, 0},
      {0x80000043, 0},          {0x800000C8, 0x800000C8},
  };
  for (const auto& c : cases) {
    g_base.answer = c.base;
    EXPECT_EQ(converter->ConvertState("TasksMalfunction"), c.expected) << std::hex << c.base;
    EXPECT_EQ(g_base.last_state, "TasksMalfunction");
  }
  converter.reset();
  EXPECT_EQ(g_base.RefCount(), 1u) << "the base goes with the logic";
}

TEST_F(VantStateToNotificationConverterTest, ABaseThatThrowsGivesNoNotification) {
  const auto converter = Make();
  g_base.throws = true;
  g_base.answer = 0x000100C8;
  EXPECT_EQ(converter->ConvertState("Unknown"), 0u);
  EXPECT_EQ(setting.Lines(300).size(), 1u);
}

TEST_F(VantStateToNotificationConverterTest, WithoutItsBaseTheLogicIsNotMade) {
  const struct {
    bool factory;
    oru::result_t answer;
    oru::result_t expected;
  } cases[] = {{false, 0, oru::eNotImplemented}, {true, oru::eAccessDenied, oru::eAccessDenied}};
  for (const auto& c : cases) {
    SetBaseStateConverterFactory(c.factory ? &MakeBase : nullptr);
    g_factory_answer = c.answer;
    product_platform::ILogic* made = nullptr;
    try {
      kVantStateToNotificationConverterRegistration.creator(&made, setting.context);
      ADD_FAILURE() << "made";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), c.expected);
    }
    EXPECT_EQ(made, nullptr);
  }
}

TEST(VantStateToNotificationConverterRegistrationTest, PublishesTheConverter) {
  const LogicRegistration& r = kVantStateToNotificationConverterRegistration;
  EXPECT_EQ(r.clsid, 0x3F361ECFu);
  ASSERT_NE(r.publishedInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0xFCB8FEA9}));
}

}  // namespace
}  // namespace bl_lib
