// NetDetectImpl (network::INetDetect): the network detector of one
// NetDetectLogic with the list of sinks that hear its status codes. Its
// traces read "ndet" and a tab before the text.
//
// Threading: any thread; the detector keeps its own lock.
#pragma once

#include <memory>

#include "network/net_detector.h"
#include "network/public/net_detect.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace network {

class NetDetectImpl final
    : public oru::ObjectImpl<INetDetect, product_platform::SinkSubscriptionImpl<INetDetectStateEventsSubscription>> {
 public:
  // Throws what making the prefixed tracer throws.
  static oru::objptr_t<NetDetectImpl> Create(oru::IServiceLocator* locator, oru::ITracer* tracer);

  oru::result_t StartDetection(bool detect_internet) override;
  oru::result_t StopDetection(bool detect_internet) override;
  // Ends the detection thread and waits for it; later starts do nothing.
  // Its owner calls it before dropping its reference: a call on the
  // detection thread may hold the last one for a moment, and the end must
  // not be left to that thread, which cannot wait for itself.
  void Finish();

 private:
  NetDetectImpl(oru::IServiceLocator* locator, oru::ITracer* tracer);
  ~NetDetectImpl() override;

  void Report(uint32_t status);

  oru::objptr_t<oru::ITracer> m_tracer;
  std::unique_ptr<NetDetector> m_detector;
};

}  // namespace network
