/*
 * Turns the host's two callbacks for a request, response and error, into one report to the
 * download that owns the sink. A response is traced and then tested as an icon, and an exception
 * on the way becomes a failure report, so the host gets success from both callbacks. Reports pass
 * through Report, which clears m_owner before calling out, so a later one finds null and does
 * nothing.
 */
#include "platform_utils/favicon_icon_sink.h"

#include <string_view>
#include <utility>

#include "platform_utils/favicon_links.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace favicon {
namespace {

constexpr uint16_t kStatusOk = 200;

oru::objptr_t<FaviconBodyStream> MakeStream() { return oru::objptr_t<FaviconBodyStream>(new FaviconBodyStream()); }

}  // namespace

FaviconIconSink::FaviconIconSink(oru::IServiceLocator* locator, FaviconRequestOwner* owner,
                                 std::optional<FaviconInfo> chosen)
    : LocatorObjectImpl(locator), m_stream(MakeStream()), m_owner(owner), m_chosen(std::move(chosen)) {
  m_owner->AddRef();
}

FaviconIconSink::~FaviconIconSink() {
  // Non-null here only when no report was made; otherwise Report has already given the
  // constructor's reference back.
  if (m_owner != nullptr) m_owner->Release();
}

void FaviconIconSink::TraceResponse(const char16_t* url, const HttpResponse& response) {
  ORU_TRACE(tracer(), 700,
            << "OnRequestCompleted for url " << url << ", code " << static_cast<uint32_t>(response.statusCode)
            << ", mime type : " << response.contentType << ", limit reached : " << (m_stream->limit_reached() ? 1 : 0));
}

void FaviconIconSink::ReportAnswer(const char16_t* url, const HttpResponse& response) {
  const FaviconBytes& body = m_stream->bytes();
  // A 404 that carries an image/png body fails here, and so does a 200 of type "image/png;
  // charset=x", because the whole content type must match.
  if (!m_stream->limit_reached() && !body.empty() && response.statusCode == kStatusOk &&
      favicon_links::IsFaviconMimeType(response.contentType.view())) {
    FaviconInfo info;
    info.type = response.contentType;
    // The size is the one the page declared for the link; the image bytes are not measured.
    if (m_chosen.has_value()) info.size = m_chosen->size;
    ReportDownloaded(std::move(info), oru::string16_t(url));
    return;
  }
  ReportFailed(oru::eNotFound);
}

oru::result_t FaviconIconSink::OnResponse(const char16_t* url, const HttpResponse* response, void*) {
  try {
    if (response == nullptr) throw oru::CheckFailedException(nullptr, 0);
    TraceResponse(url, *response);
    ReportAnswer(url, *response);
  } catch (...) {
    // If the exception came after a report, this call does nothing; if it came before, the
    // download still learns that the request ended.
    ReportFailed(oru::ManageException(tracer(), nullptr));
  }
  return oru::sOk;
}

oru::result_t FaviconIconSink::OnError(const char16_t* url, oru::result_t code) {
  ORU_TRACE(tracer(), 700, << "OnRequestFailed for url " << url << ", code " << oru::detail::HexValue32(code));
  ReportFailed(code);
  return oru::sOk;
}

void FaviconIconSink::ReportDownloaded(FaviconInfo info, const oru::string16_t& url) {
  // The bytes are lent from m_stream, so they last no longer than this sink.
  Report([&](FaviconRequestOwner* owner) { owner->OnIconDownloaded(this, std::move(info), m_stream->bytes(), url); });
}

void FaviconIconSink::ReportChosen(const FaviconInfo& link, const oru::string16_t& url) {
  Report([&](FaviconRequestOwner* owner) { owner->OnIconChosen(this, link, url); });
}

void FaviconIconSink::ReportFailed(oru::result_t code) {
  Report([&](FaviconRequestOwner* owner) { owner->OnRequestFailed(this, code); });
}

}  // namespace favicon
