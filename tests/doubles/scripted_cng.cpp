#include "doubles/scripted_cng.h"

#include <cstring>
#include <memory>
#include <utility>

#include "security/safe_crypto_api_proxy.h"
#include "win32/security/cng.h"

namespace halcor_common::crypto_provider::test {

using NTSTATUS = ScriptedCng::NTSTATUS;
using ULONG = ScriptedCng::ULONG;
using BYTE = ScriptedCng::BYTE;

class ScriptedCng::Inside {
 public:
  explicit Inside(ScriptedCng& cng) : m_cng(cng) {
    const uint32_t now = ++m_cng.m_inside;
    uint32_t seen = m_cng.m_max_inside.load();
    while (now > seen && !m_cng.m_max_inside.compare_exchange_weak(seen, now)) {
    }
  }
  ~Inside() { --m_cng.m_inside; }

 private:
  ScriptedCng& m_cng;
};

namespace {

ScriptedCng::Call Named(const char* name, const char16_t* text = nullptr) {
  ScriptedCng::Call call;
  call.name = name;
  if (text != nullptr) call.text = text;
  return call;
}

std::vector<uint8_t> BytesOf(const BYTE* data, ULONG size) {
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

}  // namespace

void ScriptedCng::Script(const std::string& call, std::vector<NTSTATUS> answers) {
  std::lock_guard lock(m_mutex);
  auto& queue = m_scripts[call];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

void ScriptedCng::AnswerProperty(const std::u16string& property, std::vector<uint8_t> value) {
  std::lock_guard lock(m_mutex);
  m_properties[property] = std::move(value);
}

void ScriptedCng::AnswerPropertyStatus(const std::u16string& property, NTSTATUS status) {
  std::lock_guard lock(m_mutex);
  m_property_statuses[property] = status;
}

void ScriptedCng::SetDuringCall(std::function<void(const std::string&)> during) {
  std::lock_guard lock(m_mutex);
  m_during = std::move(during);
}

std::vector<ScriptedCng::Call> ScriptedCng::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<ScriptedCng::Call> ScriptedCng::Calls(const std::string& name) const {
  std::vector<Call> calls;
  for (const Call& call : Calls()) {
    if (call.name == name) calls.push_back(call);
  }
  return calls;
}

size_t ScriptedCng::Count(const std::string& name) const { return Calls(name).size(); }

void ScriptedCng::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

bool ScriptedCng::Enter(Call call, NTSTATUS* status) {
  std::function<void(const std::string&)> during;
  bool scripted = false;
  const std::string name = call.name;
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    during = m_during;
    auto it = m_scripts.find(name);
    if (it != m_scripts.end() && !it->second.empty()) {
      *status = it->second.front();
      it->second.pop_front();
      scripted = true;
    }
  }
  if (during) during(name);
  return scripted;
}

NTSTATUS ScriptedCng::BCryptOpenAlgorithmProvider(void** algorithm, const char16_t* algorithm_id,
                                                  const char16_t* implementation, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptOpenAlgorithmProvider", algorithm_id);
  call.flags = flags;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptOpenAlgorithmProvider(algorithm, algorithm_id, implementation, flags);
}

NTSTATUS ScriptedCng::BCryptCloseAlgorithmProvider(void* algorithm, ULONG flags) {
  Inside inside(*this);
  NTSTATUS st;
  if (Enter(Named("BCryptCloseAlgorithmProvider"), &st)) return st;
  return win32::BCryptCloseAlgorithmProvider(algorithm, flags);
}

NTSTATUS ScriptedCng::BCryptGetProperty(void* object, const char16_t* property, BYTE* output, ULONG output_size,
                                        ULONG* result, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptGetProperty", property);
  call.size = output_size;
  call.has_buffer = output != nullptr;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  {
    std::lock_guard lock(m_mutex);
    const std::u16string name = property != nullptr ? property : u"";
    if (auto it = m_property_statuses.find(name); it != m_property_statuses.end()) return it->second;
    if (auto it = m_properties.find(name); it != m_properties.end()) {
      *result = static_cast<ULONG>(it->second.size());
      if (output == nullptr) return win32::STATUS_SUCCESS;
      if (output_size < it->second.size()) return win32::STATUS_BUFFER_TOO_SMALL;
      if (!it->second.empty()) std::memcpy(output, it->second.data(), it->second.size());
      return win32::STATUS_SUCCESS;
    }
  }
  return win32::BCryptGetProperty(object, property, output, output_size, result, flags);
}

NTSTATUS ScriptedCng::BCryptSetProperty(void* object, const char16_t* property, const BYTE* input, ULONG input_size,
                                        ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptSetProperty", property);
  call.bytes = BytesOf(input, input_size);
  call.size = input_size;
  call.flags = flags;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptSetProperty(object, property, input, input_size, flags);
}

NTSTATUS ScriptedCng::BCryptGenerateSymmetricKey(void* algorithm, void** key, BYTE* key_object, ULONG key_object_size,
                                                 const BYTE* secret, ULONG secret_size, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptGenerateSymmetricKey");
  call.size = key_object_size;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptGenerateSymmetricKey(algorithm, key, key_object, key_object_size, secret, secret_size, flags);
}

NTSTATUS ScriptedCng::BCryptGenerateKeyPair(void* algorithm, void** key, ULONG bits, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptGenerateKeyPair");
  call.size = bits;
  call.flags = flags;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptGenerateKeyPair(algorithm, key, bits, flags);
}

NTSTATUS ScriptedCng::BCryptImportKeyPair(void* algorithm, void* import_key, const char16_t* blob_type, void** key,
                                          const BYTE* input, ULONG input_size, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptImportKeyPair", blob_type);
  call.size = input_size;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptImportKeyPair(algorithm, import_key, blob_type, key, input, input_size, flags);
}

NTSTATUS ScriptedCng::BCryptDuplicateKey(void* key, void** copy, BYTE* key_object, ULONG key_object_size, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptDuplicateKey");
  call.size = key_object_size;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptDuplicateKey(key, copy, key_object, key_object_size, flags);
}

NTSTATUS ScriptedCng::BCryptFinalizeKeyPair(void* key, ULONG flags) {
  Inside inside(*this);
  NTSTATUS st;
  if (Enter(Named("BCryptFinalizeKeyPair"), &st)) return st;
  return win32::BCryptFinalizeKeyPair(key, flags);
}

NTSTATUS ScriptedCng::BCryptDestroyKey(void* key) {
  Inside inside(*this);
  NTSTATUS st;
  if (Enter(Named("BCryptDestroyKey"), &st)) return st;
  return win32::BCryptDestroyKey(key);
}

NTSTATUS ScriptedCng::BCryptEncrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                                    ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptEncrypt");
  call.size = input_size;
  call.flags = flags;
  call.has_buffer = output != nullptr;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptEncrypt(key, input, input_size, padding_info, iv, iv_size, output, output_size, result, flags);
}

NTSTATUS ScriptedCng::BCryptDecrypt(void* key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                                    ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptDecrypt");
  call.size = input_size;
  call.flags = flags;
  call.has_buffer = output != nullptr;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptDecrypt(key, input, input_size, padding_info, iv, iv_size, output, output_size, result, flags);
}

NTSTATUS ScriptedCng::BCryptExportKey(void* key, void* export_key, const char16_t* blob_type, BYTE* output,
                                      ULONG output_size, ULONG* result, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptExportKey", blob_type);
  call.size = output_size;
  call.has_buffer = output != nullptr;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptExportKey(key, export_key, blob_type, output, output_size, result, flags);
}

NTSTATUS ScriptedCng::BCryptCreateHash(void* algorithm, void** hash, BYTE* hash_object, ULONG hash_object_size,
                                       const BYTE* secret, ULONG secret_size, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptCreateHash");
  call.size = hash_object_size;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptCreateHash(algorithm, hash, hash_object, hash_object_size, secret, secret_size, flags);
}

NTSTATUS ScriptedCng::BCryptHashData(void* hash, const BYTE* input, ULONG input_size, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptHashData");
  call.size = input_size;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptHashData(hash, input, input_size, flags);
}

NTSTATUS ScriptedCng::BCryptFinishHash(void* hash, BYTE* output, ULONG output_size, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptFinishHash");
  call.size = output_size;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptFinishHash(hash, output, output_size, flags);
}

NTSTATUS ScriptedCng::BCryptDestroyHash(void* hash) {
  Inside inside(*this);
  NTSTATUS st;
  if (Enter(Named("BCryptDestroyHash"), &st)) return st;
  return win32::BCryptDestroyHash(hash);
}

NTSTATUS ScriptedCng::BCryptGenRandom(void* algorithm, BYTE* buffer, ULONG buffer_size, ULONG flags) {
  Inside inside(*this);
  Call call = Named("BCryptGenRandom");
  call.size = buffer_size;
  NTSTATUS st;
  if (Enter(std::move(call), &st)) return st;
  return win32::BCryptGenRandom(algorithm, buffer, buffer_size, flags);
}

ScopedScriptedCng::ScopedScriptedCng(ScriptedCng& cng) : m_made(std::make_shared<std::atomic<uint32_t>>(0)) {
  auto made = m_made;
  detail::SetCngMakerForTesting([&cng, made] {
    ++*made;
    return oru::objptr_t<native_api_wrappers::ICNG>::share(&cng);
  });
}

ScopedScriptedCng::~ScopedScriptedCng() { detail::SetCngMakerForTesting(nullptr); }

}  // namespace halcor_common::crypto_provider::test
