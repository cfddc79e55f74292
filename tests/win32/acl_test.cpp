/*
 * Builds access control lists in plain byte buffers and compares the raw bytes, so a change in the
 * layout of a list header, an entry or a SID shows up at once. A buffer has to go through
 * InitializeAcl before entries can be added; later tests damage or refill such a buffer and look
 * at which calls refuse it and what GetLastError then gives. Security descriptors and LocalAlloc
 * are checked at the end.
 */
#include "win32/security/acl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

std::vector<BYTE> Bytes(const void* p, size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  return std::vector<BYTE>(b, b + n);
}

TEST(AclTest, AllowAcesAreByteExact) {
  SidBytes world = MakeSid(SECURITY_WORLD_SID_AUTHORITY, {0});
  // Room for exactly one entry: 8 bytes of list header, 4 of entry header, 4 of mask and 12 of SID
  // make 28. The second add further down therefore finds no space.
  alignas(8) BYTE buffer[28] = {};
  ACL* acl = reinterpret_cast<ACL*>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, SYNCHRONIZE,
                                    world.data()));
  // Multi-byte fields are little-endian, so SYNCHRONIZE, 0x100000, is stored as 0, 0, 0x10, 0. The
  // two inherit flags, 1 and 2, join into the 3 of the entry header.
  const std::vector<BYTE> expected = {2, 0, 28, 0, 1, 0, 0, 0,          // ACL header
                                      0, 3, 20, 0, 0, 0, 0x10, 0,       // ACE header, mask 0x100000
                                      1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // S-1-1-0
  EXPECT_EQ(Bytes(buffer, 28), expected);
  EXPECT_TRUE(IsValidAcl(acl));

  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, world.data()));
  EXPECT_EQ(GetLastError(), 1344u);  // full

  void* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &ace));
  EXPECT_EQ(static_cast<BYTE*>(ace), buffer + 8);
  EXPECT_FALSE(GetAce(acl, 1, &ace));
}

TEST(AclTest, InitializeAclChecksSizeAndRevision) {
  alignas(8) BYTE buffer[16];
  ACL* acl = reinterpret_cast<ACL*>(buffer);
  EXPECT_FALSE(InitializeAcl(acl, 7, ACL_REVISION));
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_FALSE(InitializeAcl(acl, 16, 1));
  EXPECT_EQ(GetLastError(), 87u);
  // Eight bytes, the bare header, is the smallest size accepted and gives a valid list with no
  // entries.
  ASSERT_TRUE(InitializeAcl(acl, 8, ACL_REVISION));
  EXPECT_TRUE(IsValidAcl(acl));
  EXPECT_EQ(acl->AclSize, 8);
  EXPECT_EQ(acl->AceCount, 0);
}

TEST(AclTest, IsValidAclRejectsCorruptLists) {
  SidBytes system = MakeSid(SECURITY_NT_AUTHORITY, {18});
  alignas(8) BYTE buffer[64] = {};
  ACL* acl = reinterpret_cast<ACL*>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 1, system.data()));
  ASSERT_TRUE(IsValidAcl(acl));

  BYTE copy[64];
  std::memcpy(copy, buffer, sizeof copy);
  // Offset 10 is the low byte of the entry's size, which was 20. The entry starts at 8, so it
  // would now end at 208 in a list of 64 bytes.
  copy[8 + 2] = 200;  // an ACE reaching past the list
  EXPECT_FALSE(IsValidAcl(reinterpret_cast<ACL*>(copy)));
  std::memcpy(copy, buffer, sizeof copy);
  copy[4] = 9;  // more ACEs than there are
  EXPECT_FALSE(IsValidAcl(reinterpret_cast<ACL*>(copy)));
  std::memcpy(copy, buffer, sizeof copy);
  copy[0] = 7;
  EXPECT_FALSE(IsValidAcl(reinterpret_cast<ACL*>(copy)));
  EXPECT_FALSE(AddAccessAllowedAce(reinterpret_cast<ACL*>(copy), ACL_REVISION, 1, system.data()));
  EXPECT_EQ(GetLastError(), 1336u);
  EXPECT_FALSE(IsValidAcl(nullptr));
}

TEST(AclTest, MandatoryLabels) {
  SidBytes low = MakeSid(SECURITY_MANDATORY_LABEL_AUTHORITY, {4096});
  alignas(8) BYTE buffer[28] = {};
  ACL* sacl = reinterpret_cast<ACL*>(buffer);
  ASSERT_TRUE(InitializeAcl(sacl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddMandatoryAce(sacl, ACL_REVISION, 0, 0, low.data()));
  EXPECT_EQ(buffer[8], SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  // 4 bytes of header, 4 of mask and 12 of SID; the SID itself starts at 8 + 4 + 4 = 16.
  EXPECT_EQ(buffer[10], 20);
  EXPECT_EQ(Bytes(buffer + 16, low.size()), low);

  SidBytes world = MakeSid(SECURITY_WORLD_SID_AUTHORITY, {0});
  // Initializing again empties the list, so the refusal below comes from the SID and not from a
  // full buffer.
  ASSERT_TRUE(InitializeAcl(sacl, sizeof buffer, ACL_REVISION));
  EXPECT_FALSE(AddMandatoryAce(sacl, ACL_REVISION, 0, 0, world.data()));
  EXPECT_EQ(GetLastError(), 1337u);
}

TEST(AclTest, SecurityDescriptors) {
  SECURITY_DESCRIPTOR sd;
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  alignas(8) BYTE buffer[8];
  ACL* acl = reinterpret_cast<ACL*>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, 8, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, kTrue, acl, kFalse));
  ASSERT_TRUE(SetSecurityDescriptorSacl(&sd, kTrue, acl, kFalse));
  // Exact equality also shows that kFalse as the last argument sets no further control bit.
  EXPECT_EQ(sd.Control, SE_DACL_PRESENT | SE_SACL_PRESENT);
  EXPECT_EQ(sd.Dacl, acl);
  EXPECT_EQ(sd.Sacl, acl);
  // Taking the list away has to clear both the bit and the pointer, and leave the DACL's bit
  // alone.
  ASSERT_TRUE(SetSecurityDescriptorSacl(&sd, kFalse, nullptr, kFalse));
  EXPECT_EQ(sd.Control, SE_DACL_PRESENT);
  EXPECT_EQ(sd.Sacl, nullptr);
}

TEST(AclTest, LocalAllocZeroFillsAndFailsOnDemand) {
  BYTE* block = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(LocalFree(block), nullptr);
  ScopedCallFailure failure("LocalAlloc", 8, 1);
  EXPECT_EQ(LocalAlloc(LMEM_ZEROINIT, 64), nullptr);
  EXPECT_EQ(GetLastError(), 8u);
}

}  // namespace
}  // namespace win32
