// The older framework's settings structures: the policy and task settings,
// proxy, password protection and do-not-disturb settings, the report
// settings, and the business logic's own cBLBaseSettings and cBLSettings.
// Fields keep the framework's order; a field named wordN is the N-th 32-bit
// word of the framework's layout, whose meaning belongs to the code that reads
// it. Defined in this header for the host too (serializable.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/public/bl_notify_settings.h"
#include "runtime/serializable.h"

class cPolicySettings : public cSerializableOf<cPolicySettings, cSerializable, 0x600> {
 public:
  uint32_t policy1[4] = {};  // words 2–5
  uint32_t policy2[4] = {};  // words 6–9

  oru::result_t CopyFields(const cPolicySettings& source) noexcept {
    for (size_t i = 0; i < 4; ++i) {
      policy1[i] = source.policy1[i];
      policy2[i] = source.policy2[i];
    }
    return oru::sOk;
  }
};

class cTaskSettings : public cSerializableOf<cTaskSettings, cPolicySettings, 0x200> {
 public:
  bv_oru::SerializablePtr settings;  // the task's own settings
  uint32_t word11 = 1;

  // The held structure's copy may fail in the framework; that does not fail
  // the copy of the task settings.
  oru::result_t CopyFields(const cTaskSettings& source) noexcept {
    cPolicySettings::CopyFields(source);
    settings.CopyFrom(source.settings);
    word11 = source.word11;
    return oru::sOk;
  }
};

class cProxySettings : public cSerializableOf<cProxySettings, cSerializable, 0x5DC60100> {
 public:
  uint32_t useProxy = 1;
  uint32_t useSystemProxySettings = 1;
  uint32_t bypassLocalAddresses = 1;
  cStringObj host;
  uint16_t port = 80;  // the low half of its word
  cStringObj userName;
  cStringObj password;
  uint32_t useCredentials = 0;

  cProxySettings() = default;
  ~cProxySettings() {
    host.free();
    userName.free();
    password.free();
  }

  oru::result_t CopyFields(const cProxySettings& source) noexcept {
    oru::result_t result = oru::sOk;
    useProxy = source.useProxy;
    useSystemProxySettings = source.useSystemProxySettings;
    bypassLocalAddresses = source.bypassLocalAddresses;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(host, source.host));
    port = source.port;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(userName, source.userName));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(password, source.password));
    useCredentials = source.useCredentials;
    return result;
  }
};

class cPrincipalAllowedAreas : public cSerializableOf<cPrincipalAllowedAreas, cSerializable, 0x224D00> {
 public:
  cStringObj principal;  // a SID in its text form
  uint32_t allowedAreas = 0;

  cPrincipalAllowedAreas() = default;
  ~cPrincipalAllowedAreas() { principal.free(); }

  oru::result_t CopyFields(const cPrincipalAllowedAreas& source) noexcept {
    const oru::result_t result = bv_oru::CopyString(principal, source.principal);
    allowedAreas = source.allowedAreas;
    return result;
  }
};

class cPasswordProtectionSettings
    : public cSerializableOf<cPasswordProtectionSettings, cSerializable, 0x224E00> {
 public:
  uint32_t protectedAreas = 0x8000D10F;
  cStringObj passwordHash;
  cStringObj salt;
  cStringObj login;
  cVectorObj<cPrincipalAllowedAreas> principals;

  cPasswordProtectionSettings() = default;
  ~cPasswordProtectionSettings() {
    passwordHash.free();
    salt.free();
    login.free();
  }

  oru::result_t CopyFields(const cPasswordProtectionSettings& source) noexcept {
    oru::result_t result = oru::sOk;
    protectedAreas = source.protectedAreas;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(passwordHash, source.passwordHash));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(salt, source.salt));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(login, source.login));
    bv_oru::KeepFirstFailure(result, principals.CopyFrom(source.principals));
    return result;
  }
};

class cDndSettings : public cSerializableOf<cDndSettings, cSerializable, 0x22B700> {
 public:
  uint32_t gamingModeAllowed = 0;
  uint32_t doNotDisturb = 0;

  oru::result_t CopyFields(const cDndSettings& source) noexcept {
    gamingModeAllowed = source.gamingModeAllowed;
    doNotDisturb = source.doNotDisturb;
    return oru::sOk;
  }
};

class cBLReportSettings : public cSerializableOf<cBLReportSettings, cPolicySettings, 0x229200> {
 public:
  uint32_t word10 = 0;
  uint32_t word11 = 0;
  uint32_t word12 = 0;
  uint32_t word13 = 0;
  uint32_t word14 = 0;
  uint32_t word15 = 0;
  uint32_t word16 = 0;
  uint32_t word17 = 0;

  oru::result_t CopyFields(const cBLReportSettings& source) noexcept {
    cPolicySettings::CopyFields(source);
    word10 = source.word10;
    word11 = source.word11;
    word12 = source.word12;
    word13 = source.word13;
    word14 = source.word14;
    word15 = source.word15;
    word16 = source.word16;
    word17 = source.word17;
    return oru::sOk;
  }
};

class cBLBaseSettings : public cSerializableOf<cBLBaseSettings, cTaskSettings, 0x220400> {
 public:
  cBLBaseSettings() {
    dnd.doNotDisturb = 1;
    notify.word4 = 1;
    notify.word6 = 1;
    report.word10 = 1;
    report.word11 = 1024;
    report.word12 = 1;
    report.word13 = 30;
    report.word14 = 1;
    report.word15 = 1024;
    report.word16 = 1;
    report.word17 = 1095;
  }
  ~cBLBaseSettings() {
    word57.free();
    word88.free();
    myAccountLogin.free();
  }

