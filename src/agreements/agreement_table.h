// The agreements manager's table: agreement id (ordered byte by byte) to its
// entries, several per id (versions, or an explicit and an auxiliary
// definition) in the order they were inserted.
#pragma once

#include <cstdint>
#include <map>

#include "core/public/agreements_manager.h"
#include "runtime/basic_string.h"

namespace licensing::agreements {

struct AgreementEntry {
  oru::string8_t version;  // never empty
  oru::string8_t kind;
  uint64_t modificationDate = 0;
  AcceptanceState state = NotAccepted;
  bool auxiliary = false;
};

struct AgreementIdLess {
  bool operator()(const oru::string8_t& a, const oru::string8_t& b) const noexcept { return a.view() < b.view(); }
};

using AgreementTable = std::multimap<oru::string8_t, AgreementEntry, AgreementIdLess>;

}  // namespace licensing::agreements
