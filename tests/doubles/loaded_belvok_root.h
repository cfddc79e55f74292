// A framework root with the module loaded on it: plug-in message 100 when
// made, 101 when it goes. Resolved framework functions are forgotten on
// load, so each root resolves afresh. One at a time per process.
#pragma once

#include <cstdint>

#include "belvok_host/belvok_root.h"
#include "module/public/module_entry.h"
#include "runtime/belvok_functions.h"

namespace oru::test {

class LoadedBelvokRoot {
 public:
  LoadedBelvokRoot() {
    uint32_t error = 0xFFFFFFFF;
    BelvokPluginMessageHandler(root.Object(), module_entry::kPluginLoad, &error);
    bv_oru::ForgetRootFunctions();
  }
  ~LoadedBelvokRoot() { Unload(); }
  LoadedBelvokRoot(const LoadedBelvokRoot&) = delete;
  LoadedBelvokRoot& operator=(const LoadedBelvokRoot&) = delete;

  // Plug-in message 101 now: the module forgets the root.
  void Unload() {
    if (!m_loaded) return;
    m_loaded = false;
    BelvokPluginMessageHandler(root.Object(), module_entry::kPluginUnload, nullptr);
  }

  belvok_host::BelvokRoot root;

 private:
  bool m_loaded = true;
};

}  // namespace oru::test