  uint32_t word12 = 1;  // the autostart flag: nonzero when the product starts with Windows
  uint32_t word13 = 1;
  uint32_t word14 = 0;
  uint32_t word15 = 0;
  uint32_t word16 = 0;
  uint32_t word17 = 1;
  uint32_t word18 = 100;
  uint32_t word19 = 1;
  uint32_t word20 = 30;
  uint32_t word21 = 0;
  uint32_t word22 = 1024;
  uint32_t word23 = 0;
  uint32_t word24 = 7;
  uint32_t word25 = 1;
  uint32_t word26 = 1;
  uint32_t word27 = 1;
  uint32_t word28 = 0;
  uint32_t word29 = 1;
  uint32_t word30 = 0;
  uint32_t word31 = 0;
  cDndSettings dnd;  // words 32–35
  uint32_t word36 = 0;
  uint32_t word37 = 0;
  cPasswordProtectionSettings passwordProtection;  // words 38–52
  uint32_t word53 = 1;
  uint32_t word54 = 1;
  uint32_t word55 = 1;
  uint32_t word56 = 1;
  cStringObj word57;          // words 57–59
  cBLNotifySettings notify;  // words 60–70
  uint32_t word71 = 1;
  cProxySettings proxy;  // words 72–87
  cStringObj word88;     // words 88–90
  uint32_t word91 = 1;
  cBLReportSettings report;  // words 92–109
  uint32_t word110 = 3;
  uint32_t word111 = 0;
  uint32_t word112 = 4096;
  uint32_t word113 = 1;
  uint32_t word114 = 0;
  uint32_t InitMode = 0;  // word 115: the init-mode bits
  cStringObj myAccountLogin;  // words 116–118: the login of the user's portal account
  uint32_t word119 = 0xFFFFFFFF;
  uint32_t word120 = 300;
  uint32_t word121 = 28800;
  uint32_t word122 = 0;
  uint32_t word123 = 604800;
  uint32_t word124 = 1;
  uint32_t word125 = 0;
  uint32_t word126 = 1;
  uint32_t word127 = 100;
  uint32_t word128 = 1800;
  uint32_t word129 = 1;
  uint32_t word130 = 0;
  uint32_t word131 = 1;
  uint32_t word132 = 1;
  uint32_t word133 = 1;
  uint32_t word134 = 1;
  uint32_t word135 = 1;
  uint32_t word136 = 1;

  oru::result_t CopyFields(const cBLBaseSettings& source) noexcept {
    oru::result_t result = cTaskSettings::CopyFields(source);
    word12 = source.word12;
    word13 = source.word13;
    word14 = source.word14;
    word15 = source.word15;
    word16 = source.word16;
    word17 = source.word17;
    word18 = source.word18;
    word19 = source.word19;
    word20 = source.word20;
    word21 = source.word21;
    word22 = source.word22;
    word23 = source.word23;
    word24 = source.word24;
    word25 = source.word25;
    word26 = source.word26;
    word27 = source.word27;
    word28 = source.word28;
    word29 = source.word29;
    word30 = source.word30;
    word31 = source.word31;
    dnd.CopyFields(source.dnd);
    word36 = source.word36;
    word37 = source.word37;
    bv_oru::KeepFirstFailure(result, passwordProtection.CopyFields(source.passwordProtection));
    word53 = source.word53;
    word54 = source.word54;
    word55 = source.word55;
    word56 = source.word56;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(word57, source.word57));
    bv_oru::KeepFirstFailure(result, notify.CopyFields(source.notify));
    word71 = source.word71;
    bv_oru::KeepFirstFailure(result, proxy.CopyFields(source.proxy));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(word88, source.word88));
    word91 = source.word91;
    report.CopyFields(source.report);
    word110 = source.word110;
    word111 = source.word111;
    word112 = source.word112;
    word113 = source.word113;
    word114 = source.word114;
    InitMode = source.InitMode;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(myAccountLogin, source.myAccountLogin));
    word119 = source.word119;
    word120 = source.word120;
    word121 = source.word121;
    word122 = source.word122;
    word123 = source.word123;
    word124 = source.word124;
    word125 = source.word125;
    word126 = source.word126;
    word127 = source.word127;
    word128 = source.word128;
    word129 = source.word129;
    word130 = source.word130;
    word131 = source.word131;
    word132 = source.word132;
    word133 = source.word133;
    word134 = source.word134;
    word135 = source.word135;
    word136 = source.word136;
    return result;
  }
};

class cBLSettings : public cSerializableOf<cBLSettings, cBLBaseSettings, 0x220100> {
 public:
  // With the default notification table; throws std::bad_alloc when the heap
  // refuses.
  cBLSettings() {
    bl_settings::FillDefaultNotifyTable(notifyCommon);
    notifyCommon.set.flags[0] = 1;
    notifyCommon.set.flags[1] = 1;
    notifyCommon.set.flags[2] = 1;
  }

  uint32_t hasProxy = 0;  // word 137: nonzero when the product settings hold a proxy
  // Traffic is limited while the Internet connection is metered.
  uint32_t limitTrafficOnMeteredConnections = 1;  // word 138
  uint32_t word139 = 1;
  uint32_t word140 = 1;
  uint32_t word141 = 1;
  uint32_t word142 = 1;
  cBLNotifySettingsCommon notifyCommon;  // words 143–154

  oru::result_t CopyFields(const cBLSettings& source) noexcept {
    oru::result_t result = cBLBaseSettings::CopyFields(source);
    hasProxy = source.hasProxy;
    limitTrafficOnMeteredConnections = source.limitTrafficOnMeteredConnections;
    word139 = source.word139;
    word140 = source.word140;
    word141 = source.word141;
    word142 = source.word142;
    bv_oru::KeepFirstFailure(result, notifyCommon.CopyFields(source.notifyCommon));
    return result;
  }
};
