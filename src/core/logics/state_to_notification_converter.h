// VantStateToNotificationConverter (class id 0x3F361ECF): the product's
// general state-to-notification converter, narrowed to the notification
// codes of this edition (low 16 bits at least 200).
//
// The general converter belongs to the user-interface bridge. The logic
// makes its own through a factory that the bridge sets; without one the
// logic cannot be created.
//
// Threading: any thread; the base converter is set once, in the constructor.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"

struct IStateToNotificationConverter : oru::IObject {
  static constexpr oru::iid_t iid = 0xFCB8FEA9;

  // The notification id of a product state named `name`; 0 for none.
  virtual uint32_t ConvertState(const oru::string8_t& name) = 0;  // slot 3

 protected:
  ~IStateToNotificationConverter() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kVantStateToNotificationConverterClassId = 0x3F361ECF;
inline constexpr const char* kVantStateToNotificationConverterSource =
    "tolvan/vant/src/bl_vant/logic/vant_state_to_notification_converter";

extern const LogicRegistration kVantStateToNotificationConverterRegistration;

// Makes the general converter with the logic's own context: 0 and one
// reference in *out, or a failure.
using BaseStateConverterFactory = oru::result_t (*)(product_platform::LogicContext* context,
                                                    IStateToNotificationConverter** out);
// Null (the start) leaves the logic without a way to make its base. Answers
// the factory set before.
BaseStateConverterFactory SetBaseStateConverterFactory(BaseStateConverterFactory factory) noexcept;

class VantStateToNotificationConverter final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IStateToNotificationConverter>> {
 public:
  // Throws oru::CheckResultFailedException with the factory's failure, or
  // 0x80000043 when no factory is set.
  explicit VantStateToNotificationConverter(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // The base's code when its low 16 bits are above 199, else 0 (also when
  // the base throws, which is traced).
  uint32_t ConvertState(const oru::string8_t& name) override;

 private:
  ~VantStateToNotificationConverter() override = default;

  oru::objptr_t<IStateToNotificationConverter> m_base;
};

}  // namespace bl_lib
