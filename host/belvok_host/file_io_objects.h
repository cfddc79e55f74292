// IO objects of the framework over files (interface 10, kind 0xA806; the
// model of statistics/public/framework_objects.h): made by root system slot
// 45, named by system slot 27, opened read-only when finished (slot 20: the
// file's open failure, 0x80000046 without a name) and closed by slot 23.
// Each answers its name, its parent (a container it was opened under), its
// identity and whether it is of an interface, reads at an offset and gives
// its size, and keeps pointer properties (system slots 62 and 64, not
// owned), such as the user context a scanner attaches. Each object is used
// on one thread at a time; making, closing and the properties are
// thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/belvok_abi.h"

namespace belvok_host {

class BelvokRoot;

// Installs the kind on system slot 45 (from InstallHostFeatures).
void InstallFileIoObjects(BelvokRoot& root);

// A finished IO object over the file at `path` whose parent is `parent`
// (null: none; the parent must outlive it), or null when the file cannot
// be opened. Closed by its system slot 23.
belvok::ObjectRef* OpenFileIoObject(const std::u16string& path, belvok::ObjectRef* parent = nullptr);

// The IO objects open now (all roots).
size_t OpenFileIoObjectCount();

}  // namespace belvok_host
