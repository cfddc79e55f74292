#include "ui_bridge/belvok_tm_facade.h"

#include <cstdint>
#include <utility>

#include "core/lifecycle/product_info.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/bl_core_object.h"
#include "core/public/profile_structures.h"
#include "core/public/tm_interfaces.h"
#include "platform_utils/scoped_thread_priority.h"
#include "runtime/belvok_result.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "security/public/secure_desktop.h"
#include "security/public/security_controller.h"
#include "ui_bridge/public/exit.h"
#include "ui_bridge/serializable_blob.h"
#include "win32/processes/handles.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace ui_bridge {
namespace {

constexpr oru::result_t kUnspecifiedError = static_cast<oru::result_t>(0x8000004B);
constexpr oru::result_t kProhibited = static_cast<oru::result_t>(0x80000066);
constexpr oru::result_t kNotImplemented = static_cast<oru::result_t>(0x80000001);

// The leading decimal digits of the value; `fallback` for none.
uint64_t UnsignedDecimal(const oru::string16_t& text, uint64_t fallback) {
  size_t i = 0;
  const char16_t* p = text.c_str();
  uint64_t value = 0;
  for (; i < text.size() && p[i] >= u'0' && p[i] <= u'9' && value < (uint64_t{1} << 40); ++i) {
    value = value * 10 + static_cast<uint64_t>(p[i] - u'0');
  }
  return i == 0 ? fallback : value;
}

}  // namespace

oru::result_t MapTmResult(oru::result_t code) noexcept {
  const uint32_t raw = static_cast<uint32_t>(code);
  if (raw >= 0x80000240u && raw <= 0x80000243u) return kUnspecifiedError;
  const oru::result_t mapped = bv_oru::BelvokErrorToOruResult(code);
  if (((static_cast<uint32_t>(mapped) >> 16) & 0x7FFFu) == 0x0002u) return kUnspecifiedError;
  return mapped;
}

bool IsSlowUpdaterProfile(std::string_view profile_name) {
  if (profile_name != "Updater") return false;
  try {
    const oru::string16_t value = platform::ProductInfo::GetInstance().GetEnvironmentValue(oru::string16_t(u"FastUpdate"));
    return UnsignedDecimal(value, 1) == 0;
  } catch (...) {
    return false;
  }
}

oru::result_t ApproveExit(oru::ITracer* tracer, oru::IServiceLocator* locator) {
  try {
    void* raw = nullptr;
    const oru::result_t rc = locator == nullptr ? oru::eUnexpected
                                                : locator->GetInterface(halcor_common::ISecureDesktopLauncher::iid, 0, &raw);
    if (rc == kNotImplemented) {
      if (!halcor_common::IsPasswordProtectionOn(locator, kExitApprovalReason)) return oru::sOk;
      ORU_TRACE(tracer, 300, << "Exit prohibited: no secure desktop while the settings are password protected");
      return kProhibited;
    }
    if (oru::Failed(rc) || raw == nullptr) {
      ORU_TRACE(tracer, 300, << "Exit prohibited: no secure desktop, rc = " << oru::detail::HexValue32(rc));
      return kProhibited;
    }
    const oru::objptr_t<halcor_common::ISecureDesktopLauncher> launcher(
        static_cast<halcor_common::ISecureDesktopLauncher*>(raw));
    uint32_t verdict = 0;
    const oru::result_t asked = launcher->RequestSecureDesktop(kExitApprovalReason, 0, nullptr, &verdict);
    if (asked == oru::sOk && verdict == 1) return oru::sOk;
    ORU_TRACE(tracer, 300, << "Exit prohibited by the secure desktop, rc = " << oru::detail::HexValue32(asked)
                           << ", verdict = " << verdict);
    return kProhibited;
  } catch (...) {
    return kProhibited;
  }
}

