#include "security/secure_desktop_verdicts_storage.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "doubles/secure_desktop_fixture.h"

namespace halcor_common::secure_desktop::test {
namespace {

class SecureDesktopVerdictsStorageTest : public SecureDesktopFixture {
 protected:
  oru::objptr_t<authentication::IAuthenticationToken> NewToken() {
    return oru::objptr_t<authentication::IAuthenticationToken>(new TokenDouble("saved", {2}));
  }
};

TEST_F(SecureDesktopVerdictsStorageTest, NothingSavedLeavesTheOutputsAlone) {
  bool actual = true;
  authentication::IAuthenticationToken* token = reinterpret_cast<authentication::IAuthenticationToken*>(0x1);
  EXPECT_EQ(storage->Get(2, &actual, &token), 0);
  EXPECT_TRUE(actual);
  EXPECT_EQ(token, reinterpret_cast<authentication::IAuthenticationToken*>(0x1));
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopVerdictsStorage::Get] verdict not found"));
}

TEST_F(SecureDesktopVerdictsStorageTest, AVerdictHandsOutItsTokenUntilItExpiresAndStays) {
  oru::objptr_t<authentication::IAuthenticationToken> token = NewToken();
  ASSERT_EQ(storage->Set(2, &kFiveMinutes, token.get()), 0);
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopVerdictsStorage::Set] set verdict: time to live = 300s"));

  bool actual = false;
  oru::objptr_t<authentication::IAuthenticationToken> out;
  ASSERT_EQ(storage->Get(2, &actual, out.put()), 0);
  EXPECT_TRUE(actual);
  EXPECT_EQ(out.get(), token.get());
  EXPECT_TRUE(Traced("verdict found: actual = true"));

  clock.Advance(299999);
  out.reset();
  ASSERT_EQ(storage->Get(2, &actual, out.put()), 0);
  EXPECT_TRUE(actual) << "still inside the time to live";
  clock.Advance(1);
  out.reset();
  ASSERT_EQ(storage->Get(2, &actual, out.put()), 0);
  EXPECT_FALSE(actual);
  EXPECT_FALSE(out) << "no token once expired";
  EXPECT_TRUE(Traced("verdict found: actual = false")) << "the entry is kept";
  bool other = true;
  EXPECT_EQ(storage->Get(3, &other, out.put()), 0);
  EXPECT_TRUE(other) << "another key has nothing";
}

TEST_F(SecureDesktopVerdictsStorageTest, NoTimeToLiveIsNeverActual) {
  for (const int64_t ttl : {int64_t{0}, int64_t{-1}, int64_t{-kFiveMinutes}}) {
    ASSERT_EQ(storage->Set(2, &ttl, nullptr), 0);
    bool actual = true;
    oru::objptr_t<authentication::IAuthenticationToken> out;
    ASSERT_EQ(storage->Get(2, &actual, out.put()), 0);
    EXPECT_FALSE(actual) << ttl;
  }
}

// The time to live comes from the host program as it stands: the extremes
// mean "for ever" and "never", not an expiry that wraps around the clock.
TEST_F(SecureDesktopVerdictsStorageTest, ExtremeTimesToLiveKeepTheirMeaning) {
  const struct {
    int64_t ttl;
    bool actual;
  } kCases[] = {
      {INT64_MAX, true},
      {INT64_MAX - 1, true},
      {INT64_MIN, false},
      {INT64_MIN + 1, false},
  };
  clock.Advance(3600000);  // the monotonic clock is well past 0
  for (const auto& c : kCases) {
    ASSERT_EQ(storage->Set(2, &c.ttl, nullptr), 0) << c.ttl;
    for (const uint32_t later : {0u, 86400000u}) {
      clock.Advance(later);
      bool actual = !c.actual;
      oru::objptr_t<authentication::IAuthenticationToken> out;
      ASSERT_EQ(storage->Get(2, &actual, out.put()), 0) << c.ttl;
      EXPECT_EQ(actual, c.actual) << c.ttl << " after " << later << " ms";
    }
  }
}

TEST_F(SecureDesktopVerdictsStorageTest, ASecondSetReplacesTheFirstAndReleasesItsToken) {
  oru::objptr_t<authentication::IAuthenticationToken> first = NewToken();
  ASSERT_EQ(storage->Set(2, &kFiveMinutes, first.get()), 0);
  TokenDouble* watched = static_cast<TokenDouble*>(first.get());
  EXPECT_EQ(watched->RefCount(), 2u);
  ASSERT_EQ(storage->Set(2, &kFiveMinutes, nullptr), 0);
  EXPECT_EQ(watched->RefCount(), 1u) << "the storage let the first token go";
  bool actual = false;
  oru::objptr_t<authentication::IAuthenticationToken> out;
  ASSERT_EQ(storage->Get(2, &actual, out.put()), 0);
  EXPECT_TRUE(actual) << "a verdict without token";
  EXPECT_FALSE(out);
}

TEST_F(SecureDesktopVerdictsStorageTest, OnlyItsOwnInterfacesAreAnswered) {
  oru::objptr_t<oru::IObject> out;
  EXPECT_EQ(storage->QueryInterface(0, out.put_void()), 0);
  out.reset();
  EXPECT_EQ(storage->QueryInterface(ISecureDesktopSessionManager::iid, out.put_void()), R(0x80000001));
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test
