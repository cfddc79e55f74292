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

}  // namespace oru::test
