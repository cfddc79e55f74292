// Reads and writes the tracing settings kept in the registry branch of the
// performance monitor, through a storage of the host's registry storages
// opened on that branch. The branch must exist.
#pragma once

#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"

namespace product::performance {

struct IRDUSettingsStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0x879B9FF1;

  // A missing value fails the whole read.
  virtual oru::result_t ReadSettings(PerfmonServiceSettings* out) = 0;         // slot 3
  virtual oru::result_t WriteSettings(const PerfmonServiceSettings* settings) = 0;  // slot 4
  // The change marker "TraceReady", only ever read.
  virtual oru::result_t ReadReadyKey(uint32_t* out) = 0;  // slot 5
  // The deleting destructor's slot in the shared layout; objects go by
  // Release, so it does nothing.
  virtual void Reserved6() = 0;  // slot 6

 protected:
  ~IRDUSettingsStorage() = default;
};

class RDUSettingsStorageImpl final : public oru::LocatorObjectImpl<IRDUSettingsStorage> {
 public:
  // Opens the branch; a failure fails the creation.
  explicit RDUSettingsStorageImpl(oru::IServiceLocator* locator);

  oru::result_t ReadSettings(PerfmonServiceSettings* out) override;
  oru::result_t WriteSettings(const PerfmonServiceSettings* settings) override;
  oru::result_t ReadReadyKey(uint32_t* out) override;
  void Reserved6() override {}

 private:
  uint32_t ReadValue(const char* name, uint32_t line);
  void WriteValue(const char* name, uint32_t value, uint32_t line);
  void TraceSettings(const char* method, const char* caption, const PerfmonServiceSettings& settings);

  oru::objptr_t<oru::IStorage> m_storage;
};

}  // namespace product::performance
