// A host HTTP client factory in front of another: every client it hands out
// forwards to the one the inner factory made and records each request with
// the client's kind and the option set on the client before it. Not part of
// the module object count; the clients share the record, so they may outlive
// the factory. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_utils/public/http_client.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru::test {

struct HttpClientUse {
  uint32_t client_kind = 0;
  uint32_t option = 0;  // 0: none was set
  uint32_t request_kind = 0;
  bool synchronous = false;
  std::u16string url;
};

class RecordingHttpFactory : public UncountedObjectImpl<IHttpClientFactory> {
 public:
  // The factory the clients come from; set before the first client.
  void Wrap(IHttpClientFactory* inner) { m_inner = objptr_t<IHttpClientFactory>::share(inner); }

  result_t CreateClient(uint32_t kind, IHttpClient** client) override {
    if (client == nullptr) return eInvalidArgument;
    IHttpClient* made = nullptr;
    const result_t rc = m_inner->CreateClient(kind, &made);
    if (rc < 0) return rc;
    *client = new Client(objptr_t<IHttpClient>(made), kind, m_log);
    return rc;
  }

  std::vector<HttpClientUse> Uses() const {
    std::lock_guard lock(m_log->mutex);
    return m_log->uses;
  }

 protected:
  void DeleteThis() override {}

 private:
  struct Log {
    std::mutex mutex;
    std::vector<HttpClientUse> uses;
  };

  class Client final : public UncountedObjectImpl<IHttpClient, ICertificateCheckCallbackHolder, IHttpClientOption> {
   public:
    Client(objptr_t<IHttpClient> inner, uint32_t kind, std::shared_ptr<Log> log)
        : m_inner(std::move(inner)), m_kind(kind), m_log(std::move(log)) {}

    result_t Reserved3() override { return m_inner->Reserved3(); }
    result_t Reserved4() override { return m_inner->Reserved4(); }
    result_t Reserved5() override { return m_inner->Reserved5(); }
    result_t Reserved6() override { return m_inner->Reserved6(); }
    result_t Request(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind, IIO* data,
                     IIO* stream, HttpResponse* response) override {
      Record(url, kind, true);
      return m_inner->Request(url, options, kind, data, stream, response);
    }
    result_t RequestAsync(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind, IIO* data,
                          IIO* stream, IHttpRequestCallback* callback, IHttpRequestController** controller) override {
      Record(url, kind, false);
      return m_inner->RequestAsync(url, options, kind, data, stream, callback, controller);
    }
    result_t SetCertificateCheckCallback(ICertificateCheckCallback* callback) override {
      objptr_t<ICertificateCheckCallbackHolder> holder;
      const result_t rc = m_inner->QueryInterface(ICertificateCheckCallbackHolder::iid, holder.put_void());
      return rc < 0 ? rc : holder->SetCertificateCheckCallback(callback);
    }
    result_t SetOption(uint32_t value) override {
      {
        std::lock_guard lock(m_log->mutex);
        m_option = value;
      }
      objptr_t<IHttpClientOption> setter;
      const result_t rc = m_inner->QueryInterface(IHttpClientOption::iid, setter.put_void());
      return rc < 0 ? rc : setter->SetOption(value);
    }

   private:
    void Record(const char16_t* url, const uint32_t* kind, bool synchronous) {
      std::lock_guard lock(m_log->mutex);
      m_log->uses.push_back(HttpClientUse{m_kind, m_option, kind != nullptr ? *kind : 0xFFFFFFFF, synchronous,
                                          url != nullptr ? std::u16string(url) : std::u16string()});
    }

    const objptr_t<IHttpClient> m_inner;
    const uint32_t m_kind;
    const std::shared_ptr<Log> m_log;
    uint32_t m_option = 0;  // under the log's lock
  };

  objptr_t<IHttpClientFactory> m_inner;
  const std::shared_ptr<Log> m_log = std::make_shared<Log>();
};

}  // namespace oru::test
