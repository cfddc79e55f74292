#include "doubles/site_pki.h"

namespace oru::test {

CertificateSpec SiteSpec(const std::string& common_name, KeyType key) {
  CertificateSpec spec;
  spec.subject = {{"O", "Test PKI"}, {"CN", common_name}};
  spec.key = key;
  spec.not_before = UnixTime(2020, 1, 1);
  spec.not_after = UnixTime(2040, 1, 1);
  return spec;
}

const SitePki& GetSitePki() {
  static const SitePki pki = [] {
    SitePki made;
    CertificateSpec spec = SiteSpec("Test Root");
    spec.ca = true;
    made.root = MakeSelfSigned(spec);
    spec.subject = {{"O", "Test PKI"}, {"CN", "Test Intermediate"}};
    made.intermediate = Issue(spec, made.root);
    spec = SiteSpec(kSiteHost);
    spec.server_auth = true;
    spec.dns_names = {kSiteHost};
    made.leaf = Issue(spec, made.intermediate);
    return made;
  }();
  return pki;
}

}  // namespace oru::test
