// The crypto provider factory made through the module's class dispatch over
// a crypto facade (itself over the scripted CNG, which records every call
// and passes it on to the platform layer), for the tests of the factory,
// its providers and keys. Released before the facade fixture checks that
// every object went.
#pragma once

#include <gtest/gtest.h>

#include "doubles/crypto_facade_fixture.h"
#include "module/class_dispatch.h"
#include "runtime/objptr.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider::test {

class CryptoProviderFixture : public CryptoFacadeFixture {
 protected:
  ~CryptoProviderFixture() override {
    factory.reset();
    locator.Provide(ISafeCryptoAPI::iid, nullptr);
  }

  // A new factory object for the locator; its result.
  oru::result_t MakeFactory(oru::objptr_t<ICryptoProviderFactory>* out) {
    oru::objptr_t<oru::IObjectFactory> object_factory;
    const oru::result_t rc =
        module_entry::GetModuleObjectFactory(&locator, kCryptoProviderFactoryClassId, object_factory.put());
    if (rc < 0) return rc;
    return object_factory->CreateInstance(&locator, ICryptoProviderFactory::iid, out->put_void());
  }

  // The facade in the locator, then the factory.
  void SetUpFactory() {
    UseScriptedCng();
    MakeFacade();
    locator.Provide(ISafeCryptoAPI::iid, facade.get());
    ASSERT_EQ(MakeFactory(&factory), 0);
  }

  oru::objptr_t<ICryptoProviderFactory> factory;
};

}  // namespace halcor_common::crypto_provider::test
