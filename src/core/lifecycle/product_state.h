// ProductState: the product's state flags ("UpdateNeedReboot",
// "BasesCorrupted", ...), kept in the states record of ProductSyncData.
// Readers get the flags set now, sorted by a fixed priority; writers hold the
// synchronisation data's writer lock for their whole life and record which
// flags appeared, disappeared or are to be reported, so that the batch's end
// sends PRODUCT_STATE_CHANGED, the product-state event and the reports.
//
// Threading: any thread. A writer's operations need no lock of their own
// (it holds the writer lock); while a writer lives, other threads' readers
// wait. The lock is re-entrant, so a thread that holds a writer may read.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_sync_data.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace bl_lib {

// Report modes of IProductStateWriter::SetState: bits 0 to 11.
inline constexpr uint16_t kStateReportNone = 0;
inline constexpr uint16_t kStateReportIfNew = 1;  // when not set at the batch's start
inline constexpr uint16_t kStateReportAlways = 2;
inline constexpr uint16_t kStateReportModeMask = 0x0FFF;
// Bit 12: the report describes a state that is not new.
inline constexpr uint16_t kStateReportOld = 0x1000;

// What GetStateChange answers.
inline constexpr uint32_t kStateUnchanged = 0;
inline constexpr uint32_t kStateAppeared = 1;
inline constexpr uint32_t kStateDisappeared = 2;

struct IProductStateWriter : oru::IObject {
  static constexpr oru::iid_t iid = 0xA0C87F24;

  virtual oru::result_t GetStateChange(const char* name, uint32_t* change) = 0;         // slot 3
  virtual oru::result_t WasSet(const char* name, bool* was_set) = 0;                     // slot 4
  virtual oru::result_t GetLists(StateList& current, StateList& previous) = 0;          // slot 5
  virtual oru::result_t GetReportedNames(StateList& names) = 0;                         // slot 6
  virtual oru::result_t RequestStateChanged() = 0;                                      // slot 7
  virtual oru::result_t SetState(const char* name, uint16_t mode) = 0;                  // slot 8
  virtual oru::result_t ResetState(const char* name) = 0;                               // slot 9
  virtual oru::result_t ResetAll() = 0;                                                 // slot 10

 protected:
  ~IProductStateWriter() = default;
};

struct IProductStateInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x13BDB951;

  // The flags set now, by priority, replacing the list's contents.
  virtual oru::result_t GetStates(StateList& states) = 0;              // slot 3
  virtual oru::result_t HasState(const char* name, bool* has) = 0;     // slot 4

 protected:
  ~IProductStateInfo() = default;
};

struct IProductState : oru::IObject {
  static constexpr oru::iid_t iid = 0x6353DAEC;

  virtual oru::result_t GetStates(StateList& states) = 0;                 // slot 3
  virtual oru::result_t HasState(const char* name, bool* has) = 0;        // slot 4
  // A new writer with one reference for the caller.
  virtual oru::result_t CreateWriter(IProductStateWriter** writer) = 0;  // slot 5

 protected:
  ~IProductState() = default;
};

inline constexpr oru::clsid_t kProductStateClassId = 0xE6B8592C;

// The logic's registration record.
extern const LogicRegistration kProductStateRegistration;

// The rank of a flag name: its row in the priority table from 1, or one
// past the table for any other name.
uint32_t ProductStateRank(const oru::string8_t& name) noexcept;

class ProductState final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IProductState, product_platform::listing::kExclusive>,
                                         product_platform::Served<IProductStateInfo>> {
 public:
  explicit ProductState(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t GetStates(StateList& states) override;
  oru::result_t HasState(const char* name, bool* has) override;
  oru::result_t CreateWriter(IProductStateWriter** writer) override;

 private:
  ~ProductState() override = default;

  // The synchronisation data, fetched once (null when the core has none);
  // throws what the core throws.
  IProductSyncData* SyncData();

  product_platform::InterfaceSlot<IProductSyncData> m_sync_data;
};

}  // namespace bl_lib

namespace bl {

inline constexpr const char* kProductStateWriterGuardSource = "tolvan/include/zad_platform/bl/product_state_writer_guard";

// A writer for the life of the guard: CreateWriter's failure throws
// oru::ResultCodeException (line 17).
class ProductStateWriterGuard {
 public:
  explicit ProductStateWriterGuard(bl_lib::IProductState* states);
  ProductStateWriterGuard(const ProductStateWriterGuard&) = delete;
  ProductStateWriterGuard& operator=(const ProductStateWriterGuard&) = delete;

  bl_lib::IProductStateWriter* operator->() const noexcept { return m_writer.get(); }
  bl_lib::IProductStateWriter* get() const noexcept { return m_writer.get(); }

 private:
  oru::objptr_t<bl_lib::IProductStateWriter> m_writer;
};

}  // namespace bl
