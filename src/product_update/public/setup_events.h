// How the download task and the setup channel report to the product-update
// logic. The sink is a plain callback interface without reference counting:
// its owner (the logic) outlives every task it hands it to.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace bl::product_update {

// What a finished download of the distributive left.
struct SetupDownloadInfo {
  oru::string16_t setupPath;
  oru::vector_t<oru::string16_t> files1;
  oru::vector_t<oru::string16_t> files2;
  uint64_t setupSize = 0;
  bool flag1 = false;
  bool flag2 = false;
};

class ISetupEventsSink {
 public:
  virtual void OnSetupDownloaded() = 0;                                                     // slot 0
  // The caller checks the answer.
  virtual oru::result_t OnDownloadFinished(oru::result_t status, const SetupDownloadInfo& info) = 0;  // slot 1
  virtual void OnInstallationStartFailed(oru::result_t result) = 0;                         // slot 2
  virtual void OnInstallationStarted(uint32_t process_id) = 0;                              // slot 3
  // The primary log first.
  virtual void OnInstallationLogs(const oru::vector_t<oru::string16_t>& logs) = 0;          // slot 4
  virtual void OnInteractiveSetupStarted(uint32_t process_id) = 0;                          // slot 5

 protected:
  ~ISetupEventsSink() = default;
};

}  // namespace bl::product_update
