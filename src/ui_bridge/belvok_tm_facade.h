// The task-manager facade that one remote client reaches the older
// framework's task manager through (BelvokTmFacade), and its rules: how the
// task manager's answers become result codes, which requests run at lowered
// thread priority, and which requests need approval.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/public/belvok_tm_facade.h"
#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/base_belvok_message_receiver.h"

namespace ui_bridge {

// 0x80000240..0x80000243 and codes of the older framework's own facility
// (bits 16..30 equal 2) become 0x8000004B; the rest as the older
// framework's codes map.
oru::result_t MapTmResult(oru::result_t code) noexcept;

// "Updater" (exact) while the product's "FastUpdate" value, an unsigned
// decimal, is 0 (absent counts as 1): its requests run below normal
// priority.
bool IsSlowUpdaterProfile(std::string_view profile_name);

// The secure desktop's and the security controller's questions for a
// user-interface client: 0 approved, 0x80000066 refused. Approved only on
// the asked component's success with a yes; where the product offers no such
// component (0x80000001), only while the settings password protection is
// off; any other failure refuses.
inline constexpr int32_t kExitApprovalReason = 15;     // the user asks the product to exit
inline constexpr int32_t kSettingsApprovalReason = 2;  // a change of the settings
oru::result_t ApproveExit(oru::ITracer* tracer, oru::IServiceLocator* locator);
oru::result_t ApproveChangeSettings(oru::ITracer* tracer, oru::IServiceLocator* locator,
                                    std::string_view profile_name);

// The message the task manager answers by expanding the variables of the
// text of its context object.
inline constexpr uint32_t kExpandVariablesClass = 0x7CF3D716;
inline constexpr uint32_t kExpandVariablesId = 0x4EED86CA;

// One client's facade. Settings changes and exit are approved for every
// client whatever kind it claims; the business-logic release message cannot
// be sent through it. Counts in the module object count.
// Client types a facade is made for.
inline constexpr uint32_t kClientTypeUi = 0;
inline constexpr uint32_t kClientTypeCmdLine = 1;
inline constexpr uint32_t kClientTypeCmdLineRequest = 2;
inline constexpr uint32_t kClientTypeShellEx = 3;
// The client object's identity properties.
inline constexpr uint32_t kPropertyClientPid = 0x20401FFF;
inline constexpr uint32_t kPropertyClientType = 0x205011FF;
inline constexpr uint32_t kPropertyClientSession = 0x2050100E;

class BelvokTmFacade final : public oru::ObjectImpl<IBelvokMessageReceiver, IBelvokTmFacade> {
 public:
  struct Client {
    uint32_t kind = kClientKindOther;  // kClientKindUi or kClientKindOther
    uint32_t pid = 0;
    // All ones unless the client is a registered user interface.
    uint32_t session = 0xFFFFFFFF;
    uint32_t type = kClientTypeCmdLine;  // written into the client object
  };
  // Told when a registered user interface unregisters (pid, session).
  using Unregistered = std::function<void(uint32_t pid, uint32_t session)>;
  // Told when the facade of a user interface that never unregistered goes.
  using Disconnected = std::function<void(uint32_t pid, uint32_t session)>;

  // The client object carries the pid, the type and the session
  // (sign-extended). Throws oru::CheckResultFailedException when the core or
  // the client object cannot be made or its properties not written.
  static oru::objptr_t<BelvokTmFacade> Create(oru::IServiceLocator* locator, const Client& client,
                                              Unregistered unregistered = nullptr,
                                              Disconnected disconnected = nullptr);

  oru::result_t RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override;
  oru::result_t RegisterTmHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override;
  oru::result_t RegisterObjectHandler(uint32_t kind, uint32_t message_class, belvok::ObjectRef* object, uint32_t unused,
                                      IMessageHandler* handler) override;
  oru::result_t UnregisterHandler(uint32_t message_class, IMessageHandler* handler) override;
  oru::result_t ReadObjectProperty(belvok::ObjectRef* object, uint32_t unused, uint32_t* value) override;
  oru::result_t AddTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) override;
  oru::result_t RemoveTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) override;
  oru::result_t RegisterClient() override;
  oru::result_t UnregisterClient() override;
  oru::result_t GetProfileInfo(const char* name, uint32_t length, TmBlob* blob) override;
  oru::result_t SetProfileInfo(const char* name, uint32_t length, TmBlob* blob, uint32_t value) override;
  oru::result_t GetProfileFlag(const char* name, uint32_t length, uint8_t* flag) override;
  oru::result_t SetProfileFlags(const char* name, uint32_t length, uint8_t a, uint8_t b) override;
  oru::result_t DeleteProfile(const char* name, uint32_t length) override;
  oru::result_t CloneProfile(const char* name, uint32_t length, uint32_t value, TmBlob* blob) override;
  oru::result_t SetProfileState(const char* name, uint32_t length, uint32_t state, uint32_t a, uint32_t b) override;
  oru::result_t SetProfileStateAsync(const char* name, uint32_t length, uint32_t state, uint32_t a) override;
  oru::result_t ProfileRequest(const char* name, uint32_t length, uint32_t value, uint8_t flag, TmBlob* blob) override;
  oru::result_t OpenTask(uint32_t x, const char* name, uint32_t length, uint32_t y) override;
  oru::result_t TaskRequest(uint32_t task_id) override;
  oru::result_t SetTaskState(uint32_t task_id, uint32_t state, uint32_t value) override;
  oru::result_t GetTaskValue(uint32_t task_id, uint32_t* value) override;
  oru::result_t GetTaskInfo(uint32_t task_id, TmBlob* blob) override;
  oru::result_t SetTaskInfo(uint32_t task_id, TmBlob* blob) override;
  oru::result_t AskAction(uint32_t a, uint32_t b, TmBlob* blob) override;
  oru::result_t SysSendMessage(uint32_t message_class, uint32_t message_id, TmBlob* blob) override;
  oru::result_t ExpandVariables(oru::string16_t* text) override;
  oru::result_t Exit() override;

  BaseBelvokMessageReceiverImpl& core() noexcept { return m_core; }
  // The facade no longer speaks for a registered user interface: its end
  // reports nothing.
  void ForgetSession() noexcept { m_session.store(0xFFFFFFFF); }

 private:
  BelvokTmFacade(oru::IServiceLocator* locator, const Client& client, Unregistered unregistered,
                 Disconnected disconnected);
  ~BelvokTmFacade() override;

  // The task manager's operation `slot` with up to six words, its answer
  // mapped.
  oru::result_t Tm(uint32_t slot, uintptr_t a0 = 0, uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0,
                   uintptr_t a4 = 0, uintptr_t a5 = 0);
  uintptr_t ClientWord() const;
  std::string TaskProfileName(uint32_t task_id);
  // The catch of slots 12 to 29.
  oru::result_t Caught();

  BaseBelvokMessageReceiverImpl m_core;
  const Client m_client;
  std::atomic<uint32_t> m_session;
  const Unregistered m_unregistered;
  const Disconnected m_disconnected;
};

}  // namespace ui_bridge
