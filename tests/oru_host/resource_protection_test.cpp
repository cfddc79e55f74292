/*
 * Checks two host doubles through the interfaces other code would fetch from a service locator.
 * Each test registers a host, keeps a typed pointer to it in held, and calls it through the
 * interface from the locator. The held pointer sets the answers and reads back what was recorded,
 * so both pointers must lead to the same object.
 */
#include "oru_host/security/resource_protection.h"

#include <gtest/gtest.h>

#include "runtime/interface_helpers.h"

namespace oru_host {
namespace {

using bl::product_update::IDriversInstallation;
using bl::product_update::IResourceProtection;
using bl::product_update::ProtectionItems;

TEST(ResourceProtectionHostTest, RecordsGroupsAndAnswersWhatItIsSetTo) {
  auto locator = CreateMinimalLocator();
  IResourceProtection* raw = nullptr;
  // Asked before registration, so that the later success can be put down to
  // RegisterResourceProtection.
  EXPECT_LT(oru::GetInterface(locator.get(), &raw), 0) << "absent until registered";
  oru::objptr_t<ResourceProtectionHost> held;
  ASSERT_EQ(RegisterResourceProtection(*locator, &held), 0);
  ASSERT_EQ(oru::GetInterface(locator.get(), &raw), 0);
  oru::objptr_t<IResourceProtection> protection(raw);

  ProtectionItems items;
  bl::product_update::ProtectionFileItem file;
  file.path = oru::string16_t(u"C:\\a.dll");
  items.protectedFiles.push_back(file);
  EXPECT_EQ(protection->CommitGroup(7, items), 0);
  // Set after the first commit, so group 7 still got 0 and the new answer holds from group 8 on.
  held->SetCommitResult(static_cast<oru::result_t>(0x80000040));
  held->SetClearResult(static_cast<oru::result_t>(0x80000041));
  EXPECT_EQ(protection->CommitGroup(8, ProtectionItems{}), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(protection->ClearGroup(7), static_cast<oru::result_t>(0x80000041));

  const auto commits = held->Commits();
  // Both commits are kept, the refused one for group 8 included: the answer does not decide what
  // is recorded.
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].groupId, 7u);
  ASSERT_EQ(commits[0].items.protectedFiles.size(), 1u);
  EXPECT_EQ(std::u16string(commits[0].items.protectedFiles[0].path.c_str()), u"C:\\a.dll");
  EXPECT_EQ(commits[1].groupId, 8u);
  // The clear was answered with an error and is recorded all the same.
  EXPECT_EQ(held->Clears(), std::vector<uint32_t>{7});
  locator->Clear();
}

TEST(ResourceProtectionHostTest, DriversInstallationCountsItsCalls) {
  auto locator = CreateMinimalLocator();
  oru::objptr_t<DriversInstallationHost> held;
  ASSERT_EQ(RegisterDriversInstallation(*locator, &held), 0);
  IDriversInstallation* raw = nullptr;
  ASSERT_EQ(oru::GetInterface(locator.get(), &raw), 0);
  oru::objptr_t<IDriversInstallation> drivers(raw);
  EXPECT_EQ(drivers->InstallDrivers(), 0);
  held->SetResult(static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(drivers->InstallDrivers(), static_cast<oru::result_t>(0x80000040));
  // One call that succeeded and one that failed make 2, so failures count too.
  EXPECT_EQ(held->Calls(), 2u);
  EXPECT_EQ(drivers->OnSetupFinished(), 0);
  EXPECT_EQ(held->SetupFinishedCalls(), 1u);
  EXPECT_EQ(held->Calls(), 2u) << "the end of setup installs nothing";
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
