// Doubles around the portal client: the portal agent (its client and control
// interfaces, answers set by the test, every call journaled), the in-product
// message service's content interface, a persistent storage whose values can
// be made to fail, the host's proxy resolver, region detector, credential
// store and machine components.
//
// Not reference counted; the test owns them. Thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/persistence/persistent_storage.h"
#include "ipm/public/content_records.h"
#include "ipm/public/content_records.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_updates.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_host_services.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace hbx::test {

// Stands in for the interfaces a portal client calls, so that a test can steer the answers and
// then inspect what was asked. The test fills the public fields first; the client calls in through
// the interfaces, and the methods answer from those fields. Where a class records its requests, it
// does so before looking at the configured failure, so a failed attempt still shows. The empty
// DeleteThis overrides leave destruction to the test, which must keep a double alive for as long
// as the client holds a pointer to it.
class AgentDouble final : public oru::UncountedObjectImpl<IHbxClient, IHbxControl> {
 public:
  oru::result_t GetConnectionStatus(uint32_t* out) override {
    std::lock_guard lock(m_mutex);
    calls.push_back("GetConnectionStatus");
    // The call is already in the journal here, so Count includes failed attempts; on failure *out
    // stays untouched.
    if (oru::Failed(status_result)) return status_result;
    *out = status;
    return oru::sOk;
  }
  oru::result_t QueryAccount(uint32_t* first, uint32_t* second) override {
    std::lock_guard lock(m_mutex);
    calls.push_back("QueryAccount");
    *first = 7;
    *second = 8;
    return oru::sOk;
  }
  oru::result_t GetHbxOwnerId(oru::string16_t* out) override {
    std::lock_guard lock(m_mutex);
    calls.push_back("GetHbxOwnerId");
    *out = oru::string16_t(owner.c_str(), static_cast<uint32_t>(owner.size()));
    return oru::sOk;
  }
  oru::result_t GetUserId(oru::string8_t* out) override {
    std::lock_guard lock(m_mutex);
    calls.push_back("GetUserId");
    *out = "user-1";
    return oru::sOk;
  }
  // Goes through Journal, which returns sOk, so this call can't be made to fail the way
  // Initialize, Resume and Pause can.
  oru::result_t Refresh() override { return Journal("Refresh"); }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  // Answers a constant and leaves no journal entry, so tests can't count these calls.
  oru::result_t GetAnonymousState(uint32_t* state) override {
    *state = kBoundToAccount;
    return oru::sOk;
  }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  // The arguments are dropped and status stays as it was: a test that wants the client to see a
  // registered state must set status itself.
  oru::result_t RegisterByToken(const oru::string16_t&, const oru::string8_t&) override {
    return Journal("RegisterByToken");
  }
  oru::result_t RegisterByOneTimePassword(const oru::string16_t&, const oru::string8_t&,
                                          const oru::string8_t&) override {
    return Journal("RegisterByOneTimePassword");
  }
  oru::result_t Reserved17() override { return oru::eNotImplemented; }
  oru::result_t Reserved18() override { return oru::eNotImplemented; }
  oru::result_t Reserved19() override { return oru::eNotImplemented; }
  oru::result_t Unregister() override { return Journal("Unregister"); }
  oru::result_t Reserved21() override { return oru::eNotImplemented; }
  oru::result_t Reserved22() override { return oru::eNotImplemented; }
  oru::result_t CancelConnection() override { return Journal("CancelConnection"); }
  oru::result_t Reserved24() override { return oru::eNotImplemented; }
  oru::result_t Reserved25() override { return oru::eNotImplemented; }
  oru::result_t Reserved26() override { return oru::eNotImplemented; }
  // Has a result of its own, so a test can let initialization succeed while Resume and Pause,
  // which share control_result, fail, or the reverse.
  oru::result_t Initialize() override {
    std::lock_guard lock(m_mutex);
    calls.push_back("Initialize");
    return initialize_result;
  }
  oru::result_t Resume() override {
    std::lock_guard lock(m_mutex);
    calls.push_back("Resume");
    return control_result;
  }
  oru::result_t Pause() override {
    std::lock_guard lock(m_mutex);
    calls.push_back("Pause");
    return control_result;
  }

