#include "core/framework/bl_service_locator.h"

#include <utility>

#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_level_word.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {
constexpr uint32_t kLineNoContainer = 14;
}  // namespace

oru::objptr_t<BlServiceLocator> BlServiceLocator::Create(
    oru::IServiceLocator* host, std::shared_ptr<product_platform::FactoryContainer> container) {
  return oru::objptr_t<BlServiceLocator>(new BlServiceLocator(host, std::move(container)));
}

BlServiceLocator::BlServiceLocator(oru::IServiceLocator* host,
                                   std::shared_ptr<product_platform::FactoryContainer> container)
    : m_services(host), m_container(std::move(container)) {
  if (!m_container) throw oru::CheckFailedException(kBlServiceLocatorSource, kLineNoContainer);
  void* lent = nullptr;
  if (m_services.tracer()->QueryInterface(oru::ITraceLevelWord::iid, &lent) >= 0 && lent != nullptr) {
    auto* source = static_cast<oru::ITraceLevelWord*>(lent);
    m_level_word = source->LevelWord();
    source->Release();
  }
}

oru::result_t BlServiceLocator::GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  const oru::result_t rc = m_container->GetInterface(iid, clsid, out);
  using oru::detail::HexValue32;
  if (rc >= 0) {
    if (!Traced(700)) return rc;
    ORU_TRACE(m_services.tracer(), 700,
              << "bl\t[SrvLocator]\tGetInterface succeeded for iid: " << HexValue32(iid)
              << ", clsid: " << HexValue32(clsid));
  } else if (rc == oru::eNoInterface) {
    if (!Traced(700)) return rc;
    ORU_TRACE(m_services.tracer(), 700,
              << "bl\t[SrvLocator]\tGetInterface no interface for iid: " << HexValue32(iid)
              << ", clsid: " << HexValue32(clsid));
  } else {
    ORU_TRACE(m_services.tracer(), 300,
              << "bl\t[SrvLocator]\tGetInterface failed for iid: " << HexValue32(iid)
              << ", clsid: " << HexValue32(clsid) << ", err = " << HexValue32(rc));
  }
  return rc;
}

}  // namespace bl_lib
