#include "doubles/fixture_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace oru::test {

std::string FixtureFolder() {
  if (const char* build = std::getenv("ZTR_BUILD_DIR"); build != nullptr && *build != '\0') {
    return std::string(build) + "/fixtures";
  }
  // <build>/bin/<program>
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t bin = exe.find_last_of('/');
  const size_t build = bin == std::string::npos ? bin : exe.find_last_of('/', bin - 1);
  return (build == std::string::npos ? std::string(".") : exe.substr(0, build)) + "/fixtures";
}

std::string FixturePath(const std::string& name) { return FixtureFolder() + "/" + name; }

bool FixturesBuilt() {
  struct stat st{};
  return ::stat(FixtureFolder().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace oru::test
