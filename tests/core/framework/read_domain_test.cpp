#include "core/framework/read_domain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using product_platform::ReadDomain;

// What a writer unpublishes: a reader that still holds one after its
// writer's Synchronize returned sees it marked gone.
struct Published {
  std::atomic<bool> gone{false};
};

// Readers follow a published pointer in (nested) sections while a writer
// replaces it, waits and then marks and frees the old one: no reader ever
// sees an object that was let go, and every Synchronize returns.
TEST(ReadDomainTest, NoReaderSeesWhatAWriterLetGoAfterSynchronize) {
  ReadDomain domain;
  std::atomic<Published*> current{new Published};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      while (!stop.load(std::memory_order_relaxed)) {
        const ReadDomain::Section outer(domain);
        Published* seen = current.load(std::memory_order_acquire);
        if (r % 2 == 1) {
          // A nested section's end must not end the outer one.
          const ReadDomain::Section inner(domain);
        }
        for (int spin = 0; spin < 50; ++spin) {
          if (seen->gone.load(std::memory_order_acquire)) bad.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    Published* old = current.exchange(new Published, std::memory_order_acq_rel);
    domain.Synchronize();
    old->gone.store(true, std::memory_order_release);
    delete old;
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  delete current.load();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
