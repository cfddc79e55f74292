#include "platform_utils/favicon_body_stream.h"

#include <new>

#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace favicon {
namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/service/favicon_downloader/favicon_downloader";
constexpr int32_t kLineSeek = 60;
constexpr int32_t kLineSetSize = 70;

oru::result_t Refuse(int32_t line, const char* expression) noexcept {
  const oru::detail::CheckLocation location{kSource, line, expression, "bool"};
  ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 300, << location << "result = false");
  return oru::eNotImplemented;
}

}  // namespace

FaviconBodyStream::FaviconBodyStream() { m_bytes.reserve(kReserved); }

oru::result_t FaviconBodyStream::Read(void*, uint32_t, uint32_t*) { return oru::eNotImplemented; }

oru::result_t FaviconBodyStream::Write(const void* buffer, uint32_t count, uint32_t* written) {
  if (written != nullptr) *written = count;
  if (m_limit_reached || count == 0) return oru::sOk;
  uint64_t keep = count;
  const uint64_t stored = m_bytes.size();
  if (stored + count >= kLimit) {
    keep = kLimit - stored;
    m_limit_reached = true;
  }
  try {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    m_bytes.append(bytes, bytes + keep);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (...) {
    return oru::eOutOfMemory;
  }
  return oru::sOk;
}

oru::result_t FaviconBodyStream::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  if (origin != oru::IIO::kBegin || offset != 0 || position != nullptr) {
    return Refuse(kLineSeek, "oru::io_seek_method::Begin == seekMethod && !distance && !pos");
  }
  return oru::sOk;
}

oru::result_t FaviconBodyStream::Tell(uint64_t*) { return oru::eNotImplemented; }

oru::result_t FaviconBodyStream::GetSize(uint64_t*) { return oru::eNotImplemented; }

oru::result_t FaviconBodyStream::SetSize(uint64_t size) {
  if (size != 0) return Refuse(kLineSetSize, "!size");
  m_bytes.clear();
  m_limit_reached = false;
  return oru::sOk;
}

}  // namespace favicon
