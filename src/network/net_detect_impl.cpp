#include "network/net_detect_impl.h"

#include "core/framework/fire_event.h"
#include "runtime/prefix_tracer.h"
#include "runtime/trace_stream.h"

namespace network {

oru::objptr_t<NetDetectImpl> NetDetectImpl::Create(oru::IServiceLocator* locator, oru::ITracer* tracer) {
  return oru::objptr_t<NetDetectImpl>(new NetDetectImpl(locator, tracer));
}

NetDetectImpl::NetDetectImpl(oru::IServiceLocator* locator, oru::ITracer* tracer) {
  m_tracer.attach(oru::detail::CreatePrefixTracer(tracer, "ndet"));
  m_detector = std::make_unique<NetDetector>(m_tracer.get(), locator, [this](uint32_t status) { Report(status); });
}

NetDetectImpl::~NetDetectImpl() {
  // The thread ends before the sink list goes.
  m_detector.reset();
}

void NetDetectImpl::Report(uint32_t status) {
  // Each sink on its own: one that throws is traced, and neither the others
  // nor the detection thread, which reports, are stopped by it.
  product_platform::CallEachSink<INetDetectStateEvents>(
      sinks(), m_tracer.get(), "OnNetDetectStatusChanged: ",
      [status](INetDetectStateEvents* sink) { sink->OnNetDetectStatusChanged(status); });
}

void NetDetectImpl::Finish() { m_detector->Finish(); }

oru::result_t NetDetectImpl::StartDetection(bool detect_internet) {
  ORU_TRACE(m_tracer.get(), 700, << "StartDetection");
  m_detector->AddSubscriber(detect_internet);
  return oru::sOk;
}

oru::result_t NetDetectImpl::StopDetection(bool detect_internet) {
  ORU_TRACE(m_tracer.get(), 700, << "StopDetection");
  m_detector->RemoveSubscriber(detect_internet);
  return oru::sOk;
}

}  // namespace network
