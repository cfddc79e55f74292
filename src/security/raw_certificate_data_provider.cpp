#include "security/raw_certificate_data_provider.h"

#include <cstring>
#include <string>

#include "platform_utils/certificate_trust.h"
#include "platform_utils/url.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"

namespace certificate_checker {
namespace {

constexpr uint32_t kDefaultPort = 443;
constexpr uint32_t kLineNotHttps = 19;
constexpr uint32_t kLineHash = 33;

template <class F>
oru::result_t Copying(F&& copy) noexcept {
  try {
    copy();
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

}  // namespace

RawCertificateDataProvider::RawCertificateDataProvider(const CertificateChainBytes& chain, const char16_t* url) {
  const std::u16string_view text = url != nullptr ? std::u16string_view(url) : std::u16string_view();
  oru::network::UrlComponents<char16_t> parts;
  oru::network::ParseUrl(text.data(), text.size(), parts);
  if (parts.scheme.view() != u"https") throw oru::CheckFailedException(kRawCertificateDataProviderSource, kLineNotHttps);
  m_target.host = text_utils::Utf16ToUtf8(oru::string16_t(parts.host.begin, parts.host.end));
  m_target.port = kDefaultPort;
  if (!parts.port.empty()) {
    const std::string port(parts.port.begin, parts.port.end);
    m_target.port = static_cast<uint32_t>(std::stoul(port, nullptr, 10));
  }
  m_chain = chain;
  oru::result_t hashed = oru::eUnexpected;
  if (!m_chain.empty()) {
    const auto& first = m_chain[0];
    const EncodedCertificate certificate{first.data(), first.data() + first.size()};
    hashed = platform_util::CalculateCertificateHash(certificate, m_id);
  }
  if (oru::Failed(hashed)) throw oru::CheckResultFailedException(kRawCertificateDataProviderSource, kLineHash, hashed);
}

oru::result_t RawCertificateDataProvider::GetTarget(CertificateCheckTarget* target) {
  return Copying([&] { *target = m_target; });
}

oru::result_t RawCertificateDataProvider::GetChain(CertificateChainBytes* chain) {
  return Copying([&] { *chain = m_chain; });
}

oru::result_t RawCertificateDataProvider::GetId(uint8_t* id) {
  return Copying([&] { std::memcpy(id, m_id, sizeof(m_id)); });
}

}  // namespace certificate_checker
