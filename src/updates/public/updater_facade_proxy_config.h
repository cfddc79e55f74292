// The configuration "UpdaterFacadeProxyFactory" of the host's bases updater:
// where the updater keeps its bases, data and temporary files, where the
// update index and configuration lie, its sources, region and signature mode.
// A reader constructs the record with its defaults and has the host's
// service manager fill it under that name; the update controller writes it.
//
// Header-only: the host's service manager makes and fills the same record.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace updates {

inline constexpr const char16_t* kUpdaterFacadeProxyFactoryName = u"UpdaterFacadeProxyFactory";

inline constexpr oru::types::serid_t kUpdaterFacadeProxyFactoryConfigSerId = 0xEA00A27F;
// The source record has no id of its own in the updater's format; ours.
inline constexpr oru::types::serid_t kUpdateSourceSerId = 0xEA00A280;

// Source kinds.
inline constexpr uint32_t kUpdateSourceHttp = 2;
inline constexpr uint32_t kUpdateSourceHttps = 7;

// One update source: its kind, then fields the product copies unchanged.
struct UpdateSource {
  uint32_t kind = kUpdateSourceHttp;
  oru::string16_t first;
  oru::string16_t second;
  uint8_t value = 0;
};
ORU_SER_OBJECT(UpdateSource, kUpdateSourceSerId);

inline constexpr oru::SerFieldDescriptor kUpdateSourceFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "kind", 0, ORU_SER_OFFSET_SIZE(UpdateSource, kind)),
    oru::SerField(oru::ser_type::kString16, "first", 0, ORU_SER_OFFSET_SIZE(UpdateSource, first)),
    oru::SerField(oru::ser_type::kString16, "second", 0, ORU_SER_OFFSET_SIZE(UpdateSource, second)),
    oru::SerField(oru::ser_type::kUInt8, "value", 0, ORU_SER_OFFSET_SIZE(UpdateSource, value)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kUpdateSourceDescriptor{
    kUpdateSourceSerId, "UpdateSource", static_cast<uint32_t>(sizeof(UpdateSource)), kUpdateSourceFields,
    &oru::SerObjDescriptorImpl<UpdateSource>::kOperations};
inline constinit const oru::SerObjDescriptor* const UpdateSource_SerObjTraits::descriptor =
    &kUpdateSourceDescriptor;

struct UpdaterFacadeProxyFactoryConfig {
  UpdaterFacadeProxyFactoryConfig() { sources.resize(1); }

  oru::vector_t<UpdateSource> sources;
  uint32_t value = 0;
  // The updater's mode; the update controller sets 7.
  uint32_t mode = 0;
  oru::string16_t baseFolder = u"%BaseFolder%";
  oru::string16_t dataFolder = u"%DataFolder%";
  oru::string16_t tempFolder = u"%DataFolder%/temp/";
  oru::string16_t updaterTempFolder;
  oru::string16_t text;
  oru::string16_t updateRoot = u"index/u1313g.xml";
  oru::string16_t updateConfig = u"updates/upd/updcfg2.xml";
  oru::string16_t text2;
  uint32_t value2 = 0;
  // Two-letter country code; empty when not known.
  oru::string16_t region;
  uint8_t flag1 = 1;
  uint8_t flag2 = 1;
  oru::string16_t text3;
  // The bases' signature mode; the update controller sets 2.
  uint32_t signature = 0;
};
ORU_SER_OBJECT(UpdaterFacadeProxyFactoryConfig, kUpdaterFacadeProxyFactoryConfigSerId);

inline constexpr oru::SerFieldDescriptor kUpdaterFacadeProxyFactoryConfigFields[] = {
    oru::SerVectorField(kUpdateSourceSerId, "sources", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, sources),
                        &oru::SerVectorHelperImpl<oru::vector_t<UpdateSource>>::kHelper),
    oru::SerField(oru::ser_type::kUInt32, "value", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, value)),
    oru::SerField(oru::ser_type::kUInt32, "mode", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, mode)),
    oru::SerField(oru::ser_type::kString16, "baseFolder", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, baseFolder)),
    oru::SerField(oru::ser_type::kString16, "dataFolder", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, dataFolder)),
    oru::SerField(oru::ser_type::kString16, "tempFolder", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, tempFolder)),
    oru::SerField(oru::ser_type::kString16, "updaterTempFolder", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, updaterTempFolder)),
    oru::SerField(oru::ser_type::kString16, "text", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, text)),
    oru::SerField(oru::ser_type::kString16, "updateRoot", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, updateRoot)),
    oru::SerField(oru::ser_type::kString16, "updateConfig", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, updateConfig)),
    oru::SerField(oru::ser_type::kString16, "text2", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, text2)),
    oru::SerField(oru::ser_type::kUInt32, "value2", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, value2)),
    oru::SerField(oru::ser_type::kString16, "region", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, region)),
    oru::SerField(oru::ser_type::kUInt8, "flag1", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, flag1)),
    oru::SerField(oru::ser_type::kUInt8, "flag2", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, flag2)),
    oru::SerField(oru::ser_type::kString16, "text3", 0, ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, text3)),
    oru::SerField(oru::ser_type::kUInt32, "signature", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterFacadeProxyFactoryConfig, signature)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kUpdaterFacadeProxyFactoryConfigDescriptor{
    kUpdaterFacadeProxyFactoryConfigSerId, "UpdaterFacadeProxyFactoryConfig",
    static_cast<uint32_t>(sizeof(UpdaterFacadeProxyFactoryConfig)), kUpdaterFacadeProxyFactoryConfigFields,
    &oru::SerObjDescriptorImpl<UpdaterFacadeProxyFactoryConfig>::kOperations};
inline constinit const oru::SerObjDescriptor* const UpdaterFacadeProxyFactoryConfig_SerObjTraits::descriptor =
    &kUpdaterFacadeProxyFactoryConfigDescriptor;

}  // namespace updates
