// The error report's archive as its writer makes it from what it is given:
// a report file with the byte ranges to send of it, the entry name, and the
// metadata text the user wrote. The input is split as
//   u8 flags (bit 0: whole file), u8 range count (up to 4), per range u32
//   offset and u32 length, u8 name length and the name, u16 metadata length
//   and the metadata, then the file's content.
// What the writer closes must extract again, every entry as long as its
// range of the file gives.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "platform_utils/zipper.h"

namespace {

namespace fs = std::filesystem;

struct World {
  World() { ztr_fuzz::SettleTimeZone(); }
  oru::test::TempFolder folder;
  std::string report = folder.File("report.dmp");
  std::string archive = folder.File("report.zip");
  fs::path extracted = fs::path(folder.path()) / "out";
};

oru::string16_t Wide(const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  return oru::string16_t(wide.c_str());
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t Take(size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  std::string Text(size_t length) {
    length = std::min(length, m_size - m_at);
    std::string text(reinterpret_cast<const char*>(m_data + m_at), length);
    m_at += length;
    return text;
  }
  std::string Rest() { return Text(m_size - m_at); }

 private:
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ZTR_FUZZ_TARGET(report_archive) {
  const ztr_fuzz::WorldFor<World> world;
  Input input(data, size);
  const bool whole_file = (input.Take(1) & 1) != 0;
  const uint32_t count = std::min<uint32_t>(input.Take(1), 4);
  std::vector<zipper::FileRange> ranges;
  for (uint32_t i = 0; i < count; ++i) ranges.push_back({input.Take(4), input.Take(4)});
  std::string name = input.Text(input.Take(1));
  // Report files are named by the product; only their letters vary here.
  for (char& c : name) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
  const std::string metadata = input.Text(input.Take(2));
  const std::string content = input.Rest();
  std::ofstream(world->report, std::ios::binary | std::ios::trunc) << content;
  fs::remove(world->archive);

  {
    zipper::ZipWriter writer(1);
    if (!writer.Open(Wide(world->archive))) std::abort();
    const std::u16string entry(name.begin(), name.end());
    if (!writer.AddFileRanges(Wide(world->report), entry.c_str(), ranges.data(), static_cast<uint32_t>(ranges.size()),
                              whole_file)) {
      std::abort();
    }
    if (!writer.AddMetadata(metadata.data(), static_cast<uint32_t>(metadata.size()))) std::abort();
    if (!writer.Close()) std::abort();
  }

  fs::remove_all(world->extracted);
  // Ranges that name the same entry twice are the caller's to avoid.
  if (ranges.size() > 1 && whole_file) return 0;
  if (!zipper::UnzipToFolder(Wide(world->archive), Wide(world->extracted.string()))) std::abort();
  if (Read(world->extracted / "metadata.json") != metadata) std::abort();
  const std::string base = name.empty() ? "report.dmp" : name;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const std::string entry = whole_file ? base : base + ".chunk" + std::to_string(i);
    const uint64_t from = std::min<uint64_t>(ranges[i].offset, content.size());
    const uint64_t length = std::min<uint64_t>(ranges[i].length, content.size() - from);
    if (Read(world->extracted / entry) != content.substr(from, length)) std::abort();
  }
  fs::remove_all(world->extracted);
  return 0;
}
