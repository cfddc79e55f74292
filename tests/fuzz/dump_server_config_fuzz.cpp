// The dump-server configuration as the error-report uploader reads it: the
// best product line for a few product identities, a target drawn for each
// kind of report, and the version texts of its attributes.
#include <cstdlib>
#include <string>

#include "diagnostics/dump_server_config.h"
#include "fuzz/fuzz_target.h"

ZTR_FUZZ_TARGET(dump_server_config) {
  using namespace error_reporting;
  // The copy supplies the terminating zero that the raw input lacks. ParseVersionRange, given
  // c_str(), sees the text only up to its first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)ParseVersionRange(text.c_str());
  (void)ParseFiveVersion(text, 0xFFFF);

  DumpServerConfig config;
  const oru::result_t loaded = config.LoadFromText(text);
  if (loaded != 0 && loaded != static_cast<oru::result_t>(0x8000004C)) std::abort();
  // Three cases: an ordinary version, a customised product with every version part at 65535, and
  // an empty name with the default version.
  ProductIdentity identities[3];
  identities[0].name = "ZTR";
  identities[0].version = {21, 3, 0, 0, 0};
  identities[1].name = "ZTR";
  identities[1].version = {65535, 65535, 65535, 65535, 65535};
  identities[1].customization = "oem";
  identities[2].name = "";
  // Derived from the input, so a crashing input draws the same target when replayed. Overflow
  // simply wraps; "AB" gives 65 * 31 + 66 = 2081.
  uint32_t seed = 0;
  for (char c : text) seed = seed * 31 + static_cast<uint8_t>(c);
  for (const ProductIdentity& identity : identities) {
    for (DumpServerReportType kind : {DumpServerReportType::product, DumpServerReportType::bsod,
                                      DumpServerReportType::setup}) {
      std::string url;
      // Called after a failed load too, with the flag telling it so; even then the result must be
      // one of the four codes below.
      const oru::result_t rc = ChooseUploadTarget(config, loaded == 0, identity, kind, seed, url);
      if (rc != 0 && rc != 1 && rc != static_cast<oru::result_t>(0x80000046) &&
          rc != static_cast<oru::result_t>(0x8000004C)) {
        std::abort();
      }
    }
    // The direct queries below run only on a configuration that loaded.
    if (loaded != 0) continue;
    for (const DumpServerProductLine& line :
         NarrowToBestProduct(identity.version, config.FindProducts(identity.name, identity.customization, identity.version))) {
      std::vector<DumpServerTarget> targets;
      if (!config.FindReportTargets(line, DumpServerReportType::product, targets)) continue;
      std::string url;
      (void)PickUploadTarget(targets, seed, url);
    }
  }
  return 0;
}
