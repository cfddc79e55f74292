/*
 * Turns an opened storage root into a data object and makes the holder that will serve it: Read
 * wraps the root in a StorageReader and leaves the rest to the kind's ReadValue.
 */
#include "updates/updatable_data_descriptor.h"

#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "updates/updatable_data.h"

namespace vant::updatable_base {

oru::objptr_t<oru::IObject> UpdatableDataDescriptor::Read(oru::ITracer* tracer, oru::IStorage* root) const {
  try {
    StorageReader reader(tracer, root);
    return ReadValue(tracer, reader);
  } catch (...) {
    ORU_TRACE(tracer, 300, << "Failed to read updatable data");
    throw;
  }
}

oru::objptr_t<IUpdatableDataSetter> WifiProtectionConfigDescriptor::CreateHolder() const {
  oru::objptr_t<UpdatableDataImpl> holder(new UpdatableDataImpl());
  // The local reference ends at return, so the caller needs the shared one.
  return oru::objptr_t<IUpdatableDataSetter>::share(holder.get());
}

oru::objptr_t<oru::IObject> WifiProtectionConfigDescriptor::ReadValue(oru::ITracer* tracer,
                                                                       StorageReader& reader) const {
  uint32_t value = 0;
  // A failed attribute read is traced, not thrown, and a data object is still made.
  const oru::result_t rc = reader.GetNodeAttributeValue(&value);
  ORU_TRACE(tracer, 700,
            << "Loaded EnableThresholdValue = " << value << ", rc = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  oru::objptr_t<WifiProtectionData> data(new WifiProtectionData(value));
  return oru::objptr_t<oru::IObject>::share(data.get());
}

}  // namespace vant::updatable_base
