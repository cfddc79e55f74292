// The host's file factory (oru::IFileFactory 0x5E5D84C0, class 0x2077B2FD)
// over the layer's files, and the file object it hands out: the framework's
// I/O object over an open handle, which it closes when released. Host
// objects, not counted in the module object count.
//
// Threading: the factory on any thread; one file object on one thread at a
// time, as a handle is.
#pragma once

#include "oru_host/framework/service_locator.h"
#include "runtime/file_factory.h"
#include "runtime/io.h"
#include "runtime/objptr.h"
#include "win32/system/types.h"

namespace oru_host {

// The handle becomes the object's. Without `writable`, Write and SetSize
// answer 0x80000045.
oru::objptr_t<oru::IIO> MakeHandleFile(win32::HANDLE handle, bool writable);

oru::objptr_t<oru::IFileFactory> CreateFileFactory();
oru::result_t RegisterFileFactory(ServiceLocator& locator);

}  // namespace oru_host
