#include "belvok_host/host_features.h"

#include "belvok_host/belvok_root.h"

namespace belvok_host {

void InstallHostFeatures(BelvokRoot& root) {
  (void)root;
}

}  // namespace belvok_host
