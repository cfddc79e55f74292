// A named store of serialised records in the host's service storage, one
// record per text key, under "BLRoot" -> store name -> key node ->
// "Content" -> value "Value". Key nodes are named by the key's bytes, two
// lower-case hex digits each, so any byte survives the round trip.
//
// Reads report absence as false and leave the output alone; writes throw
// (oru::CheckResultFailedException, oru::SystemException). Every change is
// flushed before the call returns. Not synchronised: the owner serialises.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/prefix_tracer.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

namespace bl_storage {

inline constexpr const char* kServicePersistentStorageSource =
    "tolvan/zad_platform/include/bl_storage/bl_service_persistent_storage";
inline constexpr const char* kStorageRootName = "BLRoot";
inline constexpr const char* kContentNodeName = "Content";

// The node name of a key: two lower-case hex digits per byte ("ab" ->
// "6162").
oru::string8_t EncodeKeyName(const oru::string8_t& key);
// The key of a node name; false for a name of odd length or with another
// character than 0-9 and a-f.
bool DecodeKeyName(const char* name, oru::string8_t* key);

// The record-independent part.
class ServicePersistentStore {
 public:
  // Takes the locator's service storage and opens or creates "BLRoot" and
  // `name` below it.
  ServicePersistentStore(oru::IServiceLocator* locator, oru::ITracer* tracer, const char* name);
  virtual ~ServicePersistentStore();
  ServicePersistentStore(const ServicePersistentStore&) = delete;
  ServicePersistentStore& operator=(const ServicePersistentStore&) = delete;

  bool Read(const oru::string8_t& key, void* record, const oru::SerObjDescriptor* descriptor) const;
  bool Write(const oru::string8_t& key, const void* record, const oru::SerObjDescriptor* descriptor);
  // Removes the key's content; a missing key is no error.
  void Remove(const oru::string8_t& key);
  // The keys of every key node, last node first; true when there is one.
  bool ListKeys(oru::vector_t<oru::string8_t>* keys) const;

  oru::IStorage* node() const noexcept { return m_node.get(); }

 private:
  oru::detail::PrefixedTracerHolder m_tracer;
  oru::objptr_t<oru::IStorage> m_node;
};

template <oru::SerializableStruct Record>
class BlServicePersistentStorage : public ServicePersistentStore {
 public:
  using ServicePersistentStore::ServicePersistentStore;

  // `record` changes only when the whole record was read.
  bool Read(const oru::string8_t& key, Record& record) const {
    Record read;
    if (!ServicePersistentStore::Read(key, &read, Descriptor())) return false;
    record = std::move(read);
    return true;
  }
  bool Write(const oru::string8_t& key, const Record& record) {
    return ServicePersistentStore::Write(key, &record, Descriptor());
  }

 private:
  static const oru::SerObjDescriptor* Descriptor() noexcept {
    return oru::SerObjDescriptorImpl<Record>::GetDescriptor();
  }
};

}  // namespace bl_storage
