// The edition's packed data base: its path turned into the unpacked stream,
// and the values read from the XML storage opened over it.
#pragma once

#include <cstdint>

#include "contracts/storage/packed_storage.h"
#include "runtime/iobject.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace vant::updatable_base {

class BaseFileLoader {
 public:
  // Opens the file at once (its %Bases% expanded through the host
  // environment); every failure throws oru::CheckResultFailedException with
  // its message.
  BaseFileLoader(oru::IServiceLocator* locator, const char16_t* path);

  oru::IIO* stream() const noexcept { return m_stream.get(); }

 private:
  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IIO> m_stream;
};

}  // namespace vant::updatable_base

class StorageReader {
 public:
  static constexpr const char* kEnableThresholdPath = "wifi_protection_config/EnableThresholdValue";

  StorageReader(oru::ITracer* tracer, oru::IStorage* root);

  // The node at `path` ('/' or '\\' between names, empty names skipped; ""
  // is the root); a failed step is traced and its code answered.
  oru::result_t GetNodeByPath(const char* path, oru::IStorage** node);
  // The "value" attribute of the threshold node; `*value` changes only when
  // it is read.
  oru::result_t GetNodeAttributeValue(uint32_t* value);

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IStorage> m_root;
};
