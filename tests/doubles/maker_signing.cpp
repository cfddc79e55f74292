/*
 * Builds a root and a maker certificate in memory and signs files with such certificates. Both
 * signing methods read the whole file and sign those bytes, then write the signature beside the
 * file or at its end.
 */
#include "doubles/maker_signing.h"

namespace oru::test {
namespace {

CertificateSpec Spec(std::vector<NameEntry> subject) {
  CertificateSpec spec;
  spec.subject = std::move(subject);
  spec.not_before = UnixTime(2020, 1, 1);
  spec.not_after = UnixTime(2030, 1, 1);
  return spec;
}

}  // namespace

MakerSigning::MakerSigning() {
  CertificateSpec root = Spec({{"CN", "Test Signing Root"}, {"O", "Test Roots"}});
  root.ca = true;
  m_root = MakeSelfSigned(root);
  // Signer issues from m_root, so the root must be made first.
  m_maker = Signer({{"C", "DE"}, {"O", "MorvaneLab"}, {"CN", "MorvaneLab Code Signing"}});
}

TestCertificate MakerSigning::Signer(std::vector<NameEntry> subject, bool code_signing) const {
  CertificateSpec spec = Spec(std::move(subject));
  spec.code_signing = code_signing;
  return Issue(spec, m_root);
}

void MakerSigning::Sign(const std::string& path, const TestCertificate& signer) const {
  WriteFileBytes(path + ".p7s", SignDetached(ReadFileBytes(path), signer));
}

void MakerSigning::SignAppended(const std::string& path, const TestCertificate& signer) const {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // Signed before anything is appended, so the signature covers only the earlier content.
  const std::vector<uint8_t> cms = SignDetached(bytes, signer);
  bytes.insert(bytes.end(), cms.begin(), cms.end());
  const auto length = static_cast<uint32_t>(cms.size());
  // Four length bytes, lowest first: 0x1234 is written as 34 12 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
  for (const char c : {'Z', 'T', 'R', 'S', 'I', 'G', '0', '1'}) bytes.push_back(static_cast<uint8_t>(c));
  WriteFileBytes(path, bytes);
}

}  // namespace oru::test
