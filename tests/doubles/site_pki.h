// The test PKI of the https tests: an RSA root and intermediate and a server
// certificate for site.test (its alternative name), valid from 2020 to 2040
// so that both the manual clock's 2021 and the real time fall inside. Made
// once per process; RSA keys are slow to make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doubles/test_pki.h"

namespace oru::test {

inline constexpr const char* kSiteHost = "site.test";

struct SitePki {
  TestCertificate root;
  TestCertificate intermediate;
  TestCertificate leaf;

  // The chain a server sends: its own certificate, then the intermediate.
  std::vector<std::vector<uint8_t>> ServedChain() const { return {leaf.der, intermediate.der}; }
};

const SitePki& GetSitePki();

// A spec valid from 2020 to 2040 for `subject`'s common name.
CertificateSpec SiteSpec(const std::string& common_name, KeyType key = KeyType::kRsa2048);

}  // namespace oru::test
