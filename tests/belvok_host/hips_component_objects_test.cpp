#include "belvok_host/hips_component_objects.h"

#include <gtest/gtest.h>

#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "runtime/result.h"
#include "settings_upgrade/public/hips_host.h"

namespace belvok_host {
namespace {

constexpr oru::result_t kRefused = static_cast<oru::result_t>(0x80000055);

class HipsComponentObjectsTest : public ::testing::Test {
 protected:
  oru::result_t Create(belvok::ObjectRef** out, uint32_t interface, uint32_t plugin) {
    return belvok::SystemOperation<belvok::CreateObjectOp>(root.Object(), belvok::kOpCreateObject)(
        root.System(), out, interface, plugin, 0);
  }
  static oru::result_t Call(belvok::ObjectRef* object, const char* text, uintptr_t* out) {
    return belvok::ObjectOperation<hips::HipsSettingsChangedOp>(object, hips::kOpHipsSettingsChanged)(
        object, 0, 0x17, text, -1, 1, 0x100, out);
  }
  static oru::result_t Close(belvok::ObjectRef* object) {
    return belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object));
  }

  BelvokRoot root;
  oru::objptr_t<oru_host::HipsComponentHost> component = oru_host::HipsComponentHost::Create();
};

TEST_F(HipsComponentObjectsTest, SettingsObjectsRecordTheirCalls) {
  InstallHipsComponentObjects(root, component.get());
  belvok::ObjectRef* object = nullptr;
  ASSERT_EQ(Create(&object, hips::kHipsObjectInterface, hips::kHipsObjectPlugin), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(component->OpenObjects(), 1u);
  uintptr_t out = 7;
  EXPECT_EQ(Call(object, "{guid}", &out), 0);
  EXPECT_EQ(out, 0u);
  component->AnswerSettingsCalls(0x800000C2);
  EXPECT_EQ(Call(object, nullptr, nullptr), static_cast<oru::result_t>(0x800000C2));
  const auto calls = component->SettingsCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].a0, 0u);
  EXPECT_EQ(calls[0].a1, 0x17u);
  EXPECT_EQ(calls[0].text, "{guid}");
  EXPECT_EQ(calls[0].a3, -1);
  EXPECT_EQ(calls[0].a4, 1u);
  EXPECT_EQ(calls[0].a5, 0x100u);
  EXPECT_TRUE(calls[0].out_given);
  EXPECT_EQ(calls[1].text, "");
  EXPECT_FALSE(calls[1].out_given);
  EXPECT_EQ(Close(object), 0);
  EXPECT_EQ(component->OpenObjects(), 0u);
}

TEST_F(HipsComponentObjectsTest, WhatCannotBeMade) {
  belvok::ObjectRef* object = nullptr;
  const oru::result_t other_before = Create(&object, 0x1234, 0x5678);
  struct Case {
    const char* name;
    oru_host::HipsComponentHost* component;
    oru::result_t refusal;
    oru::result_t expected;
  };
  const Case cases[] = {
      {"no component", nullptr, 0, belvok::kBelvokNotFound},
      {"refused", component.get(), kRefused, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    component->RefuseObjects(c.refusal);
    InstallHipsComponentObjects(root, c.component);
    object = reinterpret_cast<belvok::ObjectRef*>(uintptr_t{1});
    EXPECT_EQ(Create(&object, hips::kHipsObjectInterface, hips::kHipsObjectPlugin), c.expected);
    EXPECT_EQ(object, nullptr);
    // Other pairs keep the slot's earlier behaviour.
    EXPECT_EQ(Create(&object, 0x1234, 0x5678), other_before);
  }
  EXPECT_EQ(component->OpenObjects(), 0u);
}

}  // namespace
}  // namespace belvok_host
