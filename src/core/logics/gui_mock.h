// GUIMockImpl (class id 0xD1048EDB): sends the older framework the two kinds
// of requests a user-interface process would, through the core's
// configuration object, and answers what the framework answers (read as the
// module's codes). Without a configuration object both answer 0x8000006B.
//
// Threading: any thread; no state of its own.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/ask_action_params.h"

struct IGuiMock : oru::IObject {
  static constexpr oru::iid_t iid = 0xF59ACDC2;

  // The framework's system message 0x0AB3FB34/0x58E29A24, no context, no data.
  virtual oru::result_t SendSystemMessage() = 0;  // slot 3
  // A request structure (0x130200) holding the three values; null text is
  // the empty text.
  virtual oru::result_t SendRequest(const char16_t* text, uint32_t value, uint64_t value64) = 0;  // slot 4

 protected:
  ~IGuiMock() = default;
};

// The request structure GUIMockImpl hands to the framework.
class cGuiMockRequest : public cSerializableOf<cGuiMockRequest, cAskActionParams, 0x130200> {
 public:
  cGuiMockRequest() = default;
  ~cGuiMockRequest() { text.free(); }

  cStringObj text;
  uint32_t value = 0;
  uint64_t value64 = 0;

  oru::result_t CopyFields(const cGuiMockRequest& source) noexcept {
    oru::result_t result = cAskActionParams::CopyFields(source);
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text, source.text));
    value = source.value;
    value64 = source.value64;
    return result;
  }
};

namespace bl_lib {

inline constexpr oru::clsid_t kGuiMockClassId = 0xD1048EDB;
inline constexpr uint32_t kGuiMockMessageClass = 0x0AB3FB34;
inline constexpr uint32_t kGuiMockMessageId = 0x58E29A24;

extern const LogicRegistration kGuiMockRegistration;

class GuiMockImpl final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IGuiMock, product_platform::listing::kExclusive>> {
 public:
  explicit GuiMockImpl(product_platform::LogicContext* context) : LogicImpl(context, "GUIMockImpl") {}

  void AcquireDependencies() override {}

  oru::result_t SendSystemMessage() override;
  oru::result_t SendRequest(const char16_t* text, uint32_t value, uint64_t value64) override;

 private:
  ~GuiMockImpl() override = default;
};

}  // namespace bl_lib
