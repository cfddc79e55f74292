// How a structure goes to the host's statistics transport: its name there,
// the check whether it may go (asked once per sender), and the send.
//
// Thread-safe: the check runs under the sender's spin lock; the transport's
// Send runs outside it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/public/statistics_transport.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"

namespace statistics {

// The descriptor of `serid` that the module registered, else the one of the
// locator's meta-information provider; null when neither has one.
const oru::SerObjDescriptor* LookUpDescriptor(oru::IServiceLocator* locator, oru::types::serid_t serid) noexcept;

class StatisticsSender {
 public:
  explicit StatisticsSender(oru::IServiceLocator* locator) noexcept;
  StatisticsSender(const StatisticsSender&) = delete;
  StatisticsSender& operator=(const StatisticsSender&) = delete;

  // Asks the checker the first time only; true while a transport is held.
  bool EnsureTransport(const oru::string16_t& name);

  // 1 when the checker gave no transport, 0x80000040 without a descriptor,
  // else the transport's answer. The name is the serid's unless given.
  template <oru::SerializableStruct T>
  oru::result_t Send(const T& value) {
    return Send(value, StructureName(oru::SerObjTraits<T>::eIID));
  }
  template <oru::SerializableStruct T>
  oru::result_t Send(const T& value, const oru::string16_t& name) {
    if (!EnsureTransport(name)) return 1;
    const oru::SerObjDescriptor* descriptor = CachedDescriptor<T>();
    if (descriptor == nullptr) return static_cast<oru::result_t>(0x80000040);
    return SendThrough(&value, descriptor);
  }

 private:
  // Looked up once per process and type.
  template <class T>
  const oru::SerObjDescriptor* CachedDescriptor() {
    static std::atomic<const oru::SerObjDescriptor*> cached{nullptr};
    const oru::SerObjDescriptor* d = cached.load(std::memory_order_acquire);
    if (d == nullptr) {
      d = LookUpDescriptor(m_locator.get(), oru::SerObjTraits<T>::eIID);
      if (d != nullptr) cached.store(d, std::memory_order_release);
    }
    return d;
  }
  oru::result_t SendThrough(const void* value, const oru::SerObjDescriptor* descriptor);
  void Lock() noexcept;
  void Unlock() noexcept { m_spin.store(false, std::memory_order_release); }

  oru::objptr_t<oru::IServiceLocator> m_locator;
  std::atomic<bool> m_spin{false};
  bool m_asked = false;
  oru::objptr_t<IStatisticsTransport> m_transport;
};

}  // namespace statistics
