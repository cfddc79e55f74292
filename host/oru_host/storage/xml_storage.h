// XML storages (IXmlStorageFactory2 0x47EAA67D): a document's elements are
// storage nodes, their attributes the nodes' values. CreateChild opens the
// first child of the name when there is one; a node's
// IStorageChildAppender adds another child of the same name.
//
// A document is read whole into memory; it is parsed with network access
// off and entities left unexpanded, and a document declaring an internal
// entity is refused, so nothing outside the text is ever read and no entity
// stands for other text. Children are the element children in document order (text,
// comments and entity references are not nodes); names compare exactly.
// GetValue hands out an attribute as a 16-bit text; SetValue keeps 8-bit
// and 16-bit texts only (others 0x8000005D). Missing children, attributes
// and indexes answer 0x80010102. Flush writes the whole document into its
// I/O object from the start as UTF-8 (a document without one has nowhere
// to go and answers 0).
//
// Host objects, not counted in the module object count. A document's nodes
// share one lock. Thread-safe.
#pragma once

#include <string_view>

#include "runtime/io.h"
#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/xml_limits.h"
#include "runtime/xml_storage.h"

namespace oru_host {

// The root node of the document `io` holds: 0x80000046 when the text is
// no well-formed XML document, 0x80000042 when it is past the limits (its
// size, the attributes of one element), else the I/O object's own failure.
// Values keep their kind: a text that begins as a blob's "blob:" form reads
// back as a text; namespace declarations are written back as read; a value
// that holds a character XML cannot (U+0001, U+FFFE...) is refused with
// 0x80000046.
// Unless given, the limits are those the process is configured with.
oru::result_t OpenXmlDocument(oru::IIO* io, oru::IStorage** root,
                              const oru::xml::XmlLimits& limits = oru::xml::ConfiguredLimits());
// The root node, named `root_name`, of a new document kept in `io` (may be
// null); a name that is no XML name gives 0x80000046.
oru::result_t NewXmlDocument(oru::IIO* io, std::string_view root_name, oru::IStorage** root);

class XmlStorageFactory final : public oru::UncountedObjectImpl<oru::IXmlStorageFactory2> {
 public:
  static oru::objptr_t<XmlStorageFactory> Create();

  oru::result_t CreateNewStorage(oru::IIO* io, const oru::string8_t& root_name, oru::IStorage** storage) override;
  // The flag is accepted as given; a null I/O object gives 0x80000046.
  oru::result_t OpenStorage(oru::IIO* io, uint32_t flag, oru::IStorage** storage) override;

 private:
  XmlStorageFactory() = default;
  ~XmlStorageFactory() override = default;
};

}  // namespace oru_host
