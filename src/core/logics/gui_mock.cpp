#include "core/logics/gui_mock.h"

#include "core/framework/logic_declaration.h"
#include "core/public/belvok_root_services.h"
#include "runtime/belvok_result.h"
#include "runtime/result.h"

namespace bl_lib {

namespace {

constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

}  // namespace

oru::result_t GuiMockImpl::SendSystemMessage() {
  belvok::ObjectRef* configuration = context()->core()->GetConfigurationObject();
  if (configuration == nullptr) return kNotInitialized;
  auto send = belvok::SystemOperation<belvok::SendSystemMessageOp>(configuration, belvok::kOpSendSystemMessage);
  return bv_oru::BelvokErrorToOruResult(
      send(belvok::SystemOf(configuration), kGuiMockMessageClass, kGuiMockMessageId, nullptr, nullptr, nullptr));
}

oru::result_t GuiMockImpl::SendRequest(const char16_t* text, uint32_t value, uint64_t value64) {
  belvok::ObjectRef* configuration = context()->core()->GetConfigurationObject();
  if (configuration == nullptr) return kNotInitialized;
  cGuiMockRequest request;
  if (text != nullptr) {
    const oru::result_t assigned = request.text.assign_utf16(text);
    if (oru::Failed(assigned)) return assigned;
  }
  request.value = value;
  request.value64 = value64;
  auto hand = belvok::ObjectOperation<belvok::ConfigurationRequestOp>(configuration, belvok::kOpConfigurationRequest);
  return bv_oru::BelvokErrorToOruResult(hand(configuration, cGuiMockRequest::eIID, &request));
}

constinit const LogicRegistration kGuiMockRegistration =
    product_platform::DeclareLogic<GuiMockImpl>({.clsid = kGuiMockClassId});

}  // namespace bl_lib
