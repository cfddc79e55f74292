// An oru::IServiceLocator for tests: answers a configurable map of interface
// ids with a new reference, records every request, and answers 0x80000001 (or
// a chosen code) otherwise. Not part of the module object count.
//
// The test owns the double; Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/service_locator.h"

namespace oru::test {

class FakeServiceLocator : public UncountedObjectImpl<IServiceLocator> {
 public:
  struct Request {
    iid_t iid;
    clsid_t clsid;
    friend bool operator==(const Request&, const Request&) = default;
  };

  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override;

  // `object` answers `iid`; the locator keeps no reference of its own, so the
  // test keeps it alive. A null object removes the entry.
  void Provide(iid_t iid, IObject* object);
  // The answer for ids without an entry (default 0x80000001).
  void SetMissingResult(result_t result);
  std::vector<Request> Requests() const;
  // Forgets the requests recorded so far (a long run would keep them all).
  void ForgetRequests();
  using UncountedObjectImpl<IServiceLocator>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<iid_t, IObject*> m_services;
  std::vector<Request> m_requests;
  result_t m_missing = static_cast<result_t>(0x80000001);
};

}  // namespace oru::test
