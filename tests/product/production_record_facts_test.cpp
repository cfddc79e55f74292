// The facts of every record of the production tables, as sets of ids per
// field, against a table written down once: however a record comes to be
// made, the container must be handed the same facts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/framework/logic_registration.h"
#include "product/production_logics.h"

namespace product_inventory {
namespace {

using Ids = std::set<uint32_t>;

// Holds one record's facts in comparable form. Being sets, the id fields forget order and repeats,
// so two lists that differ only in those count as equal.
struct RecordFacts {
  uint32_t clsid;
  const char* name;  // null: the record names none
  // Only whether a creator is set; which function it is does not enter the comparison.
  bool creator;
  Ids required;
  Ids optional;
  Ids exclusive;
  Ids published;
  Ids received;
  Ids subscribed;
  Ids fired;
};

#include "product/production_record_facts.inc"

// Walks a list up to its closing 0, which is not stored. A null list and one holding only the 0
// both give the empty set; 5, 3, 5, 0 gives {3, 5}.
Ids IdsOf(const uint32_t* list) {
  Ids ids;
  for (; list != nullptr && *list != 0; ++list) ids.insert(*list);
  return ids;
}

// The values are matched to the members by position. Seven neighbouring members share one type, so
// a swapped pair would still compile and put ids under the wrong field.
RecordFacts FactsOf(const bl_lib::LogicRegistration& record) {
  return RecordFacts{record.clsid,
                     record.displayName,
                     record.creator != nullptr,
                     IdsOf(record.requiredInterfaces),
                     IdsOf(record.optionalInterfaces),
                     IdsOf(record.exclusiveInterfaces),
                     IdsOf(record.publishedInterfaces),
                     IdsOf(record.receivedEvents),
                     IdsOf(record.subscribedEvents),
                     IdsOf(record.firedEvents)};
}

// Pads to eight digits, so 0xA61617 reads 0x00A61617. With the prefix and the closing null that
// takes 11 of the 16 chars.
std::string Hex(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

std::string Text(const Ids& ids) {
  std::string text = "{";
  // A size above 1 means an id already follows the brace, so the comma goes only between ids.
  for (uint32_t id : ids) text += (text.size() > 1 ? ", " : "") + Hex(id);
  return text + "}";
}

// A null name prints without quotes, which keeps it apart from an empty name, printed as two
// quotes.
std::string Quoted(const char* name) {
  if (name == nullptr) return "nullptr";
  std::string text = "\"";
  for (const char* c = name; *c != 0; ++c) text += *c == '\t' ? std::string("\\t") : std::string(1, *c);
  return text + "\"";
}

// The row as the table writes it, so that a difference reads as the row to
// compare.
std::string Row(const RecordFacts& facts) {
  std::ostringstream row;
  row << "    {" << Hex(facts.clsid) << ", " << Quoted(facts.name) << ", " << (facts.creator ? "true" : "false");
  for (const Ids* ids : {&facts.required, &facts.optional, &facts.exclusive, &facts.published, &facts.received,
                         &facts.subscribed, &facts.fired}) {
    row << ", " << Text(*ids);
  }
  row << "},";
  return row.str();
}

bool SameName(const char* a, const char* b) {
  // If either name is null, they match only when both are; the strings are built only from
  // non-null pointers.
  return (a == nullptr || b == nullptr) ? a == b : std::string(a) == b;
}

const RecordFacts* FindFacts(uint32_t clsid) {
  for (const RecordFacts& facts : kRecordFacts) {
    if (facts.clsid == clsid) return &facts;
  }
  return nullptr;
}

TEST(ProductionRecordFactsTest, EveryRecordStatesTheFactsWrittenDownForIt) {
  const bl_lib::RegistrationTables& tables = bl_lib::ProductionTables();
  std::set<uint32_t> seen;
  for (const auto table : {tables.ordinary, tables.service}) {
    for (const bl_lib::LogicRegistration* record : table) {
      const RecordFacts actual = FactsOf(*record);
      seen.insert(actual.clsid);
      const RecordFacts* expected = FindFacts(actual.clsid);
      if (expected == nullptr) {
        ADD_FAILURE() << "no facts written down for\n" << Row(actual);
        // Without a row there is nothing to compare, and going on would dereference null.
        continue;
      }
      EXPECT_EQ(Row(actual), Row(*expected));
      EXPECT_TRUE(SameName(actual.name, expected->name)) << Hex(actual.clsid);
    }
  }
  // The other direction: a row whose record has left the tables fails here.
  for (const RecordFacts& facts : kRecordFacts) {
    EXPECT_EQ(seen.count(facts.clsid), 1u) << "written down but not in the production tables: " << Hex(facts.clsid);
  }
}

}  // namespace
}  // namespace product_inventory
