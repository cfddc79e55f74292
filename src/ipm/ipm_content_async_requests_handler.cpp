#include "ipm/ipm_content_async_requests_handler.h"

#include <cstdio>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/ipm_content_async_requests_handler";

std::string SeridText(oru::types::serid_t serid) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(serid));
  return text;
}

uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

oru::result_t TraceFailed(oru::ITracer* tracer, oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(tracer, kSource, line, expression, rc);
  return rc;
}

}  // namespace

IpmContentAsyncRequestsHandler::IpmContentAsyncRequestsHandler(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  m_tracer = oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), "IpmContentAsyncRequestsHandler"));
}

oru::result_t IpmContentAsyncRequestsHandler::AddRequest(oru::types::serid_t serid, const IpmLocale& locale,
                                                         IContentRequestCallback* callback,
                                                         bool shouldTryToUpdateContent) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (callback == nullptr) return TraceFailed(m_tracer.get(), oru::eInvalidArgument, __LINE__, "callback");
    const Key key{serid, locale.locale.c_str(), locale.rebrandingCode.c_str()};
    const Entry entry{oru::objptr_t<IContentRequestCallback>::share(callback), shouldTryToUpdateContent};
    if (shouldTryToUpdateContent) {
      ORU_TRACE(m_tracer.get(), 700, << "AddRequest: try to insert delayed request");
      const oru::result_t rc = TryToPokeNewRequest(key, entry);
      if (rc == 0) return 0;
      if (rc < 0) {
        ORU_TRACE(m_tracer.get(), 700, << "AddRequest: insert request failed, rc: " << oru::detail::HexValue32{rc});
        return rc;
      }
    }
    ORU_TRACE(m_tracer.get(), 700, << "AddRequest: get local content");
    ProcessRequest(key, {entry}, kUpToDate);
    return 0;
  });
}

oru::result_t IpmContentAsyncRequestsHandler::TryToPokeNewRequest(const Key& key, const Entry& entry) {
  oru::objptr_t<IContentRequestInitiator> initiator;
  if (const oru::result_t rc = oru::GetInterface(m_locator.get(), initiator.put()); rc < 0 || !initiator) {
    return TraceFailed(m_tracer.get(), rc < 0 ? rc : oru::eUnexpected, __LINE__,
                       "oru::GetInterface(GetServiceLocator(), requestInitiator.Ref())");
  }
  std::lock_guard lock(m_lock);
  oru::result_t rc = initiator->PokeRequest(key.serid);
  ORU_TRACE(m_tracer.get(), 700, << "Try to poke new request, rc: " << oru::detail::HexValue32{rc});
  if (rc == 1) {
    if (GetContentUpdateStatus(initiator.get()) != kUpdating) return 1;
    rc = 0;
  }
  if (rc != 0) return rc;
  ORU_TRACE(m_tracer.get(), 700, << "Add callback to new request");
  m_held[key].push_back(entry);
  return 0;
}

ContentUpdateStatus IpmContentAsyncRequestsHandler::GetContentUpdateStatus(IContentRequestInitiator* initiator) {
  oru::objptr_t<IContentUpdateStatusProvider> provider;
  ContentUpdateStatus status = kUpToDate;
  if (initiator->QueryInterface(IContentUpdateStatusProvider::iid, provider.put_void()) >= 0 && provider &&
      provider->GetContentUpdateStatus(&status) >= 0) {
    return status;
  }
  ORU_TRACE(m_tracer.get(), 500, << "GetContentUpdateStatus: failed to get ipm content update status");
  std::lock_guard lock(m_lock);
  return m_last_status;
}

oru::result_t IpmContentAsyncRequestsHandler::OnContentStatusUpdated(ContentUpdateStatus status) {
  try {
    ORU_TRACE(m_tracer.get(), 700, << "Content status has been updated: " << ContentUpdateStatusText(status));
    Held answered;
    {
      std::lock_guard lock(m_lock);
      m_last_status = status;
      if (status != kUpdating) answered.swap(m_held);
    }
    for (const auto& [key, entries] : answered) ProcessRequest(key, entries, status);
  } catch (...) {
    static_cast<void>(oru::ManageException(m_tracer.get(), nullptr));
  }
  return 0;
}

void IpmContentAsyncRequestsHandler::ProcessRequest(const Key& key, const std::vector<Entry>& entries,
                                                    ContentUpdateStatus status) {
  oru::objptr_t<IIPMService> service;
  if (const oru::result_t rc = oru::GetInterface(m_locator.get(), service.put()); rc < 0 || !service) {
    TraceFailed(m_tracer.get(), rc < 0 ? rc : oru::eUnexpected, __LINE__,
                "oru::GetInterface(GetServiceLocator(), ipmService.Ref())");
    return;
  }
  const IpmLocale locale{oru::string8_t(key.locale.c_str()), oru::string8_t(key.rebrandingCode.c_str())};
  oru::anydescrptr_holder_t<> object;
  bool isDefault = false;
  const bool gotContent = service->GetContent(key.serid, &locale, &object, &isDefault) == 0;
  const oru::types::serid_t contentSerid =
      !object.empty() && object.descriptor() != nullptr ? object.descriptor()->serid : 0;
  ORU_TRACE(m_tracer.get(), 700,
            << "ProcessRequest: gotContent = " << (gotContent ? "yes" : "no") << ", requested serid = "
            << SeridText(key.serid) << ", content serid = " << SeridText(contentSerid)
            << ", number of callbacks: " << static_cast<uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    ORU_TRACE(m_tracer.get(), 700,
              << "ProcessRequest: shouldTryToUpdateContent = " << (entry.shouldTryToUpdateContent ? "true" : "false")
              << ", lastUpdateStatus = " << ContentUpdateStatusText(status));
    if (gotContent && (!entry.shouldTryToUpdateContent || status == kUpToDate)) {
      ORU_TRACE(m_tracer.get(), 700,
                << "ProcessRequest: call OnContentReady to 0x" << std::hex << Address(entry.callback.get()) << std::dec);
      static_cast<void>(entry.callback->OnContentReady(object, isDefault));
    } else {
      ORU_TRACE(m_tracer.get(), 700,
                << "ProcessRequest: call OnContentIsNotAvailable to 0x" << std::hex << Address(entry.callback.get())
                << std::dec);
      static_cast<void>(entry.callback->OnContentIsNotAvailable(status));
    }
  }
}

oru::result_t IpmContentAsyncRequestsHandler::RemoveRequest(oru::types::serid_t serid,
                                                            IContentRequestCallback* callback) {
  if (callback == nullptr) return TraceFailed(m_tracer.get(), oru::eInvalidArgument, __LINE__, "callback");
  ORU_TRACE(m_tracer.get(), 700,
            << "RemoveRequest: serid " << SeridText(serid) << ", callback 0x" << std::hex << Address(callback)
            << std::dec);
  std::vector<Entry> removed;  // released outside the lock
  {
    std::lock_guard lock(m_lock);
    for (auto& [key, entries] : m_held) {
      if (key.serid != serid) continue;
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->callback.get() == callback) {
          removed.push_back(std::move(*it));
          entries.erase(it);
          break;
        }
      }
    }
  }
  return removed.empty() ? oru::eNotFound : 0;
}

void IpmContentAsyncRequestsHandler::Shutdown() {
  ORU_TRACE(m_tracer.get(), 700, << "Shutdown");
  Held released;
  {
    std::lock_guard lock(m_lock);
    released.swap(m_held);
  }
}

}  // namespace ipm
