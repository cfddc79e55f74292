/*
 * Makes the environment, the signature verifier and the module information and enters them into a
 * locator in that order, stopping at the first registration that fails.
 */
#include "oru_host/framework/product_info_components.h"

#include <stdexcept>

#include "oru_host/framework/module_information.h"
#include "oru_host/security/signature_verifier.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {

oru::result_t RegisterProductInfoComponents(ServiceLocator& locator, const ProductInfoComponentsOptions& options) {
  oru::objptr_t<SignatureVerifier> verifier;
  try {
    // The roots are decoded before anything is registered, so a bad certificate leaves the locator
    // as it was.
    verifier = SignatureVerifier::Create(options.trusted_roots);
  } catch (const std::invalid_argument&) {
    return oru::eInvalidArgument;
  }
  const auto environment = Environment::Create(options.environment);
  oru::result_t rc = locator.Register(IEnvironment::iid, static_cast<IEnvironment*>(environment.get()));
  if (oru::Failed(rc)) return rc;
  rc = locator.Register(ISignatureVerifier::iid, static_cast<ISignatureVerifier*>(verifier.get()));
  if (oru::Failed(rc)) return rc;
  rc = RegisterModuleInformation(locator);
  return oru::Failed(rc) ? rc : oru::sOk;
}

}  // namespace oru_host
