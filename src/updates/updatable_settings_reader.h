// UpdatableSettingsReader: opens the updatable configuration "csprmz.xms" of
// a folder (packed, unpacked by the host's unpacker), hands out its settings
// storage (the host's XML storage over the unpacked stream) and reads the
// bases health monitor's node from it.
//
// Threading: a reader belongs to the caller that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "updates/public/updatable_settings_reader.h"

namespace updates {

inline constexpr const char* kUpdatableSettingsReaderSource = "zad_platform/src/bl_lib/updatable_settings_reader";

// The bases health monitor's limits; the defaults are its own.
struct BasesHealthMonitorParams {
  std::vector<uint32_t> criticalUpdateErrorCodes;
  uint32_t updateMinHoursFailPeriod = 24;
  uint32_t updateMaxFailCount = 5;
  uint32_t productMaxFailCount = 5;
};

class UpdatableSettingsReader final : public IUpdatableSettingsReader {
 public:
  // A missing file is traced at 500 and leaves no stream; a file that cannot
  // be opened or unpacked throws oru::CheckResultFailedException.
  UpdatableSettingsReader(const oru::string16_t& folder, oru::ITracer* tracer, oru::IServiceLocator* locator);

  oru::result_t GetSettingsStorage(oru::IStorage** root) override;
  // The first root child "BasesHealthMonitorUpdatableParams": its codes
  // appended, its non-zero limits taken. The storage's failure is answered;
  // a node or value that cannot be read throws storage::StorageException.
  oru::result_t ReadBasesHealthMonitorParams(BasesHealthMonitorParams& params);

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::string16_t m_file_name = kUpdatableSettingsFileName;
  oru::objptr_t<oru::IIO> m_stream;
};

// The reader's factory, as the public slot takes it.
std::unique_ptr<IUpdatableSettingsReader> OpenUpdatableSettingsReader(const oru::string16_t& folder,
                                                                      oru::ITracer* tracer,
                                                                      oru::IServiceLocator* locator);

}  // namespace updates
