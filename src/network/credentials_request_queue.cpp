/*
 * Take unlinks a given request and TakeFirst unlinks the head of the list; both move the request
 * and its callback into locals of the calling method. Complete, Fail and the two draining loops
 * then call the callback from those locals with the mutex released, so a callback may itself use
 * the queue. Whichever call gets the callback first ends the request, and a later one finds null
 * and does nothing.
 */
#include "network/credentials_request_queue.h"

#include <utility>

#include "runtime/result.h"

namespace network {

namespace {

constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);

void CompleteWith(IProxyCredentialsCallback* callback, const ProxyServerEntry& asked, const oru::string16_t& userName,
                  const oru::string16_t& password) {
  // Works on a copy, so the answer keeps the other fields of the asked entry while the request's
  // own entry stays unchanged.
  ProxyServerEntry answered = asked;
  answered.credentials.userName = userName;
  answered.credentials.password = password;
  callback->OnCompleted(answered);
}

}  // namespace

CredentialsRequest::CredentialsRequest(std::shared_ptr<CredentialsRequestQueue> queue, const ProxyServerEntry& entry,
                                       IProxyCredentialsCallback* callback)
    : m_queue(std::move(queue)), m_entry(entry), m_callback(oru::objptr_t<IProxyCredentialsCallback>::share(callback)) {}

// Returns sOk even when the request has already ended; Fail then finds no callback and calls
// nothing.
oru::result_t CredentialsRequest::Cancel() {
  m_queue->Fail(this, kCancelled);
  return oru::sOk;
}

void CredentialsRequestQueue::Append(const oru::objptr_t<CredentialsRequest>& request) {
  std::lock_guard lock(m_mutex);
  m_requests.push_back(request);
}

oru::objptr_t<IProxyCredentialsCallback> CredentialsRequestQueue::Take(CredentialsRequest* request,
                                                                       oru::objptr_t<CredentialsRequest>* held) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
    if (it->get() != request) continue;
    *held = std::move(*it);
    m_requests.erase(it);
    break;
  }
  // Runs whether or not the loop found the request, so a request that is not in the list loses its
  // callback too and cannot be completed later.
  return std::move(request->m_callback);
}

oru::objptr_t<CredentialsRequest> CredentialsRequestQueue::TakeFirst(
    oru::objptr_t<IProxyCredentialsCallback>* callback) {
  std::lock_guard lock(m_mutex);
  if (m_requests.empty()) return {};
  oru::objptr_t<CredentialsRequest> first = std::move(m_requests.front());
  m_requests.pop_front();
  *callback = std::move(first->m_callback);
  return first;
}

void CredentialsRequestQueue::Remove(CredentialsRequest* request) {
  // Both locals outlive the lock taken inside Take, so a last reference dropped here runs its
  // destructor without the mutex held.
  oru::objptr_t<CredentialsRequest> held;
  oru::objptr_t<IProxyCredentialsCallback> dropped = Take(request, &held);
}

void CredentialsRequestQueue::Complete(CredentialsRequest* request, const oru::string16_t& userName,
                                       const oru::string16_t& password) {
  // Holds the list's reference until the callback has returned, since request->entry() is still
  // read after unlinking.
  oru::objptr_t<CredentialsRequest> held;
  const oru::objptr_t<IProxyCredentialsCallback> callback = Take(request, &held);
  if (callback) CompleteWith(callback.get(), request->entry(), userName, password);
}

void CredentialsRequestQueue::Fail(CredentialsRequest* request, oru::result_t code) {
  oru::objptr_t<CredentialsRequest> held;
  const oru::objptr_t<IProxyCredentialsCallback> callback = Take(request, &held);
  if (callback) callback->OnFailed(code);
}

void CredentialsRequestQueue::CompleteAll(const oru::string16_t& userName, const oru::string16_t& password) {
  for (;;) {
    oru::objptr_t<IProxyCredentialsCallback> callback;
    const oru::objptr_t<CredentialsRequest> request = TakeFirst(&callback);
    if (!request) return;
    // A request whose callback was taken before it was appended arrives here with null; it is
    // dropped and the loop goes on.
    if (callback) CompleteWith(callback.get(), request->entry(), userName, password);
  }
}

void CredentialsRequestQueue::FailAll(oru::result_t code) {
  for (;;) {
    oru::objptr_t<IProxyCredentialsCallback> callback;
    const oru::objptr_t<CredentialsRequest> request = TakeFirst(&callback);
    if (!request) return;
    if (callback) callback->OnFailed(code);
  }
}

bool CredentialsRequestQueue::Empty() const {
  // The answer can be outdated once the lock is released, as other threads may append or take.
  std::lock_guard lock(m_mutex);
  return m_requests.empty();
}

}  // namespace network
