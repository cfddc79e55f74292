#include "oru_host/network/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/interface_helpers.h"
#include "runtime/memory_io.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "win32/network/name_lookups.h"

namespace oru_host {
namespace {

constexpr int kPollMs = 1000;

void EnsureCurl() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

// The network threads of the process. A thread that ends its own network
// cannot join itself, and a detached one could still be running its exit
// (libcurl's and OpenSSL's per-thread state) when the process ends: each is
// joined by the next owner off the thread, and at the latest at exit, which
// first waits a while for networks still ending on their own threads. Never
// destroyed, so a late network finds it still there.
class NetworkThreads {
 public:
  void Started() {
    std::lock_guard lock(m_mutex);
    ++m_live;
  }
  // From the network's destructor: its thread, when that is the caller.
  void Ended(std::thread own) {
    {
      std::lock_guard lock(m_mutex);
      if (own.joinable()) m_threads.push_back(std::move(own));
      --m_live;
    }
    m_changed.notify_all();
  }
  void JoinEnded() { JoinAll(std::unique_lock(m_mutex)); }
  void JoinAtExit() {
    std::unique_lock lock(m_mutex);
    // Real time on purpose: this is the process's end, not a test's wait.
    m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_live == 0; });
    JoinAll(std::move(lock));
  }

 private:
  void JoinAll(std::unique_lock<std::mutex> lock) {
    std::vector<std::thread> threads;
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      // A thread never joins itself: its own entry waits for the next owner.
      if (it->get_id() == std::this_thread::get_id()) {
        ++it;
      } else {
        threads.push_back(std::move(*it));
        it = m_threads.erase(it);
      }
    }
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::thread> m_threads;
  size_t m_live = 0;
};

NetworkThreads& GetNetworkThreads() {
  static NetworkThreads* const threads = [] {
    auto* made = new NetworkThreads;
    std::atexit([] { GetNetworkThreads().JoinAtExit(); });
    return made;
  }();
  return *threads;
}

}  // namespace

struct HttpTransfer;
using Transfer = HttpTransfer;
using SteadyTime = std::chrono::steady_clock::time_point;

// The network thread and its multi loop. The thread keeps the state alive;
// the last owner of the network stops the loop (which is idle by then:
// every request in flight owns the network) and joins the thread, or lets
// it end by itself when that owner is the thread.
class HttpNetwork {
 public:
  struct State {
    std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> submitted;
    bool stopping = false;
    CURLM* multi = nullptr;
    std::atomic<size_t> active{0};
    ~State() {
      if (multi != nullptr) curl_multi_cleanup(multi);
    }
    void Wake() { curl_multi_wakeup(multi); }
  };

  HttpNetwork();
  ~HttpNetwork();
  HttpNetwork(const HttpNetwork&) = delete;
  HttpNetwork& operator=(const HttpNetwork&) = delete;

  void Submit(std::shared_ptr<Transfer> transfer);
  bool OnNetworkThread() const noexcept { return std::this_thread::get_id() == m_thread.get_id(); }
  State& state() noexcept { return *m_state; }

 private:
  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

// One request, from its start to its one end. Fields above the line are set
// before it is submitted; the loop alone touches the easy handle and what
// the libcurl callbacks fill.
struct HttpTransfer {
  std::shared_ptr<HttpNetwork> network;
  oru::string16_t url16;
  std::string url8;
  uint32_t kind = kHttpRequestGet;
  std::vector<std::string> headers;
  uint32_t connect_timeout = 0;
  uint32_t transfer_timeout = 0;
  uint32_t low_speed_bytes = 0;
  uint32_t low_speed_seconds = 0;
  uint64_t body_limit = 0;
  uint16_t redirect_limit = 30;
  oru::objptr_t<oru::IIO> data;
  oru::objptr_t<oru::IIO> stream;
  oru::objptr_t<ICertificateCheckCallback> certificate_callback;
  std::string trust_file;
  std::vector<std::string> connect_to;
  bool synchronous = false;

  std::mutex mutex;
  std::condition_variable ended_changed;
  oru::objptr_t<IHttpRequestCallback> callback;  // dropped by Detach
  bool calling = false;  // the callback is being called
  bool ended = false;
  oru::result_t result = 0;
  HttpResponse final_response;
  std::string effective_url;

