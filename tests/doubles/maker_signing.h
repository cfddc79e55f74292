// A signing world for tests: a root that the test's verifier pins, the
// maker's code-signing certificate issued by it (O = the maker's company
// name), other signers on demand, and detached signatures written as
// "<file>.p7s" the way the host's verifier looks for them. Validity
// 2020-01-01 to 2030-01-01, so the default manual clock (2021) is inside.
#pragma once

#include <string>
#include <vector>

#include "doubles/test_pki.h"

namespace oru::test {

class MakerSigning {
 public:
  MakerSigning();

  const TestCertificate& root() const { return m_root; }
  const TestCertificate& maker() const { return m_maker; }
  // A certificate of `subject` issued by the root (code signing unless told).
  TestCertificate Signer(std::vector<NameEntry> subject, bool code_signing = true) const;
  // Signs the file's current bytes into "<path>.p7s".
  void Sign(const std::string& path, const TestCertificate& signer) const;
  void SignAsMaker(const std::string& path) const { Sign(path, m_maker); }
  // Appends the signature of the file's current bytes to the file itself,
  // behind the trailer the host's verifier reads.
  void SignAppended(const std::string& path, const TestCertificate& signer) const;
  void SignAppendedAsMaker(const std::string& path) const { SignAppended(path, m_maker); }

 private:
  TestCertificate m_root;
  TestCertificate m_maker;
};

}  // namespace oru::test
