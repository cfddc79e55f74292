// A facade's blob argument: the caller's bytes made into a structure by the
// root's record deserializer (slot 34, by the field records of the type the
// bytes name), as the facade does for every blob. What reads must write
// back, and its bytes must read again into the same bytes.
#include <cstdlib>
#include <cstring>

#include "doubles/loaded_belvok_root.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "runtime/vector.h"
#include "ui_bridge/serializable_blob.h"

namespace {

oru::vector_t<uint8_t> Vector(const uint8_t* data, size_t size) {
  oru::vector_t<uint8_t> bytes;
  bytes.resize(static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(bytes.data(), data, size);
  return bytes;
}

bool Same(const oru::vector_t<uint8_t>& a, const oru::vector_t<uint8_t>& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

ZTR_FUZZ_TARGET(serializable_blob) {
  const ztr_fuzz::WorldFor<oru::test::LoadedBelvokRoot> root;
  const oru::vector_t<uint8_t> bytes = Vector(data, size);
  cSerializable* structure = nullptr;
  if (ui_bridge::GetFromBlob(nullptr, bytes, &structure) != 0 || structure == nullptr) {
    if (structure != nullptr) std::abort();
    return 0;
  }
  oru::vector_t<uint8_t> written;
  const oru::result_t put = ui_bridge::PutToBlob(nullptr, structure, &written);
  // A structure the bytes made is one the form can write.
  if (put != 0) std::abort();

  // Read again into the same structure, and into a new one: the same bytes.
  if (ui_bridge::GetFromBlobInto(nullptr, written, structure) != 0) std::abort();
  oru::vector_t<uint8_t> again;
  if (ui_bridge::PutToBlob(nullptr, structure, &again) != 0 || !Same(written, again)) std::abort();
  cSerializable* copy = nullptr;
  if (ui_bridge::GetFromBlob(nullptr, written, &copy) != 0 || copy == nullptr) std::abort();
  oru::vector_t<uint8_t> third;
  if (ui_bridge::PutToBlob(nullptr, copy, &third) != 0 || !Same(written, third)) std::abort();
  ui_bridge::DestroyStructure(copy);
  ui_bridge::DestroyStructure(structure);
  return 0;
}
