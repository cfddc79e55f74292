// The File Decompression Interface of Cabinet.dll: FDICreate, FDICopy and
// FDIDestroy with Windows' callbacks and notifications, reading cabinets
// (stored, MSZIP and LZX folders) through libarchive. The cabinet's bytes
// come only through the caller's open, read and seek callbacks, so the name
// given to FDICopy reaches the open callback unchanged; entry names are
// handed on as the bytes the cabinet stores, never converted.
//
// FDICopy opens the cabinet (path prefix and name joined), reads its header,
// folders and file list, and notifies in this order:
// - fdintCABINET_INFO (psz1 next cabinet, psz2 next disk, psz3 the path
//   prefix, setID, iCabinet);
// - fdintPARTIAL_FILE for each file continued from a previous cabinet
//   (psz1 its name, psz2 the previous cabinet, psz3 its disk);
// - per file, in the cabinet's order: fdintNEXT_CABINET before the first file
//   that continues in a next cabinet (psz1 its name, psz2 its disk, psz3 the
//   path prefix); fdintCOPY_FILE (psz1 the name's bytes, cb the size, date,
//   time, attribs, iFolder), answered with an output handle (0 skips the
//   file); the data through the write callback; fdintCLOSE_FILE_INFO (hf the
//   output handle, which the callback closes, name, date, time, attribs, cb
//   1 when the file is to run after extraction), answered TRUE;
// - fdintENUMERATE once after the last file.
// Any notification answered -1 stops with error 11 (user abort). A cabinet
// set is not read further: after fdintNEXT_CABINET the copy fails with
// error 1. libarchive is shown a cabinet of a set as one alone (the other
// cabinets' names as reserved bytes, a file continued from before as the
// first file of its folder), so the whole files of such a cabinet extract
// from compressed folders too. Failures leave {operation, 0, TRUE} in the ERF given to FDICreate;
// an output handle FDI still holds is closed through the close callback. An
// exception thrown by a callback passes to FDICopy's caller, with the
// cabinet's and the output's handles closed.
//
// Threading: one context per thread at a time. Each call can be made to fail
// on demand (call_faults.h): the injected value becomes the ERF's operation
// and the last error.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using INT_PTR = intptr_t;
using UINT = unsigned int;
using ULONG = uint32_t;
using HFDI = void*;

struct ERF {
  int erfOper;
  int erfType;
  BOOL fError;
};

// FDI's error codes (ERF::erfOper).
inline constexpr int FDIERROR_NONE = 0;
inline constexpr int FDIERROR_CABINET_NOT_FOUND = 1;
inline constexpr int FDIERROR_NOT_A_CABINET = 2;
inline constexpr int FDIERROR_UNKNOWN_CABINET_VERSION = 3;
inline constexpr int FDIERROR_CORRUPT_CABINET = 4;
inline constexpr int FDIERROR_ALLOC_FAIL = 5;
inline constexpr int FDIERROR_BAD_COMPR_TYPE = 6;
inline constexpr int FDIERROR_MDI_FAIL = 7;
inline constexpr int FDIERROR_TARGET_FILE = 8;
inline constexpr int FDIERROR_RESERVE_MISMATCH = 9;
inline constexpr int FDIERROR_WRONG_CABINET = 10;
inline constexpr int FDIERROR_USER_ABORT = 11;

// The C runtime's open flags that FDI passes to the open callback.
inline constexpr int kFdiOpenReadOnly = 0x0000;
inline constexpr int kFdiOpenWriteOnly = 0x0001;
inline constexpr int kFdiOpenReadWrite = 0x0002;
inline constexpr int kFdiOpenSequential = 0x0020;
inline constexpr int kFdiOpenCreate = 0x0100;
inline constexpr int kFdiOpenBinary = 0x8000;

inline constexpr int cpuUNKNOWN = -1;

// File attributes in a cabinet.
inline constexpr USHORT kCabAttributeExecute = 0x40;
inline constexpr USHORT kCabAttributeNameIsUtf = 0x80;

enum FDINOTIFICATIONTYPE : int {
  fdintCABINET_INFO = 0,
  fdintPARTIAL_FILE = 1,
  fdintCOPY_FILE = 2,
  fdintCLOSE_FILE_INFO = 3,
  fdintNEXT_CABINET = 4,
  fdintENUMERATE = 5,
};

struct FDINOTIFICATION {
  LONG cb;
  char* psz1;
  char* psz2;
  char* psz3;
  void* pv;  // FDICopy's user data
  INT_PTR hf;
  USHORT date;
  USHORT time;
  USHORT attribs;
  USHORT setID;
  USHORT iCabinet;
  USHORT iFolder;
  int fdie;
};

using PFNALLOC = void* (*)(ULONG cb);
using PFNFREE = void (*)(void* pv);
using PFNOPEN = INT_PTR (*)(char* pszFile, int oflag, int pmode);
using PFNREAD = UINT (*)(INT_PTR hf, void* pv, UINT cb);
using PFNWRITE = UINT (*)(INT_PTR hf, void* pv, UINT cb);
using PFNCLOSE = int (*)(INT_PTR hf);
using PFNSEEK = LONG (*)(INT_PTR hf, LONG dist, int seektype);
using PFNFDINOTIFY = INT_PTR (*)(FDINOTIFICATIONTYPE type, FDINOTIFICATION* notification);
using PFNFDIDECRYPT = int (*)(void* decrypt);

// A context whose memory comes from `alloc`; null when a callback or `erf`
// is missing, the processor type is not -1, 0 or 1, or memory runs out
// (error 5). `erf` must outlive the context.
HFDI FDICreate(PFNALLOC alloc, PFNFREE free, PFNOPEN open, PFNREAD read, PFNWRITE write, PFNCLOSE close,
               PFNSEEK seek, int cpu_type, ERF* erf) noexcept;
// Extracts as described above; the flags and the decryption callback are
// not used.
BOOL FDICopy(HFDI fdi, char* cabinet_name, char* cabinet_path, int flags, PFNFDINOTIFY notify, PFNFDIDECRYPT decrypt,
             void* user);
BOOL FDIDestroy(HFDI fdi) noexcept;

}  // namespace win32

#pragma GCC visibility pop
