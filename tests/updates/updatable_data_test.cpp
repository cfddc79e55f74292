/*
 * Checks a holder that passes reads on to whichever data object it was given last. The tests reach
 * it through a reading and a replacing interface, both queried from the same object, and cover
 * reads before any data is set, replacement, the ids answered and refused input.
 */
#include "updates/updatable_data.h"

#include <gtest/gtest.h>

#include "runtime/exception.h"
#include "runtime/result.h"

namespace vant::updatable_base {
namespace {

template <class I, class Object>
oru::objptr_t<I> As(Object* object) {
  oru::objptr_t<I> typed;
  EXPECT_EQ(object->QueryInterface(I::iid, typed.put_void()), 0);
  return typed;
}

oru::objptr_t<WifiProtectionData> Data(uint32_t value) {
  return oru::objptr_t<WifiProtectionData>(new WifiProtectionData(value));
}

TEST(UpdatableDataTest, AReaderTakenBeforeReloadsReadsTheLastOne) {
  oru::objptr_t<UpdatableDataImpl> holder(new UpdatableDataImpl());
  const auto reader = As<IWifiProtectionUpdatableData>(holder.get());
  const auto setter = As<IUpdatableDataSetter>(holder.get());
  EXPECT_THROW(reader->GetEnableThresholdValue(), oru::CheckFailedException);

  const auto first = Data(7);
  setter->SetData(first.get());
  EXPECT_EQ(reader->GetEnableThresholdValue(), 7u);
  // The temporary pointer is gone after this statement, so the later read works only if the holder
  // keeps its own reference.
  setter->SetData(Data(9).get());
  setter->SetData(Data(11).get());
  EXPECT_EQ(reader->GetEnableThresholdValue(), 11u);
  EXPECT_EQ(first->GetEnableThresholdValue(), 7u) << "a replaced data object stays valid for who holds it";
}

TEST(UpdatableDataTest, TheHolderAnswersItsThreeIdsAndNoOther) {
  oru::objptr_t<UpdatableDataImpl> holder(new UpdatableDataImpl());
  for (const oru::iid_t iid : {0u, 0x4C371A19u, 0xB207395Du}) {
    oru::objptr_t<oru::IObject> answer;
    EXPECT_EQ(holder->QueryInterface(iid, answer.put_void()), 0) << std::hex << iid;
  }
  oru::objptr_t<oru::IObject> none;
  EXPECT_EQ(holder->QueryInterface(0x12345678, none.put_void()), oru::eNoInterface);

  const auto data = Data(3);
  // The data object refuses the setter's id; replacing data is left to the holder.
  EXPECT_EQ(data->QueryInterface(0xB207395D, none.put_void()), oru::eNoInterface);
}

TEST(UpdatableDataTest, DataOfAnotherKindIsRefusedAndTheOldStays) {
  oru::objptr_t<UpdatableDataImpl> holder(new UpdatableDataImpl());
  holder->SetData(Data(5).get());
  // An object without the data interface.
  struct Plain final : oru::ObjectImpl<IUpdatableDataSetter> {
    void SetData(oru::IObject*) override {}
  };
  oru::objptr_t<Plain> plain(new Plain());
  // A foreign object and null fail alike: the exception carries 0x4C371A19, the data interface
  // that was asked for. The 5 set earlier must still be read afterwards, so a refused object may
  // not displace the current one.
  for (oru::IObject* refused : {static_cast<oru::IObject*>(plain.get()), static_cast<oru::IObject*>(nullptr)}) {
    try {
      holder->SetData(refused);
      FAIL() << "no throw";
    } catch (const oru::GetInterfaceException& e) {
      EXPECT_EQ(e.iid(), 0x4C371A19u);
    }
  }
  EXPECT_EQ(holder->GetEnableThresholdValue(), 5u);
}

}  // namespace
}  // namespace vant::updatable_base
