// The product's built-in in-product message content. StaticContentHolder
// reads the content metafiles once, from the content cabinet or, when it
// gives none, from the default content folder; expands the aliases of each
// filter; and keeps one StaticContent (a raw content of source 2) per
// content, offered with its descriptor through IStaticContentStore.
//
// Metafile form: one UTF-8 JSON document of the static content list type,
//   {"$type": 1768432751, "entries": [
//     {"filter": "#Lumo", "content": {"$type": 1909843632, "contentId": "...", ...}}]}
// "$type" names a structure's serid (a number, or a text "0x..."), so that
// an empty holder receives a structure of that type.
//
// Threading: Load runs on the component loader's initialisation task before
// the host asks for the store; the lists are kept under a lock all the same,
// so a reader never sees them change under it. StaticContent objects never
// change and may be read from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "ipm/layout.h"
#include "ipm/public/content.h"
#include "ipm/public/content_records.h"
#include "ipm/public/static_content.h"
#include "runtime/object_impl.h"
#include "win32/files/cabinet.h"

namespace ipm {

extern const product_platform::LogicRegistration kStaticContentHolderRegistration;

class StaticContent final : public oru::ObjectImpl<IRawContent, IContentSource> {
 public:
  // Throws std::runtime_error "Invalid GUID." when the structure's content
  // id is not a GUID.
  StaticContent(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& structure,
                oru::string16_t folder);

  oru::result_t GetId(ContentId* id) override;
  oru::result_t GetContentState(uint32_t* state) override;
  // Points at the object's own structure, without an allocator.
  oru::result_t GetContent(oru::anyptr_holder_t* content) override;
  oru::result_t Reserved6() override;
  oru::result_t GetContentFolder(oru::string16_t* folder) override;
  oru::result_t GetSource(uint32_t* source) override;

 private:
  ~StaticContent() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
  const oru::anydescrptr_holder_t<> m_structure;
  const ContentId m_id;
  const oru::string16_t m_folder;
};

struct MetaFile {
  oru::string16_t name;
  std::vector<uint8_t> bytes;
};

class StaticContentHolder final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IStaticContentLoader, product_platform::listing::kExclusive>,
          product_platform::Served<IStaticContentStore>> {
 public:
  // Builds the layout: a failure throws and the logic is not created.
  explicit StaticContentHolder(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  void Load() override;
  oru::result_t GetDescriptors(oru::types::vector_t<StaticContentDescriptor>* descriptors) override;
  oru::result_t GetContent(const StaticContentDescriptor& descriptor, oru::objptr_t<IRawContent>* content) override;

  // Removes CR, LF and TAB, then replaces each alias reference "#Name"
  // whose name is in the alias table by its expression; traced.
  void ExpandFilterAliases(oru::string8_t& filter) const;
  static oru::string8_t ExpandAliases(const oru::string8_t& filter);

  static bool IsMetafileName(const oru::string16_t& name);
  static oru::string8_t FormatCabinetError(int32_t native_code, int32_t fdi_code, bool failed);
  static const char* GetFdiErrorName(int32_t code);

 private:
  ~StaticContentHolder() override = default;

  void LoadDescriptors(std::vector<StaticContentEntry>& entries);
  oru::result_t ReadCabinet(std::vector<MetaFile>& files);
  void ReadDefaultFolder(std::vector<MetaFile>& files);
  void ReadMetafile(const MetaFile& file, std::vector<StaticContentEntry>& entries);

  const Layout m_layout;
  std::mutex m_lock;
  bool m_loaded = false;                                         // under m_lock
  oru::types::vector_t<StaticContentDescriptor> m_descriptors;  // under m_lock
  std::vector<oru::objptr_t<StaticContent>> m_contents;          // under m_lock
};

}  // namespace ipm
