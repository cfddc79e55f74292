// A file and its signature as the host's verifier hands them to OpenSSL:
// two bytes (big-endian) give the length of the file's part, the rest is the
// signature. It is checked once as "<file>.p7s" beside the file and once
// appended to the file behind its trailer; every answer is a documented one.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/maker_signing.h"
#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "oru_host/security/signature_verifier.h"
#include "platform_utils/signature_check.h"
#include "runtime/objptr.h"

namespace {

struct World {
  oru::test::MakerSigning signing;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::SignatureVerifier> verifier = oru_host::SignatureVerifier::Create({signing.root().der});
};

void Write(const std::string& path, const uint8_t* begin, const uint8_t* end) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(begin), static_cast<std::streamsize>(end - begin));
}

bool Documented(oru::result_t rc) {
  for (oru::result_t known : {0, oru_host::kTrustNoSignature, oru_host::kTrustBadDigest, oru_host::kCertExpired,
                              oru_host::kCertUntrustedRoot, oru_host::kCertChaining, oru_host::kCertWrongUsage}) {
    if (rc == known) return true;
  }
  return false;
}

void Verify(World& world, const std::string& name) {
  oru::objptr_t<oru::IIO> file;
  if (platform_utils::OpenReadOnlyFile(world.folder.Wide(name).c_str(), file.put()) != 0) std::abort();
  SignatureInfo signer;
  SignatureInfo countersigner;
  if (!Documented(world.verifier->VerifyFile(file.get(), &signer, &countersigner))) std::abort();
  SignatureVerificationParams params;
  SignatureVerificationResult result;
  const oru::result_t rc = world.verifier->VerifySignatureByFilename(world.folder.Wide(name).c_str(), params, &result);
  if (rc != 0 && rc != 1) std::abort();
}

}  // namespace

ZTR_FUZZ_TARGET(detached_signature) {
  static World world;
  if (size < 2) return 0;
  const size_t length = std::min<size_t>(static_cast<size_t>(data[0] << 8 | data[1]), size - 2);
  const uint8_t* const file = data + 2;
  const uint8_t* const signature = file + length;
  const uint8_t* const end = data + size;

  Write(world.folder.File("f.bin"), file, signature);
  Write(world.folder.File("f.bin.p7s"), signature, end);
  Verify(world, "f.bin");

  std::vector<uint8_t> appended(file, end);
  const uint32_t cms = static_cast<uint32_t>(end - signature);
  for (int shift = 0; shift < 32; shift += 8) appended.push_back(static_cast<uint8_t>(cms >> shift));
  appended.insert(appended.end(), std::begin(oru_host::kAppendedSignatureMagic), std::end(oru_host::kAppendedSignatureMagic));
  Write(world.folder.File("g.bin"), appended.data(), appended.data() + appended.size());
  Verify(world, "g.bin");
  return 0;
}
