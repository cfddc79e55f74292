// The host's XML storage factory (0x47EAA67D) for tests: records each call
// (slot, I/O object, flag, root name) and answers a chosen code without
// writing the storage. Not part of the module object count; the test owns
// it and Release never deletes it. Not synchronised.
#pragma once

#include <string>
#include <vector>

#include "common/xml_storage.h"
#include "runtime/object_impl.h"

namespace oru::test {

class XmlStorageFactoryDouble : public UncountedObjectImpl<IXmlStorageFactory2> {
 public:
  struct Call {
    int slot;
    IIO* io;
    uint32_t flag;
    std::string root_name;
  };

  result_t CreateNewStorage(IIO* io, const string8_t& root_name, IStorage**) override {
    calls.push_back({3, io, 0, std::string(root_name.view())});
    return answer;
  }
  result_t OpenStorage(IIO* io, uint32_t flag, IStorage**) override {
    calls.push_back({4, io, flag, std::string()});
    return answer;
  }

  std::vector<Call> calls;
  result_t answer = 0;
  using UncountedObjectImpl<IXmlStorageFactory2>::RefCount;

 protected:
  void DeleteThis() override {}
};

}  // namespace oru::test
