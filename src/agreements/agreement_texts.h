// Where an agreement's text file lies below the documents folder: an
// optional product folder (a folder name one of whose '-' parts is the
// product type), then the language folder of the localization text or of
// its shorter forms (cut at the last '-'), then the file named after the
// version and the agreement id.
//
// The id goes through the same character replacement as the version and a
// localization text holding a separator or ".." is refused, so that no
// caller's text reaches outside the documents folder.
//
// Threading: any thread; the folder listing and the probes block on the
// file system.
#pragma once

#include <string>
#include <string_view>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace agreements {

// "<version>_<id>.txt" with each of 25 punctuation characters of both
// replaced by '_', or "<id>.txt" without a version; lower case.
std::string AgreementFileName(std::string_view id, std::string_view version);

// Whether a folder name has a '-' part equal to the product type (A-Z
// without case); traces the parts (800).
bool FolderServesProduct(oru::ITracer* tracer, const char16_t* name, const oru::string16_t& product_type);

// The walk and the probes: 0 and `path`; 0x8000004C when no language
// folder holds the file; 0x80000046 for a localization text with a
// separator or "..".
oru::result_t LookUpAgreementFile(oru::ITracer* tracer, const oru::string16_t& documents_folder,
                                  const oru::string16_t& localization, const oru::string8_t& id,
                                  const oru::string8_t& version, const oru::string16_t& product_type,
                                  oru::string16_t& path);

}  // namespace agreements
