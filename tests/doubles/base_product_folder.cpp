/*
 * Fills a temporary folder with copies of one fixture library, each under a base product's file
 * name, loads every copy and points its exports at the simulated product. The destructor body
 * frees the module handles before the folder member is destroyed.
 */
#include "doubles/base_product_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "doubles/fixture_files.h"
#include "fixtures/remote_fixture_hooks.h"
#include "oru_host/simulations/base_product_simulation.h"
#include "win32/processes/library_loader.h"

namespace oru::test {

BaseProductFolder::BaseProductFolder() {
  for (const char* name : {"remote_oru_belvok_loader.dll", "bvremote.dll", "product_metainfo.dll"}) Place(name);
}

BaseProductFolder::~BaseProductFolder() {
  for (::win32::HMODULE module : m_hooked) ::win32::FreeLibrary(module);
}

void BaseProductFolder::Place(const std::string& name) {
  const std::string path = m_folder.File(name);
  std::error_code error;
  std::filesystem::copy_file(FixturePath("remote_fixture.so"), path, error);
  // A failed assertion returns from Place alone; the constructor still goes on to the next name.
  ASSERT_FALSE(error) << path << ": " << error.message();
  // Trusted code only: nobody else may change it.
  ::chmod(path.c_str(), 0600);
  const ::win32::HMODULE module = ::win32::LoadLibraryW(Widen(path).c_str());
  ASSERT_NE(module, nullptr) << path;
  // Recorded before the hook lookup, so the destructor frees the module even when the assertions
  // below fail.
  m_hooked.push_back(module);
  using Product = oru_host::SimulatedBaseProduct;
  const RemoteFixtureHooks hooks{&Product::GetRemoteOruLoader, &Product::SetAuthorizationData, nullptr,
                                 &Product::GetObjectFactory};
  const auto set_hooks =
      reinterpret_cast<SetRemoteHooksFunc>(::win32::GetLibraryProcAddress(module, "ZtrSetRemoteHooks"));
  ASSERT_NE(set_hooks, nullptr);
  set_hooks(&hooks);
}

}  // namespace oru::test
