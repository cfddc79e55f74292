// A registry storage factory that refuses every open (0x80000008), keeping
// the create flag of each request.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru::test {

class FailingRegistryStorageFactory : public UncountedObjectImpl<IRegistryStorageFactory> {
 public:
  result_t CreateRegistryStorage(const char*, IStorage**, uint32_t create) override {
    creates.push_back(create);
    return MakeResult(0x80000008);
  }
  std::vector<uint32_t> creates;
};

}  // namespace oru::test
