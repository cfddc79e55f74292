// Puts the host components that product information and signature checks
// need into a locator: the environment (IEnvironment 0x6DD4BCBB) and the
// signature verifier (0x850EBB8E) with its pinned roots, and the module
// information (0x3BF386B0) and signature-check guard (0xA4543023) over it.
#pragma once

#include <cstdint>
#include <vector>

#include "oru_host/framework/environment.h"
#include "oru_host/framework/service_locator.h"

namespace oru_host {

struct ProductInfoComponentsOptions {
  EnvironmentOptions environment;
  // DER certificates the verifier trusts, and nothing else.
  std::vector<std::vector<uint8_t>> trusted_roots;
};

// 0, or the first registration's failure; a root that does not decode gives
// 0x80000046 and registers nothing.
oru::result_t RegisterProductInfoComponents(ServiceLocator& locator,
                                            const ProductInfoComponentsOptions& options = ProductInfoComponentsOptions());

}  // namespace oru_host