  // Returns a copy made under the lock, so the caller can walk it while other threads go on adding
  // calls.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return calls;
  }
  // Matches the whole name: after Refresh, Pause, Refresh, Count("Refresh") is 2 and Count("Ref")
  // is 0.
  size_t Count(const std::string& call) const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const std::string& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  uint32_t status = kStatusNotRegistered;
  oru::result_t status_result = oru::sOk;
  oru::result_t initialize_result = oru::sOk;
  oru::result_t control_result = oru::sOk;
  std::u16string owner;
  std::vector<std::string> calls;

 protected:
  void DeleteThis() override {}

 private:
  // Takes m_mutex itself, and that mutex is not recursive, so a method already holding it must
  // push to calls directly, as Initialize does.
  oru::result_t Journal(const char* call) {
    std::lock_guard lock(m_mutex);
    calls.push_back(call);
    return oru::sOk;
  }
  // Mutable so that the const readers Calls and Count can lock it.
  mutable std::mutex m_mutex;
};

// The portal switch's content, and the sinks following it.
class IpmServiceDouble final : public oru::UncountedObjectImpl<ipm::IIPMService> {
 public:
  oru::result_t GetContent(oru::types::serid_t serid, const ipm::IpmLocale*, oru::anydescrptr_holder_t<>* content,
                           bool*) override {
    std::lock_guard lock(m_mutex);
    // Another serid, or has_switch left false, gives sFalse with *content unchanged; "no content"
    // is thus a different answer from a switch that is off.
    if (serid != ipm::serids::kPortalSwitch || !has_switch) return oru::sFalse;
    // Built afresh on each request, so changing switch_on between two calls changes the second
    // answer.
    content->clone_from(ipm::PortalSwitch{oru::string8_t(), false, switch_on}, allocator);
    return oru::sOk;
  }
  oru::result_t GetContentArray(oru::types::serid_t, const ipm::IpmLocale*,
                                oru::types::vector_t<oru::anydescrptr_holder_t<>>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetCustomizableContentAsync(oru::types::serid_t, const ipm::IpmLocale*,
                                            ipm::IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t, const ipm::IpmLocale*,
                                                   ipm::IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t CancelContentAsyncRequest(oru::types::serid_t, ipm::IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const ipm::IpmLocale*,
                                          ipm::IContentUpdatesSubscriber* subscriber) override {
    std::lock_guard lock(m_mutex);
    // Grows with each subscription and isn't trimmed on unsubscribing, so it is a history; its
    // indexes stop matching subscribers once one has been removed.
    subscribed_serids.push_back(serid);
    // Stored as a bare pointer without AddRef, so the subscriber must stay alive until it
    // unsubscribes. Subscribing twice stores it twice.
    subscribers.push_back(subscriber);
    return oru::sOk;
  }
  oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t, const ipm::IpmLocale*,
                                               ipm::IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UnsubscribeFromContentUpdates(oru::IObject* subscriber) override {
    std::lock_guard lock(m_mutex);
    // Compares addresses and removes the first match: a sink subscribed twice needs two calls, and
    // a third returns eNotFound.
    const auto found = std::find(subscribers.begin(), subscribers.end(), subscriber);
    if (found == subscribers.end()) return oru::eNotFound;
    subscribers.erase(found);
    return oru::sOk;
  }
  // Gives the earliest sink still subscribed, or null if there is none. The lock is released on
  // return, so a test can call the sink and the sink may unsubscribe from within that call without
  // deadlocking.
  ipm::IContentUpdatesSubscriber* Sink() {
    std::lock_guard lock(m_mutex);
    return subscribers.empty() ? nullptr : subscribers.front();
  }

  oru::IAllocator* allocator = nullptr;  // what content copies are made with
  bool has_switch = false;
  bool switch_on = false;
  std::vector<oru::types::serid_t> subscribed_serids;
  std::vector<ipm::IContentUpdatesSubscriber*> subscribers;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

// Values in memory; `set_result` (when a failure) answers every Set and
// changes nothing.
class StorageDouble final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  class Value final : public oru::UncountedObjectImpl<bl::IPersistentValue> {
   public:
    explicit Value(StorageDouble* owner, oru::variant_t initial) : m_owner(owner), m_value(std::move(initial)) {}
    void Lock() override { m_mutex.lock(); }
    bool TryLock() override { return m_mutex.try_lock(); }
    void Unlock() override { m_mutex.unlock(); }
    oru::result_t Set(const oru::variant_t& value) override {
      std::lock_guard lock(m_mutex);
      // Read from the storage on each Set, so a test can switch failures on and off after the
      // logic has obtained its value. It comes before the comparison, so even writing an unchanged
      // value fails.
      if (oru::Failed(m_owner->set_result)) return m_owner->set_result;
      // Tags are compared first, so the numbers are read only when the types agree. With uint32_t
      // 5 stored, Set(5) returns sFalse and Set(6) stores 6 and returns sOk.
      if (value.tag() == m_value.tag() && value.get<uint32_t>() == m_value.get<uint32_t>()) return oru::sFalse;
      m_value = value;
      return oru::sOk;
    }
    // Hands out a reference to the live value, not a copy: a later Set shows through it. Hold Lock
    // while using it if another thread may write.
    const oru::variant_t& Get() override { return m_value; }

   protected:
    void DeleteThis() override {}

   private:
    StorageDouble* m_owner;
    // Recursive because a caller may hold Lock and then call Set, which locks the same mutex
    // again; a plain mutex would deadlock there.
    std::recursive_mutex m_mutex;
    oru::variant_t m_value;
  };

  // Locking the storage as a whole does nothing: m_mutex guards the map inside the methods, and
  // each Value has its own lock.
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& default_value,
                                 bool) override {
    std::lock_guard lock(m_mutex);
    // Node and name are joined by a backslash, so node "A" with name "B" is kept under "A\B". Seed
    // and Read must build the key in the same way.
    auto& slot = m_values[node + "\\" + name];
    // The default counts only for the first request of a value that wasn't seeded; later requests
    // get the same object, whatever default they pass.
    if (!slot) slot = std::make_unique<Value>(this, default_value);
    // Adds the reference that the caller will release; the object itself still belongs to the map.
    slot->AddRef();
    return slot.get();
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }
  // Seeds a value before the logic asks for it.
  void Seed(const std::string& node, const std::string& name, uint32_t value) {
    std::lock_guard lock(m_mutex);
    // Seeding an existing key destroys the old Value, so a pointer GetValue gave out earlier would
    // dangle. That is why seeding has to come first.
    m_values[node + "\\" + name] = std::make_unique<Value>(this, oru::variant_t(value));
  }
  uint32_t Read(const std::string& node, const std::string& name) {
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(node + "\\" + name);
    // 0xFFFFFFFF marks a value neither seeded nor requested. One that was merely requested already
    // exists and reads as its default.
    return it == m_values.end() ? 0xFFFFFFFF : it->second->Get().get<uint32_t>();
  }

  oru::result_t set_result = oru::sOk;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::map<std::string, std::unique_ptr<Value>> m_values;
};

// Turns the host names in found into proxy entries and keeps the arguments of each GetProxies call
// in asked.
class ProxyDetectorDouble final : public oru::UncountedObjectImpl<IProxyDetector> {
 public:
  oru::result_t GetProxies(const oru::string16_t& host, uint32_t flag, uint32_t timeout_ms,
                           ProxyEntryList* proxies) override {
    std::lock_guard lock(m_mutex);
    // Recorded before the result is checked, with the host copied, so a test can examine failed
    // lookups too.
    asked.push_back({std::u16string(host.c_str(), host.size()), flag, timeout_ms});
    if (oru::Failed(result)) return result;
    // Appends to the caller's list without clearing it: found = {a, b} adds a and b, both on port
    // 8080 with the same credentials. An empty found adds nothing and still returns sOk.
    for (const std::u16string& p : found) {
      ProxyEntry entry;
      entry.host = oru::string16_t(p.c_str(), static_cast<uint32_t>(p.size()));
      entry.port = 8080;
      entry.credentials.userName = oru::string16_t(user.c_str(), static_cast<uint32_t>(user.size()));
      entry.credentials.password = oru::string16_t(password.c_str(), static_cast<uint32_t>(password.size()));
      proxies->push_back(entry);
    }
    return oru::sOk;
  }
  oru::result_t StoreSucceedProxyAuth(const network::ProxyTarget&, const ProxyEntry&) override {
    return oru::eNotImplemented;
  }
  struct Asked {
    std::u16string host;
    uint32_t flag;
    uint32_t timeout;
  };
  std::vector<Asked> asked;
  std::vector<std::u16string> found;
  // The credentials of every entry found.
  std::u16string user;
  std::u16string password;
  oru::result_t result = oru::sOk;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

// Answers with region, or with result alone if that is a failure; an empty region is still a
// success.
class RegionDetectorDouble final : public oru::UncountedObjectImpl<IRegionDetector> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetRegion(oru::string8_t* out) override {
    if (oru::Failed(result)) return result;
    *out = region.c_str();
    return oru::sOk;
  }
  std::string region;
  oru::result_t result = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class CredentialStoreDouble final : public oru::UncountedObjectImpl<ICredentialStore> {
 public:
  oru::result_t GetAllEntries(StoredCredentialList* out) override {
    if (oru::Failed(result)) return result;
    // Entries are appended in the order they were added, after whatever the list already holds; a
    // failing result returns before this and adds nothing.
    for (const StoredCredential& e : entries) out->push_back(e);
    return oru::sOk;
  }
  void Add(uint32_t kind, const char16_t* text16, const char* text8) {
    StoredCredential e;
    e.kind = kind;
    e.text16 = text16;
    e.text8 = text8;
    entries.push_back(e);
  }
  std::vector<StoredCredential> entries;
  oru::result_t result = oru::sOk;

 protected:
  void DeleteThis() override {}
};

// Each component answers its text, or fails with its result; the disk
// component records the disk it was asked for.
class SystemInformationDouble final : public oru::UncountedObjectImpl<ISystemInformation> {
 public:
  oru::result_t GetMachineComponent(oru::string8_t* out) override { return Answer(0, out); }
  oru::result_t GetDiskComponent(const oru::string16_t& disk, oru::string8_t* out) override {
    // Noted before Answer runs, so requests that fail are listed as well. The disk doesn't
    // influence the answer: any name gets components[1].
    disks.emplace_back(disk.c_str(), disk.size());
    return Answer(1, out);
  }
  oru::result_t GetBoardComponent(oru::string8_t* out) override { return Answer(2, out); }

  // Indexed like results: 0 is the machine, 1 the disk and 2 the board.
  std::string components[3];
  oru::result_t results[3] = {oru::sOk, oru::sOk, oru::sOk};
  std::vector<std::u16string> disks;

 protected:
  void DeleteThis() override {}

 private:
  // The index must be 0 to 2. Results are separate, so one component can fail while the others
  // answer; on failure *out isn't written.
  oru::result_t Answer(int i, oru::string8_t* out) {
    if (oru::Failed(results[i])) return results[i];
    *out = components[i].c_str();
    return oru::sOk;
  }
};

}  // namespace hbx::test
