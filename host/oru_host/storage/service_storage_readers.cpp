/*
 * Joins two storage sets behind one object: the ordinary storage set calls go to the making set,
 * and only OpenStorage goes to the opening one.
 */
#include "oru_host/storage/service_storage_readers.h"

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<ServiceStorages> ServiceStorages::Create(oru::IStorageSet* making, oru::IStorageSet* opening) {
  // Null is the answer when either set is missing, so the methods below use both without checking.
  if (making == nullptr || opening == nullptr) return {};
  return oru::objptr_t<ServiceStorages>(new ServiceStorages(making, opening));
}

oru::result_t ServiceStorages::Reserved3() { return m_making->Reserved3(); }
oru::result_t ServiceStorages::Reserved4() { return m_making->Reserved4(); }
oru::result_t ServiceStorages::Reserved5() { return m_making->Reserved5(); }
oru::result_t ServiceStorages::Reserved6() { return m_making->Reserved6(); }
oru::result_t ServiceStorages::Reserved7() { return m_making->Reserved7(); }

oru::result_t ServiceStorages::GetStorage(oru::clsid_t class_id, oru::IStorage** node) {
  return m_making->GetStorage(class_id, node);
}

// Creates nothing only as long as the set given as `opening` was itself made without creation.
oru::result_t ServiceStorages::OpenStorage(oru::clsid_t class_id, oru::IStorage** node) {
  return m_opening->GetStorage(class_id, node);
}

}  // namespace oru_host
