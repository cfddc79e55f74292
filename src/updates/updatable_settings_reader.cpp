/*
 * Unpacks the settings file of a folder once, in the constructor, and parses the unpacked stream
 * again on each request for its storage. GetSettingsStorage turns failures into result codes,
 * while ReadBasesHealthMonitorParams builds on it and copies one node's values into the caller's
 * structure. A reader made without a file stays usable as an object, but its later requests for
 * the storage fail.
 */
#include "updates/updatable_settings_reader.h"

#include <cstring>
#include <exception>

#include "contracts/storage/packed_storage.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/signature_check.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/xml_storage.h"
#include "updates/storage_helpers.h"

namespace updates {

namespace {

// These are reported as the source line of a failure in place of __LINE__, so the reported
// positions stay the same when code here moves.
constexpr uint32_t kNoStreamLine = 50;
constexpr uint32_t kRewindLine = 52;
constexpr uint32_t kParseLine = 55;
constexpr uint32_t kPackerLine = 76;
constexpr uint32_t kOpenLine = 80;
constexpr uint32_t kUnpackLine = 83;
constexpr uint32_t kReadParamsLine = 193;
constexpr const char* kNodeName = "BasesHealthMonitorUpdatableParams";

// Fetches a host interface and puts the outcome in rc. A missing locator and a success without a
// pointer both become eUnexpected, so callers test rc alone and may use the result when it is not
// negative.
template <class I>
oru::objptr_t<I> Ask(oru::IServiceLocator* locator, oru::result_t* rc) {
  void* raw = nullptr;
  *rc = locator != nullptr ? locator->GetInterface(I::iid, 0, &raw) : oru::eUnexpected;
  if (*rc >= 0 && raw == nullptr) *rc = oru::eUnexpected;
  return oru::objptr_t<I>(*rc >= 0 ? static_cast<I*>(raw) : nullptr);
}

}  // namespace

UpdatableSettingsReader::UpdatableSettingsReader(const oru::string16_t& folder, oru::ITracer* tracer,
                                                 oru::IServiceLocator* locator)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  oru::string16_t path = folder;
  oru::filesystem::PathAppend(path, m_file_name.c_str());
  uint32_t attributes = 0;
  // Only a missing file ends quietly here. m_stream stays empty, and GetSettingsStorage reports
  // that when it is asked.
  if (oru::filesystem::GetFileAttributes(path, attributes) < 0) {
    ORU_TRACE(m_tracer.get(), 500, << "File not found: " << path);
    return;
  }
  ORU_TRACE(m_tracer.get(), 700, << "Try open squeezed file " << path);
  oru::result_t rc = 0;
  const oru::objptr_t<IUnpacker> unpacker = Ask<IUnpacker>(m_locator.get(), &rc);
  if (rc < 0) throw oru::CheckResultFailedException(kUpdatableSettingsReaderSource, kPackerLine, rc);
  oru::objptr_t<oru::IIO> file;
  rc = platform_utils::OpenReadOnlyFile(path.c_str(), file.put());
  if (rc < 0) throw oru::CheckResultFailedException(kUpdatableSettingsReaderSource, kOpenLine, rc);
  oru::objptr_t<oru::IIO> stream;
  rc = unpacker->Unpack(file.get(), stream.put());
  // An unpacker that succeeds without giving a stream is treated as failed; otherwise the reader
  // would look like one whose file was missing.
  if (rc >= 0 && !stream) rc = oru::eUnexpected;
  if (rc < 0) throw oru::CheckResultFailedException(kUpdatableSettingsReaderSource, kUnpackLine, rc);
  m_stream = std::move(stream);
}