  std::atomic<bool> cancelled{false};
  std::atomic<uint64_t> download_expected{0};
  std::atomic<uint64_t> download_now{0};
  std::atomic<uint64_t> upload_expected{0};
  std::atomic<uint64_t> upload_now{0};
  // ---- the loop's
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_list = nullptr;
  curl_slist* resolve_list = nullptr;
  // The address asked for now (the first one, or where a redirect led).
  std::string current_url;
  uint16_t redirects = 0;
  bool secure = false;  // the first address was https
  SteadyTime started{};
  // The name lookup under way, and when it has taken the connection's time.
  win32::LookupId lookup = 0;
  SteadyTime lookup_deadline = SteadyTime::max();
  SteadyTime resolved_at{};
  std::string target_host;  // the name the lookup is for, and its port
  long target_port = 0;
  SteadyTime hop_started{};
  // Set by the lookup's answer, under the network's mutex.
  bool answered = false;
  win32::NameLookupAnswer answer;
  // The response now being read is a redirect that is followed.
  bool skip_body = false;
  bool certificate_refused = false;
  bool body_too_large = false;
  oru::result_t io_error = 0;
  uint32_t responses = 0;
  uint64_t written = 0;
  bool rewind_body = false;
  HttpResponse response;

  oru::IIO* BodySink() const noexcept {
    if (kind == kHttpRequestGet && data) return data.get();
    return stream.get();
  }

  void SetEffectiveUrl(const char* url) {
    if (url == nullptr) return;
    std::lock_guard lock(mutex);
    effective_url = url;
  }

  // After the loop has let go of the easy handle.
  void ReleaseHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
    curl_slist_free_all(connect_list);
    connect_list = nullptr;
    curl_slist_free_all(resolve_list);
    resolve_list = nullptr;
  }
  ~HttpTransfer() { ReleaseHandle(); }
};

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

oru::string8_t Framework(std::string_view text) { return oru::string8_t(text.data(), static_cast<uint32_t>(text.size())); }

}  // namespace

bool TakeHeaderLine(std::string_view line, oru::types::vector_t<HttpHeader>& headers) {
  line = Trimmed(line);
  if (line.substr(0, 5) == "HTTP/") return true;
  if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.push_back(HttpHeader{Framework(Trimmed(line.substr(0, colon))), Framework(Trimmed(line.substr(colon + 1)))});
  }
  return false;
}

namespace {

size_t OnHeader(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    const std::string_view line(buffer, length);
    if (TakeHeaderLine(line, t->response.headers)) {
      // A new response (after a redirect or an interim one): its headers
      // replace the last one's, and a body already written is dropped.
      ++t->responses;
      t->response.headers.clear();
      t->skip_body = false;
      if (t->written > 0) t->rewind_body = true;
      char* url = nullptr;
      if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK) t->SetEffectiveUrl(url);
    } else if (line == "\r\n" || line == "\n") {
      // The end of a head: a redirect's body is nobody's.
      long status = 0;
      char* next = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next);
      t->skip_body = status >= 300 && status < 400 && next != nullptr;
    }
  } catch (...) {
    t->io_error = oru::eOutOfMemory;
    return 0;
  }
  return length;
}

size_t OnBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->skip_body) return length;
  oru::IIO* sink = t->BodySink();
  if (t->rewind_body) {
    t->rewind_body = false;
    t->written = 0;
    if (sink != nullptr) {
      sink->Seek(oru::IIO::kBegin, 0, nullptr);
      sink->SetSize(0);
    }
  }
  if (t->body_limit != 0 && t->written + length > t->body_limit) {
    t->body_too_large = true;
    return 0;
  }
  if (sink == nullptr) {
    t->written += length;
    return length;
  }
  uint32_t written = 0;
  const oru::result_t rc = sink->Write(buffer, static_cast<uint32_t>(length), &written);
  if (rc < 0 || written != length) {
    t->io_error = rc < 0 ? rc : kHttpTransferFailed;
    return 0;
  }
  t->written += length;
  return length;
}

size_t OnUploadRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  uint32_t read = 0;
  const oru::result_t rc = t->data->Read(buffer, static_cast<uint32_t>(size * count), &read);
  if (rc < 0) {
    t->io_error = rc;
    return CURL_READFUNC_ABORT;
  }
  return read;
}

int OnProgress(void* user, curl_off_t download_total, curl_off_t download_now, curl_off_t upload_total,
               curl_off_t upload_now) {
  auto* t = static_cast<Transfer*>(user);
  t->download_expected = static_cast<uint64_t>(download_total);
  t->download_now = static_cast<uint64_t>(download_now);
  t->upload_expected = static_cast<uint64_t>(upload_total);
  t->upload_now = static_cast<uint64_t>(upload_now);
  return t->cancelled ? 1 : 0;
}

std::vector<uint8_t> Encode(X509* certificate) {
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(certificate, &p);
  return der;
}

