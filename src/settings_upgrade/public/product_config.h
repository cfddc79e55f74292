// The old product's configuration as the settings export hands it to the
// upgrade: its tasks (with their whole task-manager records), on-demand
// tasks (schedule and account) and services (settings structures). Only
// ever handed over as an argument, so it has no id of its own. An empty
// type asks for every task. Results are result codes.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"
#include "runtime/istorage.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"
#include "updates/public/auto_update.h"

// In a namespace of its own: other records of the product share the names.
namespace bl::upgrade {

struct TaskDescriptor {
  oru::string8_t taskName;
  oru::string8_t taskType;
};

using TaskDescriptorList = oru::vector_t<TaskDescriptor>;
using ProductConfigNameList = oru::vector_t<oru::string16_t>;

struct IProductConfig : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t GetServiceList(ProductConfigNameList* names) = 0;  // slot 3
  virtual oru::result_t GetTaskList(const oru::string8_t& type, TaskDescriptorList* tasks) = 0;  // slot 4
  virtual oru::result_t GetTaskConfiguration(const oru::string8_t& task,
                                             TaskConfiguration* configuration) = 0;  // slot 5
  virtual oru::result_t SetTaskConfiguration(const oru::string8_t& task,
                                             const TaskConfiguration& configuration) = 0;  // slot 6
  // An empty holder: the old product kept no settings for the service.
  virtual oru::result_t GetServiceConfig(const oru::string16_t& service,
                                         oru::anydescrptr_holder_t<>* settings) = 0;  // slot 7
  virtual oru::result_t SetServiceConfig(const oru::string16_t& service,
                                         const oru::anydescrptr_holder_t<>& settings) = 0;  // slot 8
  virtual oru::result_t GetOnDemandTaskList(const oru::string16_t& type,
                                            ProductConfigNameList* names) = 0;  // slot 9
  virtual oru::result_t GetOnDemandTaskConfig(const oru::string16_t& task,
                                              OnDemandTaskConfig* configuration) = 0;  // slot 10

 protected:
  ~IProductConfig() = default;
};

// The host's settings exporter: the old product's configuration from the
// old "Product" branch (copied into an older-framework registry) and the
// old oru settings node. *config gets a reference for the caller.
struct IBelvokSettingsExporter : oru::IObject {
  static constexpr oru::iid_t iid = 0xAA86C9C6;

  virtual oru::result_t ExportSettings(belvok::ObjectRef* registry, oru::IStorage* oru_settings,
                                       IProductConfig** config) = 0;  // slot 3

 protected:
  ~IBelvokSettingsExporter() = default;
};

// The host's persistent-data exporter: each child's "data" of the node
// becomes that owner's persistent data.
struct IPersistentDataExporter : oru::IObject {
  static constexpr oru::iid_t iid = 0xBA759D21;

  virtual oru::result_t ApplyPersistentData(oru::IStorage* persistent_data) = 0;  // slot 3

 protected:
  ~IPersistentDataExporter() = default;
};

}  // namespace bl::upgrade
