// What the module relies on of the host's in-product message component: the
// content of a type as raw contents, content requests, change subscriptions
// and the filtering parameters it is told about. All asked of the creation
// context's service locator.
#pragma once

#include <cstdint>

#include "ipm/public/content.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

using RawContentVector = oru::types::vector_t<oru::objptr_t<IRawContent>>;

struct IContentUpdateCallback;
struct IHostContentUpdateCallback;

// 8-bit characters of one statistics text, without a terminating zero.
struct IpmTextRange {
  const char* first = nullptr;
  const char* last = nullptr;  // past the end
};
struct IpmTextRanges {
  const IpmTextRange* first = nullptr;
  const IpmTextRange* last = nullptr;  // past the end
};

struct IIpmComponent : oru::IObject {
  static constexpr oru::iid_t iid = 0x76845167;

  // The current content of a type; a negative result is a failure.
  virtual oru::result_t GetRawContent(oru::types::serid_t serid, const char16_t* locale,
                                      RawContentVector* contents) = 0;  // slot 3
  // Starts a server request for the types (none: every type) and returns at
  // once; the callback hears of it once. A negative result: none started.
  virtual oru::result_t UpdateContent(uint32_t reserved, const oru::types::vector_t<oru::types::serid_t>& serids,
                                      IContentUpdateCallback* callback, uint32_t* request) = 0;  // slot 4
  // The statistics texts of shown, clicked and read messages; the ranges
  // are valid during the call only.
  virtual oru::result_t ReceiveStatistics(const IpmTextRanges& texts) = 0;  // slot 5

 protected:
  ~IIpmComponent() = default;
};

// The component's statistics side: the same interface.
using IIpmStatisticsReceiver = IIpmComponent;

struct IHostContentSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x3D2F83D5;

  virtual oru::result_t Subscribe(oru::types::serid_t serid, const char16_t* locale,
                                  IHostContentUpdateCallback* callback) = 0;   // slot 3
  virtual oru::result_t Unsubscribe(IHostContentUpdateCallback* callback) = 0;  // slot 4

 protected:
  ~IHostContentSubscription() = default;
};

struct IParamsManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x2A5F042C;

  // 0x00300000 asks for a content update.
  virtual oru::result_t Invalidate(const oru::types::vector_t<oru::string8_t>& names) = 0;  // slot 3

 protected:
  ~IParamsManager() = default;
};

// The loader's facade over the host component, initialising it on demand.
struct IIpmComponentProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xD2E75B7B;

  // 0x80000063 while the product is stopping or the licence is not accepted.
  virtual oru::result_t GetService(IIpmComponent** component) = 0;        // slot 3
  virtual oru::result_t GetParamsManager(IParamsManager** manager) = 0;  // slot 4

 protected:
  ~IIpmComponentProvider() = default;
};

}  // namespace ipm
