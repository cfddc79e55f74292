// In-product message content as the rest of the product sees it: the raw
// content objects the host's in-product message component delivers, the
// content objects the module wraps them in, arrays of contents, the IPM
// locale a content was asked in, and the helper that reads arrays.
//
// IRawContent and IContent answer the same id in this system although their
// operations differ; nothing in the module asks a raw content for it.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/exception.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"

namespace ipm {

// A content id: a GUID's 16 bytes in stored order.
struct ContentId {
  uint8_t bytes[16] = {};
  friend bool operator==(const ContentId&, const ContentId&) = default;
};

// The language content is asked and shown in, and the product's rebranding
// code (empty without the host's culture converter).
struct IpmLocale {
  oru::string8_t locale;
  oru::string8_t rebrandingCode;
};

// The source code of default (built-in) content.
inline constexpr uint32_t kDefaultContentSource = 2;

struct IRawContent : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4E01B79;

  virtual oru::result_t GetId(ContentId* id) = 0;  // slot 3
  // The host's own per-content state word; the module only passes it on.
  virtual oru::result_t GetContentState(uint32_t* state) = 0;  // slot 4
  // The structure as the host holds it: value, serid and the allocator that
  // owns it (none when the raw content keeps it).
  virtual oru::result_t GetContent(oru::anyptr_holder_t* content) = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;                                // slot 6
  virtual oru::result_t GetContentFolder(oru::string16_t* folder) = 0;  // slot 7

 protected:
  ~IRawContent() = default;
};

struct IContentSource : oru::IObject {
  static constexpr oru::iid_t iid = 0x1164CF28;

  // 2 for default content, anything else for content from the host.
  virtual oru::result_t GetSource(uint32_t* source) = 0;  // slot 3

 protected:
  ~IContentSource() = default;
};

struct IContent : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4E01B79;

  virtual oru::result_t GetId(ContentId* id) = 0;                          // slot 3
  virtual oru::result_t GetSerId(oru::types::serid_t* serid) = 0;          // slot 4
  virtual oru::result_t GetContentState(uint32_t* state) = 0;              // slot 5
  virtual oru::result_t GetContent(oru::anydescrptr_holder_t<>* content) = 0;  // slot 6
  virtual oru::result_t GetContentFolder(oru::string16_t* folder) = 0;     // slot 7
  // False for default content.
  virtual bool IsNotDefault() = 0;  // slot 8

 protected:
  ~IContent() = default;
};

struct IDecoratableContent : oru::IObject {
  static constexpr oru::iid_t iid = 0x2E926843;

  virtual oru::result_t GetLocale(IpmLocale* locale) = 0;                          // slot 3
  virtual oru::result_t SetContent(const oru::anydescrptr_holder_t<>& content) = 0;  // slot 4
  // The raw content, with a reference; what *content held is released.
  virtual oru::result_t GetWrappedContent(oru::objptr_t<IRawContent>* content) = 0;  // slot 5

 protected:
  ~IDecoratableContent() = default;
};

struct IContentArray : oru::IObject {
  static constexpr oru::iid_t iid = 0x15635179;

  // 0x8000005E "Invalid index" when index is not below the size.
  virtual oru::result_t GetAt(uint32_t index, IContent** content) = 0;  // slot 3
  virtual oru::result_t GetSize(uint32_t* size) = 0;                    // slot 4
  virtual bool IsNotEmpty() = 0;                                        // slot 5

 protected:
  ~IContentArray() = default;
};

// Reads an array: the size once at Attach, then the structures by index.
// A failing call throws oru::CheckResultFailedException with its code.
class ContentHelper {
 public:
  void Attach(IContentArray* array) {
    m_array = oru::objptr_t<IContentArray>::share(array);
    m_size = 0;
    if (!m_array) return;
    Check(m_array->GetSize(&m_size), __LINE__);
  }

  uint32_t Size() const noexcept { return m_size; }

  // The structure of the content at `index`.
  oru::anydescrptr_holder_t<> GetContent(uint32_t index) const {
    oru::objptr_t<IContent> content;
    Check(m_array ? m_array->GetAt(index, content.put()) : static_cast<oru::result_t>(0x8000006B), __LINE__);
    oru::anydescrptr_holder_t<> structure;
    Check(content->GetContent(&structure), __LINE__);
    return structure;
  }

 private:
  static void Check(oru::result_t rc, uint32_t line) {
    if (rc < 0) throw oru::CheckResultFailedException("ipm/content_helper", line, rc);
  }

  oru::objptr_t<IContentArray> m_array;
  uint32_t m_size = 0;
};

}  // namespace ipm
