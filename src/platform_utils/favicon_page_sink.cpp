/*
 * Handles the answer to a page request, which may be the icon itself or an HTML page that names
 * icons. OnResponse sends UTF-8 HTML to ReportPage, which parses the links and reports one of
 * them, and passes other answers to the base class's icon test. An exception on either path ends
 * as a failure report.
 */
#include "platform_utils/favicon_page_sink.h"

#include <string_view>

#include "platform_utils/favicon_links.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace favicon {
namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/service/favicon_downloader/favicon_downloader";
constexpr uint32_t kLineEmptyHref = 404;

// The link must have a size; ChooseBySize checks both sides before it calls this.
uint32_t Area(const FaviconInfo& link) { return link.size->first * link.size->second; }

}  // namespace

// The list must not be empty, and the result refers into it. For links of no size, 16x16, 32x32
// and 32x32 the choice moves to the second (256) and the third (1024), then stays, since an equal
// area does not replace.
const FaviconInfo& FaviconPageSink::ChooseBySize(const FaviconInfoList& links) {
  const FaviconInfo* chosen = &links[0];
  for (uint32_t i = 1; i < links.size(); ++i) {
    const FaviconInfo& link = links[i];
    if (!link.size.has_value()) continue;
    if (!chosen->size.has_value() || Area(link) > Area(*chosen)) chosen = &link;
  }
  return *chosen;
}

void FaviconPageSink::ReportPage(const char16_t* url) {
  const FaviconBytes& body = stream_bytes();
  const std::string_view page(reinterpret_cast<const char*>(body.data()), body.size());
  ORU_TRACE(tracer(), 700, << "Html returned, parsing...");
  const FaviconInfoList links = favicon_links::ParseFaviconLinks(page);
  if (links.empty()) {
    ORU_TRACE(tracer(), 700, << "No favicons were found in html");
    ReportFailed(oru::eNotFound);
    return;
  }
  FaviconInfo chosen;
  if (links.size() == 1) {
    chosen = links[0];
  } else if (m_callback->SelectFavicon(&links, &chosen) != 0) {
    chosen = ChooseBySize(links);
  }
  // Parsed links have a non-empty href, so this guards against a SelectFavicon that returns 0
  // without filling in a URL.
  if (chosen.url.empty()) throw oru::CheckFailedException(kSource, kLineEmptyHref);
  ReportChosen(chosen, oru::string16_t(url));
}

oru::result_t FaviconPageSink::OnResponse(const char16_t* url, const HttpResponse* response, void*) {
  try {
    if (response == nullptr) throw oru::CheckFailedException(kSource, 0);
    TraceResponse(url, *response);
    const FaviconBytes& body = stream_bytes();
    const std::string_view page(reinterpret_cast<const char*>(body.data()), body.size());
    if (!favicon_links::IsUtf8HtmlPage(response->contentType.view(), page)) {
      // HTML in another charset lands here too and fails, as text/html is no icon type.
      ReportAnswer(url, *response);
    } else {
      ReportPage(url);
    }
  } catch (...) {
    ReportFailed(oru::ManageException(tracer(), nullptr));
  }
  return oru::sOk;
}

}  // namespace favicon
