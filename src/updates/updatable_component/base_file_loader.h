// Reads one data file of an updater component: the component's storage is
// found through the host (or handed in with an update), the file looked up
// among the storage root's items by its exact name, opened as "/<name>" and
// unpacked by the host's packer. Parses nothing.
//
// Every failure throws: a missing host interface or a failed host call
// oru::CheckResultFailedException with its code, a file that is not there
// oru::CheckFailedException. Short-lived, one thread at a time.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "updates/public/host_updater.h"

namespace product_platform::updatable_component {

inline constexpr const char* kBaseFileLoaderSource = "platform/util/updatable_component/base_file_loader";

class BaseFileLoader {
 public:
  BaseFileLoader(oru::IServiceLocator* locator, const oru::string16_t& component);

  // From the installed storage of the loader's component.
  oru::objptr_t<oru::IIO> Load(const oru::string16_t& file);
  // From a storage the caller has (an update's).
  oru::objptr_t<oru::IIO> LoadFromStorage(updater::IComponentStorage* storage, const oru::string16_t& file);
  // The item itself, still packed.
  oru::objptr_t<oru::IIO> OpenFileFromStorage(updater::IComponentStorage* storage, const oru::string16_t& file);

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
  // The stream of the latest load, kept until the next one.
  oru::objptr_t<oru::IIO> m_last;
  oru::string16_t m_component;
};

}  // namespace product_platform::updatable_component
