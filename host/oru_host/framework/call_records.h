// Whether the component host's simulations record the calls made of them.
// Tests read those records to see what the module asked of its host; a
// service would grow with every call, so only the test program turns them on.
//
// Threading: thread-safe.
#pragma once

namespace oru_host {

void KeepCallRecords(bool keep) noexcept;
bool KeepsCallRecords() noexcept;

}  // namespace oru_host
