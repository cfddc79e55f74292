// One link of the chain every content passes before it is handed out. A link
// first passes the call on to the rest of the chain, then applies its own
// step; without a next link the base answers 0.
#pragma once

#include <memory>

#include "ipm/public/content.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"

namespace ipm {

class IContentDecorator {
 public:
  virtual ~IContentDecorator() = default;

  virtual oru::result_t Decorate(oru::types::serid_t serid, IContent* content) {
    return m_next ? m_next->Decorate(serid, content) : 0;
  }
  // contentArray is in and out: a link that changes the array stores a new
  // one in it, which releases the old one.
  virtual oru::result_t DecorateArray(oru::types::serid_t serid, oru::objptr_t<IContentArray>& contentArray) {
    return m_next ? m_next->DecorateArray(serid, contentArray) : 0;
  }

  const std::shared_ptr<IContentDecorator>& Next() const noexcept { return m_next; }
  void SetNext(std::shared_ptr<IContentDecorator> next) noexcept { m_next = std::move(next); }

 private:
  std::shared_ptr<IContentDecorator> m_next;
};

// Attaches `link` after the last link of the chain that starts at `head`.
inline void AppendDecorator(IContentDecorator& head, std::shared_ptr<IContentDecorator> link) {
  IContentDecorator* last = &head;
  while (last->Next()) last = last->Next().get();
  last->SetNext(std::move(link));
}

}  // namespace ipm
