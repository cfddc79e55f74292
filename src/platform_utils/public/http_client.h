// The host's HTTP client as the module and the hosts see it: the factory that
// makes clients by kind, the client's synchronous and asynchronous requests,
// the control, progress and information of a request in flight, the callback
// that receives its end, and the certificate check a client asks of the
// module for every https server. Declared once, in slot order.
//
// A request ends exactly once: the host calls OnResponse or OnError of its
// callback, on a thread of the host's, unless the controller was detached.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/vector.h"

// One request or response header.
struct HttpHeader {
  oru::string8_t name;
  oru::string8_t value;
};

// The options of one request, built on the caller's stack for one call.
struct HttpRequestOptions {
  // Sent with the request, in order.
  oru::types::vector_t<HttpHeader> headers;
  // Milliseconds; 0 leaves the host's default. The host takes the first as
  // the connection time-out and the second as the transfer time-out.
  uint32_t firstTimeout = 0;
  uint32_t secondTimeout = 0;
  // The most redirects the host follows.
  uint16_t redirectLimit = 30;
  // The host's; callers leave them as they are.
  uint64_t hostArea = 0;
  oru::objptr_t<oru::IObject> hostObject;
  oru::string16_t hostText;
};

// What the host answers: filled for a synchronous request, handed to
// OnResponse of an asynchronous one.
struct HttpResponse {
  oru::types::vector_t<HttpHeader> headers;
  oru::string8_t contentType;
  uint16_t statusCode = 0;
  oru::string8_t extra;  // the host's
};

// The byte counts of a request so far: the download pair, then the upload
// pair.
struct HttpProgress {
  uint64_t downloadExpected = 0;
  uint64_t downloadTransferred = 0;
  uint64_t uploadExpected = 0;
  uint64_t uploadTransferred = 0;
};

// Request kinds: a GET whose body goes into the data file (else the response
// stream), and a POST that sends the data file.
inline constexpr uint32_t kHttpRequestGet = 0;
inline constexpr uint32_t kHttpRequestUpload = 2;

// One DER-encoded certificate as the TLS handshake delivered it.
struct EncodedCertificate {
  const uint8_t* begin;
  const uint8_t* end;
};

// A server's chain, its own certificate first.
struct EncodedCertificateChain {
  const EncodedCertificate* begin;
  const EncodedCertificate* end;
};

// The end of an asynchronous request.
struct IHttpRequestCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x880C454B;

  // The transfer ended with a response; `reserved` is the host's.
  virtual oru::result_t OnResponse(const char16_t* url, const HttpResponse* response, void* reserved) = 0;  // slot 3
  // The transfer failed or was cancelled (0x80000051).
  virtual oru::result_t OnError(const char16_t* url, oru::result_t code) = 0;  // slot 4

 protected:
  ~IHttpRequestCallback() = default;
};

// A request in flight. Handed out by the asynchronous request only, without
// an id of its own; it answers IHttpRequestProgress and IHttpRequestInfo.
struct IHttpRequestController : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  // The host drops the request's callback at once and never calls it
  // again; a call under way on another thread has returned when this does.
  virtual oru::result_t Detach() = 0;     // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  // Ends the request; its callback then gets OnError 0x80000051 unless the
  // request had already ended.
  virtual oru::result_t Cancel() = 0;  // slot 5

 protected:
  ~IHttpRequestController() = default;
};

struct IHttpRequestProgress : oru::IObject {
  static constexpr oru::iid_t iid = 0xC3C28966;

  virtual oru::result_t GetProgress(HttpProgress* progress) = 0;  // slot 3

 protected:
  ~IHttpRequestProgress() = default;
};

struct IHttpRequestInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0xAB3DEFD8;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // The URL the request reached after redirects.
  virtual oru::result_t GetEffectiveUrl(oru::string8_t* url) = 0;  // slot 4

 protected:
  ~IHttpRequestInfo() = default;
};

// A client of the host's. Made by the factory only, without an id of its
// own; a certificate-checking one also answers ICertificateCheckCallbackHolder
// and IHttpClientOption.
struct IHttpClient : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;  // slot 6
  // Runs the request to its end and fills `response`; a failure code when no
  // response came.
  virtual oru::result_t Request(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                                oru::IIO* data, oru::IIO* stream, HttpResponse* response) = 0;  // slot 7
  // Starts the request; on 0 *controller holds it with one reference. A
  // failure code means no request and no callback.
  virtual oru::result_t RequestAsync(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                                     oru::IIO* data, oru::IIO* stream, IHttpRequestCallback* callback,
                                     IHttpRequestController** controller) = 0;  // slot 8

 protected:
  ~IHttpClient() = default;
};

struct IHttpClientFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x8C2A356B;

  // On 0, *client holds a new client of `kind` with one reference.
  virtual oru::result_t CreateClient(uint32_t kind, IHttpClient** client) = 0;  // slot 3

 protected:
  ~IHttpClientFactory() = default;
};

// The module's answer, for one https server, whether its chain is trusted.
struct ICertificateCheckCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x72DFAF79;

  // `reserved` is ignored; the URL is [url, url + urlLength).
  virtual oru::result_t CheckCertificate(uint32_t reserved, const char16_t* url, uint32_t urlLength,
                                         const EncodedCertificateChain* chain, bool* trusted) = 0;  // slot 3

 protected:
  ~ICertificateCheckCallback() = default;
};

struct ICertificateCheckCallbackHolder : oru::IObject {
  static constexpr oru::iid_t iid = 0x96242397;

  // The client keeps the callback (with a reference of its own) and lets its
  // verdict alone decide on every server it connects to.
  virtual oru::result_t SetCertificateCheckCallback(ICertificateCheckCallback* callback) = 0;  // slot 3

 protected:
  ~ICertificateCheckCallbackHolder() = default;
};

struct IHttpClientOption : oru::IObject {
  static constexpr oru::iid_t iid = 0x00F1FCCC;

  virtual oru::result_t SetOption(uint32_t value) = 0;  // slot 3

 protected:
  ~IHttpClientOption() = default;
};
