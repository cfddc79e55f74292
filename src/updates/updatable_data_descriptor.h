// One kind of updatable data of the edition's base: its id (also the id of
// its data interface), how it is read from the opened storage, and the
// holder that keeps the current data object for the readers.
#pragma once

#include <cstdint>

#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/iobject.h"
#include "updates/base_file_loader.h"
#include "updates/public/updatable_base.h"

namespace vant::updatable_base {

class UpdatableDataDescriptor {
 public:
  virtual ~UpdatableDataDescriptor() = default;

  virtual uint32_t Id() const = 0;
  // This kind's data from the storage's root; a failure is traced as
  // "Failed to read updatable data" and passed on.
  oru::objptr_t<oru::IObject> Read(oru::ITracer* tracer, oru::IStorage* root) const;
  // A new holder without data.
  virtual oru::objptr_t<IUpdatableDataSetter> CreateHolder() const = 0;

 protected:
  virtual oru::objptr_t<oru::IObject> ReadValue(oru::ITracer* tracer, StorageReader& reader) const = 0;
};

// "EnableThresholdValue" of the Wi-Fi protection; 0 when it cannot be read.
class WifiProtectionConfigDescriptor final : public UpdatableDataDescriptor {
 public:
  uint32_t Id() const override { return IWifiProtectionUpdatableData::iid; }
  oru::objptr_t<IUpdatableDataSetter> CreateHolder() const override;

 protected:
  oru::objptr_t<oru::IObject> ReadValue(oru::ITracer* tracer, StorageReader& reader) const override;
};

}  // namespace vant::updatable_base
