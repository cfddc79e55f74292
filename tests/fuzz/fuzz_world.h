// The objects a target's inputs run against. A fuzzing program makes them
// once and keeps them; the test program runs every other test in the same
// process, and some of these (a loaded framework root above all) are one
// at a time, so there each input gets its own and they go with it.
#pragma once

#include <stdlib.h>

#include <memory>

namespace ztr_fuzz {

template <class World>
class WorldFor {
 public:
#ifdef ZTR_FUZZ_STANDALONE
  WorldFor() : m_world(Kept()) {}
#else
  WorldFor() : m_own(std::make_unique<World>()), m_world(*m_own) {}
#endif
  WorldFor(const WorldFor&) = delete;
  WorldFor& operator=(const WorldFor&) = delete;

  World& operator*() const noexcept { return m_world; }
  World* operator->() const noexcept { return &m_world; }

 private:
  [[maybe_unused]] static World& Kept() {
    static World* world = new World;
    return *world;
  }
  std::unique_ptr<World> m_own;
  World& m_world;
};

// While TZ is unset glibc reads the zone file again, and keeps a new copy
// of its name, on every local-time conversion: each input would look like a
// leak to the fuzzer, which then checks for one after every input. The
// fuzzing program names the same zone once; the test program's other tests
// set their own.
inline void SettleTimeZone() {
#ifdef ZTR_FUZZ_STANDALONE
  if (::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
#endif
}

}  // namespace ztr_fuzz
