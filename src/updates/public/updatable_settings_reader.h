// The updatable configuration reader: the configuration that comes with the
// bases updates ("csprmz.xms" in a folder, packed), as a settings storage
// whose root's children are the nodes each user reads. Other subsystems open
// it through the factory that the updates subsystem installs here; until one
// is installed there is no reader, and a user goes on without the
// configuration.
//
// Threading: a reader belongs to the caller that opened it. The factory slot
// is read and set atomically.
#pragma once

#include <atomic>
#include <memory>

#include "runtime/basic_string.h"
#include "runtime/istorage.h"
#include "runtime/service_locator.h"

namespace updates {

inline constexpr const char16_t* kUpdatableSettingsFileName = u"csprmz.xms";

class IUpdatableSettingsReader {
 public:
  virtual ~IUpdatableSettingsReader() = default;
  // The configuration's root node with one reference for the caller; a
  // failure (no file, a document that does not parse) is traced at 300
  // through the reader's tracer and answered.
  virtual oru::result_t GetSettingsStorage(oru::IStorage** root) = 0;
};

// Opens the configuration file of `folder` (a path whose variables are
// expanded), tracing through `tracer`; a missing file is traced at 500 and
// shows in GetSettingsStorage. Throws what opening an unreadable file throws.
using UpdatableSettingsReaderFactory = std::unique_ptr<IUpdatableSettingsReader> (*)(
    const oru::string16_t& folder, oru::ITracer* tracer, oru::IServiceLocator* locator);

inline std::atomic<UpdatableSettingsReaderFactory>& UpdatableSettingsReaderFactorySlot() noexcept {
  static std::atomic<UpdatableSettingsReaderFactory> slot{nullptr};
  return slot;
}

// Installs `factory` (null: none) and answers the one it replaces.
inline UpdatableSettingsReaderFactory SetUpdatableSettingsReaderFactory(UpdatableSettingsReaderFactory factory) noexcept {
  return UpdatableSettingsReaderFactorySlot().exchange(factory);
}

// The installed factory's reader; null when none is installed.
inline std::unique_ptr<IUpdatableSettingsReader> OpenUpdatableSettings(const oru::string16_t& folder,
                                                                      oru::ITracer* tracer,
                                                                      oru::IServiceLocator* locator) {
  const UpdatableSettingsReaderFactory factory = UpdatableSettingsReaderFactorySlot().load();
  if (factory == nullptr) return nullptr;
  return factory(folder, tracer, locator);
}

}  // namespace updates