// Replaces OpenSSL's own verification of the server's chain: the module's
// callback alone decides.
int VerifyWithCallback(X509_STORE_CTX* ctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    std::vector<std::vector<uint8_t>> chain;
    X509* server = X509_STORE_CTX_get0_cert(ctx);
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx);
    if (sent == nullptr || sk_X509_num(sent) == 0 || X509_cmp(sk_X509_value(sent, 0), server) != 0) {
      if (server != nullptr) chain.push_back(Encode(server));
    }
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) chain.push_back(Encode(sk_X509_value(sent, i)));
    std::vector<EncodedCertificate> encoded;
    for (const auto& der : chain) encoded.push_back(EncodedCertificate{der.data(), der.data() + der.size()});
    const EncodedCertificateChain certificates{encoded.data(), encoded.data() + encoded.size()};

    char* current = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
    const oru::string16_t url = text_utils::Utf8ToUtf16(oru::string8_t(current != nullptr ? current : t->url8.c_str()));
    bool trusted = false;
    const oru::result_t rc =
        t->certificate_callback->CheckCertificate(0, url.data(), url.size(), &certificates, &trusted);
    if (rc >= 0 && trusted) return 1;
  } catch (...) {
  }
  t->certificate_refused = true;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode InstallVerifyHook(CURL*, void* ssl_ctx, void* user) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), &VerifyWithCallback, user);
  return CURLE_OK;
}

bool Setup(Transfer& t) {
  t.easy = curl_easy_init();
  if (t.easy == nullptr) return false;
  CURL* e = t.easy;
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROXY, "");
  // Redirects are followed by the loop, which resolves each new name
  // through the layer's resolver first: libcurl's own resolver runs a
  // thread per lookup, and joins it when a transfer is cancelled.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  if (t.low_speed_bytes != 0 && t.low_speed_seconds != 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(t.low_speed_bytes));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.low_speed_seconds));
  }
  if (t.body_limit != 0) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.body_limit));
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  for (const std::string& header : t.headers) t.header_list = curl_slist_append(t.header_list, header.c_str());
  // No waiting for a "100 Continue" the server may never send.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  set(CURLOPT_HTTPHEADER, t.header_list);
  for (const std::string& entry : t.connect_to) t.connect_list = curl_slist_append(t.connect_list, entry.c_str());
  if (t.connect_list != nullptr) set(CURLOPT_CONNECT_TO, t.connect_list);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  if (t.certificate_callback) {
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &InstallVerifyHook);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t));
  } else {
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!t.trust_file.empty()) set(CURLOPT_CAINFO, t.trust_file.c_str());
  }
  if (t.kind == kHttpRequestUpload) {
    uint64_t size = 0;
    if (t.data->Seek(oru::IIO::kBegin, 0, nullptr) < 0 || t.data->GetSize(&size) < 0) return false;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    set(CURLOPT_READFUNCTION, &OnUploadRead);
    set(CURLOPT_READDATA, static_cast<void*>(&t));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  return ok;
}

oru::result_t ResultOf(CURLcode code, const Transfer& t) {
  if (t.cancelled) return kHttpCancelled;
  if (t.certificate_refused) return kHttpServerCertificateRefused;
  if (t.body_too_large) return kHttpBodyTooLarge;
  if (t.io_error < 0) return t.io_error;
  switch (code) {
    case CURLE_OK:
      return oru::sOk;
    case CURLE_FILESIZE_EXCEEDED:
      return kHttpBodyTooLarge;
    case CURLE_PEER_FAILED_VERIFICATION:
      return kHttpServerCertificateRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kHttpNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kHttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return kHttpRedirectFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kHttpUnsupportedScheme;
    default:
      return kHttpTransferFailed;
  }
}

void ReadResponse(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.statusCode = static_cast<uint16_t>(status);
  char* type = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) t.response.contentType = type;
  char* url = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK) t.SetEffectiveUrl(url);
}

// The one end of a request: recorded, then handed to its callback (or its
// waiting caller) on the network thread.
void End(HttpNetwork::State& state, const std::shared_ptr<Transfer>& t, oru::result_t result) {
  t->ReleaseHandle();
  // The caller's objects are held only while the request runs.
  t->data.reset();
  t->stream.reset();
  t->certificate_callback.reset();
  oru::objptr_t<IHttpRequestCallback> callback;
  {
    std::lock_guard lock(t->mutex);
    t->ended = true;
    t->result = result;
    try {
      t->final_response = t->response;
    } catch (...) {
    }
    callback = std::move(t->callback);
    t->calling = static_cast<bool>(callback);
  }
  t->ended_changed.notify_all();
  if (callback) {
    try {
      if (result >= 0) {
        callback->OnResponse(t->url16.c_str(), &t->final_response, nullptr);
      } else {
        callback->OnError(t->url16.c_str(), result);
      }
    } catch (...) {
    }
    callback.reset();
    {
      std::lock_guard lock(t->mutex);
      t->calling = false;
    }
    t->ended_changed.notify_all();
  }
  // Only now is the request over for whoever counts: nothing of the
  // caller's is held any more.
  state.active.fetch_sub(1);
}

