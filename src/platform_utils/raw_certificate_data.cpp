#include "platform_utils/raw_certificate_data.h"

#include <limits>
#include <stdexcept>

#include "platform_utils/certificate_trust.h"
#include "platform_utils/url.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"

namespace platform_util {
namespace {

constexpr uint32_t kDefaultPort = 443;
constexpr int32_t kLineEmptyChain = 76;

bool IsBlank(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// As std::stoi reads the text, with its messages.
int32_t ReadPort(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const size_t digits = i;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) {
      throw std::out_of_range("stoi argument out of range");
    }
  }
  if (i == digits) throw std::invalid_argument("invalid stoi argument");
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<int32_t>(value);
}

template <class F>
oru::result_t Copying(F&& copy) noexcept {
  try {
    copy();
    return 0;
  } catch (...) {
    // Classified as at any boundary, without a trace.
    return oru::ManageException(nullptr, nullptr);
  }
}

}  // namespace

RawCertificateData::RawCertificateData(oru::ITracer* tracer, const char16_t* url, size_t length,
                                       const EncodedCertificateChain& chain)
    : m_tracer(tracer) {
  for (const EncodedCertificate* c = chain.begin; c != chain.end; ++c) {
    oru::types::vector_t<uint8_t> bytes;
    bytes.append(c->begin, c->end);
    m_chain.push_back(std::move(bytes));
  }
  oru::network::UrlComponents<char16_t> parts;
  oru::network::ParseUrl(url, length, parts);
  m_target.host = text_utils::Utf16ToUtf8(oru::string16_t(parts.host.begin, parts.host.end));
  m_target.port = parts.port.empty() ? kDefaultPort : static_cast<uint32_t>(ReadPort(parts.port.view()));
}

oru::result_t RawCertificateData::QueryInterface(oru::iid_t, void**) { return oru::eNotImplemented; }

oru::result_t RawCertificateData::GetTarget(CertificateCheckTarget* target) {
  return Copying([&] { *target = m_target; });
}

oru::result_t RawCertificateData::GetChain(CertificateChainBytes* chain) {
  return Copying([&] { *chain = m_chain; });
}

oru::result_t RawCertificateData::GetId(uint8_t* id) {
  if (m_chain.empty()) {
    const oru::detail::CheckLocation location{kHttpClientFactorySource, kLineEmptyChain, "!m_certificateChain.empty()",
                                              "bool"};
    ORU_TRACE(m_tracer, 300, << location << "result = false");
    return oru::eUnexpected;
  }
  const auto& first = m_chain[0];
  uint8_t hash[20];
  const oru::result_t rc = CalculateCertificateHash(EncodedCertificate{first.data(), first.data() + first.size()}, hash);
  if (rc < 0) return rc;
  for (size_t i = 0; i < sizeof(hash); ++i) id[i] = hash[i];
  return rc;
}

}  // namespace platform_util
