// Where the module takes its HTTP clients: the host's factory (0x8C2A356B)
// by client kind, plainly or with the module's server-certificate check
// installed. Keeps no state; failures are exceptions only, nothing is traced.
#pragma once

#include <cstdint>

#include "platform_utils/public/http_client.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace HttpClientFactory {

// A missing factory throws oru::GetInterfaceException; a refused kind
// oru::CheckResultFailedException "Failed to get http client" with the
// factory's code.
oru::objptr_t<IHttpClient> GetHttpClient(oru::IServiceLocator* locator, uint32_t kind);

// As GetHttpClient, with an SslCertificateCheckCallback handed to the
// client's 0x96242397 and `option` to its 0x00F1FCCC (whose answer is not
// looked at). A client answering neither interface, or refusing the
// callback, throws oru::CheckResultFailedException and is released.
oru::objptr_t<IHttpClient> GetHttpClientWithCertificateCheck(oru::IServiceLocator* locator, uint32_t kind,
                                                             uint32_t option);

}  // namespace HttpClientFactory
