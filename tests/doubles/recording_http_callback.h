// Doubles of the callbacks a host HTTP client calls: one that records the
// ends of requests (and lets a test wait for them), and a certificate check
// that answers a chosen verdict and records what it was shown. Not part of
// the module object count.
//
// The test owns the doubles; Release never deletes them. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_utils/public/http_client.h"
#include "runtime/object_impl.h"

namespace oru::test {

class RecordingHttpCallback : public UncountedObjectImpl<IHttpRequestCallback> {
 public:
  struct End {
    bool response;  // OnResponse, else OnError
    std::u16string url;
    result_t code;  // OnError's
    uint16_t status;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  result_t OnResponse(const char16_t* url, const HttpResponse* response, void*) override {
    End end{true, url, 0, response->statusCode,
            std::string(response->contentType.data(), response->contentType.size()), {}};
    for (const HttpHeader& h : response->headers) {
      end.headers.emplace_back(std::string(h.name.data(), h.name.size()), std::string(h.value.data(), h.value.size()));
    }
    Record(std::move(end));
    return 0;
  }
  result_t OnError(const char16_t* url, result_t code) override {
    Record(End{false, url, code, 0, {}, {}});
    return 0;
  }

  // Blocks until `count` ends were recorded and the client has let go of
  // the callback (it releases it right after the end), so the test may drop
  // it; returns them.
  std::vector<End> AwaitEnds(size_t count = 1) {
    std::vector<End> ends;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_ends.size() >= count; });
      ends = m_ends;
    }
    while (RefCount() > 1) std::this_thread::yield();
    return ends;
  }
  std::vector<End> Ends() const {
    std::lock_guard lock(m_mutex);
    return m_ends;
  }
  using UncountedObjectImpl<IHttpRequestCallback>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  void Record(End end) {
    {
      std::lock_guard lock(m_mutex);
      m_ends.push_back(std::move(end));
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<End> m_ends;
};

class RecordingCertificateCallback : public UncountedObjectImpl<ICertificateCheckCallback> {
 public:
  struct Check {
    uint32_t reserved;
    std::u16string url;
    std::vector<std::vector<uint8_t>> chain;
  };

  explicit RecordingCertificateCallback(bool trusted = true, result_t result = 0) : m_trusted(trusted), m_result(result) {}

  result_t CheckCertificate(uint32_t reserved, const char16_t* url, uint32_t length, const EncodedCertificateChain* chain,
                            bool* trusted) override {
    Check check{reserved, std::u16string(url, length), {}};
    for (const EncodedCertificate* c = chain->begin; c != chain->end; ++c) check.chain.emplace_back(c->begin, c->end);
    std::lock_guard lock(m_mutex);
    m_checks.push_back(std::move(check));
    *trusted = m_trusted;
    return m_result;
  }
  std::vector<Check> Checks() const {
    std::lock_guard lock(m_mutex);
    return m_checks;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  const bool m_trusted;
  const result_t m_result;
  std::vector<Check> m_checks;
};

}  // namespace oru::test
