/*
 * Opens a file on a fresh stream and hands the stream over only once opening has succeeded, so a
 * failed call leaves the caller's pointer as it was.
 */
#include "platform_utils/cabinet/win32_file_provider.h"

#include <new>

#include "platform_utils/cabinet/win32_file_stream.h"

namespace cabinet {

uint32_t Win32FileProvider::Open(const oru::string16_t& path, uint32_t access, uint32_t disposition,
                                 std::shared_ptr<FileHandleCloser> closer, std::unique_ptr<ExtractStream>* out) {
  if (out == nullptr) return kErrorBadArguments;
  std::unique_ptr<Win32FileStream> stream(new (std::nothrow) Win32FileStream(std::move(closer)));
  if (stream == nullptr) return kErrorOutOfMemory;
  const uint32_t error = stream->Open(path, access, disposition);
  // The stream still holds INVALID_HANDLE_VALUE here, so its destructor closes nothing.
  if (error != 0) return error;
  *out = std::move(stream);
  return 0;
}

}  // namespace cabinet
