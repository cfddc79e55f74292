/*
 * Runs HTTP requests with libcurl on one network thread that all clients of a factory share. A
 * client turns its arguments into a transfer, adds its settings and submits it; the loop thread
 * configures the easy handle, drives it and ends it once, through a callback or by waking the
 * blocked caller. Callers reach a running request through atomics, its mutex and a wake-up of the
 * loop. Each submitted transfer owns the network, so the network's last owner may vanish on its
 * own thread, and a process-wide list then keeps that thread for a later join.
 */
#include "oru_host/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

namespace oru_host {
namespace {

// Upper bound for one sleep of the loop. Submitting, cancelling and stopping wake it sooner.
constexpr int kPollMs = 1000;

void EnsureCurl() {
  // A function-local static is initialised once even when several threads build their first
  // network together.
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
      // The thread is joinable only when the destructor ran on it. Storing it and lowering the
      // count under one lock means that whoever sees a count of zero also finds the thread in the
      // list.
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
  // Takes the lock by value so that it can let go of it before joining. Joins may take long, and
  // other networks need the mutex to start and end.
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
    // Registered with the first network, so a process that makes none has nothing to wait for at
    // exit.
    std::atexit([] { GetNetworkThreads().JoinAtExit(); });
    return made;
  }();
  return *threads;
}

}  // namespace

struct HttpTransfer;
using Transfer = HttpTransfer;

// The network thread and its multi loop. The thread keeps the state alive;
// the last owner of the network stops the loop (which is idle by then:
// every request in flight owns the network) and joins the thread, or lets
// it end by itself when that owner is the thread.
class HttpNetwork {
 public:
  // Kept apart from HttpNetwork because the thread holds its own reference and may outlive that
  // object. The mutex guards `submitted` and `stopping`. `multi` is set before the thread starts
  // and belongs to the loop from then on, except for Wake, which libcurl allows from other
  // threads.
  struct State {
    std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> submitted;
    bool stopping = false;
    CURLM* multi = nullptr;
    std::atomic<size_t> active{0};
    // Runs when both the network and the loop have let go, so no thread is still using the multi
    // handle.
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
  // Keeps the network alive as long as the transfer exists. A controller owns its transfer, so a
  // controller still held after the request has ended keeps the network thread running too.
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

  // Guards the fields from here to `effective_url`. Once `ended` is set, `final_response` no
  // longer changes, which lets the callback read it without the lock.
  std::mutex mutex;
  std::condition_variable ended_changed;
  oru::objptr_t<IHttpRequestCallback> callback;  // dropped by Detach
  bool calling = false;  // the callback is being called
  bool ended = false;
  oru::result_t result = 0;
  HttpResponse final_response;
  std::string effective_url;

  // Atomic because the controller's callers and the loop use these at the same time without the
  // mutex.
  std::atomic<bool> cancelled{false};
  std::atomic<uint64_t> download_expected{0};
  std::atomic<uint64_t> download_now{0};
  std::atomic<uint64_t> upload_expected{0};
  std::atomic<uint64_t> upload_now{0};
  // ---- the loop's
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_list = nullptr;
  bool certificate_refused = false;
  bool body_too_large = false;
  oru::result_t io_error = 0;
  uint32_t responses = 0;
  uint64_t written = 0;
  bool rewind_body = false;
  HttpResponse response;

  // For a GET, `data` is where the body goes and wins over `stream`. For an upload `data` is the
  // source, so the answer's body goes to `stream`. Null means that the body is counted and
  // dropped.
  oru::IIO* BodySink() const noexcept {
    if (kind == kHttpRequestGet && data) return data.get();
    return stream.get();
  }

  void SetEffectiveUrl(const char* url) {
    // A null address keeps the last known one. The lock is needed because GetEffectiveUrl may read
    // the string from another thread.
    if (url == nullptr) return;
    std::lock_guard lock(mutex);
    effective_url = url;
  }

