/*
 * Holds the target list in a function-local static, constructed by whichever registration comes
 * first.
 */
#include "fuzz/fuzz_target.h"

namespace ztr_fuzz {

std::vector<Target>& Targets() {
  static std::vector<Target> targets;
  return targets;
}

bool Register(const char* name, TargetFunction run) {
  Targets().push_back({name, run});
  return true;
}

}  // namespace ztr_fuzz
