// Patch packages as the installer layer reads them: a SQLite file with the
// summary information (the revision number, property 9, starting with the
// patch code) and the MsiPatchSequence rows of its families.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace updates::test {

struct PatchSequenceRow {
  std::string family;
  std::string product;
  std::string sequence;
};

// Writes the package at the Linux path `path`; false when SQLite fails.
inline bool WritePatchPackage(const std::string& path, const std::string& revision,
                              const std::vector<PatchSequenceRow>& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = sqlite3_exec(db,
                         "CREATE TABLE _SummaryInformation(PropertyId INTEGER, Value TEXT);"
                         "CREATE TABLE MsiPatchSequence(PatchFamily TEXT, ProductCode TEXT, Sequence TEXT);",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  auto insert = [&](const char* sql, const std::vector<std::string>& values) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    for (size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
  };
  ok = ok && insert("INSERT INTO _SummaryInformation VALUES(9, ?)", {revision});
  for (const PatchSequenceRow& row : rows) {
    ok = ok && insert("INSERT INTO MsiPatchSequence VALUES(?, ?, ?)", {row.family, row.product, row.sequence});
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace updates::test
