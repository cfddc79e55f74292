// A ZIP archive from outside (a downloaded or handed-over package) as the
// product extracts it: into a folder, all or nothing, nothing written
// outside it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "platform_utils/zipper.h"

namespace {

namespace fs = std::filesystem;

struct World {
  World() { ztr_fuzz::SettleTimeZone(); }
  oru::test::TempFolder folder;
  std::string archive = folder.File("in.zip");
  fs::path destination = fs::path(folder.path()) / "box" / "out";
};

oru::string16_t Wide(const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  return oru::string16_t(wide.c_str());
}

}  // namespace

ZTR_FUZZ_TARGET(zip_archive) {
  const ztr_fuzz::WorldFor<World> world;
  std::ofstream(world->archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fs::create_directories(world->destination.parent_path());
  const bool extracted = zipper::UnzipToFolder(Wide(world->archive), Wide(world->destination.string()));
  // Whatever the archive holds lands below the destination or nowhere.
  for (const auto& entry : fs::directory_iterator(world->destination.parent_path())) {
    if (entry.path() != world->destination) std::abort();
  }
  if (!extracted && fs::exists(world->destination)) std::abort();
  fs::remove_all(world->destination.parent_path());
  return 0;
}
