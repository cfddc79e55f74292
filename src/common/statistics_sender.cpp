#include "common/statistics_sender.h"

#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace statistics {

namespace {

constexpr uint32_t kSpinTries = 4000;

}  // namespace

const oru::SerObjDescriptor* LookUpDescriptor(oru::IServiceLocator* locator, oru::types::serid_t serid) noexcept {
  for (const oru::SerDescriptorPublication* p = oru::FirstPublishedDescriptor(); p != nullptr; p = p->next()) {
    const oru::SerObjDescriptor* own = p->descriptor();
    if (own != nullptr && own->serid == serid) return own;
  }
  const oru::SerObjDescriptor* descriptor = nullptr;
  try {
    oru::FindDescriptorBySerId(locator, serid, &descriptor);
  } catch (...) {
    return nullptr;
  }
  return descriptor;
}

StatisticsSender::StatisticsSender(oru::IServiceLocator* locator) noexcept
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {}

void StatisticsSender::Lock() noexcept {
  for (uint32_t tries = 0; m_spin.exchange(true, std::memory_order_acquire); ++tries) {
    // A manual clock answers at once, so tests never wait here.
    if (tries >= kSpinTries) win32::Sleep(1);
  }
}

bool StatisticsSender::EnsureTransport(const oru::string16_t& name) {
  Lock();
  if (!m_asked) {
    m_asked = true;
    IStatisticsSendChecker* checker = nullptr;
    oru::result_t rc = static_cast<oru::result_t>(0x80000046);
    if (m_locator) rc = m_locator->GetInterface(IStatisticsSendChecker::iid, 0, reinterpret_cast<void**>(&checker));
    oru::ITracer* tracer = oru::detail::GetModuleTracerHolder().get();
    if (rc < 0 || checker == nullptr) {
      if (rc >= 0) rc = static_cast<oru::result_t>(0x8000004B);
      ORU_TRACE(tracer, 300,
                << "stat_check\tStruct " << name << ", failed to get IStatisticsSendChecker " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
    } else {
      IStatisticsTransport* transport = nullptr;
      rc = checker->NeedToSend(name.data(), name.size(), &transport);
      checker->Release();
      ORU_TRACE(tracer, 800, << "stat_check\tStruct " << name << ", NeedToSend returned "
                                   << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
      if (rc == 0) {
        m_transport.attach(transport);
      } else if (transport != nullptr) {
        transport->Release();
      }
    }
  }
  const bool have = static_cast<bool>(m_transport);
  Unlock();
  return have;
}

oru::result_t StatisticsSender::SendThrough(const void* value, const oru::SerObjDescriptor* descriptor) {
  Lock();
  oru::objptr_t<IStatisticsTransport> transport = m_transport;
  Unlock();
  if (!transport) return 1;
  const oru::anydescrptr_holder_t<> structure(const_cast<void*>(value), descriptor, nullptr);
  return transport->Send(structure);
}

}  // namespace statistics
