// The host's packer (IPackedIOFactory 0x5FD84AFF), its unpacker of opened
// files (IUnpacker 0xDA859BD3) and XML storage factory (IXmlStorageFactory
// 0x570372FA).
//
// A packed file is one zlib stream of the unpacked content; opening it for
// reading unpacks it whole into a read-only in-memory stream (slot 3 with
// access 1 and mode 4, the only form served; others answer 0x80000042).
// The packer's slot 5 and the unpacker's slot 3 do the same for a stream
// already opened, from its position on. Content that is not one whole zlib
// stream, or unpacks beyond 64 MiB, answers 0x8000005D (eInvalidType).
//
// The XML storage reads the whole stream as one document and hands out its
// root element as a read-only oru::IStorage: slot 6 opens the first child
// element of that name, slot 14 reads an attribute into a variant of the
// asked tag (9: an unsigned 32-bit decimal). Missing children and
// attributes answer 0x80010102. Slot 3 opens a plain XML file by its path
// (read-only only) as the shared document code's root node, whose values are
// 16-bit texts. The factory's slot 6 opens a document held in a 16-bit
// text, read-only, or writes a document into that text on each flush: the
// one the text held, else a new one (numbers, flags and date-times, as
// 100-ns units since 1601, written as decimal texts). The
// parser loads nothing from the network, no external DTD or entity, and
// substitutes no entity.
//
// Host objects, not counted in the module object count. Streams and nodes
// are read-only after they are made, so they may be read from any thread.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "contracts/storage/packed_storage.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/io.h"
#include "runtime/istorage.h"
#include "runtime/json_storage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

oru::objptr_t<IPackedIOFactory> CreatePackedIOFactory();
// The unpacker, scriptable: its unpacking can be made to fail on demand.
class Unpacker final : public oru::UncountedObjectImpl<IUnpacker> {
 public:
  static oru::objptr_t<Unpacker> Create();

  oru::result_t Unpack(oru::IIO* packed, oru::IIO** unpacked) override;
  // Every later unpacking answers `failure` (0: unpacks again).
  void Fail(oru::result_t failure);

 protected:
  void DeleteThis() override { delete this; }

 private:
  Unpacker() = default;
  ~Unpacker() override = default;

  std::atomic<oru::result_t> m_failure{0};
};

oru::objptr_t<IUnpacker> CreateUnpacker();
oru::objptr_t<IXmlStorageFactory> CreateXmlStorageFactory();

// The structure serializer (0x16FB48D6): slot 5 fills a described
// structure from a storage through `serializer` (the host's 0x7CC64BFF),
// answering 0x80000076 for an empty holder over a storage that names no type.
oru::objptr_t<IStructureSerializer> CreateStructureSerializer(oru::IStorageSerializer2* serializer);

// Registers the packer, the unpacker and the XML factory with the locator.
oru::result_t RegisterPackedStorageComponents(ServiceLocator& locator);

// The packed form of `content`, as the packer reads it (for the service's
// seed files and for tests).
std::string PackContent(std::string_view content);

}  // namespace oru_host
