/*
 * Adds the registrations of the error report and of the product update to the caller's logic list.
 */
#include "product_update/product_update_logics.h"

#include "product_update/error_report.h"
#include "product_update/product_update_logic.h"

namespace bl_lib {

void RegisterProductUpdateLogics(LogicList& list) {
  list.Add(bl::product_update::kErrorReportRegistration);
  list.Add(bl::product_update::kProductUpdateRegistration);
}

}  // namespace bl_lib
