/*
 * Covers two things used around installing packages: a verifier that judges a file's signature
 * against the roots it was given, and a lock with a single holder. The verifier test signs files
 * with two separate makers and pins the root of one. The lock test goes through both ways of
 * giving the lock back.
 */
#include "oru_host/security/file_signature_verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/maker_signing.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/objptr.h"

namespace oru_host {
namespace {

// Widens char by char, which is right for ASCII paths but not for multi-byte text.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(FileSignatureVerifierTest, TrustComesFromThePinnedRootsOnly) {
  oru::test::MakerSigning signing;
  oru::test::MakerSigning elsewhere;
  oru::test::TempFolder folder;
  for (const char* name : {"trusted.msp", "foreign.msp", "unsigned.msp"}) {
    // The files start with the same 4096 bytes, so the signature alone makes the difference.
    oru::test::WriteFileBytes(folder.File(name), std::vector<uint8_t>(4096, 0x21));
  }
  signing.SignAsMaker(folder.File("trusted.msp"));
  elsewhere.SignAsMaker(folder.File("foreign.msp"));
  FileSignatureVerifier verifier;
  verifier.SetTrustedRoots({signing.root().der});
  const struct {
    const char* file;
    oru::result_t result;
    uint32_t flags;
  } cases[] = {{"trusted.msp", 0, 0},
               {"foreign.msp", 1, updates::kSignedButUntrusted},
               {"unsigned.msp", 1, updates::kNoTrustedCertificate}};
  for (const auto& c : cases) {
    updates::SignatureVerificationResult result;
    EXPECT_EQ(verifier.VerifySignatureByFilename(Wide(folder.File(c.file)).c_str(), {}, &result), c.result) << c.file;
    EXPECT_EQ(result.flags, c.flags) << c.file;
    EXPECT_EQ(result.text.empty(), c.result == 0) << c.file;
  }
  updates::SignatureVerificationResult result;
  // A file that cannot be checked gives a negative error, while the untrusted files above give the
  // positive result 1.
  EXPECT_LT(verifier.VerifySignatureByFilename(Wide(folder.File("missing.msp")).c_str(), {}, &result), 0);
}

TEST(InstallerLockTest, OneHolderAtATimeAndNoneWhilePatchManagementHoldsIt) {
  InstallerLock lock;
  oru::objptr_t<updates::IInstallerLockHold> hold;
  ASSERT_EQ(lock.Acquire(hold.put()), 0);
  updates::IInstallerLockHold* other = nullptr;
  EXPECT_EQ(lock.Acquire(&other), updates::kInstallerLockedByPatchManagement);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(hold->Unlock(), 0);
  // The lock is free although `hold` still points to its object.
  EXPECT_FALSE(lock.IsHeld());
  ASSERT_EQ(lock.Acquire(hold.put()), 0);
  hold.reset();  // dropping the hold gives the lock back
  EXPECT_FALSE(lock.IsHeld());
  lock.SetHeldByPatchManagement(true);
  // The same code as for a lock held by another caller, though nobody has acquired it here.
  EXPECT_EQ(lock.Acquire(hold.put()), updates::kInstallerLockedByPatchManagement);
}

}  // namespace
}  // namespace oru_host
