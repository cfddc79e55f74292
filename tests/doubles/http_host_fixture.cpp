/*
 * Wires the host's thread pools, timer and URL service into one service locator, next to the
 * test's own allocator and tracer. LocalHost() adds an HTTP client factory on demand, and the
 * destructor waits for that factory's requests before it takes the services down.
 */
#include "doubles/http_host_fixture.h"

#include <thread>

namespace oru::test {

HttpHostFixture::HttpHostFixture()
    : pools(oru_host::ThreadPoolFactory::Create(&tracer)),
      timer(oru_host::Timer::Create(&tracer)),
      urls(oru_host::UrlService::Create()) {
  locator.Provide(IAllocator::iid, &allocator);
  locator.Provide(ITracer::iid, &tracer);
  locator.Provide(IThreadPoolFactory::iid, pools.get());
  locator.Provide(ITimer::iid, timer.get());
  locator.Provide(IUrlService::iid, urls.get());
}

HttpHostFixture::~HttpHostFixture() {
  // The network thread may still hold what the test made through it.
  while (factory && factory->ActiveRequests() != 0) std::this_thread::yield();
  // The locator lets go of its pointer before the factory is released, so a late lookup cannot get
  // a factory that is going away.
  locator.Provide(IHttpClientFactory::iid, nullptr);
  factory.reset();
  timer.reset();
  pools.reset();
}

oru_host::HttpClientFactory& HttpHostFixture::LocalHost(oru_host::HttpClientSettings settings) {
  factory = oru_host::HttpClientFactory::Create(std::move(settings), &tracer);
  locator.Provide(IHttpClientFactory::iid, factory.get());
  return *factory;
}

void HttpHostFixture::Tick(uint32_t seconds) {
  for (uint32_t i = 0; i < seconds; ++i) clock.Advance(1000);
}

std::vector<std::string> HttpHostFixture::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> result;
  for (const std::string& line : tracer.Texts()) {
    // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
    if (line.compare(0, prefix.size(), prefix) == 0) result.push_back(line);
  }
  return result;
}

}  // namespace oru::test