void Finish(HttpNetwork::State& state, const std::shared_ptr<Transfer>& t, CURLcode code) {
  oru::result_t result = ResultOf(code, *t);
  if (result == kHttpBodyTooLarge) {
    // Nothing of a body past its limit is kept.
    if (oru::IIO* sink = t->BodySink()) {
      sink->Seek(oru::IIO::kBegin, 0, nullptr);
      sink->SetSize(0);
      sink->Flush();
    }
  }
  if (result >= 0) {
    ReadResponse(*t);
    if (oru::IIO* sink = t->BodySink()) {
      const oru::result_t flushed = sink->Flush();
      if (flushed < 0) result = flushed;
    }
  }
  End(state, t, result);
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string Unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// One part of an address as libcurl reads it; false when it reads none.
bool UrlPart(const std::string& url, CURLUPart part, unsigned int flags, std::string* out) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  char* value = nullptr;
  const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
                      CURLUE_OK &&
                  curl_url_get(u, part, &value, flags) == CURLUE_OK && value != nullptr;
  if (ok) *out = value;
  curl_free(value);
  curl_url_cleanup(u);
  return ok;
}

// "a:b:c:d", a part in brackets (an IPv6 address) taken whole.
std::vector<std::string> ConnectToParts(const std::string& entry) {
  std::vector<std::string> parts(1);
  bool bracketed = false;
  for (const char c : entry) {
    if (c == '[') bracketed = true;
    if (c == ']') bracketed = false;
    if (c == ':' && !bracketed) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// Where libcurl connects for `host` and `port` by its connect-to entries
// ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", an empty part matching any
// or keeping the same; the first that matches counts).
void ApplyConnectTo(const std::vector<std::string>& entries, std::string* host, long* port) {
  for (const std::string& entry : entries) {
    const std::vector<std::string> parts = ConnectToParts(entry);
    if (parts.size() != 4) continue;
    if (!parts[0].empty() && Lowered(Unbracketed(parts[0])) != Lowered(*host)) continue;
    if (!parts[1].empty() && std::strtol(parts[1].c_str(), nullptr, 10) != *port) continue;
    if (!parts[2].empty()) *host = Unbracketed(parts[2]);
    if (!parts[3].empty()) *port = std::strtol(parts[3].c_str(), nullptr, 10);
    return;
  }
}

bool IsNumericHost(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// libcurl's pre-resolved entry: "host:port:address,address".
std::string ResolveEntry(const std::string& host, long port, const std::vector<win32::LookupAddress>& addresses) {
  std::string entry = host + ":" + std::to_string(port) + ":";
  std::vector<std::string> listed;
  for (const win32::LookupAddress& a : addresses) {
    char text[INET6_ADDRSTRLEN] = {};
    std::string address;
    if (a.family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a.address);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
      address = text;
    } else if (a.family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&a.address);
      if (::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof(text)) == nullptr) continue;
      address = std::string("[") + text + "]";
    } else {
      continue;
    }
    if (std::find(listed.begin(), listed.end(), address) != listed.end()) continue;
    if (!listed.empty()) entry += ",";
    entry += address;
    listed.push_back(std::move(address));
  }
  return entry;
}

long RemainingMs(SteadyTime from, uint32_t limit_ms, SteadyTime now) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
  return static_cast<long>(limit_ms) - static_cast<long>(spent);
}

// The loop of the network thread: each request goes hop by hop (its first
// address, then each redirect it follows), each hop's name resolved by the
// layer's resolver before libcurl is handed the transfer, so that libcurl
// never resolves a name itself.
class NetworkLoop {
 public:
  explicit NetworkLoop(std::shared_ptr<HttpNetwork::State> state) : m_state(std::move(state)), m_s(*m_state) {}

