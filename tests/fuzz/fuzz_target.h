// One fuzz target: ZTR_FUZZ_TARGET(name) { ... use data, size ...; return 0; }
//
// In the fuzz build (ZTR_FUZZ_STANDALONE) each *_fuzz.cpp is a libFuzzer
// program of its own and the body is its LLVMFuzzerTestOneInput. In the test
// build the bodies register under their names, and the test run feeds each
// one its seed corpus and the inputs that once broke it (corpus_replay_test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztr_fuzz {

using TargetFunction = int (*)(const uint8_t* data, size_t size);

struct Target {
  std::string name;
  TargetFunction run;
};

// Every target linked into this program, in registration order.
std::vector<Target>& Targets();
bool Register(const char* name, TargetFunction run);

}  // namespace ztr_fuzz

#ifdef ZTR_FUZZ_STANDALONE
#define ZTR_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define ZTR_FUZZ_TARGET(name)                                                          \
  static int name##_FuzzOne(const uint8_t* data, size_t size);                         \
  [[maybe_unused]] static const bool name##_registered = ::ztr_fuzz::Register(#name, &name##_FuzzOne); \
  static int name##_FuzzOne(const uint8_t* data, size_t size)
#endif
