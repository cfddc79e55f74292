// BvRemoteApiLogic (class id 0x8BC626DF): the function table of the older
// framework's remote-access plug-in "cpnBELVOK_REMOTE_API", copied once when
// the logic is made, and the plug-in's client process-id function (entry 15).
// The load status is 0 after a load that gave a table, 0x8000006B while the
// plug-in could not be loaded (or there is no framework root), and
// 0x80000100 when it loaded but gave no table; a failed load leaves the
// table empty.
//
// Threading: any thread; the table and status are written only by the
// constructor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"

// One entry of the plug-in's function table; each has its own signature.
using RemoteApiFunction = void (*)();
inline constexpr size_t kRemoteApiFunctionCount = 48;
inline constexpr size_t kRemoteApiClientProcessIdEntry = 15;
inline constexpr size_t kRemoteApiReleaseEntry = 1;
// Entry 15: the process id of a client object of the framework.
using RemoteApiClientProcessIdFunction = oru::result_t (*)(belvok::ObjectRef* client, uint32_t* process_id);
// Entry 1: the plug-in's release of what its initialisation set up.
using RemoteApiReleaseFunction = void (*)();

struct IBvRemoteApi : oru::IObject {
  static constexpr oru::iid_t iid = 0x48DCFA72;

  // The copied table of kRemoteApiFunctionCount entries (all null when the
  // load failed).
  virtual const RemoteApiFunction* GetFunctionTable() = 0;  // slot 3
  // Entry 15 with both arguments and its answer; the load status while the
  // table is empty, 0x80000043 when the plug-in has no such entry.
  virtual oru::result_t GetClientProcessId(belvok::ObjectRef* client, uint32_t* process_id) = 0;  // slot 4

 protected:
  ~IBvRemoteApi() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kBvRemoteApiLogicClassId = 0x8BC626DF;
inline constexpr const char* kRemoteApiPluginName = "cpnBELVOK_REMOTE_API";
inline constexpr uint32_t kRemoteApiLoadFlags = 0xC00000;
inline constexpr oru::result_t kRemoteApiNotInitialized = oru::MakeResult(0x8000006B);
inline constexpr oru::result_t kRemoteApiClassNotFound = oru::MakeResult(0x80000100);

extern const LogicRegistration kBvRemoteApiLogicRegistration;

class BvRemoteApiLogic final : public product_platform::LogicImpl<
                                   product_platform::LogicBaseImpl,
                                   product_platform::Served<IBvRemoteApi, product_platform::listing::kExclusive>> {
 public:
  explicit BvRemoteApiLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  const RemoteApiFunction* GetFunctionTable() override { return m_functions.data(); }
  oru::result_t GetClientProcessId(belvok::ObjectRef* client, uint32_t* process_id) override;

  oru::result_t load_status() const noexcept { return m_load_status; }

 private:
  ~BvRemoteApiLogic() override;

  std::array<RemoteApiFunction, kRemoteApiFunctionCount> m_functions{};
  // Nothing of the logic's own sets it; the destructor releases the plug-in
  // only when it is set.
  bool m_initialized = false;
  belvok::ObjectRef* m_root;
  oru::result_t m_load_status = kRemoteApiNotInitialized;
};

}  // namespace bl_lib
