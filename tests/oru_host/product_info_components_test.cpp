#include "oru_host/framework/product_info_components.h"

#include <gtest/gtest.h>

#include "doubles/maker_signing.h"
#include "oru_host/security/signature_verifier.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

TEST(ProductInfoComponentsTest, RegistersEnvironmentAndVerifier) {
  oru::test::MakerSigning signing;
  auto locator = ServiceLocator::Create();
  ProductInfoComponentsOptions options;
  options.environment.locale = "fr-FR";
  options.trusted_roots = {signing.root().der};
  ASSERT_EQ(RegisterProductInfoComponents(*locator, options), 0);
  oru::objptr_t<IEnvironment> environment;
  ASSERT_EQ(locator->GetInterface(IEnvironment::iid, 0, environment.put_void()), 0);
  oru::string8_t locale;
  EXPECT_EQ(environment->GetLocale(&locale), 0);
  EXPECT_EQ(std::string(locale.c_str()), "fr-FR");
  oru::objptr_t<ISignatureVerifier> verifier;
  EXPECT_EQ(locator->GetInterface(ISignatureVerifier::iid, 0, verifier.put_void()), 0);
  EXPECT_TRUE(verifier);
}

TEST(ProductInfoComponentsTest, AnUndecodableRootRegistersNothing) {
  auto locator = ServiceLocator::Create();
  ProductInfoComponentsOptions options;
  options.trusted_roots = {{0x30, 0x00}};
  EXPECT_EQ(RegisterProductInfoComponents(*locator, options), oru::eInvalidArgument);
  oru::objptr_t<IEnvironment> environment;
  EXPECT_EQ(locator->GetInterface(IEnvironment::iid, 0, environment.put_void()), oru::eNoInterface);
}

}  // namespace
}  // namespace oru_host
