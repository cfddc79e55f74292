/*
 * Test doubles that stand in for an HTTP client without sending anything: the factory hands out
 * its one client, the client hands out its one controller, and each answers with results the test
 * set beforehand. An accepted request leaves its callback with the client, where the test fetches
 * it to drive the completion itself. Each double guards its state with its own mutex and its
 * getters return copies, so a test can look while other threads call. A result takes effect from
 * the next call that reads it.
 */
#include "doubles/scripted_http_host.h"

namespace oru::test {

result_t ScriptedHttpController::Detach() {
  std::lock_guard lock(m_mutex);
  m_calls.push_back("Detach");
  return 0;
}

result_t ScriptedHttpController::Cancel() {
  std::lock_guard lock(m_mutex);
  m_calls.push_back("Cancel");
  return 0;
}

result_t ScriptedHttpController::GetProgress(HttpProgress* progress) {
  std::lock_guard lock(m_mutex);
  *progress = m_progress;
  return 0;
}

result_t ScriptedHttpController::GetEffectiveUrl(string8_t* url) {
  std::function<void()> hook;
  {
    std::lock_guard lock(m_mutex);
    // The swap empties the member under the lock, so the hook runs once even when two threads ask
    // together. The lock ends before the hook runs, because the mutex is not recursive and the
    // hook may call SetEffectiveUrl on this object.
    hook.swap(m_url_hook);
  }
  if (hook) hook();
  // Locked again only now, so that a URL or result set by the hook is already what this call
  // answers.
  std::lock_guard lock(m_mutex);
  if (m_url_result < 0) return m_url_result;
  *url = string8_t(m_url.c_str());
  return 0;
}

void ScriptedHttpController::SetProgress(const HttpProgress& progress) {
  std::lock_guard lock(m_mutex);
  m_progress = progress;
}

void ScriptedHttpController::SetEffectiveUrl(const std::string& url, result_t result) {
  std::lock_guard lock(m_mutex);
  m_url = url;
  m_url_result = result;
}

void ScriptedHttpController::OnNextEffectiveUrl(std::function<void()> hook) {
  std::lock_guard lock(m_mutex);
  m_url_hook = std::move(hook);
}

std::vector<std::string> ScriptedHttpController::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

result_t ScriptedHttpClient::QueryInterface(iid_t iid, void** out) {
  {
    std::lock_guard lock(m_mutex);
    // A refused id fails before the base sees it, so out is not written and no reference is added.
    if (m_refused.count(iid) != 0) return static_cast<result_t>(0x80000001);
  }
  return UncountedObjectImpl<IHttpClient, ICertificateCheckCallbackHolder, IHttpClientOption>::QueryInterface(iid, out);
}

// The synchronous form always fails and leaves no trace in Calls.
result_t ScriptedHttpClient::Request(const char16_t*, const HttpRequestOptions*, const uint32_t*, IIO*, IIO*,
                                     HttpResponse*) {
  return static_cast<result_t>(0x80000043);
}

result_t ScriptedHttpClient::RequestAsync(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                                          IIO* data, IIO* stream, IHttpRequestCallback* callback,
                                          IHttpRequestController** controller) {
  std::lock_guard lock(m_mutex);
  // The caller must pass a url, a kind and options, as all three are read unchecked. The data and
  // stream pointers are recorded without a reference, so a recorded call does not keep them alive.
  Call call{url, *kind, data, stream, {}};
  for (const HttpHeader& h : options->headers) {
    call.headers.emplace_back(std::string(h.name.data(), h.name.size()), std::string(h.value.data(), h.value.size()));
  }
  // Recorded before the result is looked at, so refused requests show up too. Callbacks are kept
  // for accepted ones only: after one refused and one accepted request, Calls has two entries and
  // Callback(0) belongs to the second.
  m_calls.push_back(call);
  if (m_request_result < 0) return m_request_result;
  m_callbacks.push_back(objptr_t<IHttpRequestCallback>::share(callback));
  // This reference belongs to the caller, who has to release it.
  m_controller->AddRef();
  *controller = m_controller;
  return m_request_result;
}

result_t ScriptedHttpClient::SetCertificateCheckCallback(ICertificateCheckCallback* callback) {
  std::lock_guard lock(m_mutex);
  // On a failure result the callback set earlier, if there is one, stays in place.
  if (m_callback_result < 0) return m_callback_result;
  m_certificate_callback = objptr_t<ICertificateCheckCallback>::share(callback);
  return m_callback_result;
}

result_t ScriptedHttpClient::SetOption(uint32_t value) {
  std::lock_guard lock(m_mutex);
  // The value is recorded even when the answer is a failure.
  m_options.push_back(value);
  return m_option_result;
}

void ScriptedHttpClient::Refuse(iid_t iid) {
  std::lock_guard lock(m_mutex);
  m_refused.insert(iid);
}

void ScriptedHttpClient::SetRequestResult(result_t result) {
  std::lock_guard lock(m_mutex);
  m_request_result = result;
}

void ScriptedHttpClient::SetCallbackResult(result_t result) {
  std::lock_guard lock(m_mutex);
  m_callback_result = result;
}

void ScriptedHttpClient::SetOptionResult(result_t result) {
  std::lock_guard lock(m_mutex);
  m_option_result = result;
}

std::vector<ScriptedHttpClient::Call> ScriptedHttpClient::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

objptr_t<IHttpRequestCallback> ScriptedHttpClient::Callback() const {
  std::lock_guard lock(m_mutex);
  return m_callbacks.empty() ? objptr_t<IHttpRequestCallback>() : m_callbacks.back();
}

objptr_t<IHttpRequestCallback> ScriptedHttpClient::Callback(size_t index) const {
  std::lock_guard lock(m_mutex);
  return index < m_callbacks.size() ? m_callbacks[index] : objptr_t<IHttpRequestCallback>();
}

objptr_t<ICertificateCheckCallback> ScriptedHttpClient::CertificateCallback() const {
  std::lock_guard lock(m_mutex);
  return m_certificate_callback;
}

std::vector<uint32_t> ScriptedHttpClient::Options() const {
  std::lock_guard lock(m_mutex);
  return m_options;
}

result_t ScriptedHttpFactory::CreateClient(uint32_t kind, IHttpClient** client) {
  std::lock_guard lock(m_mutex);
  // The kind is recorded before the result is checked, so refused attempts count in Kinds.
  m_kinds.push_back(kind);
  *client = nullptr;
  if (m_result < 0) return m_result;
  m_client->AddRef();
  *client = m_client;
  return m_result;
}

void ScriptedHttpFactory::SetResult(result_t result) {
  std::lock_guard lock(m_mutex);
  m_result = result;
}

std::vector<uint32_t> ScriptedHttpFactory::Kinds() const {
  std::lock_guard lock(m_mutex);
  return m_kinds;
}

}  // namespace oru::test