oru::result_t ApproveChangeSettings(oru::ITracer* tracer, oru::IServiceLocator* locator,
                                    std::string_view profile_name) {
  try {
    void* raw = nullptr;
    const oru::result_t rc =
        locator == nullptr
            ? oru::eUnexpected
            : locator->GetInterface(halcor_common::secure_desktop::ISecurityController::iid, 0, &raw);
    if (rc == kNotImplemented) {
      if (!halcor_common::IsPasswordProtectionOn(locator, kSettingsApprovalReason)) {
        ORU_TRACE(tracer, 800, << "approved because ISecurityController not implemented");
        return oru::sOk;
      }
      ORU_TRACE(tracer, 300, << "Change prohibited: no ISecurityController while the settings are password protected");
      return kProhibited;
    }
    if (oru::Failed(rc) || raw == nullptr) return kProhibited;
    const oru::objptr_t<halcor_common::secure_desktop::ISecurityController> controller(
        static_cast<halcor_common::secure_desktop::ISecurityController*>(raw));
    bool approved = false;
    const oru::string8_t name(profile_name.data(), static_cast<uint32_t>(profile_name.size()));
    if (controller->IsApprovedChangeSettings(name, &approved) != oru::sOk || !approved) return kProhibited;
    return oru::sOk;
  } catch (...) {
    return kProhibited;
  }
}

// ---- The facade ------------------------------------------------------------

namespace {

constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);
constexpr oru::result_t kUnknownException = static_cast<oru::result_t>(0x80000072);
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr uint32_t kExitReasonUser = 1;
constexpr int kBelowNormal = -1;
constexpr win32::DWORD kErrorNoToken = 1008;

constexpr const char* kFacadeSource = "zad_platform/src/bl_lib/remote_belvok_client/belvok_tm_facade";
constexpr int32_t kLineCloneProfile = 341;
constexpr int32_t kLineExitFacade = 553;

// Takes the thread back to the impersonation it had, however the call it
// brackets ends: a remote-call thread never goes on as the service.
class ReimpersonateOnExit {
 public:
  explicit ReimpersonateOnExit(win32::HANDLE token) noexcept : m_token(token) {}
  ~ReimpersonateOnExit() {
    if (m_token == nullptr) return;
    win32::ImpersonateLoggedOnUser(m_token);
    win32::CloseHandle(m_token);
  }
  ReimpersonateOnExit(const ReimpersonateOnExit&) = delete;
  ReimpersonateOnExit& operator=(const ReimpersonateOnExit&) = delete;

 private:
  win32::HANDLE m_token;
};

// Task-manager operations.
constexpr uint32_t kTmGetProfileInfo = 2;
constexpr uint32_t kTmSetProfileInfo = 3;
constexpr uint32_t kTmSetProfileFlags = 4;
constexpr uint32_t kTmGetProfileFlag = 5;
constexpr uint32_t kTmDeleteProfile = 6;
constexpr uint32_t kTmSetProfileState = 7;
constexpr uint32_t kTmCloneProfile = 9;
constexpr uint32_t kTmProfileRequest = 10;
constexpr uint32_t kTmOpenTask = 12;
constexpr uint32_t kTmTaskRequest = 13;
constexpr uint32_t kTmGetTaskValue = 14;
constexpr uint32_t kTmSetTaskState = 15;
constexpr uint32_t kTmGetTaskInfo = 16;
constexpr uint32_t kTmSetTaskInfo = 17;
constexpr uint32_t kTmAskAction = 20;
constexpr uint32_t kTmRegisterClient = 27;
constexpr uint32_t kTmUnregisterClient = 28;

// The caller's text with its length, never read past it.
std::string Name(const char* name, uint32_t length) {
  return name == nullptr ? std::string() : std::string(name, length);
}

uintptr_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace

oru::objptr_t<BelvokTmFacade> BelvokTmFacade::Create(oru::IServiceLocator* locator, const Client& client,
                                                     Unregistered unregistered, Disconnected disconnected) {
  return oru::objptr_t<BelvokTmFacade>(
      new BelvokTmFacade(locator, client, std::move(unregistered), std::move(disconnected)));
}

