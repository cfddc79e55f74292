// Doubles of the host's HTTP client for exact numbers: a factory that hands
// out one scripted client (or refuses), a client that records every request
// and keeps its callback so that the test ends the request when it likes,
// and a controller whose byte counts and effective URL the test sets and
// which records Detach and Cancel in order. The client can be told to answer
// neither the certificate-callback holder nor the option setter. Not part of
// the module object count.
//
// The test owns the doubles; Release never deletes them. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform_utils/public/http_client.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru::test {

class ScriptedHttpController
    : public UncountedObjectImpl<IHttpRequestController, IHttpRequestProgress, IHttpRequestInfo> {
 public:
  result_t Detach() override;
  result_t Reserved4() override { return static_cast<result_t>(0x80000043); }
  result_t Cancel() override;
  result_t GetProgress(HttpProgress* progress) override;
  result_t Reserved3() override { return static_cast<result_t>(0x80000043); }
  result_t GetEffectiveUrl(string8_t* url) override;

  void SetProgress(const HttpProgress& progress);
  void SetEffectiveUrl(const std::string& url, result_t result = 0);
  // Runs `hook` once, at the start of the next GetEffectiveUrl and outside
  // the double's lock: whatever a host thread does while the caller waits
  // for the URL.
  void OnNextEffectiveUrl(std::function<void()> hook);
  // "Detach" and "Cancel", in the order called.
  std::vector<std::string> Calls() const;
  using UncountedObjectImpl<IHttpRequestController, IHttpRequestProgress, IHttpRequestInfo>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  HttpProgress m_progress;
  std::string m_url = "https://site.test/effective";
  result_t m_url_result = 0;
  std::function<void()> m_url_hook;
  std::vector<std::string> m_calls;
};

class ScriptedHttpClient
    : public UncountedObjectImpl<IHttpClient, ICertificateCheckCallbackHolder, IHttpClientOption> {
 public:
  struct Call {
    std::u16string url;
    uint32_t kind;
    IIO* data;
    IIO* stream;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  explicit ScriptedHttpClient(ScriptedHttpController* controller) : m_controller(controller) {}

  // Refuses the ids given to Refuse; answers the rest as the template does.
  result_t QueryInterface(iid_t iid, void** out) override;

  result_t Reserved3() override { return static_cast<result_t>(0x80000043); }
  result_t Reserved4() override { return static_cast<result_t>(0x80000043); }
  result_t Reserved5() override { return static_cast<result_t>(0x80000043); }
  result_t Reserved6() override { return static_cast<result_t>(0x80000043); }
  result_t Request(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind, IIO* data,
                   IIO* stream, HttpResponse* response) override;
  // Records the call and, when the answer is not negative, hands out the
  // controller and keeps the callback.
  result_t RequestAsync(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind, IIO* data,
                        IIO* stream, IHttpRequestCallback* callback, IHttpRequestController** controller) override;
  result_t SetCertificateCheckCallback(ICertificateCheckCallback* callback) override;
  result_t SetOption(uint32_t value) override;

  void Refuse(iid_t iid);
  void SetRequestResult(result_t result);
  void SetCallbackResult(result_t result);
  void SetOptionResult(result_t result);
  std::vector<Call> Calls() const;
  // The callback of the last request (or of request `index`, in the order
  // started), with a reference; null when none.
  objptr_t<IHttpRequestCallback> Callback() const;
  objptr_t<IHttpRequestCallback> Callback(size_t index) const;
  objptr_t<ICertificateCheckCallback> CertificateCallback() const;
  std::vector<uint32_t> Options() const;
  using UncountedObjectImpl<IHttpClient, ICertificateCheckCallbackHolder, IHttpClientOption>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  ScriptedHttpController* m_controller;
  mutable std::mutex m_mutex;
  std::set<iid_t> m_refused;
  result_t m_request_result = 0;
  result_t m_callback_result = 0;
  result_t m_option_result = 0;
  std::vector<Call> m_calls;
  std::vector<objptr_t<IHttpRequestCallback>> m_callbacks;
  objptr_t<ICertificateCheckCallback> m_certificate_callback;
  std::vector<uint32_t> m_options;
};

class ScriptedHttpFactory : public UncountedObjectImpl<IHttpClientFactory> {
 public:
  explicit ScriptedHttpFactory(ScriptedHttpClient* client) : m_client(client) {}
  result_t CreateClient(uint32_t kind, IHttpClient** client) override;
  // Every kind is answered with `result` (a failure: no client).
  void SetResult(result_t result);
  std::vector<uint32_t> Kinds() const;

 protected:
  void DeleteThis() override {}

 private:
  ScriptedHttpClient* m_client;
  mutable std::mutex m_mutex;
  result_t m_result = 0;
  std::vector<uint32_t> m_kinds;
};

}  // namespace oru::test
