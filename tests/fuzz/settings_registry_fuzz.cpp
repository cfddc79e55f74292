// The older framework's settings registry blob ("MVsw"), as old
// installations and exported files hold it: what loads saves back to bytes
// that load into the same tree and save to the same bytes.
#include <cstdlib>
#include <vector>

#include "belvok_host/settings_registry.h"
#include "fuzz/fuzz_target.h"

ZTR_FUZZ_TARGET(settings_registry) {
  belvok_host::RegistryTree tree;
  const std::vector<uint8_t> before = tree.Save();
  if (tree.Load(data, size) != 0) {
    // A bad blob loads nothing.
    if (tree.Save() != before) std::abort();
    return 0;
  }
  const std::vector<uint8_t> saved = tree.Save();
  belvok_host::RegistryTree again;
  if (again.Load(saved.data(), saved.size()) != 0) std::abort();
  if (!belvok_host::RegistryTree::Equal(*tree.Root(), *again.Root())) std::abort();
  if (again.Save() != saved) std::abort();
  return 0;
}