  // After the loop has let go of the easy handle.
  void ReleaseHandle() {
    // The handle goes before the lists, since libcurl does not copy them and they must outlive its
    // use of them. The fields are cleared so that the destructor finds nothing left to free after
    // End has called this.
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
    curl_slist_free_all(connect_list);
    connect_list = nullptr;
  }
  ~HttpTransfer() { ReleaseHandle(); }
};

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Header lines arrive with their line ending, so CR and LF are cut at the back as well as blanks
  // and tabs.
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
  // An exception must not pass through libcurl's C code. Returning fewer bytes than were given
  // makes libcurl abort the transfer, and the stored code becomes the result.
  try {
    if (TakeHeaderLine(std::string_view(buffer, length), t->response.headers)) {
      // A new response (after a redirect or an interim one): its headers
      // replace the last one's, and a body already written is dropped.
      ++t->responses;
      t->response.headers.clear();
      // The sink is only marked here. OnBody truncates it before it stores the next bytes.
      if (t->written > 0) t->rewind_body = true;
      char* url = nullptr;
      if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK) t->SetEffectiveUrl(url);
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
  oru::IIO* sink = t->BodySink();
  // Resetting the count along with the sink lets the new response be measured against the full
  // limit, without the bytes of the earlier one.
  if (t->rewind_body) {
    t->rewind_body = false;
    t->written = 0;
    if (sink != nullptr) {
      sink->Seek(oru::IIO::kBegin, 0, nullptr);
      sink->SetSize(0);
    }
  }
  // Checked before writing, so the chunk that crosses the limit is not stored: with a limit of
  // 1000 and 900 written, a chunk of 200 makes 1100 and is refused whole. A limit of 0 means no
  // limit.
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
  // A sink that reports success but takes fewer bytes counts as a failure too, or the stored body
  // would have a gap.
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
  // Reading 0 bytes with a success code tells libcurl that the upload is at its end, so errors
  // need the separate abort value.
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
  // The four counters are stored one by one, so GetProgress may see a mix of two updates. libcurl
  // gives 0 for a total that it does not know yet.
  t->download_expected = static_cast<uint64_t>(download_total);
  t->download_now = static_cast<uint64_t>(download_now);
  t->upload_expected = static_cast<uint64_t>(upload_total);
  t->upload_now = static_cast<uint64_t>(upload_now);
  // A non-zero value makes libcurl abort. This ends a cancelled request even while the loop is
  // inside curl_multi_perform.
  return t->cancelled ? 1 : 0;
}

std::vector<uint8_t> Encode(X509* certificate) {
  // The first call only measures and the second writes. i2d_X509 moves the pointer it is given
  // past the output, so it gets a copy and not the vector's own.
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
    // The chain starts with the server's certificate. When the list the server sent already begins
    // with it, it is not added twice: leaf and intermediate give two entries, an empty list gives
    // the leaf alone.
    if (sent == nullptr || sk_X509_num(sent) == 0 || X509_cmp(sk_X509_value(sent, 0), server) != 0) {
      if (server != nullptr) chain.push_back(Encode(server));
    }
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) chain.push_back(Encode(sk_X509_value(sent, i)));
    std::vector<EncodedCertificate> encoded;
    // These entries point into the buffers of `chain`, which must be complete before this loop and
    // stay unchanged until the callback returns.
    for (const auto& der : chain) encoded.push_back(EncodedCertificate{der.data(), der.data() + der.size()});
    const EncodedCertificateChain certificates{encoded.data(), encoded.data() + encoded.size()};

    // After a redirect this is the address in use now and not the one first requested, so the
    // callback judges the server really being contacted.
    char* current = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
    const oru::string16_t url = text_utils::Utf8ToUtf16(oru::string8_t(current != nullptr ? current : t->url8.c_str()));
    bool trusted = false;
    const oru::result_t rc =
        t->certificate_callback->CheckCertificate(0, url.data(), url.size(), &certificates, &trusted);
    // Both a success code and the flag are needed. An exception, a failure code or a false flag
    // falls through to the refusal below.
    if (rc >= 0 && trusted) return 1;
  } catch (...) {
  }
  // ResultOf reads this flag, so the refusal is reported as such whichever error libcurl derives
  // from the failed handshake.
  t->certificate_refused = true;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode InstallVerifyHook(CURL*, void* ssl_ctx, void* user) {
  // The transfer travels as the user pointer. It outlives the handshake because the loop holds it
  // until the handle has been removed.
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), &VerifyWithCallback, user);
  return CURLE_OK;
}

