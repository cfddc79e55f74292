// What the chain engine reads of the layer's certificate contexts and stores.
#pragma once

#include <vector>

#include "win32/security/certificates.h"

namespace win32::detail {

// Copies of the encoded certificates a store holds, in the order added; null
// gives none. Throws std::invalid_argument for a handle that is no open
// store, std::bad_alloc.
std::vector<std::vector<BYTE>> StoreCertificates(HCERTSTORE store);

bool IsLiveCertificateContext(PCCERT_CONTEXT context);

}  // namespace win32::detail
