// The holder of one kind of updatable data, and the Wi-Fi protection data
// object it holds. A reader keeps the holder; each reload swaps the data
// object under the holder's lock, and a read calls a counted reference to
// the object outside it, so a reload never pulls a value from under a read.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/updatable_base.h"

namespace vant::updatable_base {

// The values read from one load of the data base.
class WifiProtectionData final : public oru::ObjectImpl<IWifiProtectionUpdatableData> {
 public:
  explicit WifiProtectionData(uint32_t threshold) noexcept : m_threshold(threshold) {}
  uint32_t GetEnableThresholdValue() override { return m_threshold; }

 private:
  uint32_t m_threshold;
};

class UpdatableDataImpl final : public oru::ObjectImpl<IWifiProtectionUpdatableData, IUpdatableDataSetter> {
 public:
  uint32_t GetEnableThresholdValue() override;
  void SetData(oru::IObject* data) override;

 private:
  std::mutex m_mutex;
  oru::objptr_t<IWifiProtectionUpdatableData> m_data;
};

}  // namespace vant::updatable_base
