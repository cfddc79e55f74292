// The host's packer and XML storage as the update code reads a packed data
// base: the packed file opened as a readable unpacked stream, and an XML
// document opened over a stream as a storage tree (nodes are oru::IStorage:
// slot 6 a child by name, slot 14 an attribute into a variant).
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/istorage.h"
#include "runtime/ser_descriptor.h"

struct IPackedIOFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x5FD84AFF;

  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kOpenExisting = 4;

  // The unpacked content of the packed file at `path` (access kRead, open
  // mode kOpenExisting).
  virtual oru::result_t OpenPackedFile(const char16_t* path, uint32_t access, uint32_t mode,
                                       oru::IIO** io) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                    // slot 4
  // The unpacked content of the packed stream `packed`, read from its
  // current position to its end, as a new readable stream.
  virtual oru::result_t OpenPackedStream(oru::IIO* packed, oru::IIO** unpacked) = 0;  // slot 5

 protected:
  ~IPackedIOFactory() = default;
};

// The host's unpacking of a packed ("squeezed") file already opened: the
// stream is read from its current position to its end and its unpacked
// content handed out as a new readable stream.
struct IUnpacker : oru::IObject {
  static constexpr oru::iid_t iid = 0xDA859BD3;

  virtual oru::result_t Unpack(oru::IIO* packed, oru::IIO** unpacked) = 0;  // slot 3

 protected:
  ~IUnpacker() = default;
};

struct IXmlStorageFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x570372FA;

  static constexpr uint32_t kReadOnly = 1;
  static constexpr uint32_t kWrite = 0;

  // The root node of the XML document in the file at `path`. With kReadOnly:
  // children by index and by name, node names, attributes as 16-bit texts.
  // With kWrite: a new, empty document whose Flush (slot 15) replaces the
  // file whole; numbers and flags are written as decimal texts.
  virtual oru::result_t CreateXmlStorageFromFile(const char16_t* path, uint32_t mode,
                                                 oru::IStorage** root) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  // The root node of the document read from `stream`; with kWrite a new,
  // empty document that Flush writes whole into `stream` (numbers and flags
  // as decimal texts).
  virtual oru::result_t OpenStorage(oru::IIO* stream, uint32_t mode, oru::IStorage** root) = 0;  // slot 5
  // With `read_only`: the root node of the document held in *text. Else the
  // document *text holds (a new, empty one when it is empty) whose Flush
  // (slot 15) leaves its XML text in *text (numbers, flags and date-times as
  // decimal texts); the string must outlive the storage.
  virtual oru::result_t CreateXmlStorageFromString(oru::string16_t* text, bool read_only,
                                                   oru::IStorage** root) = 0;  // slot 6

 protected:
  ~IXmlStorageFactory() = default;
};

// The host's structure serializer: a described structure to and from a storage.
struct IStructureSerializer : oru::IObject {
  static constexpr oru::iid_t iid = 0x16FB48D6;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // Writes the record, described by `descriptor`, into the storage.
  virtual oru::result_t Serialize(oru::IStorage* storage, const void* record,
                                  const oru::SerObjDescriptor* descriptor) = 0;  // slot 4
  // Fills the structure from the storage; fields the storage lacks keep their values.
  virtual oru::result_t Deserialize(const oru::anydescrptr_holder_t<>* object, oru::IStorage* storage) = 0;  // slot 5

 protected:
  ~IStructureSerializer() = default;
};

// A storage node that holds several children of one name (the elements of a
// document), asked of a node through QueryInterface: AppendChild always adds
// a new last child, where CreateChild opens the one that exists.
struct IStorageChildAppender : oru::IObject {
  static constexpr oru::iid_t iid = 0x3C7E91B4;

  virtual oru::result_t AppendChild(const char* name, oru::IStorage** child) = 0;  // slot 3

 protected:
  ~IStorageChildAppender() = default;
};

// Where in its document a storage node stands, asked of a node through
// QueryInterface; a storage that does not know it has no such interface.
struct IStoragePosition : oru::IObject {
  static constexpr oru::iid_t iid = 0x840A08EA;

  virtual oru::result_t GetPosition(uint32_t* row, uint32_t* column) = 0;  // slot 3

 protected:
  ~IStoragePosition() = default;
};
