// Puts the identity model, the facts and the injected failures back to their
// defaults around each test, and offers the small helpers the layer's tests
// share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "win32/processes/handles.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/system_facts.h"

namespace win32::test {

class IdentityFixture : public ::testing::Test {
 protected:
  IdentityFixture() { ResetAll(); }
  ~IdentityFixture() override {
    RevertToSelf();
    ResetAll();
  }

  static void ResetAll() {
    ClearCallFailures();
    ResetIdentityModel();
    ResetSystemFacts();
    ClearRegistry();
    SetLastError(0);
  }

  // The identity of a token as GetTokenInformation(TokenUser) reports it.
  static std::string UserOf(HANDLE token) {
    alignas(8) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed)) return "(failed)";
    return SidToString(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  }

  // The SID of the calling thread's token, "(none)" when it does not impersonate.
  static std::string ThreadUser() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, kTrue, &token)) return "(none)";
    std::string user = UserOf(token);
    CloseHandle(token);
    return user;
  }

  static std::string ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "(failed)";
    std::string user = UserOf(token);
    CloseHandle(token);
    return user;
  }

  // A user of the account domain with RID `rid`.
  static Identity User(const char16_t* name, DWORD rid, bool deny_only_admins = false) {
    return MakeLocalUserIdentity(name, rid, deny_only_admins);
  }

  // A primary token of `identity`, made through a session.
  static HANDLE TokenOf(const Identity& identity, DWORD session = 77) {
    AddSession(session, identity);
    HANDLE token = nullptr;
    EXPECT_TRUE(WTSQueryUserToken(session, &token));
    return token;
  }
};

}  // namespace win32::test
