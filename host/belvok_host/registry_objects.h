// The framework's registry objects (interface 13, implementation 7) and IO
// objects (interface 10: over an oru::IIO stream, 0xA804; over a stream of
// 0xDA9951FC, 0xA805; a temporary one in memory, 0xF61A), made by root
// system slot 45 (settings_upgrade/public/belvok_registry.h states the
// tables), given their properties by system slots 64 and 10, finished by 20
// and closed by 23. A registry given an IO object reads the IO's whole
// content as its blob (settings_registry.h) when it is finished, and
// SaveRegistry writes its blob back over that content; an empty stream is an
// empty registry. Both stream kinds are read and written alike.
//
// Also the root's structure services over a registry path (object slots
// 35 with a registry, 36 and 45) and the making of structures in place
// (37, 38), by the field records of system slot 29:
// plain fields are values, nested structures subkeys, a pointer field's
// structure a subkey naming its type in "#serid" (without it: the type
// held, else the field's), vector elements subkeys
// "0000", "0001", ... Fields flagged 0x100 are not read. Reading checks
// each value's type and size against its field (0x8000005C when they
// differ), bounds nesting and element counts, and keeps the fields the
// registry lacks.
//
// A stream that fails, or claims more than it was asked for, fails the
// registry's finishing or saving with its code (0x80000040 for the claim);
// one that stops taking bytes fails the save with 0x8000004B. Each object is
// used on one thread at a time; making and closing are thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "belvok_host/settings_registry.h"
#include "runtime/belvok_abi.h"

namespace belvok_host {

class BelvokRoot;

// The tree of an open registry object; null for anything else.
RegistryTree* RegistryTreeOf(belvok::ObjectRef* object);
// The bytes of a temporary IO object; null for anything else.
std::vector<uint8_t>* TemporaryIoBytes(belvok::ObjectRef* object);
// The registry's blob over the whole content of its IO object (the
// stream cut to the blob's length): 0x80000045 for a read-only registry,
// 0x80000046 without an open IO object.
oru::result_t SaveRegistry(belvok::ObjectRef* registry);
// The number of open registry and IO objects (all roots).
size_t OpenRegistryObjectCount();

// Installs the object kinds on system slot 45 and the structure services on
// object slots 35, 36 and 45 (from InstallHostFeatures, after the root
// services and the structure walk).
void InstallRegistryObjects(BelvokRoot& root);

}  // namespace belvok_host
