// What the Wi-Fi protection and VPN flows need around the hosts that the
// sandbox cannot give: the Internet as the detector would report it, the
// machine identifier, the accepted agreements and the permission to send,
// the updatable base's roll-out threshold, and a session's user interface
// that answers questions. `Register` puts them into a CoreHosts' locator;
// they must outlive the hosts.
#pragma once

#include <array>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agreements/public/permission_checker.h"
#include "contracts/ui/alerts.h"
#include "core/public/agreements_service.h"
#include "diagnostics/public/machine_id.h"
#include "doubles/alert_doubles.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_service_locator.h"
#include "doubles/statistics_transport_doubles.h"
#include "network/public/net_detect.h"
#include "network/public/wifi_protection.h"
#include "network/public/wlan_network.h"
#include "network/wifi_network_settings_manager.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "updates/public/updatable_base.h"
#include "vpn/public/vpn_client_settings.h"
#include "win32/registry/registry.h"

namespace product_platform::test {

// The sub-key that both helpers below use under HKEY_LOCAL_MACHINE, so that what
// SetEnvironmentText writes is what RemoveEnvironmentText deletes.
inline constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";

inline void SetEnvironmentText(const std::u16string& name, const std::u16string& text) {
  // A REG_SZ value carries its terminator, so the zero-filled buffer is one char16_t longer than
  // the text: u"ab" gives 6 bytes, the last two zero, and an empty text still gives 2.
  std::vector<win32::BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, name, win32::REG_SZ, bytes);
}

// Usable as clean-up whether or not the value was set: an absent key ends the call early, and the
// result of the deletion is not looked at.
inline void RemoveEnvironmentText(const std::u16string& name) {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, win32::KEY_WRITE, &key) != 0) return;
  win32::RegDeleteValueW(key, name.c_str());
  win32::RegCloseKey(key);
}

// Every kind of data may be sent.
class PermitAll final : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t) override { return oru::sOk; }

 protected:
  // Empty because a double is a plain member of WifiProductDoubles: deleting it on the last
  // release would free memory that was never allocated by itself. The other doubles here do the
  // same.
  void DeleteThis() override {}
};

// The Internet as the product's detector would report it (the sandbox has
// none to probe).
class InternetSource final
    : public oru::UncountedObjectImpl<
          product_platform::SinkSubscriptionImpl<network_state_provider::IInternetStateEventsSubscription>> {
 public:
  // Calls the sinks one after another on the calling thread and returns when the last has
  // answered. The state is not kept: a sink that subscribes afterwards hears nothing until the
  // next call.
  void Detected() {
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      // The cast is unchecked, so it holds only while each subscribed sink really is an
      // IInternetStateEvents.
      static_cast<network_state_provider::IInternetStateEvents*>(sink)->OnStateChanged(
          network_state_provider::kStateDetected);
    }
  }
  // Lets a test make sure that somebody listens before it calls Detected, which does nothing
  // without subscribers.
  size_t Subscribers() const { return sinks().TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}
};

