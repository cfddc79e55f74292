// Doubles of the product's shared data for tests of logics that read the
// product settings or change state flags: an IProductSyncData over one
// cBLSettings record of its own (made on the framework root the test set up)
// that counts its locks, and an IProductState whose writers record every
// SetState and ResetState as "set <name> <mode>" / "reset <name>", with a
// CreateWriter that can be made to fail. Not part of the module object count;
// the test owns them and Release never deletes them. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/bl_settings.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib::test {

class ProductSyncDataDouble final : public oru::UncountedObjectImpl<IProductSyncData> {
 public:
  ProductSyncDataDouble() {
    m_data.settingsHolder = &m_holder;
    m_data.updaterRunning = false;
  }

  void Lock(bool writer) override {
    m_lock.lock();
    ++m_locks;
    if (writer) ++m_writer_locks;
    ++m_held;
  }
  void Unlock() override {
    --m_held;
    m_lock.unlock();
  }
  void NeedSendStateChanged() override {}
  void Reserved6() override {}
  ProductSharedData* GetData() override { return &m_data; }

  cBLSettings& settings() { return m_settings; }
  uint32_t Locks() const { return m_locks; }
  uint32_t WriterLocks() const { return m_writer_locks; }
  // Holders of the lock right now.
  uint32_t Held() const { return m_held; }
  // Whether a writer marked the settings changed, and forgetting it.
  bool SettingsChanged() const { return m_changed; }
  void ClearSettingsChanged() { m_changed = false; }

 protected:
  void DeleteThis() override {}

 private:
  std::recursive_mutex m_lock;
  uint32_t m_locks = 0;
  uint32_t m_writer_locks = 0;
  uint32_t m_held = 0;
  cBLSettings m_settings;
  bool m_changed = false;
  SettingsHolder m_holder{&m_settings, &m_changed};
  ProductSharedData m_data;
};

class ProductStateDouble final : public oru::UncountedObjectImpl<IProductState> {
 public:
  oru::result_t GetStates(StateList&) override { return oru::sOk; }
  oru::result_t HasState(const char*, bool* has) override {
    if (has != nullptr) *has = false;
    return oru::sOk;
  }
  oru::result_t CreateWriter(IProductStateWriter** writer) override {
    std::lock_guard lock(m_mutex);
    if (oru::Failed(m_create_result)) return m_create_result;
    ++m_writers;
    *writer = oru::objptr_t<Writer>(new Writer(this)).detach();
    return oru::sOk;
  }

  std::vector<std::string> Journal() const {
    std::lock_guard lock(m_mutex);
    return m_journal;
  }
  // Writers handed out so far.
  uint32_t Writers() const {
    std::lock_guard lock(m_mutex);
    return m_writers;
  }
  void FailCreateWriter(oru::result_t result) {
    std::lock_guard lock(m_mutex);
    m_create_result = result;
  }

 protected:
  void DeleteThis() override {}

 private:
  class Writer final : public oru::UncountedObjectImpl<IProductStateWriter> {
   public:
    explicit Writer(ProductStateDouble* owner) : m_owner(owner) {}
    oru::result_t GetStateChange(const char*, uint32_t*) override { return oru::eNotImplemented; }
    oru::result_t WasSet(const char*, bool*) override { return oru::eNotImplemented; }
    oru::result_t GetLists(StateList&, StateList&) override { return oru::eNotImplemented; }
    oru::result_t GetReportedNames(StateList&) override { return oru::eNotImplemented; }
    oru::result_t RequestStateChanged() override { return oru::sOk; }
    oru::result_t SetState(const char* name, uint16_t mode) override {
      return m_owner->Record("set " + std::string(name) + " " + std::to_string(mode));
    }
    oru::result_t ResetState(const char* name) override { return m_owner->Record("reset " + std::string(name)); }
    oru::result_t ResetAll() override { return m_owner->Record("reset all"); }
   private:
    ~Writer() override = default;
    ProductStateDouble* m_owner;
  };

  oru::result_t Record(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_journal.push_back(std::move(entry));
    return oru::sOk;
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_journal;
  oru::result_t m_create_result = oru::sOk;
  uint32_t m_writers = 0;
};

}  // namespace bl_lib::test