BelvokTmFacade::BelvokTmFacade(oru::IServiceLocator* locator, const Client& client, Unregistered unregistered,
                               Disconnected disconnected)
    : m_core(locator),
      m_client(client),
      m_session(client.session),
      m_unregistered(std::move(unregistered)),
      m_disconnected(std::move(disconnected)) {
  ORU_TRACE(m_core.tracer(), 700, << "Initialize client, pid:" << client.pid);
  belvok::ObjectRef* object =
      m_core.CreateClientObject(client.kind == kClientKindUi ? kClientKindUi : kClientKindOther);
  ORU_TRACE(m_core.tracer(), 700, << "Creating client object for pid: " << client.pid << ", type: " << client.type
                                  << ", session: " << static_cast<int32_t>(client.session));
  const auto set = belvok::SystemOperation<belvok::SetPointerPropertyOp>(object, belvok::kOpSetPointerProperty);
  const auto session = static_cast<intptr_t>(static_cast<int32_t>(client.session));
  const std::pair<uint32_t, uintptr_t> identity[] = {{kPropertyClientPid, client.pid},
                                                      {kPropertyClientType, client.type},
                                                      {kPropertyClientSession, static_cast<uintptr_t>(session)}};
  for (const auto& [id, value] : identity) {
    const oru::result_t rc =
        bv_oru::BelvokErrorToOruResult(set(belvok::SystemOf(object), id, reinterpret_cast<void*>(value)));
    if (oru::Failed(rc)) {
      // A half-made object would point at a core that goes with this facade.
      belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object));
      throw oru::CheckResultFailedException("remote_belvok_client", __LINE__, rc);
    }
  }
  m_core.FinishClientObject(object);
}

BelvokTmFacade::~BelvokTmFacade() {
  ORU_TRACE(m_core.tracer(), 700, << "Destroy client, pid:" << m_client.pid);
  // The task manager forgets the client before its object goes.
  Tm(kTmUnregisterClient, ClientWord());
  const uint32_t session = m_session.exchange(kAllOnes);
  if (session != kAllOnes && m_disconnected) {
    ORU_TRACE(m_core.tracer(), 700, << "Destroy nonregistered, pid:" << m_client.pid);
    m_disconnected(m_client.pid, session);
  }
}

uintptr_t BelvokTmFacade::ClientWord() const { return Word(m_core.ClientObject()); }

oru::result_t BelvokTmFacade::Tm(uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                                 uintptr_t a5) {
  belvok::ObjectRef* tm = m_core.TaskManager();
  const uintptr_t answer = belvok::ObjectOperation<belvok::TmObjectOp>(tm, slot)(tm, a0, a1, a2, a3, a4, a5);
  return MapTmResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

oru::result_t BelvokTmFacade::Caught() {
  try {
    throw;
  } catch (const oru::ResultCodeException& e) {
    ORU_TRACE(m_core.tracer(), 300, << "Facade request failed, rc " << oru::detail::HexValue32(e.result()));
    return e.result() != 0 ? e.result() : kUnknownException;
  } catch (...) {
    ORU_TRACE(m_core.tracer(), 300, << "Facade request failed, rc " << oru::detail::HexValue32(kUnknownException));
    return kUnknownException;
  }
}

// ---- Message receiver --------------------------------------------------------

oru::result_t BelvokTmFacade::RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) {
  return m_core.RegisterHandler(kind, message_class, handler, m_core.ClientObject());
}
oru::result_t BelvokTmFacade::RegisterTmHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) {
  return m_core.RegisterTmHandler(kind, message_class, handler);
}
oru::result_t BelvokTmFacade::RegisterObjectHandler(uint32_t kind, uint32_t message_class, belvok::ObjectRef* object,
                                                    uint32_t, IMessageHandler* handler) {
  return m_core.RegisterHandler(kind, message_class, handler, object);
}
oru::result_t BelvokTmFacade::UnregisterHandler(uint32_t message_class, IMessageHandler* handler) {
  return m_core.UnregisterHandler(message_class, handler);
}
oru::result_t BelvokTmFacade::ReadObjectProperty(belvok::ObjectRef* object, uint32_t, uint32_t* value) {
  return m_core.ReadObjectProperty(object, value);
}
oru::result_t BelvokTmFacade::AddTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) {
  return m_core.AddTmHandlers(std::vector<TmHandlerPair>(pairs.begin(), pairs.end()), handler);
}
oru::result_t BelvokTmFacade::RemoveTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) {
  return m_core.RemoveTmHandlers(std::vector<TmHandlerPair>(pairs.begin(), pairs.end()), handler);
}

// ---- Client ------------------------------------------------------------------

