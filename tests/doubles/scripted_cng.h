// A scripted ICNG (0x51F6D3E5) for the crypto facade's tests, installed
// through the facade's wrapper seam (ScopedScriptedCng). Every call is
// recorded with the arguments a test looks at; a call with scripted answers
// returns the next one without reaching the platform, any other call goes on
// to the platform layer (win32/security/cng.h), so scripted and real behaviour mix.
// Properties can be answered with fixed values (the two-call protocol) or a
// fixed status. It also records how many calls ran at the same time.
//
// Not part of the module object count; the test owns it (Release never
// deletes). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "security/native_api_wrappers.h"

namespace halcor_common::crypto_provider::test {

class ScriptedCng : public oru::UncountedObjectImpl<native_api_wrappers::ICNG> {
 public:
  using NTSTATUS = win32::NTSTATUS;
  using ULONG = win32::ULONG;
  using BYTE = win32::BYTE;

  struct Call {
    std::string name;            // "BCryptEncrypt"
    std::u16string text;         // algorithm, property or blob type
    std::vector<uint8_t> bytes;  // a property value set, an input
    uint64_t size = 0;           // bits, key object size, buffer size, ...
    uint32_t flags = 0;
    bool has_buffer = false;  // an output buffer was given
  };

  // The next calls of `call` answer these statuses in turn, then go on to
  // the platform again.
  void Script(const std::string& call, std::vector<NTSTATUS> answers);
  // BCryptGetProperty of `property` answers `value` for any handle.
  void AnswerProperty(const std::u16string& property, std::vector<uint8_t> value);
  void AnswerPropertyStatus(const std::u16string& property, NTSTATUS status);
  // Runs at the start of every call (after it is recorded), on the caller's
  // thread.
  void SetDuringCall(std::function<void(const std::string&)> during);

  std::vector<Call> Calls() const;
  std::vector<Call> Calls(const std::string& name) const;
  size_t Count(const std::string& name) const;
  void ClearCalls();
  // The most calls seen inside this object at one time.
  uint32_t MaxConcurrentCalls() const { return m_max_inside.load(); }

  NTSTATUS BCryptOpenAlgorithmProvider(void** algorithm, const char16_t* algorithm_id, const char16_t* implementation,
                                       ULONG flags) override;
  NTSTATUS BCryptCloseAlgorithmProvider(void* algorithm, ULONG flags) override;
  NTSTATUS BCryptGetProperty(void* object, const char16_t* property, BYTE* output, ULONG output_size, ULONG* result,
                             ULONG flags) override;
  NTSTATUS BCryptSetProperty(void* object, const char16_t* property, const BYTE* input, ULONG input_size,
                             ULONG flags) override;
  NTSTATUS BCryptGenerateSymmetricKey(void* algorithm, void** key, BYTE* key_object, ULONG key_object_size,
                                      const BYTE* secret, ULONG secret_size, ULONG flags) override;
  NTSTATUS BCryptGenerateKeyPair(void* algorithm, void** key, ULONG bits, ULONG flags) override;
  NTSTATUS BCryptImportKeyPair(void* algorithm, void* import_key, const char16_t* blob_type, void** key,
                               const BYTE* input, ULONG input_size, ULONG flags) override;
  NTSTATUS BCryptDuplicateKey(void* key, void** copy, BYTE* key_object, ULONG key_object_size, ULONG flags) override;
  NTSTATUS BCryptFinalizeKeyPair(void* key, ULONG flags) override;
  NTSTATUS BCryptDestroyKey(void* key) override;
  NTSTATUS BCryptEncrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv, ULONG iv_size,
                         BYTE* output, ULONG output_size, ULONG* result, ULONG flags) override;
  NTSTATUS BCryptDecrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv, ULONG iv_size,
                         BYTE* output, ULONG output_size, ULONG* result, ULONG flags) override;
  NTSTATUS BCryptExportKey(void* key, void* export_key, const char16_t* blob_type, BYTE* output, ULONG output_size,
                           ULONG* result, ULONG flags) override;
  NTSTATUS BCryptCreateHash(void* algorithm, void** hash, BYTE* hash_object, ULONG hash_object_size, const BYTE* secret,
                            ULONG secret_size, ULONG flags) override;
  NTSTATUS BCryptHashData(void* hash, const BYTE* input, ULONG input_size, ULONG flags) override;
  NTSTATUS BCryptFinishHash(void* hash, BYTE* output, ULONG output_size, ULONG flags) override;
  NTSTATUS BCryptDestroyHash(void* hash) override;
  NTSTATUS BCryptGenRandom(void* algorithm, BYTE* buffer, ULONG buffer_size, ULONG flags) override;

 protected:
  void DeleteThis() override {}

 private:
  class Inside;

  // Records the call; true with *status when a scripted answer is due.
  bool Enter(Call call, NTSTATUS* status);

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
  std::map<std::string, std::deque<NTSTATUS>> m_scripts;
  std::map<std::u16string, std::vector<uint8_t>> m_properties;
  std::map<std::u16string, NTSTATUS> m_property_statuses;
  std::function<void(const std::string&)> m_during;
  std::atomic<uint32_t> m_inside{0};
  std::atomic<uint32_t> m_max_inside{0};
};

// Installs `cng` as what every facade made afterwards gets from its CNG
// accessor, counting how often the accessor asks; withdraws it on
// destruction.
class ScopedScriptedCng {
 public:
  explicit ScopedScriptedCng(ScriptedCng& cng);
  ~ScopedScriptedCng();
  ScopedScriptedCng(const ScopedScriptedCng&) = delete;
  ScopedScriptedCng& operator=(const ScopedScriptedCng&) = delete;

  uint32_t WrappersMade() const { return m_made->load(); }

 private:
  std::shared_ptr<std::atomic<uint32_t>> m_made;
};

}  // namespace halcor_common::crypto_provider::test
