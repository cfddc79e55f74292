// The credentials requests of the proxy settings provider in arrival order,
// shared by the provider and every request handle it gave out (the queue
// lives as long as either holds it). A request ends once: whoever ends it
// takes its callback out under the queue's lock and calls it outside.
//
// Thread-safe; callbacks are never called under the queue's lock.
#pragma once

#include <list>
#include <memory>
#include <mutex>

#include "network/public/proxy_provider.h"
#include "runtime/basic_string.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace network {

class CredentialsRequestQueue;

class CredentialsRequest final : public oru::ObjectImpl<IProxyCredentialsRequest> {
 public:
  CredentialsRequest(std::shared_ptr<CredentialsRequestQueue> queue, const ProxyServerEntry& entry,
                     IProxyCredentialsCallback* callback);

  // Fails the request with 0x80000051 unless it has ended.
  oru::result_t Cancel() override;

  const ProxyServerEntry& entry() const noexcept { return m_entry; }

 private:
  friend class CredentialsRequestQueue;
  ~CredentialsRequest() override = default;

  std::shared_ptr<CredentialsRequestQueue> m_queue;
  const ProxyServerEntry m_entry;
  oru::objptr_t<IProxyCredentialsCallback> m_callback;  // under the queue's lock
};

class CredentialsRequestQueue {
 public:
  void Append(const oru::objptr_t<CredentialsRequest>& request);
  // Unlinks the request and drops its callback uncalled.
  void Remove(CredentialsRequest* request);
  // Completes the request with the credentials when it is still queued.
  void Complete(CredentialsRequest* request, const oru::string16_t& userName, const oru::string16_t& password);
  void Fail(CredentialsRequest* request, oru::result_t code);
  // Ends every queued request, first to last, also those queued meanwhile.
  void CompleteAll(const oru::string16_t& userName, const oru::string16_t& password);
  void FailAll(oru::result_t code);
  bool Empty() const;

 private:
  // The request unlinked with its callback; null when it had ended.
  oru::objptr_t<IProxyCredentialsCallback> Take(CredentialsRequest* request,
                                                oru::objptr_t<CredentialsRequest>* held);
  oru::objptr_t<CredentialsRequest> TakeFirst(oru::objptr_t<IProxyCredentialsCallback>* callback);

  mutable std::mutex m_mutex;
  std::list<oru::objptr_t<CredentialsRequest>> m_requests;
};

}  // namespace network
