#include "core/logics/crypto_helper_provider.h"

#include <cstring>
#include <mutex>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "core/public/reboot_manager.h"
#include "core/public/remote_client_factory.h"
#include "runtime/belvok_root.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

void Close(belvok::ObjectRef* object) noexcept {
  belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object));
}

}  // namespace

CryptoHelperProvider::CryptoHelperProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "CryptoHelperProvider") {}

CryptoHelperProvider::~CryptoHelperProvider() {
  std::lock_guard lock(state_lock());
  if (m_secure_storage) {
    void* raw = nullptr;
    if (m_secure_storage->QueryInterface(IRemoteClientFactory::iid, &raw) >= 0 && raw != nullptr) {
      const oru::objptr_t<IRemoteClientFactory> factory(static_cast<IRemoteClientFactory*>(raw));
      factory->Shutdown();
    }
  }
  CloseCryptoHelper();
  m_secure_storage.reset();
}

bool CryptoHelperProvider::IsSecureStorageAvailable() { return m_available.load(std::memory_order_acquire); }

belvok::ObjectRef* CryptoHelperProvider::crypto_helper() const {
  std::lock_guard lock(state_lock());
  return m_crypto_helper;
}

oru::objptr_t<IWindowsRefreshRestore> CryptoHelperProvider::TakeRestore() {
  try {
    GetInterfaceLazy(m_restore);
  } catch (...) {
    ManageCurrentException("CryptoHelperProvider");
  }
  std::atomic<uintptr_t>& word = m_restore.word();
  uintptr_t held = word.load(std::memory_order_acquire);
  while (held != product_platform::kInterfaceNotFetched && held != 0 &&
         !word.compare_exchange_weak(held, 0, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  if (held == product_platform::kInterfaceNotFetched || held == 0) return nullptr;
  return oru::objptr_t<IWindowsRefreshRestore>(reinterpret_cast<IWindowsRefreshRestore*>(held));
}

oru::result_t CryptoHelperProvider::OnObjectInitDone() {
  // The product starts whatever happens here: every failure is traced only.
  try {
    ISecureStorage* raw = nullptr;
    const oru::result_t found = oru::GetInterface<ISecureStorage>(locator(), &raw);
    if (found < 0 || raw == nullptr) {
      ORU_TRACE(tracer(), 300, << "Secure storage is not available");
      return oru::sOk;
    }
    {
      std::lock_guard lock(state_lock());
      m_secure_storage = oru::objptr_t<ISecureStorage>(raw);
    }
    uint32_t start_kind = 0;
    GetInterfaceLazy(m_life_cycle)->GetStartKind(&start_kind);
    if (start_kind == kStartKindServiceRestart) return oru::sOk;
    const oru::objptr_t<IWindowsRefreshRestore> restore = TakeRestore();
    m_available.store(restore && restore->Restore() == oru::sOk, std::memory_order_release);
  } catch (...) {
    ManageCurrentException("CryptoHelperProvider");
  }
  return oru::sOk;
}

oru::result_t CryptoHelperProvider::OnServiceObjectRequest(const char* service_name, belvok::ObjectRef** out) {
  if (service_name == nullptr || std::strcmp(service_name, kCryptoHelperServiceName) != 0) {
    return kServiceRequestNotHandled;
  }
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  try {
    std::lock_guard lock(state_lock());
    if (m_crypto_helper == nullptr) {
      if (context()->core()->IsStopping()) return oru::eUnexpected;
      const oru::result_t made = MakeCryptoHelper();
      if (oru::Failed(made)) return made;
    }
    *out = m_crypto_helper;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("CryptoHelperProvider");
  }
}

void CryptoHelperProvider::OnPrepareToStop() {
  try {
    oru::objptr_t<ISecureStorage> storage;
    {
      std::lock_guard lock(state_lock());
      storage = m_secure_storage;
    }
    if (!storage) return;
    void* raw = nullptr;
    if (storage->QueryInterface(ISecureStorageRestore::iid, &raw) < 0 || raw == nullptr) return;
    const oru::objptr_t<ISecureStorageRestore> restore(static_cast<ISecureStorageRestore*>(raw));
    restore->OnPrepareToStop();
  } catch (...) {
    ManageCurrentException("CryptoHelperProvider");
  }
}

oru::result_t CryptoHelperProvider::MakeCryptoHelper() {
  CloseCryptoHelper();
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return kNotInitialized;
  auto create = belvok::SystemOperation<belvok::CreateObjectOp>(root, belvok::kOpCreateObject);
  const oru::result_t rc =
      create(belvok::SystemOf(root), &m_crypto_helper, kCryptoHelperInterface, kCryptoHelperPlugin, 0);
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Failed to create cryptohelper object " << oru::detail::MakeResultFormatter(rc));
    if (m_crypto_helper != nullptr) {
      Close(m_crypto_helper);
      m_crypto_helper = nullptr;
    }
  }
  return rc;
}

void CryptoHelperProvider::CloseCryptoHelper() noexcept {
  if (m_crypto_helper == nullptr) return;
  if (m_close_crypto_helper) Close(m_crypto_helper);
  m_crypto_helper = nullptr;
}

constinit const LogicRegistration kCryptoHelperProviderRegistration =
    product_platform::DeclareLogic<CryptoHelperProvider,
                                   product_platform::Requires<IProductLifeCycleState, IWindowsRefreshRestore>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kCryptoHelperProviderClassId});

}  // namespace bl_lib
