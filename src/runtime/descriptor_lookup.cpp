/*
 * Finds the descriptor for a structure's id by asking the locator's IMetaInfoProvider first and
 * its IMetaInfoFallback second, throwing if neither yields one.
 */
#include "runtime/descriptor_lookup.h"

#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru {

void FindDescriptorBySerId(IServiceLocator* locator, types::serid_t serid, const SerObjDescriptor** descriptor) {
  {
    // Any failure here is dropped and leads to the fallback; the block releases the provider
    // before that starts.
    objptr_t<IMetaInfoProvider> provider;
    if (GetInterface<IMetaInfoProvider>(locator, provider.put()) >= 0 && provider &&
        provider->GetMetaInfo(serid, descriptor) >= 0)
      return;
  }
  objptr_t<IMetaInfoFallback> fallback;
  const result_t found = GetInterface<IMetaInfoFallback>(locator, fallback.put());
  // A lookup may succeed yet give no object; eUnexpected then stands in, so the exception does not
  // carry a success code.
  if (found < 0 || !fallback)
    throw InvalidResultException(kAnyptrHelpersSource, kNoMetaInfoProviderLine, found < 0 ? found : eUnexpected,
                                 string16_t(u"No meta info provider"));
  const result_t rc = fallback->GetMetaInfo(serid, descriptor);
  if (rc < 0)
    throw InvalidResultException(kAnyptrHelpersSource, kNotRegisteredLine, rc,
                                 string16_t(u"This structure is not registered at meta info provider"));
}

}  // namespace oru
