// Which of the maker's products are installed: the detector (logic
// "MvProductDetector", 0x5F06ED24) answers a product's state and tells its
// subscribers each change while anybody is subscribed.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace edition {

inline constexpr oru::clsid_t kMvProductDetectorLogicId = 0x5F06ED24;

namespace mv_product {

enum class id : uint32_t { Dru = 0, Twq2 = 1, Tamblo1 = 2, Vant = 3, Lumo = 4, Zub = 5, Hov = 6 };
inline constexpr uint32_t kProductCount = 7;

// Any other value is unknown.
enum class state : uint32_t { NotInstalled = 0, Installed = 1 };
inline constexpr uint32_t kUnknownState = 0xFFFFFFFF;

}  // namespace mv_product

struct IProductDetectorEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x84B379CE;
  virtual void OnProductStateChanged(uint32_t id, uint32_t state) = 0;  // slot 3

 protected:
  ~IProductDetectorEvents() = default;
};

struct IProductDetector : oru::IObject {
  static constexpr oru::iid_t iid = 0xB09BB9FC;
  // Always 0; a failed check answers NotInstalled.
  virtual oru::result_t GetProductState(uint32_t id, uint32_t* state) = 0;  // slot 3
  // 0; 0x80000067 for a sink already subscribed; a failed start of the
  // watch, the sink then not subscribed.
  virtual oru::result_t Subscribe(IProductDetectorEvents* sink) = 0;  // slot 4
  // 0 when removed, 1 when the sink was not subscribed.
  virtual oru::result_t Unsubscribe(IProductDetectorEvents* sink) = 0;  // slot 5

 protected:
  ~IProductDetector() = default;
};

}  // namespace edition
