// StateToNotificationConverter: the product states' notification ids and
// report indices, from two fixed tables. Not a logic of its own: the
// edition's converter makes one instance as its base and offers it.
//
// Threading: any thread; the tables are filled in the constructor only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/framework/logic_base.h"
#include "core/logics/state_to_notification_converter.h"
#include "core/public/notification_reporter.h"

namespace ui_bridge {

class StateToNotificationConverter final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IStateToNotificationConverter>,
                                         product_platform::Served<IStateToReportProductStateConverter>> {
 public:
  // Throws std::logic_error "Mapping already defined for value X" should
  // the table name a state twice.
  explicit StateToNotificationConverter(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // Throws std::logic_error "Mapping for value X is not defined" for a name
  // the table does not hold.
  uint32_t ConvertState(const oru::string8_t& name) override;
  // 0 for a name without an index.
  uint32_t GetReportState(const oru::string8_t& name) override;

 private:
  ~StateToNotificationConverter() override = default;

  std::map<std::string, uint32_t> m_notificationIds;
  std::map<std::string, uint32_t> m_reportIndices;
};

// The edition converter's base: a new converter with one reference in *out.
oru::result_t MakeStateToNotificationConverter(product_platform::LogicContext* context,
                                               IStateToNotificationConverter** out);

}  // namespace ui_bridge
