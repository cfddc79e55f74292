// What an installation over an older version (21.2) leaves for the product's
// first start: the old settings as "install.cfg" in the product folder. The
// old product is a "vant" with settings version 212; its "Protection" is off
// at level 3, its "Updater" and "ProcMon" off too (neither is carried over);
// it had settings of the keyboard service and of one other service, and
// persistent data of the application investigator (reset by an upgrade) and
// of one other owner ("other", kept).
#pragma once

#include <string>

namespace oru::test {

// The file's bytes.
std::string OlderInstallationConfig();

// The data folder `data_dir` (made when missing, owner-only) as an installer
// over that version leaves it: the product folder "<data_dir>/product" with
// its "install.cfg" and, in the registry, the product folder in the
// environment key and the "Product" profile in init mode after an upgrade
// (0x41). Answers the product folder; empty on failure.
std::string LayOlderInstallation(const std::string& data_dir);

}  // namespace oru::test
