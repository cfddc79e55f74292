#include "core/logics/bv_remote_api_logic.h"

#include <algorithm>

#include "core/framework/logic_declaration.h"
#include "core/public/belvok_root_services.h"
#include "runtime/belvok_root.h"

namespace bl_lib {

BvRemoteApiLogic::BvRemoteApiLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "BvRemoteApiLogic"), m_root(bv_oru::GetBelvokRoot()) {
  if (m_root == nullptr) return;
  void* plugin = nullptr;
  auto load = belvok::ObjectOperation<belvok::LoadPluginOp>(m_root, belvok::kOpLoadPlugin);
  if (oru::Failed(load(m_root, kRemoteApiPluginName, kRemoteApiLoadFlags, &plugin)) || plugin == nullptr) return;

  const RemoteApiFunction* table = nullptr;
  auto size = static_cast<uint32_t>(sizeof table);
  auto get_data = belvok::SystemOperation<belvok::GetPluginDataOp>(m_root, belvok::kOpGetPluginData);
  const oru::result_t rc =
      get_data(belvok::SystemOf(m_root), plugin, &table, &size, belvok::kPluginDataFunctionTable);
  if (oru::Failed(rc) || size != sizeof table || table == nullptr) {
    m_load_status = kRemoteApiClassNotFound;
    return;
  }
  std::copy_n(table, kRemoteApiFunctionCount, m_functions.begin());
  m_load_status = oru::sOk;
}

BvRemoteApiLogic::~BvRemoteApiLogic() {
  if (!m_initialized) return;
  if (m_functions[kRemoteApiReleaseEntry] != nullptr) {
    reinterpret_cast<RemoteApiReleaseFunction>(m_functions[kRemoteApiReleaseEntry])();
  }
  m_initialized = false;
}

oru::result_t BvRemoteApiLogic::GetClientProcessId(belvok::ObjectRef* client, uint32_t* process_id) {
  // An empty table has no entry to call: what the load came to instead.
  if (oru::Failed(m_load_status)) return m_load_status;
  const RemoteApiFunction entry = m_functions[kRemoteApiClientProcessIdEntry];
  if (entry == nullptr) return oru::eNotImplemented;
  return reinterpret_cast<RemoteApiClientProcessIdFunction>(entry)(client, process_id);
}

constinit const LogicRegistration kBvRemoteApiLogicRegistration =
    product_platform::DeclareLogic<BvRemoteApiLogic>({.clsid = kBvRemoteApiLogicClassId});

}  // namespace bl_lib
