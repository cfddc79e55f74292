// The member read of the security controller: an "enabled" member found by
// name through the host's descriptors, plain, nested, in a base record or
// wrapped in a policy value; and the two policy-value descriptors the module
// publishes.
#include "security/settings_field_lookup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "oru_host/storage/compatibility_settings.h"
#include "runtime/exception.h"
#include "security/public/policy_value.h"

namespace {

using halcor_common::secure_desktop::SettingsReference;
using namespace oru_host;

template <oru::SerializableStruct T>
SettingsReference Ref(const T& value) {
  return SettingsReference(&value, oru::SerObjTraits<T>::eIID);
}

std::string Narrow(const oru::string16_t& text) { return std::string(text.c_str(), text.c_str() + text.size()); }

class SettingsFieldLookupTest : public ::testing::Test {
 protected:
  SettingsFieldLookupTest() { locator.Provide(IMetaInfoProvider::iid, &meta); }

  bool Read(const SettingsReference& reference) {
    return platform::helpers::ReadBoolSetting(&locator, reference, "enabled");
  }

  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeServiceLocator locator;
};

TEST_F(SettingsFieldLookupTest, ReadsEnabledWhereverTheSearchFindsItFirst) {
  PlainEnabledSettings plain_on;
  plain_on.enabled = true;
  const PlainEnabledSettings plain_off;
  WrappedEnabledSettings wrapped_on;
  wrapped_on.enabled.MVBVSS_Val = true;
  // The lock flags do not enter the answer.
  WrappedEnabledSettings wrapped_off;
  wrapped_off.enabled.MVBVSS_Mnd = true;
  wrapped_off.enabled.MVBVSS_ValLck = true;
  NestedEnabledSettings nested_on;
  nested_on.part.enabled = true;
  OuterEnabledSettings outer_off;  // its part says on, it says off
  outer_off.part.enabled = true;
  OuterEnabledSettings outer_on;
  outer_on.enabled = true;
  DeepEnabledSettings deep_on;
  deep_on.inner.part.enabled = true;
  DerivedEnabledSettings derived_on;
  derived_on.base.enabled = true;
  NumberEnabledSettings number;
  number.enabled = 1;
  const HolderWrappedSettings holder_wrapped;
  NoEnabledSettings none;
  none.level = 1;

  const struct {
    const char* name;
    SettingsReference reference;
    bool expected;
  } cases[] = {
      {"a plain member, on", Ref(plain_on), true},
      {"a plain member, off", Ref(plain_off), false},
      {"a policy value, on", Ref(wrapped_on), true},
      {"a policy value, off with both locks", Ref(wrapped_off), false},
      {"a nested member", Ref(nested_on), true},
      {"the outer member wins over the nested one", Ref(outer_off), false},
      {"the outer member, on", Ref(outer_on), true},
      {"two levels down", Ref(deep_on), true},
      {"a base record's member", Ref(derived_on), true},
      {"a number is not a boolean", Ref(number), false},
      {"a policy value of a held structure", Ref(holder_wrapped), false},
      {"no such member", Ref(none), false},
  };
  for (const auto& c : cases) {
    bool answer = !c.expected;
    EXPECT_NO_THROW(answer = Read(c.reference)) << c.name;
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

TEST_F(SettingsFieldLookupTest, BrokenDescriptorsAndLookupsThrowWithTheirLines) {
  const PlainEnabledSettings plain;
  const BrokenPartSettings broken;
  const NestedEnabledSettings nested;
  const auto cursor = [&](const SettingsReference& r) { return platform::helpers::MakeCursor(&locator, r); };

  const struct {
    const char* name;
    std::function<void()> call;
    uint32_t line;
    oru::result_t result;  // 0: an exception without a code
    std::string message;
  } cases[] = {
      {"a missing field by FindMember",
       [&] { platform::helpers::FindMember(cursor(Ref(plain)), "x"); }, 676, 0, "Invalid field `x'"},
      {"a searched part without its type record", [&] { Read(Ref(broken)); }, 126, 0, ""},
      {"a nested member is not a value",
       [&] { platform::helpers::ValueOf(platform::helpers::FindMember(cursor(Ref(nested)), "part")); }, 565,
       static_cast<oru::result_t>(0x8000005D), "field type not value, flags = 0x20040000"},
      {"a number read as a boolean",
       [&] { platform::helpers::ReadBool(platform::helpers::ValueOf(platform::helpers::FindMember(cursor(Ref(plain)), "level"))); },
       308, 0, ""},
      {"a structure without an address", [&] { platform::helpers::HasMember(cursor(SettingsReference(nullptr, Ref(plain).serid)), "enabled"); },
       648, 0, ""},
      {"an unknown serid", [&] { cursor(SettingsReference(&plain, 0x12345678)); }, 29,
       static_cast<oru::result_t>(0x8000004C), ""},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const oru::Exception& e) {
      EXPECT_STREQ(e.file(), "oru_ser_traversal") << c.name;
      EXPECT_EQ(e.line(), c.line) << c.name;
      const auto* coded = dynamic_cast<const oru::ResultCodeException*>(&e);
      EXPECT_EQ(coded != nullptr ? coded->result() : 0, c.result) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(Narrow(e.message()), c.message) << c.name;
      }
    }
  }
}

TEST_F(SettingsFieldLookupTest, WithoutTheProviderTheReadThrowsItsCode) {
  locator.Provide(IMetaInfoProvider::iid, nullptr);
  const PlainEnabledSettings plain;
  try {
    Read(Ref(plain));
    ADD_FAILURE() << "no exception";
  } catch (const oru::GetInterfaceException& e) {
    EXPECT_EQ(e.iid(), IMetaInfoProvider::iid);
    EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x80000001u);
  }
}

