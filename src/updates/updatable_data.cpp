/*
 * Keeps one current data object that readers query while reloads replace it: SetData publishes an
 * object, and GetEnableThresholdValue asks whichever is current.
 */
#include "updates/updatable_data.h"

#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace vant::updatable_base {

namespace {
constexpr const char* kSource = "updatable_data";
}  // namespace

uint32_t UpdatableDataImpl::GetEnableThresholdValue() {
  oru::objptr_t<IWifiProtectionUpdatableData> data;
  {
    std::lock_guard lock(m_mutex);
    data = m_data;
  }
  // Until a SetData has succeeded data is empty, so the check has to stand before the call.
  oru::Check(static_cast<bool>(data), kSource, __LINE__);
  return data->GetEnableThresholdValue();
}

void UpdatableDataImpl::SetData(oru::IObject* data) {
  oru::objptr_t<IWifiProtectionUpdatableData> typed;
  const oru::result_t rc =
      data == nullptr ? oru::eInvalidArgument
                      : data->QueryInterface(IWifiProtectionUpdatableData::iid, typed.put_void());
  if (rc < 0 || !typed) {
    throw oru::GetInterfaceException(IWifiProtectionUpdatableData::iid, kSource, __LINE__,
                                     rc < 0 ? rc : oru::eNoInterface);
  }
  std::lock_guard lock(m_mutex);
  // The replaced object is released after the unlock, because typed is declared before lock.
  m_data.swap(typed);
}

}  // namespace vant::updatable_base
