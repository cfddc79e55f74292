// What the host answers the portal client from the machine's own files and
// environment: one a line, the machine id file, the board's DMI UUID file,
// the file system's UUID, LANG, and the disk asked for. Every answer is a
// text of its file's first line up to a NUL, or "not found".
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "oru_host/network/portal_host_services.h"

namespace {

std::vector<std::string> Lines(std::string_view text, size_t count) {
  std::vector<std::string> lines;
  while (lines.size() < count) {
    const size_t newline = text.find('\n');
    lines.emplace_back(text.substr(0, newline));
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  lines.resize(count);
  return lines;
}

void CheckAnswer(oru::result_t rc, const oru::string8_t& text, const std::string& line) {
  if (rc != 0) return;
  if (std::string_view(text.c_str()) != std::string_view(line.c_str())) std::abort();
}

}  // namespace

ZTR_FUZZ_TARGET(portal_answers) {
  const std::vector<std::string> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size), 5);
  oru_host::PortalHostSources sources;
  sources.variable = [&lines](const char* name) {
    return std::string(name) == "LANG" ? std::string(lines[3].c_str()) : std::string();
  };
  sources.first_line = [&lines](const std::string& path, std::string* line) {
    if (path == "/etc/machine-id") *line = lines[0];
    else if (path == "/sys/class/dmi/id/product_uuid") *line = lines[1];
    else return false;
    return true;
  };
  sources.file_system_uuid = [&lines](const std::string&, std::string* uuid) {
    *uuid = lines[2];
    return !lines[2].empty();
  };
  const oru::objptr_t<oru_host::PortalHostServices> services = oru_host::PortalHostServices::Create(sources);
  oru::string8_t machine;
  CheckAnswer(services->GetMachineComponent(&machine), machine, lines[0]);
  oru::string8_t board;
  CheckAnswer(services->GetBoardComponent(&board), board, lines[1]);
  std::u16string disk(lines[4].begin(), lines[4].end());
  for (char16_t& c : disk) c = static_cast<char16_t>(c & 0xFF);
  oru::string8_t uuid;
  CheckAnswer(services->GetDiskComponent(oru::string16_t(disk.data(), static_cast<uint32_t>(disk.size())), &uuid), uuid,
              lines[2]);
  oru::string8_t region;
  if (services->GetRegion(&region) == 0 && region.size() != 2) std::abort();
  return 0;
}