// Runs on the network thread just before the handle joins the multi loop. On false the caller ends
// the request, and End frees whatever was made here. Connections and TLS sessions are not reused,
// so a request makes its own handshake and its certificate callback is asked again.
bool Setup(Transfer& t) {
  t.easy = curl_easy_init();
  if (t.easy == nullptr) return false;
  CURL* e = t.easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, t.url8.c_str()) == CURLE_OK;
  // After the first refused option the rest are skipped and `ok` stays false. curl_easy_setopt is
  // variadic and converts nothing, which is why numbers are passed as exactly long or curl_off_t.
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROXY, "");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(t.redirect_limit));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // What the caller checked was the first address: a secure one stays so.
  const bool secure = t.url8.size() >= 6 && curl_strnequal(t.url8.c_str(), "https:", 6) != 0;
  set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // A 0 here leaves libcurl's own connect default in place, and a 0 below sets no limit on the
  // whole transfer.
  if (t.connect_timeout != 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect_timeout));
  if (t.transfer_timeout != 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(t.transfer_timeout));
  // libcurl needs both the rate and the duration for this check, so one without the other is
  // ignored.
  if (t.low_speed_bytes != 0 && t.low_speed_seconds != 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(t.low_speed_bytes));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.low_speed_seconds));
  }
  // This stops a body whose announced length is already too large. OnBody covers bodies that
  // announce no length.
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
  // With a callback, the hook replaces the chain verification and libcurl's host name check is
  // off: the decision rests with the callback, which gets the address and the chain. Without one,
  // libcurl checks both against its trust store, or against `trust_file` when that is set.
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
    // The upload covers the object from offset 0 to its end, whatever position the caller left it
    // at. The size must be known beforehand because it is announced to the server.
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
  // The transfer's own flags come first because libcurl sees those stops merely as an aborted
  // callback or a failed write. Cancellation wins over the rest, even over a transfer that
  // completed just before the flag was looked at.
  if (t.cancelled) return kHttpCancelled;
  if (t.certificate_refused) return kHttpServerCertificateRefused;
  if (t.body_too_large) return kHttpBodyTooLarge;
  if (t.io_error < 0) return t.io_error;
  switch (code) {
    case CURLE_OK:
      return oru::sOk;
    // libcurl's own size check sets no flag of ours, so it is mapped to the same result here.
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
  // Must run before the handle is released, since the strings that curl_easy_getinfo returns
  // belong to it.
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
  // Released first because libcurl's callbacks use the objects dropped below. The caller must have
  // removed the handle from the multi handle by now.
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
    // Taken and marked as calling in one locked step. A Detach before this prevents the call; a
    // later one finds no callback and waits for `calling` to clear.
    callback = std::move(t->callback);
    t->calling = static_cast<bool>(callback);
  }
  // Wakes a caller blocked in Request.
  t->ended_changed.notify_all();
  if (callback) {
    // Called without the mutex, so the callback may use its controller. Exceptions stop here, as
    // leaving the thread's function would terminate the process.
    try {
      if (result >= 0) {
        callback->OnResponse(t->url16.c_str(), &t->final_response, nullptr);
      } else {
        callback->OnError(t->url16.c_str(), result);
      }
    } catch (...) {
    }
    // Our reference goes before `calling` is cleared, so a Detach that waited returns when the
    // request no longer holds the callback.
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
    // Done before the flush, so a request that fails only in flushing still carries its status and
    // headers.
    ReadResponse(*t);
    if (oru::IIO* sink = t->BodySink()) {
      const oru::result_t flushed = sink->Flush();
      if (flushed < 0) result = flushed;
    }
  }
  End(state, t, result);
}

