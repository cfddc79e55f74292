// Sets of identifiers kept as one 16-bit text with "." between the items
// ("KB1.KB2"), and the text's normal form, in which every distinct non-empty
// item stands once, in ascending order by 16-bit code unit, so that two texts
// of the same set are equal. Pure functions; they throw std::bad_alloc when
// memory runs out.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/vector.h"

namespace ipm {

// The pieces between the separators, in order: n separators give n + 1
// items (adjacent, leading and trailing separators give empty items; an
// empty text gives one empty item). The vector holds no allocator of its own.
oru::types::vector_t<oru::string16_t> SplitDotList(const oru::string16_t& text);

// Replaces `text` by its normal form; an empty text stays empty.
void NormalizeDotList(oru::string16_t& text);

}  // namespace ipm
