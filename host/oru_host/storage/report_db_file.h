// The file of the host's report database (report_db_host.h) is held to the
// registry database's rules: made 0600, never through a symbolic link,
// marked with its own application id, and a file that is not this host's
// report database (another application's, or no database at all) is refused
// untouched. One of an earlier version (its tables, no id yet) is taken and
// marked when it is opened.
#pragma once

#include <cstdint>
#include <string>

namespace oru_host {

// SQLite's application id of the file ("ZTRP").
inline constexpr uint32_t kReportDbApplicationId = 0x5A545250;

// Empty when `path` may be opened as the report database (a missing one is
// left for ReportDbHost::Open, which makes it 0600 beside its place and moves
// it in whole), else why not, naming the file: "reports.db is a symbolic link",
// "reports.db is another application's database (application id 0x...)".
// A refused file is left as it was.
std::string ReportDbRefusal(const std::string& path);

}  // namespace oru_host
