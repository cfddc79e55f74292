// What the module's HTTP code asks of its host, for one test: a manual clock
// (installed first), a locator with the test's allocator and tracer, the
// host's thread-pool factory, its timer on that clock and its URL service.
// The test adds an HTTP client factory (a double, or the host's over libcurl
// with LocalHost()) and a certificate checker as it needs.
//
// One per test; it must outlive everything the test made through it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "doubles/awaiting_tracer.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "oru_host/framework/thread_pool.h"
#include "oru_host/framework/timer.h"
#include "oru_host/network/http_client.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace oru::test {

class HttpHostFixture {
 public:
  HttpHostFixture();
  ~HttpHostFixture();
  HttpHostFixture(const HttpHostFixture&) = delete;
  HttpHostFixture& operator=(const HttpHostFixture&) = delete;

  // The host's HTTP client factory with these settings, provided to the
  // locator.
  oru_host::HttpClientFactory& LocalHost(oru_host::HttpClientSettings settings);
  void Provide(iid_t iid, IObject* object) { locator.Provide(iid, object); }

  // Advances the clock by one second at a time, `seconds` times.
  void Tick(uint32_t seconds = 1);
  // Trace lines that begin with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;

  ::win32::ManualClock clock;
  ::win32::ScopedClockOverride installed{clock};
  AwaitingTracer tracer;
  CountingAllocator allocator;
  FakeServiceLocator locator;
  objptr_t<oru_host::ThreadPoolFactory> pools;
  objptr_t<oru_host::Timer> timer;
  objptr_t<oru_host::UrlService> urls;
  objptr_t<oru_host::HttpClientFactory> factory;
};

}  // namespace oru::test