oru::result_t BelvokTmFacade::RegisterClient() {
  ORU_TRACE(m_core.tracer(), 700, << "Register client, client pid: " << m_client.pid);
  belvok::ObjectRef* tm = m_core.TaskManager();
  const uintptr_t answer = belvok::ObjectOperation<belvok::TmObjectOp>(tm, kTmRegisterClient)(tm, ClientWord(), 0, 0,
                                                                                              0, 0, 0);
  return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

oru::result_t BelvokTmFacade::UnregisterClient() {
  ORU_TRACE(m_core.tracer(), 700, << "Unregister client, client pid: " << m_client.pid);
  const uint32_t session = m_session.exchange(kAllOnes);
  if (session != kAllOnes && m_unregistered) m_unregistered(m_client.pid, session);
  return oru::sOk;
}

// ---- Profiles ----------------------------------------------------------------

oru::result_t BelvokTmFacade::GetProfileInfo(const char* name, uint32_t length, TmBlob* blob) {
  try {
    const std::string profile = Name(name, length);
    ORU_TRACE(m_core.tracer(), 700, << "GetProfileInfo: " << profile.c_str());
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    return Tm(kTmGetProfileInfo, Word(profile.c_str()), Word(holder.structure()));
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::SetProfileInfo(const char* name, uint32_t length, TmBlob* blob, uint32_t value) {
  try {
    const std::string profile = Name(name, length);
    ORU_TRACE(m_core.tracer(), 700, << "SetProfileInfo: " << profile.c_str());
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    // Asked whatever kind of client this claims to be.
    if (const oru::result_t approved = ApproveChangeSettings(m_core.tracer(), m_core.locator(), profile);
        approved != oru::sOk) {
      return approved;
    }
    return Tm(kTmSetProfileInfo, Word(profile.c_str()), Word(holder.structure()), ClientWord(), value);
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::GetProfileFlag(const char* name, uint32_t length, uint8_t* flag) {
  try {
    if (flag == nullptr) return kInvalidArgument;
    const std::string profile = Name(name, length);
    uint32_t value = 0;
    const oru::result_t rc = Tm(kTmGetProfileFlag, Word(profile.c_str()), Word(&value));
    *flag = value != 0 ? 1 : 0;
    return rc;
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::SetProfileFlags(const char* name, uint32_t length, uint8_t a, uint8_t b) {
  try {
    const std::string profile = Name(name, length);
    return Tm(kTmSetProfileFlags, Word(profile.c_str()), a, b, ClientWord());
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::DeleteProfile(const char* name, uint32_t length) {
  try {
    const std::string profile = Name(name, length);
    ORU_TRACE(m_core.tracer(), 700, << "DeleteProfile: " << profile.c_str());
    return Tm(kTmDeleteProfile, Word(profile.c_str()), ClientWord());
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::CloneProfile(const char* name, uint32_t length, uint32_t value, TmBlob* blob) {
  try {
    const std::string profile = Name(name, length);
    ORU_TRACE(m_core.tracer(), 700, << "CloneProfile: " << profile.c_str());
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    if (holder.structure() == nullptr || !holder.structure()->IsBasedOn(cProfile::eIID)) {
      const oru::detail::CheckLocation location{kFacadeSource, kLineCloneProfile,
                                                "serializable->isBasedOn(cProfile::eIID)", "bool"};
      ORU_TRACE(m_core.tracer(), 300, << location << "result = false");
      return kInvalidArgument;
    }
    const oru::result_t rc = Tm(kTmCloneProfile, Word(profile.c_str()), Word(holder.structure()), value, ClientWord());
    const auto* made = static_cast<const cProfileBase*>(holder.structure());
    ORU_TRACE(m_core.tracer(), 700, << "CloneProfile: new profile "
                                    << text_utils::Utf16ToUtf8(oru::string16_t(made->sName.data, made->sName.length))
                                           .c_str());
    return rc;
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::SetProfileState(const char* name, uint32_t length, uint32_t state, uint32_t a,
                                              uint32_t b) {
  try {
    const std::string profile = Name(name, length);
    ORU_TRACE(m_core.tracer(), 700, << "SetProfileState: " << profile.c_str() << ": " << state);
    if (state == 1 && IsSlowUpdaterProfile(profile)) {
      platform_utils::ScopedThreadPriority lowered(kBelowNormal);
      return Tm(kTmSetProfileState, Word(profile.c_str()), state, ClientWord(), a, b);
    }
    return Tm(kTmSetProfileState, Word(profile.c_str()), state, ClientWord(), a, b);
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::SetProfileStateAsync(const char* name, uint32_t length, uint32_t state, uint32_t a) {
  try {
    const std::string profile = Name(name, length);
    ORU_TRACE(m_core.tracer(), 700, << "SetProfileStateAsync: " << profile.c_str() << ": " << state);
    return Tm(kTmSetProfileState, Word(profile.c_str()), state, ClientWord(), a, 0);
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::ProfileRequest(const char* name, uint32_t length, uint32_t value, uint8_t flag,
                                             TmBlob* blob) {
  try {
    const std::string profile = Name(name, length);
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    return Tm(kTmProfileRequest, Word(profile.c_str()), value, flag, Word(holder.structure()));
  } catch (...) {
    return Caught();
  }
}

// ---- Tasks -------------------------------------------------------------------

oru::result_t BelvokTmFacade::OpenTask(uint32_t x, const char* name, uint32_t length, uint32_t y) {
  try {
    const std::string profile = Name(name, length);
    ORU_TRACE(m_core.tracer(), 700, << "OpenTask: " << profile.c_str());
    if (IsSlowUpdaterProfile(profile)) {
      platform_utils::ScopedThreadPriority lowered(kBelowNormal);
      return Tm(kTmOpenTask, x, Word(profile.c_str()), y, ClientWord());
    }
    return Tm(kTmOpenTask, x, Word(profile.c_str()), y, ClientWord());
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::TaskRequest(uint32_t task_id) {
  try {
    return Tm(kTmTaskRequest, task_id);
  } catch (...) {
    return Caught();
  }
}

std::string BelvokTmFacade::TaskProfileName(uint32_t task_id) {
  cProfileBase profile;
  TmBlob bytes;
  if (const oru::result_t rc = PutToBlob(m_core.tracer(), &profile, &bytes); oru::Failed(rc)) {
    throw oru::CheckResultFailedException(__FILE__, __LINE__, rc);
  }
  GetTaskInfo(task_id, &bytes);
  GetFromBlobInto(m_core.tracer(), bytes, &profile);
  const oru::string8_t name = text_utils::Utf16ToUtf8(oru::string16_t(profile.sName.data, profile.sName.length));
  return std::string(name.c_str(), name.size());
}

oru::result_t BelvokTmFacade::SetTaskState(uint32_t task_id, uint32_t state, uint32_t value) {
  try {
    const std::string profile = TaskProfileName(task_id);
    ORU_TRACE(m_core.tracer(), 700, << "SetTaskState: " << profile.c_str() << ": " << state);
    if (state == 1 && IsSlowUpdaterProfile(profile)) {
      platform_utils::ScopedThreadPriority lowered(kBelowNormal);
      return Tm(kTmSetTaskState, task_id, 1, ClientWord(), value);
    }
    return Tm(kTmSetTaskState, task_id, state, ClientWord(), value);
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::GetTaskValue(uint32_t task_id, uint32_t* value) {
  try {
    if (value == nullptr) return kInvalidArgument;
    return Tm(kTmGetTaskValue, task_id, Word(value));
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::GetTaskInfo(uint32_t task_id, TmBlob* blob) {
  try {
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    return Tm(kTmGetTaskInfo, task_id, Word(holder.structure()));
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::SetTaskInfo(uint32_t task_id, TmBlob* blob) {
  try {
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    return Tm(kTmSetTaskInfo, task_id, Word(holder.structure()));
  } catch (...) {
    return Caught();
  }
}

// ---- Actions and messages ----------------------------------------------------

oru::result_t BelvokTmFacade::AskAction(uint32_t a, uint32_t b, TmBlob* blob) {
  try {
    ORU_TRACE(m_core.tracer(), 700, << "AskAction: " << a << ": " << b << ", " << (blob != nullptr ? blob->size() : 0u));
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    return Tm(kTmAskAction, a, b, Word(holder.structure()));
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::SysSendMessage(uint32_t message_class, uint32_t message_id, TmBlob* blob) {
  try {
    ORU_TRACE(m_core.tracer(), 700, << "SysSendMessage: " << message_class << ": " << message_id << ", "
                                    << (blob != nullptr ? blob->size() : 0u));
    // A client must not announce the release of the business logic.
    if (message_class == kBlReleaseClass) {
      ORU_TRACE(m_core.tracer(), 300, << "SysSendMessage: class " << message_class << " is not for clients");
      return kProhibited;
    }
    belvok::ObjectRef* tm = m_core.TaskManager();
    const auto send = belvok::SystemOperation<belvok::SendSystemMessageOp>(tm, belvok::kOpSendSystemMessage);
    SerializableBlob holder(m_core.tracer(), blob);
    // Bytes that are no structure are refused, not taken as no argument.
    if (oru::Failed(holder.made())) return holder.made();
    uint32_t size = holder.structure() != nullptr ? kAllOnes : 0;
    const oru::result_t rc =
        send(belvok::SystemOf(tm), message_class, message_id, nullptr, holder.structure(), &size);
    return MapTmResult(rc);
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::ExpandVariables(oru::string16_t* text) {
  try {
    if (text == nullptr) return oru::eInvalidArgument;
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root == nullptr) return oru::eUnexpected;
    cStringObj string;
    oru::result_t rc = string.assign_encoded(text->c_str(), belvok::kCodePageUtf16);
    if (oru::Failed(rc)) return rc;
    belvok::ObjectRef* object = nullptr;
    rc = bv_oru::BelvokErrorToOruResult(belvok::SystemOperation<belvok::CreateChildOp>(root, belvok::kOpCreateChild)(
        belvok::SystemOf(root), root, &object, belvok::kInterfaceStringObject, 0, 0));
    if (oru::Failed(rc) || object == nullptr) return oru::Failed(rc) ? rc : oru::eUnexpected;
    rc = bv_oru::BelvokErrorToOruResult(belvok::SystemOperation<belvok::SetPointerPropertyOp>(
        object, belvok::kOpSetPointerProperty)(belvok::SystemOf(object), belvok::kPropertyStringObjectText, &string));
    if (oru::Succeeded(rc)) {
      belvok::ObjectRef* tm = m_core.TaskManager();
      const auto send = belvok::SystemOperation<belvok::SendSystemMessageOp>(tm, belvok::kOpSendSystemMessage);
      uint32_t size = 0;
      rc = MapTmResult(send(belvok::SystemOf(tm), kExpandVariablesClass, kExpandVariablesId, object, nullptr, &size));
    }
    belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object));
    if (oru::Succeeded(rc)) text->assign(string.data != nullptr ? string.data : u"", string.length);
    return rc;
  } catch (...) {
    return Caught();
  }
}

oru::result_t BelvokTmFacade::Exit() {
  ORU_TRACE(m_core.tracer(), 700, << "Exit");
  // Asked whatever kind of client this claims to be.
  if (const oru::result_t approved = ApproveExit(m_core.tracer(), m_core.locator()); approved != oru::sOk) {
    return approved;
  }
  void* raw = nullptr;
  const oru::result_t rc = m_core.locator()->GetInterface(IExitFacade::iid, 0, &raw);
  if (oru::Failed(rc) || raw == nullptr) {
    const oru::detail::CheckLocation location{kFacadeSource, kLineExitFacade,
                                              "oru::GetInterface(GetServiceLocator(), exitFacade.Ref())",
                                              "((oru::sOk) == _result)"};
    ORU_TRACE(m_core.tracer(), 300, << location << "result = " << oru::detail::HexValue32(rc));
    return oru::Failed(rc) ? rc : oru::eUnexpected;
  }
  const oru::objptr_t<IExitFacade> exit_facade(static_cast<IExitFacade*>(raw));
  // The exit runs as the service, not as the client.
  win32::HANDLE token = nullptr;
  if (!win32::OpenThreadToken(win32::GetCurrentThread(), win32::TOKEN_QUERY | win32::TOKEN_IMPERSONATE, 1, &token)) {
    const win32::DWORD error = win32::GetLastError();
    if (error != kErrorNoToken) {
      throw oru::CheckResultFailedException::FromWindowsError(__FILE__, __LINE__, error);
    }
    token = nullptr;
  }
  const ReimpersonateOnExit reimpersonate(token);
  win32::RevertToSelf();
  const uint32_t reason = kExitReasonUser;
  return exit_facade->Exit(&reason);
}

}  // namespace ui_bridge