void Loop(std::shared_ptr<HttpNetwork::State> state) {
  HttpNetwork::State& s = *state;
  // Keyed by the handle because that is what libcurl's messages name. The map's reference keeps a
  // transfer alive while libcurl holds pointers into it.
  std::map<CURL*, std::shared_ptr<Transfer>> active;
  for (;;) {
    std::deque<std::shared_ptr<Transfer>> incoming;
    bool stopping = false;
    {
      std::lock_guard lock(s.mutex);
      // Swapped out so that the mutex is free during setup and callbacks. A callback may start
      // another request, which takes this mutex.
      incoming.swap(s.submitted);
      stopping = s.stopping;
    }
    for (auto& t : incoming) {
      // New requests are set up before the cancel check, so one cancelled while queued still
      // passes through End, with the cancelled result.
      if (!Setup(*t) || curl_multi_add_handle(s.multi, t->easy) != CURLM_OK) {
        End(s, t, kHttpTransferFailed);
        continue;
      }
      active.emplace(t->easy, std::move(t));
    }
    for (auto it = active.begin(); it != active.end();) {
      if (it->second->cancelled || stopping) {
        const std::shared_ptr<Transfer> t = std::move(it->second);
        it = active.erase(it);
        // libcurl requires a handle to leave the multi handle before it is cleaned up, which End
        // does.
        curl_multi_remove_handle(s.multi, t->easy);
        End(s, t, kHttpCancelled);
      } else {
        ++it;
      }
    }
    if (stopping) return;
    int running = 0;
    curl_multi_perform(s.multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(s.multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Copied out now because the message is no longer valid once its handle has been removed.
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      auto found = active.find(easy);
      if (found == active.end()) continue;
      // This may be the last owner of the transfer and thereby of the network. The network's
      // destructor then runs on this thread at the end of the iteration and sets `stopping`, and
      // the loop leaves on its next round. `state` keeps the shared part alive until then.
      const std::shared_ptr<Transfer> t = std::move(found->second);
      active.erase(found);
      curl_multi_remove_handle(s.multi, easy);
      Finish(s, t, code);
    }
    // Returns early on socket activity, a libcurl timer or a wake-up. A wake-up sent before the
    // poll begins makes it return at once, so a request submitted in between is not left waiting.
    curl_multi_poll(s.multi, nullptr, 0, kPollMs, nullptr);
  }
}

// The controller of one request, handed to the caller of RequestAsync.
class HostHttpRequest final
    : public oru::UncountedObjectImpl<IHttpRequestController, IHttpRequestProgress, IHttpRequestInfo> {
 public:
  explicit HostHttpRequest(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}

  oru::result_t Detach() override {
    // Outlives the locked part, so the callback's release, which may run the caller's code,
    // happens without the mutex held.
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
  // Sets the flag and returns without waiting. Unless detached, the callback still hears of the
  // end through OnError. After the end, the recorded result stays as it is.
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
      // Before a connection is made this is the requested address, which MakeTransfer stored.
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
  // libcurl must be initialised before the multi handle is made. Exit handlers run in reverse
  // order, so the join registered below comes before handlers that this step may have registered.
  EnsureCurl();
  GetNetworkThreads().JoinEnded();
  m_state->multi = curl_multi_init();
  if (m_state->multi == nullptr) throw std::bad_alloc();
  m_thread = std::thread(&Loop, m_state);
  // Counted only once the thread exists: if the constructor throws, the destructor that lowers the
  // count does not run.
  GetNetworkThreads().Started();
}

HttpNetwork::~HttpNetwork() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->Wake();
  // A thread cannot join itself, so on the network thread its handle goes to the process-wide
  // list. Elsewhere it is joined here, and threads left by earlier networks are joined as well.
  if (OnNetworkThread()) {
    GetNetworkThreads().Ended(std::move(m_thread));
  } else {
    m_thread.join();
    GetNetworkThreads().Ended(std::thread());
    GetNetworkThreads().JoinEnded();
  }
}

void HttpNetwork::Submit(std::shared_ptr<Transfer> transfer) {
  // Counted before it is queued, since the loop could otherwise end the request and lower the
  // count first, wrapping it below zero.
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
      // Gives libcurl its "Name: value" form, for example "Accept: text/html".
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
    // A conversion error keeps its own code, while other exceptions are reported as lack of
    // memory.
    return e.result();
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

// What the settings add to a request of a client of `client_kind`.
void ApplySettings(const HttpClientSettings& settings, uint32_t client_kind, Transfer* t) {
  t->trust_file = settings.trust_file;
  t->connect_to = settings.connect_to;
  // A timeout given with the request wins, and 0 takes the client's: 0 with a setting of 30000
  // gives 30000, while 5000 stays 5000.
  if (t->connect_timeout == 0) t->connect_timeout = settings.connect_timeout_ms;
  if (t->transfer_timeout == 0) t->transfer_timeout = settings.transfer_timeout_ms;
  t->low_speed_bytes = settings.low_speed_bytes;
  t->low_speed_seconds = settings.low_speed_seconds;
  // An entry for the client's kind replaces the general limit, even when it is 0 and so lifts it.
  const auto limit = settings.body_limits_by_kind.find(client_kind);
  t->body_limit = limit != settings.body_limits_by_kind.end() ? limit->second : settings.body_limit;
}

}  // namespace

HostHttpClient::HostHttpClient(std::shared_ptr<HttpNetwork> network, const HttpClientSettings& settings, uint32_t kind)
    : m_network(std::move(network)), m_settings(settings), m_kind(kind) {}

oru::result_t HostHttpClient::Request(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                                      oru::IIO* data, oru::IIO* stream, HttpResponse* response) {
  if (response == nullptr) return oru::eInvalidArgument;
  // The network thread would wait here for a request that it alone can run, so the call is
  // refused.
  if (m_network->OnNetworkThread()) return oru::eUnexpected;
  std::shared_ptr<Transfer> t;
  if (const oru::result_t rc = MakeTransfer(url, options, kind, data, stream, &t); rc < 0) return rc;
  {
    std::lock_guard lock(m_mutex);
    // The request keeps the callback set at this moment. A later change affects later requests.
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
  // Set before Submit, because the loop may end the request straight away and would find no
  // callback to tell.
  t->callback = oru::objptr_t<IHttpRequestCallback>::share(callback);
  t->network = m_network;
  HostHttpRequest* request = nullptr;
  try {
    // Made before Submit, so running out of memory here leaves no request running that the caller
    // cannot control.
    request = new HostHttpRequest(t);
  } catch (...) {
    return oru::eOutOfMemory;
  }
  // The callback may run on the network thread before `controller` is filled below.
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
    // Clients made before the refusal keep working, as the table is consulted at creation alone.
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

// End lowers this count as its last step, so a request may still be counted for a moment after
// Request has returned.
size_t HttpClientFactory::ActiveRequests() const { return m_network->state().active.load(); }

oru::objptr_t<UrlService> UrlService::Create() { return oru::objptr_t<UrlService>(new UrlService()); }

oru::result_t UrlService::ConvertUrl(const char* url, const uint32_t*, uint32_t, oru::string8_t* out) {
  if (url == nullptr || out == nullptr) return oru::eInvalidArgument;
  // The address is passed through unchanged; the other two arguments have no influence.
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
  // An HTTP error status is not a failure: a 404 gives success with its status, so callers must
  // look at both. On failure `status` is not written.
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
    // Both components are made before either is registered, so an exception while making them
    // leaves the locator untouched.
    made = HttpClientFactory::Create(std::move(settings), tracer.get());
    urls = UrlService::Create();
  } catch (...) {
    return oru::eOutOfMemory;
  }
  if (const oru::result_t rc = locator.Register(IHttpClientFactory::iid, made.get()); rc < 0) return rc;
  // A failure here leaves the client factory registered, and `factory` is filled only when both
  // registrations succeed.
  if (const oru::result_t rc = locator.Register(IUrlService::iid, urls.get()); rc < 0) return rc;
  if (factory != nullptr) *factory = made;
  return oru::sOk;
}

}  // namespace oru_host
