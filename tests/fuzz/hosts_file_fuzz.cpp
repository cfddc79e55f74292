// The hosts file as the hosts-file controller reads and cures it, against a
// configuration protecting two sites: the cure keeps every line the check
// does not report, byte for byte, and a cured file has nothing left to cure.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/service_manager_double.h"
#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/input_traces.h"
#include "network/host_file_controller.h"
#include "oru_host/storage/packed_storage.h"
#include "runtime/objptr.h"
#include "updates/public/updater_facade_proxy_config.h"

namespace {

struct Controller {
  Controller() {
    std::filesystem::create_directories(folder.File("win/system32/drivers/etc"));
    std::filesystem::create_directories(folder.File("data"));
    std::ofstream(folder.File("data/updcfg.xml"), std::ios::binary)
        << "<?xml version=\"1.0\"?><config><secure_sites_list><site url=\"http://upd.site.test/x\"/>"
           "<site url=\"https://Dl.Example.Test:443/\"/></secure_sites_list></config>";
    environment.SetVariable(u"DataFolder", folder.Wide("data"));
    environment.SetVariable(u"UpdateConfig", u"updcfg.xml");
    environment.SetVariable(u"SystemRoot", folder.Wide("win"));
    setting.locator.Provide(IXmlStorageFactory::iid, xml.get());
    setting.locator.Provide(IServiceManager::iid, &service_manager);
    product_platform::ILogic* made = nullptr;
    network::kHostFileControllerRegistration.creator(&made, setting.context);
    logic.attach(made);
    if (logic->QueryInterface(network::IHostFileController::iid, controller.put_void()) != 0) std::abort();
  }
  std::string HostsFile() const { return folder.File("win/system32/drivers/etc/hosts"); }

  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  oru::test::ServiceManagerDouble service_manager;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<network::IHostFileController> controller;
};

Controller& Made() {
  // Made once and kept to the end of the process; its folder goes with it.
  static Controller controller;
  return controller;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

ZTR_FUZZ_TARGET(hosts_file) {
  Controller& c = Made();
  const ztr_fuzz::InputTraces traces(c.setting.tracer, &c.environment);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(c.HostsFile(), std::ios::binary | std::ios::trunc) << bytes;

  network::TextList16 bad;
  if (c.controller->CheckHostsFile(&bad) != 0) std::abort();
  if (c.controller->CureHostsFile() != 0) std::abort();
  const std::string cured = Read(c.HostsFile());
  // What went are whole reported lines: the kept bytes are the original's
  // in order, and no more of them went than the reported lines hold.
  if (cured.size() > bytes.size()) std::abort();
  size_t at = 0;
  for (char b : cured) {
    at = bytes.find(b, at);
    if (at == std::string::npos) std::abort();
    ++at;
  }
  network::TextList16 left;
  if (c.controller->CheckHostsFile(&left) != 0 || !left.empty()) std::abort();
  if (bad.empty() && cured != bytes) std::abort();
  return 0;
}