oru::result_t UpdatableSettingsReader::GetSettingsStorage(oru::IStorage** root) {
  try {
    if (root == nullptr) return oru::eInvalidArgument;
    *root = nullptr;
    if (!m_stream) throw oru::CheckFailedException(kUpdatableSettingsReaderSource, kNoStreamLine);
    uint64_t position = 0;
    // Parsing moves the shared stream's position, so each request rewinds first; a second call
    // would otherwise start where the first one stopped.
    oru::result_t rc = m_stream->Seek(0, 0, &position);
    if (rc < 0) throw oru::CheckResultFailedException(kUpdatableSettingsReaderSource, kRewindLine, rc);
    const oru::objptr_t<oru::IXmlStorageFactory2> factory = Ask<oru::IXmlStorageFactory2>(m_locator.get(), &rc);
    oru::objptr_t<oru::IStorage> opened;
    // The factory is touched only when Ask succeeded, since it is empty otherwise.
    if (rc >= 0) rc = factory->OpenStorage(m_stream.get(), 1, opened.put());
    if (rc >= 0 && !opened) rc = oru::eUnexpected;
    if (rc < 0) {
      throw oru::CheckResultFailedException(kUpdatableSettingsReaderSource, kParseLine, rc,
                                            oru::string16_t(u"Failed to parse config"));
    }
    // The name itself is not needed: a root whose name cannot be read throws here, while opened
    // still owns it and the caller's pointer is still null.
    static_cast<void>(storage::GetNodeName(opened.get()));
    *root = opened.detach();
    return oru::sOk;
  } catch (const oru::Exception& e) {
    ORU_TRACE(m_tracer.get(), 300, << e.GetMessageText());
    // Only a negative code is passed on. An exception carrying a success code would otherwise
    // reach the caller as success with no storage, so it becomes eUnknownException.
    const auto* coded = dynamic_cast<const oru::ResultCodeException*>(&e);
    return coded != nullptr && coded->result() < 0 ? coded->result() : oru::eUnknownException;
  } catch (const std::exception& e) {
    ORU_TRACE(m_tracer.get(), 300, << e.what());
    return oru::eUnknownException;
  }
}

oru::result_t UpdatableSettingsReader::ReadBasesHealthMonitorParams(BasesHealthMonitorParams& params) {
  oru::objptr_t<oru::IStorage> root;
  const oru::result_t rc = GetSettingsStorage(root.put());
  if (rc < 0) {
    ORU_TRACE(m_tracer.get(), 300, << "Check failed: GetSettingsStorage(config) (ORU_SUCCEEDED(_result)), result = "
                                   << oru::detail::MakeResultFormatter(rc) << " at line " << kReadParamsLine);
    return rc;
  }
  const uint32_t count = storage::GetChildCount(root.get());
  for (uint32_t i = 0; i < count; ++i) {
    const oru::objptr_t<oru::IStorage> node = storage::GetChild(root.get(), i);
    if (std::strcmp(storage::GetNodeName(node.get()).c_str(), kNodeName) != 0) continue;
    const oru::objptr_t<oru::IStorage> codes = storage::GetChild(node.get(), "CriticalUpdateErrorCodes");
    const uint32_t code_count = storage::GetChildCount(codes.get());
    for (uint32_t c = 0; c < code_count; ++c) {
      // Codes are appended to what the caller passed in, so reading twice into the same structure
      // doubles the list.
      params.criticalUpdateErrorCodes.push_back(storage::ReadOwnUInt32(storage::GetChild(codes.get(), c).get()));
    }
    const struct {
      const char* name;
      uint32_t* slot;
    } limits[] = {{"UpdateMinHoursFailPeriod", &params.updateMinHoursFailPeriod},
                  {"UpdateMaxFailCount", &params.updateMaxFailCount},
                  {"ProductMaxFailCount", &params.productMaxFailCount}};
    for (const auto& limit : limits) {
      uint32_t value = 0;
      // An absent or zero limit keeps the value already in params: with the defaults, an
      // UpdateMaxFailCount of 0 leaves 5, while 8 replaces it.
      if (storage::ReadUInt32(node.get(), limit.name, &value) && value != 0) *limit.slot = value;
    }
    // Later nodes of the same name are ignored.
    break;
  }
  return rc;
}

std::unique_ptr<IUpdatableSettingsReader> OpenUpdatableSettingsReader(const oru::string16_t& folder,
                                                                      oru::ITracer* tracer,
                                                                      oru::IServiceLocator* locator) {
  return std::make_unique<UpdatableSettingsReader>(folder, tracer, locator);
}

}  // namespace updates
