// The settings of a scan task as far as the settings upgrade reads them:
// its first nine own words, and the "unchanged objects" settings, which
// begin with the same nine words. Both are registered with the host.
#pragma once

#include <cstdint>

#include "core/public/bl_settings.h"
#include "runtime/serializable.h"

class cForUnchangedObjects : public cSerializableOf<cForUnchangedObjects, cSerializable, 0xF1A00> {
 public:
  uint32_t word1 = 0;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  uint32_t word6 = 0;
  uint32_t word7 = 0;
  uint32_t word8 = 0;
  uint32_t word9 = 0;

  oru::result_t CopyFields(const cForUnchangedObjects& source) noexcept {
    word1 = source.word1;
    word2 = source.word2;
    word3 = source.word3;
    word4 = source.word4;
    word5 = source.word5;
    word6 = source.word6;
    word7 = source.word7;
    word8 = source.word8;
    word9 = source.word9;
    return oru::sOk;
  }
};

class cScanSettings : public cSerializableOf<cScanSettings, cTaskSettings, 0xF5100> {
 public:
  uint32_t word1 = 0;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  uint32_t word6 = 0;
  uint32_t word7 = 0;
  uint32_t word8 = 0;
  uint32_t word9 = 0;
  bv_oru::SerializablePtr forUnchangedObjects;  // cForUnchangedObjects, or empty

  oru::result_t CopyFields(const cScanSettings& source) noexcept {
    static_cast<void>(cTaskSettings::CopyFields(source));
    word1 = source.word1;
    word2 = source.word2;
    word3 = source.word3;
    word4 = source.word4;
    word5 = source.word5;
    word6 = source.word6;
    word7 = source.word7;
    word8 = source.word8;
    word9 = source.word9;
    forUnchangedObjects.CopyFrom(source.forUnchangedObjects);
    return oru::sOk;
  }
};
