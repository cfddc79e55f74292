/*
 * Converts byte vectors to framework structures and back through record operations looked up on
 * the Belvok root, without which the conversions return eUnexpected. SerializableBlob ties the
 * functions together: its constructor reads the caller's vector, and its destructor writes the
 * structure back and then destroys it. It keeps a bare pointer to the vector, which must therefore
 * outlive it.
 */
#include "ui_bridge/serializable_blob.h"

#include "core/public/belvok_object_ops.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace ui_bridge {

namespace {

constexpr oru::result_t kNoStructure = oru::MakeResult(0x800000C2);
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

}  // namespace

// The output is nulled before the root is looked up, so a caller that gets eUnexpected holds null
// and can still pass it to DestroyStructure.
oru::result_t GetFromBlob(oru::ITracer* tracer, const oru::vector_t<uint8_t>& bytes, cSerializable** structure) {
  *structure = nullptr;
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  const oru::result_t rc = belvok::ObjectOperation<belvok::DeserializeRecordOp>(root, belvok::kOpDeserializeRecord)(
      root, bytes.data(), static_cast<uint32_t>(bytes.size()), structure);
  ORU_TRACE(tracer, 700, << "SerToBlob\t" << "GetFromBlob cSerObj: " << -1 << ", rc: "
                         << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  return rc;
}

oru::result_t GetFromBlobInto(oru::ITracer* tracer, const oru::vector_t<uint8_t>& bytes, cSerializable* structure) {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  cSerializable* target = structure;
  const oru::result_t rc = belvok::ObjectOperation<belvok::DeserializeRecordOp>(root, belvok::kOpDeserializeRecord)(
      root, bytes.data(), static_cast<uint32_t>(bytes.size()), &target);
  ORU_TRACE(tracer, 700, << "SerToBlob\t" << "GetFromBlob: " << -1 << ", rc: "
                         << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  return rc;
}

oru::result_t PutToBlob(oru::ITracer* tracer, const cSerializable* structure, oru::vector_t<uint8_t>* bytes) {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  if (structure == nullptr) return kNoStructure;
  const auto serialize = belvok::ObjectOperation<belvok::SerializeRecordOp>(root, belvok::kOpSerializeRecord);
  // Both calls take size by address: the first, with a null buffer, obtains the byte count, and
  // the second fills a vector of that length. A count of 120 gives a 120-byte vector.
  uint32_t size = 0;
  oru::result_t rc = serialize(root, structure, kAllOnes, nullptr, &size, belvok::kSerializeFlags);
  ORU_TRACE(tracer, 700, << "SerToBlob\t" << "PutToBlob cSerObj: get size " << -1 << ", rc: "
                         << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  if (oru::Failed(rc)) return rc;
  // Reached only after the size call succeeded, so a failure there leaves the caller's old bytes
  // in place.
  bytes->resize(size);
  rc = serialize(root, structure, kAllOnes, bytes->data(), &size, belvok::kSerializeFlags);
  ORU_TRACE(tracer, 700, << "SerToBlob\t" << "PutToBlob cSerObj: serialize " << -1 << "size " << size << ", rc: "
                         << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  return rc;
}

void DestroyStructure(cSerializable* structure) noexcept {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (structure == nullptr || root == nullptr) return;
  belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, structure);
}

SerializableBlob::SerializableBlob(oru::ITracer* tracer, oru::vector_t<uint8_t>* bytes)
    : m_tracer(tracer), m_bytes(bytes) {
  // A null or empty vector skips the read and leaves made() at 0 with a null structure(), so a
  // good result alone does not mean there is a structure.
  if (m_bytes != nullptr && !m_bytes->empty()) m_made = GetFromBlob(m_tracer, *m_bytes, &m_structure);
}

SerializableBlob::~SerializableBlob() {
  // The write-back has to precede the destroy below because it reads the structure. With no
  // structure the vector stays as it was.
  if (!m_write_back_disabled && m_structure != nullptr && m_bytes != nullptr) {
    PutToBlob(m_tracer, m_structure, m_bytes);
  }
  DestroyStructure(m_structure);
}

}  // namespace ui_bridge
