// The meta-tag charset scan over pages of the size the favicon service
// accepts: time grows with the page, whatever its tags.
#include <benchmark/benchmark.h>

#include <string>

#include "platform_utils/charset_utils.h"

namespace {

std::string Repeated(const std::string& piece, size_t size) {
  // Appends whole pieces until the size is reached, so the page may overshoot by less than one
  // piece: "<meta " for 1024 bytes gives 171 pieces, 1026 bytes. The piece must not be empty, or
  // the loop would not advance.
  std::string page;
  page.reserve(size + piece.size());
  while (page.size() < size) page += piece;
  return page;
}

void BM_CharsetOfOpenMetaTags(benchmark::State& state) {
  const std::string page = Repeated("<meta ", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(charset_utils::GetCharsetFromHtml(page));
  // Uses the real page size, overshoot included.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_CharsetOfOpenMetaTags)->Range(1 << 10, 10 << 20);

void BM_CharsetOfOneLongTag(benchmark::State& state) {
  // The only closing bracket is the last character, so all the repeated attributes lie inside a
  // single tag.
  const std::string page = "<meta " + Repeated("charset=\"x ", static_cast<size_t>(state.range(0))) + ">";
  for (auto _ : state) benchmark::DoNotOptimize(charset_utils::GetCharsetFromHtml(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_CharsetOfOneLongTag)->Range(1 << 10, 10 << 20);

}  // namespace
