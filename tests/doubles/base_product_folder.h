// A base product's installation folder for tests: its two remote-access
// libraries and its meta-information module, each a copy of the remote
// fixture library whose exports forward to the simulated base product
// (oru_host/simulations/base_product_simulation.h). Removed, with the test's own
// handles on the copies, when the object goes.
#pragma once

#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "win32/system/types.h"

namespace oru::test {

class BaseProductFolder {
 public:
  // Places the libraries; a fixture that cannot be placed fails the test.
  BaseProductFolder();
  ~BaseProductFolder();
  BaseProductFolder(const BaseProductFolder&) = delete;
  BaseProductFolder& operator=(const BaseProductFolder&) = delete;

  std::u16string Wide() const { return m_folder.Wide(); }

 private:
  void Place(const std::string& name);

  TempFolder m_folder;
  std::vector<::win32::HMODULE> m_hooked;
};

}  // namespace oru::test