  void Run() {
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> incoming;
      bool stopping = false;
      {
        std::lock_guard lock(m_s.mutex);
        incoming.swap(m_s.submitted);
        stopping = m_s.stopping;
      }
      for (auto& t : incoming) Begin(std::move(t));
      EndResolving(stopping);
      for (auto it = m_active.begin(); it != m_active.end();) {
        if (it->second->cancelled || stopping) {
          const std::shared_ptr<Transfer> t = std::move(it->second);
          it = m_active.erase(it);
          curl_multi_remove_handle(m_s.multi, t->easy);
          End(m_s, t, kHttpCancelled);
        } else {
          ++it;
        }
      }
      if (stopping) return;
      int running = 0;
      curl_multi_perform(m_s.multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(m_s.multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        auto found = m_active.find(easy);
        if (found == m_active.end()) continue;
        const std::shared_ptr<Transfer> t = std::move(found->second);
        m_active.erase(found);
        curl_multi_remove_handle(m_s.multi, easy);
        Done(t, code);
      }
      curl_multi_poll(m_s.multi, nullptr, 0, PollMs(), nullptr);
    }
  }

 private:
  void Begin(std::shared_ptr<Transfer> t) {
    if (!Setup(*t)) {
      End(m_s, t, kHttpTransferFailed);
      return;
    }
    t->started = std::chrono::steady_clock::now();
    t->current_url = t->url8;
    // What the caller checked was the first address: a secure one stays so.
    t->secure = t->url8.size() >= 6 && curl_strnequal(t->url8.c_str(), "https:", 6) != 0;
    Hop(t);
  }

  void Hop(const std::shared_ptr<Transfer>& t) {
    t->hop_started = std::chrono::steady_clock::now();
    std::string scheme;
    std::string host;
    std::string port;
    // What libcurl cannot read it judges itself.
    if (!UrlPart(t->current_url, CURLUPART_SCHEME, 0, &scheme)) return Attach(t, nullptr);
    scheme = Lowered(scheme);
    if (scheme != "http" && scheme != "https") return End(m_s, t, kHttpUnsupportedScheme);
    if (!UrlPart(t->current_url, CURLUPART_HOST, CURLU_PUNYCODE, &host) ||
        !UrlPart(t->current_url, CURLUPART_PORT, CURLU_DEFAULT_PORT, &port)) {
      return Attach(t, nullptr);
    }
    t->target_host = Unbracketed(host);
    t->target_port = std::strtol(port.c_str(), nullptr, 10);
    ApplyConnectTo(t->connect_to, &t->target_host, &t->target_port);
    // libcurl takes a numeric address as it is.
    if (IsNumericHost(t->target_host)) return Attach(t, nullptr);

    SteadyTime deadline = SteadyTime::max();
    if (t->connect_timeout != 0) deadline = t->hop_started + std::chrono::milliseconds(t->connect_timeout);
    if (t->transfer_timeout != 0) {
      deadline = std::min(deadline, t->started + std::chrono::milliseconds(t->transfer_timeout));
    }
    t->lookup_deadline = deadline;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    Transfer* const key = t.get();
    const std::weak_ptr<HttpNetwork::State> weak = m_state;
    m_resolving[key] = t;
    t->lookup = win32::StartNameLookup(t->target_host.c_str(), nullptr, &hints,
                                       [weak, key](win32::NameLookupAnswer&& answer) {
                                         // The loop holds `key` until its lookup is answered or cancelled.
                                         const auto state = weak.lock();
                                         if (!state) return;
                                         {
                                           std::lock_guard lock(state->mutex);
                                           key->answer = std::move(answer);
                                           key->answered = true;
                                         }
                                         state->Wake();
                                       });
    if (t->lookup == 0) {
      m_resolving.erase(key);
      End(m_s, t, kHttpNameNotResolved);
    }
  }

  // Lookups answered, cancelled, stopped or past their time.
  void EndResolving(bool stopping) {
    const SteadyTime now = std::chrono::steady_clock::now();
    for (auto it = m_resolving.begin(); it != m_resolving.end();) {
      const std::shared_ptr<Transfer> t = it->second;
      bool answered = false;
      win32::NameLookupAnswer answer;
      {
        std::lock_guard lock(m_s.mutex);
        answered = t->answered;
        if (answered) answer = std::move(t->answer);
      }
      oru::result_t ended = 0;
      if (stopping || t->cancelled) {
        ended = kHttpCancelled;
      } else if (answered) {
        ended = answer.error == 0 ? 0 : answer.error == EAI_CANCELED ? kHttpCancelled : kHttpNameNotResolved;
      } else if (now >= t->lookup_deadline) {
        ended = kHttpTimedOut;
      } else {
        ++it;
        continue;
      }
      if (!answered) win32::CancelNameLookup(t->lookup);
      t->lookup = 0;
      it = m_resolving.erase(it);
      if (ended < 0) {
        End(m_s, t, ended);
      } else {
        Attach(t, &answer.addresses);
      }
    }
  }

