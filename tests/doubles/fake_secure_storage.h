// The host's secure storage for tests: numbered values in memory, its restore
// interface (0x6CE9DFED) and the remote-client factory interface it answers
// as well, each call counted. Values can be preset; a read of an unknown
// number answers 0x8000004C. Not part of the module object count; the test
// owns it and Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/remote_client_factory.h"
#include "core/public/secure_storage_interfaces.h"
#include "runtime/object_impl.h"

namespace oru::test {

class FakeSecureStorage
    : public UncountedObjectImpl<ISecureStorage, ISecureStorageRestore, IRemoteClientFactory> {
 public:
  result_t ReadValue(uint32_t number, types::vector_t<uint8_t>* value) override;
  result_t WriteValue(uint32_t number, const types::vector_t<uint8_t>& value) override;
  result_t RestoreEntries(const types::vector_t<string8_t>& names) override;
  result_t OnPrepareToStop() override;
  result_t Shutdown() override;

  void SetValue(uint32_t number, std::vector<uint8_t> value);
  std::vector<uint8_t> Value(uint32_t number) const;
  // Every write answers `result` (0: writes again), storing nothing.
  void FailWrites(result_t result);

  uint32_t RestoreCalls() const;
  // The names the last restore was asked for.
  std::vector<std::string> RestoredNames() const;
  uint32_t PrepareToStopCalls() const;
  uint32_t ShutdownCalls() const;
  using UncountedObjectImpl<ISecureStorage, ISecureStorageRestore, IRemoteClientFactory>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<uint32_t, std::vector<uint8_t>> m_values;
  uint32_t m_restores = 0;
  std::vector<std::string> m_restored_names;
  uint32_t m_prepares = 0;
  uint32_t m_shutdowns = 0;
  result_t m_write_failure = 0;
};

}  // namespace oru::test