// The machine identifier the machine id service would have stored.
class MachineIdDouble final : public oru::UncountedObjectImpl<diagnostics::IMachineId, diagnostics::IMachineIdGuid> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& out, bool) override {
    out = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    return oru::sOk;
  }
  oru::result_t GetMachineId(std::array<uint8_t, 16>& out) override {
    // Bytes A0 to AF. They are not the binary form of the text that GetMachineIdString gives, so
    // an expectation must use the value of the interface that was asked.
    for (uint8_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

// "Eula" (and every other agreement) accepted.
class AcceptedAgreements final : public oru::UncountedObjectImpl<agreements::IAgreementsService> {
 public:
  oru::result_t RestoreAcceptanceFacts() override { return oru::sOk; }
  oru::result_t SaveAcceptanceFact(const agreements::AcceptanceFact&) override { return oru::sOk; }
  // Succeeds without touching the list, so a caller that enumerates agreements finds what it
  // passed in, although IsAccepted agrees to any name.
  oru::result_t GetAgreementsInfo(oru::types::vector_t<agreements::AgreementInfo>&) override { return oru::sOk; }
  oru::result_t SetAgreementAcceptance(const oru::string8_t&, bool) override { return oru::sOk; }
  oru::result_t FindAgreementFile(const oru::string16_t&, const oru::string16_t&, const oru::string8_t&,
                                  const oru::string16_t&, oru::string16_t&) override {
    // The one call of this double that fails; the output path stays as the caller passed it.
    return static_cast<oru::result_t>(0x8000004C);
  }
  oru::result_t IsAccepted(const oru::string8_t&) override { return oru::sOk; }
  oru::result_t IsAgreementAvailable(const oru::string8_t&) override { return oru::sOk; }

 protected:
  void DeleteThis() override {}
};

// The updatable base's roll-out threshold: every computer.
class ThresholdDouble final : public oru::UncountedObjectImpl<IUpdatableBase, IWifiProtectionUpdatableData> {
 public:
  oru::result_t GetUpdatableData(IWifiProtectionUpdatableData** data) override {
    // The caller gets a reference of its own to release. Without this, its release would use up
    // one that belongs to somebody else.
    AddRef();
    *data = this;
    return oru::sOk;
  }
  oru::result_t GetSubscription(IUpdatableBaseSubscription** subscription) override {
    *subscription = nullptr;
    // The output is null as well, so a caller that tests the pointer instead of the result also
    // sees that there is no subscription.
    return oru::eNotImplemented;
  }
  // The largest 32-bit value: no 32-bit number can lie above it.
  uint32_t GetEnableThresholdValue() override { return 0xFFFFFFFF; }

 protected:
  void DeleteThis() override {}
};

// A session's user interface: it offers the question action.
class UiLocator final : public oru::test::FakeServiceLocator {
 public:
  UiLocator() {
    SetMissingResult(oru::eNotFound);
    // The base and ask_action are both constructed before this body runs, so the address handed
    // over is that of a finished object.
    Provide(IAlertAskAction::iid, &ask_action);
  }
  ui_bridge::test::FakeAskAction ask_action;
};

// The doubles above, with the statistics the product sends recorded.
struct WifiProductDoubles {
  // 0, or the first registration's failure.
  oru::result_t Register(CoreHosts& hosts) {
    oru_host::ServiceLocator& locator = *hosts.locator;
    // The braced list is evaluated in full, left to right, before the loop starts. A failure
    // therefore does not stop the later registrations; the loop only picks the first non-zero
    // result.
    for (const oru::result_t rc : {
             // The casts further down are needed because machine_id and threshold each have two
             // interface bases: each cast selects the base subobject whose address belongs to the
             // given iid.
             locator.Register(licensing::agreements::IPermissionChecker::iid, &permit),
             locator.Register(agreements::IAgreementsService::iid, &accepted),
             locator.Register(network_state_provider::IInternetStateEventsSubscription::iid, &internet),
             locator.Register(diagnostics::IMachineId::iid, static_cast<diagnostics::IMachineId*>(&machine_id)),
             locator.Register(diagnostics::IMachineIdGuid::iid,
                              static_cast<diagnostics::IMachineIdGuid*>(&machine_id)),
             locator.Register(IUpdatableBase::iid, static_cast<IUpdatableBase*>(&threshold)),
             locator.Register(statistics::IStatisticsSendChecker::iid, &checker),
         }) {
      if (rc != 0) return rc;
    }
    return oru::sOk;
  }

  // Register leaves this one out of the hosts' locator; a test hands it over itself where a
  // session's locator is wanted.
  UiLocator ui;
  PermitAll permit;
  AcceptedAgreements accepted;
  InternetSource internet;
  MachineIdDouble machine_id;
  ThresholdDouble threshold;
  oru::test::RecordingStatisticsTransport transport;
  // Takes the address of transport, so it must stay declared after it: members are built in this
  // order and destroyed in reverse.
  oru::test::ScriptedSendChecker checker{&transport};
};

// An open network on adapter G.
inline network::WlanConnectionRecord CafeNet() {
  network::WlanConnectionRecord record;
  record.flags = network::wlan_record_flags::kConnected | network::wlan_record_flags::kComparableBssid;
  const std::string ssid = "CafeNet";
  // The name is stored as 7 bytes with no terminator, so ssidLength alone tells where it ends.
  record.ssidLength = static_cast<uint32_t>(ssid.size());
  std::memcpy(record.ssid, ssid.data(), ssid.size());
  record.bssidLength = 6;
  // Gives the address 30:31:32:33:34:35.
  for (uint8_t i = 0; i < 6; ++i) record.bssid[i] = static_cast<uint8_t>(0x30 + i);
  record.authentication = 0;  // Open
  record.cipher = 0;          // None
  record.adapterData1 = 0xADA00007u;
  record.signalQuality = 60;
  return record;
}

inline std::vector<oru::anydescrptr_holder_t<>> SentOf(const oru::test::RecordingStatisticsTransport& transport,
                                                       oru::types::serid_t serid) {
  std::vector<oru::anydescrptr_holder_t<>> found;
  for (const auto& sent : transport.Sent()) {
    // Entries without a descriptor are passed over; the null test has to come first because serid
    // is read through that pointer. Matches keep the order of Sent().
    if (sent.descriptor() != nullptr && sent.descriptor()->serid == serid) found.push_back(sent);
  }
  return found;
}

template <class I>
oru::objptr_t<I> Ask(oru::IServiceLocator* locator, oru::clsid_t clsid = 0) {
  // Starts as null so that a lookup that writes nothing yields an empty pointer. The EXPECT below
  // records the failure but lets the test go on, so callers should check the result before using
  // it.
  void* raw = nullptr;
  EXPECT_EQ(locator->GetInterface(I::iid, clsid, &raw), 0) << std::hex << I::iid;
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

// The VPN client's settings as the service manager holds them now.
inline vpn::VpnClientSettings StoredSettings(oru::IServiceLocator* locator) {
  vpn::VpnClientSettings settings;
  network::ReadWifiProtectionSettings(locator, &settings);
  return settings;
}

// The result points into `settings`: it is valid only while that object lives and its list is
// unchanged. Keep the value of StoredSettings in a variable first, since a temporary would be gone
// after the statement. The first exact match wins; null means no entry.
inline const vpn::WifiNetworkVpnSettings* EntryOf(const vpn::VpnClientSettings& settings, const char16_t* ssid) {
  for (const auto& entry : settings.wifiNetworks) {
    if (entry.network == oru::string16_t(ssid)) return &entry;
  }
  return nullptr;
}

}  // namespace product_platform::test