TEST_F(SettingsFieldLookupTest, TheModulePublishesBothPolicyValueDescriptors) {
  using rcn_settings_compatibility::HolderPolicyValue;
  using rcn_settings_compatibility::HolderVectorPolicyValue;
  const struct {
    oru::types::serid_t serid;
    uint32_t value_flags;
  } cases[] = {{oru::SerObjTraits<HolderPolicyValue>::eIID, 0x30000},
               {oru::SerObjTraits<HolderVectorPolicyValue>::eIID, 0x32000}};
  for (const auto& c : cases) {
    const oru::SerObjDescriptor* descriptor = nullptr;
    ASSERT_EQ(meta.GetMetaInfo(c.serid, &descriptor), 0) << std::hex << c.serid;
    const oru::SerFieldDescriptor* f = descriptor->fields;
    EXPECT_STREQ(f[0].name, "MVBVSS_Val");
    EXPECT_EQ(f[0].type, 1u);
    EXPECT_EQ(f[0].flags, c.value_flags);
    EXPECT_STREQ(f[1].name, "MVBVSS_Mnd");
    EXPECT_EQ(f[1].type, 38u);
    EXPECT_STREQ(f[2].name, "MVBVSS_ValLck");
    EXPECT_EQ(f[2].type, 38u);
    EXPECT_TRUE(f[3].is_end());
  }

  // The vector helper of the second: element access and its bad index.
  const oru::SerObjDescriptor* descriptor = oru::SerObjTraits<HolderVectorPolicyValue>::descriptor;
  const oru::SerVectorHelper* helper = descriptor->fields[0].vector_helper;
  ASSERT_NE(helper, nullptr);
  HolderVectorPolicyValue value;
  ASSERT_EQ(helper->resize(&value.MVBVSS_Val, 2), 0);
  uint32_t count = 0;
  EXPECT_EQ(helper->size(&value.MVBVSS_Val, &count), 0);
  EXPECT_EQ(count, 2u);
  uint32_t size = 0;
  EXPECT_EQ(helper->element_size(&size), 0);
  EXPECT_EQ(size, sizeof(oru::anydescrptr_holder_t<>));
  void* element = nullptr;
  EXPECT_EQ(helper->at(&value.MVBVSS_Val, 1, &element), 0);
  EXPECT_EQ(element, &value.MVBVSS_Val[1]);
  EXPECT_EQ(static_cast<uint32_t>(helper->at(&value.MVBVSS_Val, 2, &element)), 0x80000046u);
  EXPECT_EQ(static_cast<uint32_t>(helper->at(nullptr, 0, &element)), 0x80000046u);
  EXPECT_EQ(static_cast<uint32_t>(helper->at(&value.MVBVSS_Val, 0, nullptr)), 0x80000046u);

  // Copies keep the two flags with the value.
  HolderVectorPolicyValue source;
  source.MVBVSS_Mnd = true;
  source.MVBVSS_ValLck = true;
  HolderVectorPolicyValue target;
  descriptor->helper->assign(&source, &target);
  EXPECT_TRUE(target.MVBVSS_Mnd);
  EXPECT_TRUE(target.MVBVSS_ValLck);
}

}  // namespace
