// The business logic's access to the installer (the msi logic, class id
// 0x04EB5997): patch packages, their summary information, views and
// records, the product's applied patches and their installation. The
// objects answer only the id 0; their failures, and those of OpenDatabase
// and CreateRecord, are thrown as the runtime's exceptions.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace updates {

inline constexpr oru::clsid_t kMsiApiClassId = 0x04EB5997;
inline constexpr uint32_t kMsiPatchFileMode = 0x20;  // read-only, as a patch file

struct IMsiRecord : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual uint32_t GetHandle() = 0;                                               // slot 3
  virtual int32_t GetInteger(uint32_t field) = 0;                                 // slot 4
  virtual oru::string16_t GetString(uint32_t field) = 0;                          // slot 5
  virtual oru::result_t SetInteger(uint32_t field, int32_t value) = 0;            // slot 6
  virtual oru::result_t SetString(uint32_t field, const oru::string16_t& text) = 0;  // slot 7

 protected:
  ~IMsiRecord() = default;
};

struct IMsiSummaryInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual oru::string16_t GetString(uint32_t property) = 0;  // slot 3

 protected:
  ~IMsiSummaryInfo() = default;
};

struct IMsiView : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  // Null: a query without parameters.
  virtual void Execute(IMsiRecord* parameters) = 0;  // slot 3
  // False, and no record, after the last row.
  virtual bool Fetch(IMsiRecord** row) = 0;          // slot 4

 protected:
  ~IMsiView() = default;
};

struct IMsiDatabase : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual void OpenSummaryInfo(IMsiSummaryInfo** out) = 0;                // slot 3
  virtual void OpenView(const oru::string16_t& query, IMsiView** out) = 0;  // slot 4

 protected:
  ~IMsiDatabase() = default;
};

struct IMsiApi : oru::IObject {
  static constexpr oru::iid_t iid = 0xB343B74C;

  // The installer's last return value.
  virtual uint32_t GetLastError() = 0;                                      // slot 3
  virtual oru::result_t SetLastError(uint32_t error) = 0;                   // slot 4
  virtual oru::result_t EnableLog(uint32_t mode, const oru::string16_t& path, uint32_t attributes) = 0;  // slot 5
  // `patch` is set only on success.
  virtual oru::result_t EnumPatches(const oru::string16_t& product, uint32_t index, oru::string16_t& patch) = 0;  // 6
  // Empty when the installer does not know the patch.
  virtual oru::string16_t GetPatchInfo(const oru::string16_t& patch, const oru::string16_t& property) = 0;  // 7
  virtual oru::result_t ApplyPatch(const oru::string16_t& package, const oru::string16_t& product,
                                   const oru::string16_t& command_line) = 0;  // slot 8
  virtual void OpenDatabase(IMsiDatabase** out, const oru::string16_t& path, uintptr_t persist) = 0;  // slot 9
  virtual void CreateRecord(IMsiRecord** out, uint32_t fields) = 0;          // slot 10

 protected:
  ~IMsiApi() = default;
};

}  // namespace updates
