// Doubles around the automatic registration: the toasts (each call
// recorded), the books of the paths (every SetState recorded, states kept by
// name), the agreements service's portal-agreement answers, the
// interproduct credentials service (records listed, each ConnectWith
// recorded) and the VPN client's portal-connected notification.
//
// Not reference counted; the test owns them. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/public/agreements_service.h"
#include "portal/public/auto_registration.h"
#include "portal/public/portal_client.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace hbx::test {

// Records each toast call and answers sOk. Failures() and Logins() return copies made under the
// lock, for use while other threads may still call; the public fields are for direct reading once
// the calls are over.
class NotificationsDouble final : public oru::UncountedObjectImpl<IHbxAutomaticRegistrationNotifications> {
 public:
  oru::result_t NotifyConnectionFailed(int32_t result) override {
    std::lock_guard lock(m_mutex);
    failures.push_back(result);
    return oru::sOk;
  }
  oru::result_t NotifyConnectedUsingOtherProduct(const oru::string16_t& login) override {
    std::lock_guard lock(m_mutex);
    // Copies by pointer and size, so the record outlives the caller's string and keeps embedded
    // zeros.
    logins.emplace_back(login.c_str(), login.size());
    return oru::sOk;
  }
  oru::result_t WithdrawAutoRegisterToast() override {
    std::lock_guard lock(m_mutex);
    ++withdrawals;
    return oru::sOk;
  }
  std::vector<int32_t> Failures() const {
    std::lock_guard lock(m_mutex);
    return failures;
  }
  std::vector<std::u16string> Logins() const {
    std::lock_guard lock(m_mutex);
    return logins;
  }

  std::vector<int32_t> failures;
  std::vector<std::u16string> logins;
  uint32_t withdrawals = 0;

 protected:
  // Empty so that the last Release leaves the double, and what it recorded, to the test.
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
};

// Keeps both a history and the present state. SetState of "path" to 1 and then 2 leaves two
// entries in `sets`, while `states` holds only 2.
class BooksDouble final : public oru::UncountedObjectImpl<IHbxAutomaticRegistration> {
 public:
  oru::result_t SetState(const char* name, uint32_t length, uint32_t state) override {
    std::lock_guard lock(m_mutex);
    // The name is taken by its length and need not end in a zero: "path/x" with length 4 is stored
    // under "path".
    const std::string key(name, length);
    sets.emplace_back(key, state);
    states[key] = state;
    return oru::sOk;
  }
  oru::result_t GetState(const char* name, uint32_t length, uint32_t* state) override {
    std::lock_guard lock(m_mutex);
    const auto it = states.find(std::string(name, length));
    // An unknown name leaves *state untouched.
    if (it == states.end()) return oru::eNotFound;
    *state = it->second;
    return oru::sOk;
  }
  // Gives 0xFFFFFFFF for a name never set, where GetState fails, so a test can compare in one
  // expression. It must therefore not be used as a real state in a test.
  uint32_t State(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto it = states.find(name);
    return it == states.end() ? 0xFFFFFFFF : it->second;
  }
  // Changes `states` but not `sets`, so a starting state is never mistaken for a write by the code
  // under test.
  void Seed(const std::string& name, uint32_t state) {
    std::lock_guard lock(m_mutex);
    states[name] = state;
  }

  std::vector<std::pair<std::string, uint32_t>> sets;
  std::map<std::string, uint32_t> states;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
};

// The portal agreement: availability and acceptance answers, acceptances
// recorded.
class AgreementsServiceDouble final : public oru::UncountedObjectImpl<agreements::IAgreementsService> {
 public:
  oru::result_t RestoreAcceptanceFacts() override { return oru::eNotImplemented; }
  oru::result_t SaveAcceptanceFact(const agreements::AcceptanceFact&) override { return oru::eNotImplemented; }
  oru::result_t GetAgreementsInfo(oru::types::vector_t<agreements::AgreementInfo>&) override {
    return oru::eNotImplemented;
  }
  oru::result_t SetAgreementAcceptance(const oru::string8_t& id, bool accepted) override {
    std::lock_guard lock(m_mutex);
    // Recorded even when acceptance_result is a failure. `accepted` is not changed, so IsAccepted
    // goes on giving the answer the test chose.
    acceptances.emplace_back(id.c_str(), accepted);
    return acceptance_result;
  }
  oru::result_t FindAgreementFile(const oru::string16_t&, const oru::string16_t&, const oru::string8_t&,
                                  const oru::string16_t&, oru::string16_t&) override {
    return oru::eNotImplemented;
  }
  // Both queries ignore the agreement's id and give one answer for all.
  oru::result_t IsAccepted(const oru::string8_t&) override { return accepted; }
  oru::result_t IsAgreementAvailable(const oru::string8_t&) override { return available; }

  // Both start at sFalse, so a test sets the answers its path needs before the code under test
  // asks.
  oru::result_t available = oru::sFalse;
  oru::result_t accepted = oru::sFalse;
  oru::result_t acceptance_result = oru::sOk;
  std::vector<std::pair<std::string, bool>> acceptances;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class InterproductServiceDouble final : public oru::UncountedObjectImpl<IInterproductCredentialsService> {
 public:
  oru::result_t GetConnectionParameters(OtherProductConnectionParametersList* out) override {
    std::lock_guard lock(m_mutex);
    // A failure returns before `out` is touched. Any success code in list_result ends as sOk, and
    // the records are appended to what `out` already holds.
    if (oru::Failed(list_result)) return list_result;
    for (const OtherProductConnectionParameters& record : records) out->push_back(record);
    return oru::sOk;
  }
  oru::result_t ConnectWith(const OtherProductConnectionParameters& record) override {
    std::lock_guard lock(m_mutex);
    // Stored before the answer, so an attempt that connect_result makes fail is still listed.
    connected.push_back(record);
    return connect_result;
  }
  // Builds a record whose fields can be told apart: Add(3, u"acc") gives serviceId 3, serviceData
  // 30 and credentials "c1", "c2", "c3". It takes no lock, so fill the list before the service is
  // in use.
  void Add(uint32_t service, const char16_t* account, const char* secret = "c1") {
    OtherProductConnectionParameters record;
    record.serviceId = service;
    record.serviceData = service * 10;
    record.accountId = account;
    record.credentials1 = secret;
    record.credentials2 = "c2";
    record.credentials3.value = "c3";
    // The value and its presence flag are separate fields; setting the value alone would leave the
    // credential marked absent.
    record.credentials3.has_value = true;
    records.push_back(record);
  }

  std::vector<OtherProductConnectionParameters> records;
  std::vector<OtherProductConnectionParameters> connected;
  oru::result_t list_result = oru::sOk;
  oru::result_t connect_result = oru::sOk;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class VpnPortalNotificationDouble final : public oru::UncountedObjectImpl<IVpnPortalConnectedNotification> {
 public:
  oru::result_t HbxConnected() override {
    ++calls;
    return oru::sOk;
  }
  // A count and not a flag, so a test can tell one notification from a repeated one.
  uint32_t calls = 0;

 protected:
  void DeleteThis() override {}
};

}  // namespace hbx::test
