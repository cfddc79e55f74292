#include "platform_utils/sid_security_attributes.h"

#include <gtest/gtest.h>

#include "win32/system/call_faults.h"

namespace file_utils {
namespace {

TEST(SidSecurityAttributesTest, OneAllowEntryForTheAccount) {
  for (bool inherit : {false, true}) {
    SecurityAttributesForSid holder(::win32::WinLocalSystemSid, 0x1F0003, inherit);
    ::win32::SECURITY_ATTRIBUTES* attributes = holder.Get();
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->nLength, sizeof(::win32::SECURITY_ATTRIBUTES));
    EXPECT_EQ(attributes->bInheritHandle, inherit ? ::win32::kTrue : ::win32::kFalse);
    auto* descriptor = static_cast<::win32::SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->Control & ::win32::SE_DACL_PRESENT, ::win32::SE_DACL_PRESENT);
    ASSERT_NE(descriptor->Dacl, nullptr);
    EXPECT_TRUE(::win32::IsValidAcl(descriptor->Dacl));
    EXPECT_EQ(descriptor->Dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(::win32::GetAce(descriptor->Dacl, 0, &entry));
    auto* ace = static_cast<::win32::ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ::win32::ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, 0x1F0003u);
    EXPECT_EQ(::win32::SidToString(&ace->SidStart), "S-1-5-18");
  }
}

TEST(SidSecurityAttributesTest, AFailingStepLeavesNoAttributes) {
  for (const char* step : {"CreateWellKnownSid", "InitializeSecurityDescriptor", "InitializeAcl",
                           "AddAccessAllowedAce", "SetSecurityDescriptorDacl"}) {
    ::win32::ScopedCallFailure failure(step, 87);
    SecurityAttributesForSid holder(::win32::WinLocalSystemSid, 0x1F01FF, false);
    EXPECT_EQ(holder.Get(), nullptr) << step;
  }
  SecurityAttributesForSid unknown(static_cast<::win32::WELL_KNOWN_SID_TYPE>(9999), 1, false);
  EXPECT_EQ(unknown.Get(), nullptr);
}

}  // namespace
}  // namespace file_utils