  void Attach(const std::shared_ptr<Transfer>& t, const std::vector<win32::LookupAddress>* addresses) {
    CURL* e = t->easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, t->current_url.c_str()) == CURLE_OK;
    curl_slist_free_all(t->resolve_list);
    t->resolve_list = nullptr;
    if (addresses != nullptr && !addresses->empty()) {
      t->resolve_list = curl_slist_append(nullptr, ResolveEntry(t->target_host, t->target_port, *addresses).c_str());
      ok = ok && t->resolve_list != nullptr;
    }
    ok = ok && curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list) == CURLE_OK;
    // The lookup took its part of the connection's time and the transfer's.
    const SteadyTime now = std::chrono::steady_clock::now();
    if (t->connect_timeout != 0) {
      const long left = std::max(1L, RemainingMs(t->hop_started, t->connect_timeout, now));
      ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, left) == CURLE_OK;
    }
    if (t->transfer_timeout != 0) {
      const long left = RemainingMs(t->started, t->transfer_timeout, now);
      if (left <= 0) return End(m_s, t, kHttpTimedOut);
      ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, left) == CURLE_OK;
    }
    t->skip_body = false;
    if (!ok || curl_multi_add_handle(m_s.multi, e) != CURLM_OK) return End(m_s, t, kHttpTransferFailed);
    m_active.emplace(e, t);
  }

  // A hop's transfer ended: a redirect to follow makes the next hop.
  void Done(const std::shared_ptr<Transfer>& t, CURLcode code) {
    long status = 0;
    char* next = nullptr;
    if (code == CURLE_OK && !t->cancelled && curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        status >= 300 && status < 400 && curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
        next != nullptr) {
      const std::string target(next);
      if (t->redirects >= t->redirect_limit) return End(m_s, t, kHttpRedirectFailed);
      std::string scheme;
      UrlPart(target, CURLUPART_SCHEME, 0, &scheme);
      scheme = Lowered(scheme);
      if (t->secure ? scheme != "https" : (scheme != "http" && scheme != "https")) {
        return End(m_s, t, kHttpUnsupportedScheme);
      }
      ++t->redirects;
      if (t->kind == kHttpRequestUpload) {
        if (status == 301 || status == 302 || status == 303) {
          // As browsers do: the data went to the first address only.
          curl_easy_setopt(t->easy, CURLOPT_HTTPGET, 1L);
        } else if (t->data->Seek(oru::IIO::kBegin, 0, nullptr) < 0) {
          return End(m_s, t, kHttpTransferFailed);
        }
      }
      t->current_url = target;
      return Hop(t);
    }
    Finish(m_s, t, code);
  }

  int PollMs() const {
    SteadyTime first = SteadyTime::max();
    for (const auto& [key, t] : m_resolving) first = std::min(first, t->lookup_deadline);
    if (first == SteadyTime::max()) return kPollMs;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(first - std::chrono::steady_clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
  }

  const std::shared_ptr<HttpNetwork::State> m_state;
  HttpNetwork::State& m_s;
  std::map<CURL*, std::shared_ptr<Transfer>> m_active;
  std::map<Transfer*, std::shared_ptr<Transfer>> m_resolving;
};

void Loop(std::shared_ptr<HttpNetwork::State> state) { NetworkLoop(std::move(state)).Run(); }

// The controller of one request, handed to the caller of RequestAsync.
class HostHttpRequest final
    : public oru::UncountedObjectImpl<IHttpRequestController, IHttpRequestProgress, IHttpRequestInfo> {
 public:
  explicit HostHttpRequest(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}

  oru::result_t Detach() override {
    oru::objptr_t<IHttpRequestCallback> dropped;
    std::unique_lock lock(m_transfer->mutex);
    dropped = std::move(m_transfer->callback);
    // A call already under way on the network thread is waited for, so that
    // none comes after this returns.
    if (!m_transfer->network->OnNetworkThread()) {
      m_transfer->ended_changed.wait(lock, [&] { return !m_transfer->calling; });
    }
    lock.unlock();
    return oru::sOk;
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Cancel() override {
    m_transfer->cancelled = true;
    m_transfer->network->state().Wake();
    return oru::sOk;
  }

  oru::result_t GetProgress(HttpProgress* progress) override {
    if (progress == nullptr) return oru::eInvalidArgument;
    progress->downloadExpected = m_transfer->download_expected;
    progress->downloadTransferred = m_transfer->download_now;
    progress->uploadExpected = m_transfer->upload_expected;
    progress->uploadTransferred = m_transfer->upload_now;
    return oru::sOk;
  }

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetEffectiveUrl(oru::string8_t* url) override {
    if (url == nullptr) return oru::eInvalidArgument;
    try {
      std::lock_guard lock(m_transfer->mutex);
      *url = oru::string8_t(m_transfer->effective_url.c_str());
      return oru::sOk;
    } catch (...) {
      return oru::eOutOfMemory;
    }
  }

 private:
  ~HostHttpRequest() override = default;

  const std::shared_ptr<Transfer> m_transfer;
};

}  // namespace

