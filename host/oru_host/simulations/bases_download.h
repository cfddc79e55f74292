// The host updater's fetch of one updatable component's file from an update
// source, as a bases update run does it: "<source>/<file>" and its detached
// signature "<source>/<file>.p7s" are fetched through the host's HTTP client
// (IHttpClientFactory 0x8C2A356B of the locator) into "<folder>/<file>.new"
// and "<folder>/<file>.new.p7s"; the host's file-signature verifier
// (0x64E12646 of the locator) must trust the pair, and only then does the
// new file replace "<folder>/<file>" by one rename, so that a reader sees
// either the old file or the new one whole. The component installer then
// tells the component's subscribers. Whatever the outcome, the staged files
// are gone afterwards; a refused or failed fetch leaves the folder as it was
// and tells nobody.
//
// Threading: any thread but the HTTP client's network thread.
#pragma once

#include <string>

#include "oru_host/simulations/component_installer.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"

namespace oru_host {

// A signature the verifier does not trust ("Invalid signature").
inline constexpr oru::result_t kBasesSignatureRefused = static_cast<oru::result_t>(0x8000005A);
// A response other than 200 ("Not found").
inline constexpr oru::result_t kBasesFileNotServed = static_cast<oru::result_t>(0x8000004C);

struct BasesDownloadRequest {
  std::u16string source;     // "http://updates.test/bases", without a final "/"
  std::string folder;        // the folder the file lies in
  std::u16string file;       // a single file name, e.g. u"vant.xms"
  std::u16string component;  // the installer's name of the component, e.g. u"VANT"
};

// 0 once the new file is in place and the installer told; else the HTTP
// client's failure, kBasesFileNotServed, kBasesSignatureRefused (traced at
// 300 with the verifier's text), the verifier's failure to read, or the
// failure to write or rename. A file name that is not a single name gives
// 0x80000046.
oru::result_t DownloadComponentFile(oru::IServiceLocator& locator, ComponentInstaller& installer,
                                    const BasesDownloadRequest& request);

}  // namespace oru_host
