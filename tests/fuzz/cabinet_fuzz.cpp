// A cabinet from outside (in-product message content, update packages) as
// the product unpacks it: into memory by a filter, walked, and into a folder
// from memory, all or nothing and nothing outside it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "platform_utils/cabinet/cabinet_extractor.h"

namespace {

namespace fs = std::filesystem;

struct World {
  World() { ztr_fuzz::SettleTimeZone(); }
  // Declared before file, box and destination, because their initialisers build paths from it in
  // declaration order.
  oru::test::TempFolder folder;
  std::string file = folder.File("in.cab");
  fs::path box = fs::path(folder.path()) / "box";
  fs::path destination = box / "out";
  std::unique_ptr<cabinet::CabinetExtractor> extractor = cabinet::CreateCabinetExtractor();
};

// Widens char by char with no decoding, so only ASCII paths come through unchanged.
oru::string16_t Wide(const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  return oru::string16_t(wide.c_str());
}

}  // namespace

ZTR_FUZZ_TARGET(cabinet) {
  const ztr_fuzz::WorldFor<World> world;
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before the extractor opens the path.
  std::ofstream(world->file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const oru::string16_t path = Wide(world->file);

  cabinet::CabinetExtractResult walked;
  world->extractor->VisitFiles(walked, path, [](const oru::string16_t&, int64_t) { return true; });

  cabinet::CabinetExtractResult in_memory;
  cabinet::ExtractedFiles files;
  world->extractor->ExtractToMemory(in_memory, path, files, {});
  if (in_memory.failed && !files.empty()) std::abort();

  // Only the parent is made here. "out" is left to the extractor, so its presence after a failure,
  // or any other entry in the box, counts as a broken promise.
  fs::create_directories(world->box);
  cabinet::CabinetExtractResult to_folder;
  world->extractor->ExtractFromMemory(to_folder, data, static_cast<uint32_t>(size), Wide(world->destination.string()),
                                      {});
  for (const auto& entry : fs::directory_iterator(world->box)) {
    if (entry.path() != world->destination) std::abort();
  }
  if (to_folder.failed && fs::exists(world->destination)) std::abort();
  // A world kept between inputs would otherwise carry "out" over, and the next failing cabinet
  // would abort because of this one's files.
  fs::remove_all(world->box);
  return 0;
}
