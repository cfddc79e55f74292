// A stand-in of the updatable configuration reader for tests: it reads the
// folder's "csprmz.xms" as plain XML (no packing), each element a node of a
// StorageTreeNode tree and each attribute a value of its node (a decimal
// number as a u32, anything else as 8-bit text). The document element is the
// root. As the reader does: a missing file traces "File not found: " and the
// path at 500 and GetSettingsStorage answers 0x80000072; a document that
// does not parse traces "Failed to parse config" at 300 and answers
// 0x8000004B. ScopedUpdatableSettingsReaderDouble installs the stand-in's
// factory for its scope and counts the readers it made.
#pragma once

#include <atomic>
#include <memory>

#include "runtime/basic_string.h"
#include "runtime/service_locator.h"
#include "updates/public/updatable_settings_reader.h"

namespace updates::test {

std::unique_ptr<IUpdatableSettingsReader> OpenUpdatableSettingsDouble(const oru::string16_t& folder,
                                                                      oru::ITracer* tracer,
                                                                      oru::IServiceLocator* locator);

class ScopedUpdatableSettingsReaderDouble {
 public:
  ScopedUpdatableSettingsReaderDouble();
  ~ScopedUpdatableSettingsReaderDouble();
  ScopedUpdatableSettingsReaderDouble(const ScopedUpdatableSettingsReaderDouble&) = delete;
  ScopedUpdatableSettingsReaderDouble& operator=(const ScopedUpdatableSettingsReaderDouble&) = delete;

  // Readers opened while installed.
  static int Opened();

 private:
  UpdatableSettingsReaderFactory m_previous;
};

}  // namespace updates::test
