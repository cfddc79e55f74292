// Opens files as extraction streams.
//
// Threading: stateless; any thread.
#pragma once

#include <memory>

#include "platform_utils/cabinet/extract_stream.h"
#include "runtime/basic_string.h"

namespace cabinet {

class Win32FileProvider {
 public:
  virtual ~Win32FileProvider() = default;
  // A new Win32FileStream over `path` into *out, keeping the closer: 160 for
  // a null `out`, 14 when the stream cannot be made, else what opening
  // answered (win32_file_stream.h); nothing is handed out on failure.
  virtual uint32_t Open(const oru::string16_t& path, uint32_t access, uint32_t disposition,
                        std::shared_ptr<FileHandleCloser> closer, std::unique_ptr<ExtractStream>* out);
};

}  // namespace cabinet
