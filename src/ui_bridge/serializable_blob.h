// Structures of the older framework carried as bytes: a caller's byte vector
// becomes a structure made by the root for the length of a request and is
// written back into the same vector at its end.
#pragma once

#include <cstdint>

#include "runtime/serializable.h"
#include "runtime/trace_stream.h"
#include "runtime/vector.h"

namespace ui_bridge {

// A new structure from the bytes (root slot 34); the framework's code.
oru::result_t GetFromBlob(oru::ITracer* tracer, const oru::vector_t<uint8_t>& bytes, cSerializable** structure);
// The bytes read back into an existing structure.
oru::result_t GetFromBlobInto(oru::ITracer* tracer, const oru::vector_t<uint8_t>& bytes, cSerializable* structure);
// The structure's bytes into `bytes` (root slot 33: the size, then the
// bytes); 0x800000C2 for a null structure.
oru::result_t PutToBlob(oru::ITracer* tracer, const cSerializable* structure, oru::vector_t<uint8_t>* bytes);
// Destroys a structure the root made.
void DestroyStructure(cSerializable* structure) noexcept;

// The holder of a blob argument: the structure made from the caller's
// vector (none for an empty one), written back and destroyed at the end.
class SerializableBlob {
 public:
  SerializableBlob(oru::ITracer* tracer, oru::vector_t<uint8_t>* bytes);
  ~SerializableBlob();
  SerializableBlob(const SerializableBlob&) = delete;
  SerializableBlob& operator=(const SerializableBlob&) = delete;

  cSerializable* structure() const noexcept { return m_structure; }
  // The result of making the structure (0 for an empty vector).
  oru::result_t made() const noexcept { return m_made; }

 private:
  oru::ITracer* m_tracer;
  cSerializable* m_structure = nullptr;
  oru::vector_t<uint8_t>* m_bytes;
  bool m_write_back_disabled = false;
  oru::result_t m_made = 0;
};

}  // namespace ui_bridge
