#include "device_modes/dnx_execution_mode_holder.h"

#include "runtime/exception.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace device_modes {

namespace {

constexpr uint32_t kProviderLine = 40;
constexpr int32_t kNotifierLine = 75;

}  // namespace

DnxExecutionModeHolder::DnxExecutionModeHolder(oru::IServiceLocator* locator, IDnxInfoProvider* provider)
    : m_locator(locator), m_provider(oru::objptr_t<IDnxInfoProvider>::share(provider)) {
  if (!m_provider) throw oru::CheckFailedException(kDnxExecutionModeSource, kProviderLine);
  void* raw = nullptr;
  if (m_locator != nullptr && oru::Succeeded(m_locator->GetInterface(oru::ITracer::iid, 0, &raw)) && raw != nullptr) {
    const oru::objptr_t<oru::ITracer> host(static_cast<oru::ITracer*>(raw));
    m_tracer.attach(oru::detail::CreatePrefixTracer(host.get(), "bl\tDnxExecutionModeHolder"));
  }
}

void DnxExecutionModeHolder::Pause() {
  std::lock_guard lock(m_lock);
  if (m_suspended) return;
  m_suspended = true;
  m_provider->SuspendBackgroundActivity();
}

void DnxExecutionModeHolder::Resume() {
  {
    std::lock_guard lock(m_lock);
    if (!m_suspended) return;
    m_suspended = false;
    m_provider->ResumeBackgroundActivity();
  }
  PerformNotification();
}

bool DnxExecutionModeHolder::IsSuspended() const {
  std::lock_guard lock(m_lock);
  return m_suspended;
}

void DnxExecutionModeHolder::PerformNotification() {
  ORU_TRACE(m_tracer.get(), 700, << "Perform Dnx notification");
  void* raw = nullptr;
  oru::result_t rc = m_locator != nullptr ? m_locator->GetInterface(IDnxNotifier::iid, 0, &raw) : oru::eUnexpected;
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) {
    // Without the notifier DNX only misses the nudge; the resume stays done.
    const oru::CheckResultFailedException failure(kDnxExecutionModeSource, kNotifierLine, rc);
    ORU_TRACE(m_tracer.get(), 300, << failure.what() << ": " << kDnxExecutionModeSource << ":" << kNotifierLine
                                   << ", result = " << oru::detail::HexValue32(rc));
    return;
  }
  const oru::objptr_t<IDnxNotifier> notifier(static_cast<IDnxNotifier*>(raw));
  notifier->Notify();
}

}  // namespace device_modes
