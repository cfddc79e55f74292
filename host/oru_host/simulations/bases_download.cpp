#include "oru_host/simulations/bases_download.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "oru_host/network/http_client.h"
#include "platform_utils/public/http_client.h"
#include "platform_utils/public/signature_verifier.h"
#include "runtime/objptr.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "updates/public/patch_watcher.h"
#include "win32/files/file_replace.h"

namespace oru_host {

namespace {

// A plain file name: no folder, no way out of the folder.
bool IsSingleName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (const char16_t c : name) {
    const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                         c == u'.' || c == u'_' || c == u'-';
    if (!allowed) return false;
  }
  return true;
}

std::string Narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// The body of `url`, in *body.
oru::result_t Fetch(IHttpClientFactory& factory, const std::u16string& url, oru::blob_t* body) {
  oru::objptr_t<IHttpClient> client;
  oru::result_t rc = factory.CreateClient(kHttpRequestGet, client.put());
  if (rc < 0 || !client) return rc < 0 ? rc : oru::eUnexpected;
  uint32_t status = 0;
  rc = GetBody(*client, url.c_str(), body, &status);
  if (rc < 0) return rc;
  return status == 200 ? oru::sOk : kBasesFileNotServed;
}

}  // namespace

oru::result_t DownloadComponentFile(oru::IServiceLocator& locator, ComponentInstaller& installer,
                                    const BasesDownloadRequest& request) {
  if (!IsSingleName(request.file)) return oru::eInvalidArgument;
  oru::objptr_t<oru::ITracer> tracer;
  if (locator.GetInterface(oru::ITracer::iid, 0, tracer.put_void()) < 0) tracer.reset();
  oru::objptr_t<IHttpClientFactory> factory;
  oru::result_t rc = locator.GetInterface(IHttpClientFactory::iid, 0, factory.put_void());
  if (rc < 0 || !factory) return rc < 0 ? rc : oru::eNoInterface;
  oru::objptr_t<updates::IFileSignatureVerifier> verifier;
  rc = locator.GetInterface(updates::IFileSignatureVerifier::iid, 0, verifier.put_void());
  if (rc < 0 || !verifier) return rc < 0 ? rc : oru::eNoInterface;

  const std::string name = Narrow(request.file);
  const std::string target = request.folder + "/" + name;
  const std::u16string url = request.source + u"/" + request.file;
  oru::blob_t body;
  oru::blob_t signature;
  rc = Fetch(*factory, url, &body);
  if (rc >= 0) rc = Fetch(*factory, url + u".p7s", &signature);
  if (rc < 0) {
    ORU_TRACE(tracer.get(), 300, << "Bases file " << name << " not fetched: " << oru::detail::HexValue32(rc));
    return rc;
  }
  // Staged under a name no one can foresee, never through a link, synced
  // before it replaces the file.
  int error = 0;
  const std::string staged = win32::WriteTemporaryBeside(target, body.data(), body.size(), 0600, &error);
  if (staged.empty()) return oru::eUnspecified;
  const std::string staged_signature = staged + ".p7s";
  // Nothing staged survives the fetch, whatever its outcome.
  struct Cleanup {
    const std::string& a;
    const std::string& b;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove(a, ignored);
      std::filesystem::remove(b, ignored);
    }
  } cleanup{staged, staged_signature};
  if (win32::WriteNewFile(staged_signature, signature.data(), signature.size(), 0600) != 0) return oru::eUnspecified;
  oru::string16_t wide_staged;
  try {
    wide_staged = oru::text::MultiByteToUtf16(staged.data(), staged.data() + staged.size());
  } catch (...) {
    return oru::eInvalidArgument;
  }
  SignatureVerificationParams params;
  SignatureVerificationResult verdict;
  rc = verifier->VerifySignatureByFilename(wide_staged.c_str(), params, &verdict);
  if (rc < 0) return rc;
  if (rc != 0) {
    std::string why;
    try {
      const oru::string8_t text = oru::text::Utf16ToMultiByte(verdict.text);
      why.assign(text.c_str(), text.size());
    } catch (...) {
    }
    ORU_TRACE(tracer.get(), 300,
              << "Bases file " << name << " refused: its signature is not trusted (flags "
              << oru::detail::HexValue32(verdict.flags) << ": " << why << ")");
    return kBasesSignatureRefused;
  }
  if (win32::CommitReplace(staged, target) != 0) return oru::eUnspecified;
  ORU_TRACE(tracer.get(), 700, << "Bases file " << name << " updated");
  return installer.Install(request.component);
}

}  // namespace oru_host
