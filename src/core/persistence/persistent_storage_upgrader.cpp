#include "core/persistence/persistent_storage_upgrader.h"

#include <string>
#include <vector>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"

namespace bl {
namespace {

constexpr oru::clsid_t kServiceStorageClassId = 0x84F1C407;
constexpr uint32_t kLineCopy = 57;

bool IsMissingChild(oru::result_t rc) {
  return rc == oru::MakeResult(0x80010103) || rc == oru::MakeResult(0x8000004C) ||
         rc == oru::MakeResult(0x80010102);
}

// A success without a node counts as a failure, so no caller sees null.
oru::result_t Checked(oru::result_t rc, const oru::objptr_t<oru::IStorage>& node) {
  if (rc >= 0 && !node) return oru::eUnexpected;
  return rc;
}

oru::result_t OpenOrCreateChild(oru::IStorage* target, const std::string& name, oru::objptr_t<oru::IStorage>* child) {
  oru::result_t rc = target->OpenChild(name.c_str(), child->put());
  if (IsMissingChild(rc)) rc = target->CreateChild(name.c_str(), child->put());
  return Checked(rc, *child);
}

// Two passes: the length with its zero, then the name into a buffer of that
// length. The second answer is trusted only within the buffer.
template <class Read>
oru::result_t ReadName(Read read, std::string* name) {
  uint32_t length = 0;
  oru::result_t rc = read(nullptr, &length);
  if (rc < 0) return rc;
  if (length <= 1) {
    name->clear();
    return oru::sOk;
  }
  std::vector<char> buffer(length, '\0');
  uint32_t written = length;
  rc = read(buffer.data(), &written);
  if (rc < 0) return rc;
  if (written > length) written = length;
  name->assign(buffer.data(), written);
  // A zero inside the reported length ends the name.
  name->resize(name->find('\0') == std::string::npos ? name->size() : name->find('\0'));
  return oru::sOk;
}

}  // namespace

oru::result_t CopyStorageTree(oru::IStorage* source, oru::IStorage* target) {
  uint32_t children = 0;
  oru::result_t rc = source->GetChildCount(&children);
  if (rc < 0) return rc;
  for (uint32_t i = 0; i < children; ++i) {
    oru::objptr_t<oru::IStorage> child;
    rc = Checked(source->GetChild(i, child.put()), child);
    if (rc < 0) return rc;
    std::string name;
    rc = ReadName([&](char* buffer, uint32_t* length) { return child->GetName(buffer, length); }, &name);
    if (rc < 0) return rc;
    oru::objptr_t<oru::IStorage> target_child;
    rc = OpenOrCreateChild(target, name, &target_child);
    if (rc < 0) return rc;
    rc = CopyStorageTree(child.get(), target_child.get());
    if (rc < 0) return rc;
  }

  oru::result_t last = oru::sOk;
  uint32_t values = 0;
  rc = source->GetValueCount(&values);
  if (rc < 0) return rc;
  for (uint32_t j = 0; j < values; ++j) {
    oru::variant_t value;
    rc = source->GetValueByIndex(j, &value, 0);
    if (rc < 0) return rc;
    std::string name;
    rc = ReadName([&](char* buffer, uint32_t* length) { return source->GetValueName(j, buffer, length); }, &name);
    if (rc < 0) return rc;
    last = target->SetValue(name.c_str(), value, 0);
    if (last < 0) return last;
  }

  oru::string8_t text;
  oru::variant_t into = oru::variant_t::reference(&text);
  const oru::result_t read = source->GetValue("", &into, 0);
  if (read >= 0) {
    last = read;
    if (text.size() != 0) last = target->SetValue("", oru::variant_t(text), 0);
  }
  return last;
}

oru::result_t PersistentStorageUpgrader::Upgrade(oru::IStorageSet* old_storages, oru::IStorageSet* new_storages) {
  oru::ITracer* const log = tracer();
  try {
    ORU_TRACE(log, 700, << "Start upgrade - persistent data storage");
    oru::objptr_t<oru::IStorage> target;
    oru::result_t rc = new_storages != nullptr ? new_storages->GetStorage(kServiceStorageClassId, target.put())
                                               : oru::eInvalidArgument;
    if (Checked(rc, target) < 0) {
      ORU_TRACE(log, 300, << "Can't find new bl storage");
      return oru::sOk;
    }
    oru::objptr_t<oru::IStorage> source;
    rc = old_storages != nullptr ? old_storages->GetStorage(kServiceStorageClassId, source.put())
                                 : oru::eInvalidArgument;
    if (Checked(rc, source) < 0) return oru::sOk;
    ORU_TRACE(log, 700, << "Old bl storage found");
    rc = CopyStorageTree(source.get(), target.get());
    if (rc < 0) throw oru::CheckResultFailedException(kPersistentStorageUpgraderSource, kLineCopy, rc);
    ORU_TRACE(log, 700, << "Old storage propagated");
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(log, nullptr);
  }
}

}  // namespace bl