HttpNetwork::HttpNetwork() : m_state(std::make_shared<State>()) {
  EnsureCurl();
  GetNetworkThreads().JoinEnded();
  m_state->multi = curl_multi_init();
  if (m_state->multi == nullptr) throw std::bad_alloc();
  m_thread = std::thread(&Loop, m_state);
  GetNetworkThreads().Started();
}

HttpNetwork::~HttpNetwork() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->Wake();
  if (OnNetworkThread()) {
    GetNetworkThreads().Ended(std::move(m_thread));
  } else {
    m_thread.join();
    GetNetworkThreads().Ended(std::thread());
    GetNetworkThreads().JoinEnded();
  }
}

void HttpNetwork::Submit(std::shared_ptr<Transfer> transfer) {
  m_state->active.fetch_add(1);
  {
    std::lock_guard lock(m_state->mutex);
    m_state->submitted.push_back(std::move(transfer));
  }
  m_state->Wake();
}

namespace {

// A transfer of `client`'s settings, or a failure code.
oru::result_t MakeTransfer(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                           oru::IIO* data, oru::IIO* stream, std::shared_ptr<Transfer>* out) {
  if (url == nullptr || kind == nullptr) return oru::eInvalidArgument;
  if (*kind != kHttpRequestGet && *kind != kHttpRequestUpload) return oru::eInvalidArgument;
  if (*kind == kHttpRequestUpload && data == nullptr) return oru::eInvalidArgument;
  try {
    auto t = std::make_shared<Transfer>();
    t->url16 = oru::string16_t(url);
    const oru::string8_t narrow = text_utils::Utf16ToUtf8(t->url16);
    t->url8.assign(narrow.data(), narrow.size());
    t->effective_url = t->url8;
    t->kind = *kind;
    const HttpRequestOptions defaults;
    const HttpRequestOptions& o = options != nullptr ? *options : defaults;
    for (const HttpHeader& h : o.headers) {
      t->headers.push_back(std::string(h.name.data(), h.name.size()) + ": " + std::string(h.value.data(), h.value.size()));
    }
    t->connect_timeout = o.firstTimeout;
    t->transfer_timeout = o.secondTimeout;
    t->redirect_limit = o.redirectLimit;
    t->data = oru::objptr_t<oru::IIO>::share(data);
    t->stream = oru::objptr_t<oru::IIO>::share(stream);
    *out = std::move(t);
    return oru::sOk;
  } catch (const oru::ResultCodeException& e) {
    return e.result();
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

// What the settings add to a request of a client of `client_kind`.
void ApplySettings(const HttpClientSettings& settings, uint32_t client_kind, Transfer* t) {
  t->trust_file = settings.trust_file;
  t->connect_to = settings.connect_to;
  if (t->connect_timeout == 0) t->connect_timeout = settings.connect_timeout_ms;
  if (t->transfer_timeout == 0) t->transfer_timeout = settings.transfer_timeout_ms;
  t->low_speed_bytes = settings.low_speed_bytes;
  t->low_speed_seconds = settings.low_speed_seconds;
  const auto limit = settings.body_limits_by_kind.find(client_kind);
  t->body_limit = limit != settings.body_limits_by_kind.end() ? limit->second : settings.body_limit;
}

}  // namespace

HostHttpClient::HostHttpClient(std::shared_ptr<HttpNetwork> network, const HttpClientSettings& settings, uint32_t kind)
    : m_network(std::move(network)), m_settings(settings), m_kind(kind) {}

oru::result_t HostHttpClient::Request(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                                      oru::IIO* data, oru::IIO* stream, HttpResponse* response) {
  if (response == nullptr) return oru::eInvalidArgument;
  if (m_network->OnNetworkThread()) return oru::eUnexpected;
  std::shared_ptr<Transfer> t;
  if (const oru::result_t rc = MakeTransfer(url, options, kind, data, stream, &t); rc < 0) return rc;
  {
    std::lock_guard lock(m_mutex);
    t->certificate_callback = m_callback;
  }
  ApplySettings(m_settings, m_kind, t.get());
  t->synchronous = true;
  t->network = m_network;
  m_network->Submit(t);
  std::unique_lock lock(t->mutex);
  t->ended_changed.wait(lock, [&] { return t->ended; });
  try {
    *response = t->final_response;
  } catch (...) {
    return oru::eOutOfMemory;
  }
  return t->result;
}

oru::result_t HostHttpClient::RequestAsync(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                                           oru::IIO* data, oru::IIO* stream, IHttpRequestCallback* callback,
                                           IHttpRequestController** controller) {
  if (controller == nullptr || callback == nullptr) return oru::eInvalidArgument;
  *controller = nullptr;
  std::shared_ptr<Transfer> t;
  if (const oru::result_t rc = MakeTransfer(url, options, kind, data, stream, &t); rc < 0) return rc;
  {
    std::lock_guard lock(m_mutex);
    t->certificate_callback = m_callback;
  }
  ApplySettings(m_settings, m_kind, t.get());
  t->callback = oru::objptr_t<IHttpRequestCallback>::share(callback);
  t->network = m_network;
  HostHttpRequest* request = nullptr;
  try {
    request = new HostHttpRequest(t);
  } catch (...) {
    return oru::eOutOfMemory;
  }
  m_network->Submit(std::move(t));
  *controller = request;
  return oru::sOk;
}

oru::result_t HostHttpClient::SetCertificateCheckCallback(ICertificateCheckCallback* callback) {
  std::lock_guard lock(m_mutex);
  m_callback = oru::objptr_t<ICertificateCheckCallback>::share(callback);
  return oru::sOk;
}

oru::result_t HostHttpClient::SetOption(uint32_t value) {
  std::lock_guard lock(m_mutex);
  m_option = value;
  return oru::sOk;
}

uint32_t HostHttpClient::option() const {
  std::lock_guard lock(m_mutex);
  return m_option;
}

bool HostHttpClient::HasCertificateCallback() const {
  std::lock_guard lock(m_mutex);
  return static_cast<bool>(m_callback);
}

HttpClientFactory::HttpClientFactory(HttpClientSettings settings, oru::ITracer*)
    : m_settings(std::move(settings)), m_network(std::make_shared<HttpNetwork>()) {}

oru::objptr_t<HttpClientFactory> HttpClientFactory::Create(HttpClientSettings settings, oru::ITracer* tracer) {
  return oru::objptr_t<HttpClientFactory>(new HttpClientFactory(std::move(settings), tracer));
}

oru::result_t HttpClientFactory::CreateClient(uint32_t kind, IHttpClient** client) {
  if (client == nullptr) return oru::eInvalidArgument;
  *client = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (auto found = m_refused.find(kind); found != m_refused.end()) return found->second;
  }
  try {
    *client = new HostHttpClient(m_network, m_settings, kind);
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

void HttpClientFactory::RefuseKind(uint32_t kind, oru::result_t code) {
  std::lock_guard lock(m_mutex);
  m_refused[kind] = code;
}

size_t HttpClientFactory::ActiveRequests() const { return m_network->state().active.load(); }

oru::objptr_t<UrlService> UrlService::Create() { return oru::objptr_t<UrlService>(new UrlService()); }

oru::result_t UrlService::ConvertUrl(const char* url, const uint32_t*, uint32_t, oru::string8_t* out) {
  if (url == nullptr || out == nullptr) return oru::eInvalidArgument;
  try {
    *out = oru::string8_t(url);
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t GetBody(IHttpClient& client, const char16_t* url, oru::blob_t* body, uint32_t* status) {
  oru::objptr_t<oru::IIO> io;
  oru::result_t rc = oru::memory_io::CreateReadWriteIo(body, io.put());
  if (rc < 0) return rc;
  HttpRequestOptions options;
  const uint32_t kind = kHttpRequestGet;
  HttpResponse response;
  rc = client.Request(url, &options, &kind, io.get(), nullptr, &response);
  if (rc < 0) return rc;
  *status = response.statusCode;
  return oru::sOk;
}

oru::result_t RegisterHttpComponents(ServiceLocator& locator, HttpClientSettings settings,
                                     oru::objptr_t<HttpClientFactory>* factory) {
  oru::objptr_t<HttpClientFactory> made;
  oru::objptr_t<UrlService> urls;
  try {
    oru::ITracer* raw = nullptr;
    oru::GetInterface<oru::ITracer>(&locator, &raw);
    const oru::objptr_t<oru::ITracer> tracer(raw);
    made = HttpClientFactory::Create(std::move(settings), tracer.get());
    urls = UrlService::Create();
  } catch (...) {
    return oru::eOutOfMemory;
  }
  if (const oru::result_t rc = locator.Register(IHttpClientFactory::iid, made.get()); rc < 0) return rc;
  if (const oru::result_t rc = locator.Register(IUrlService::iid, urls.get()); rc < 0) return rc;
  if (factory != nullptr) *factory = made;
  return oru::sOk;
}

}  // namespace oru_host
