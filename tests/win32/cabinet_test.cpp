/*
 * Drives FDICopy over cabinets held in memory and checks the notifications, the extracted bytes
 * and the error record. A test puts a cabinet, usually built with CabinetWriter, into Disk under a
 * name; Copy then creates a context, runs the copy and destroys the context. FDI reads and writes
 * Disk through the file callbacks and reports to Notify, which records into Script and takes its
 * answers from there. The callbacks find both objects through g_disk and g_script, so they work
 * only while a CabinetTest fixture is alive.
 */
#include "win32/files/cabinet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/cabinet_writer.h"
#include "doubles/fixture_files.h"
#include "doubles/test_pki.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

using oru::test::Bytes;
using oru::test::CabinetCompression;
using oru::test::CabinetWriter;

// Files the callbacks see: cabinets to read by name, outputs to write. One
// test at a time, as FDI's callbacks carry no context of their own.
struct Disk {
  // Keyed by the full string FDI passes to the open callback, prefix included.
  std::map<std::string, std::vector<uint8_t>> cabinets;
  // An open cabinet with its read position. data points into the cabinets map, so that entry has
  // to stay until the handle is closed.
  struct Open {
    std::string name;
    std::vector<uint8_t>* data;
    size_t position = 0;
  };
  std::map<INT_PTR, Open> open;
  // One counter serves cabinets and outputs, so a handle is never in both open and writing, and
  // Close can tell the two kinds apart by lookup.
  INT_PTR next = 100;
  std::vector<std::string> opened_names;
  int closes = 0;
  bool short_writes = false;
  // Outputs by name, in the order they were closed.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> outputs;
  // Outputs not yet closed. Close moves an entry from here to outputs, so anything left after a
  // copy is a leaked handle.
  std::map<INT_PTR, std::pair<std::string, std::vector<uint8_t>>> writing;
  // Blocks taken and not yet given back; Copy expects 0 once the context is destroyed.
  int allocations = 0;
  bool refuse_allocation = false;
};

Disk* g_disk = nullptr;

void* Alloc(ULONG size) {
  if (g_disk->refuse_allocation) return nullptr;
  ++g_disk->allocations;
  return std::malloc(size);
}
void Free(void* p) {
  --g_disk->allocations;
  std::free(p);
}
INT_PTR OpenCabinet(char* name, int flags, int) {
  // Recorded before the lookup, so a name that is not on the disk is kept too.
  g_disk->opened_names.push_back(name);
  EXPECT_EQ(flags, kFdiOpenBinary | kFdiOpenReadOnly | kFdiOpenSequential);
  auto it = g_disk->cabinets.find(name);
  if (it == g_disk->cabinets.end()) return -1;
  const INT_PTR handle = g_disk->next++;
  g_disk->open[handle] = Disk::Open{name, &it->second};
  return handle;
}
UINT Read(INT_PTR handle, void* buffer, UINT size) {
  auto it = g_disk->open.find(handle);
  if (it == g_disk->open.end()) return static_cast<UINT>(-1);
  Disk::Open& file = it->second;
  // Seek may leave the position past the end, and taking the smaller value keeps the unsigned
  // subtraction from wrapping. With 50 bytes and position 60 this is 50 - 50, so nothing is read.
  const size_t left = file.data->size() - std::min(file.position, file.data->size());
  const size_t n = std::min<size_t>(left, size);
  std::memcpy(buffer, file.data->data() + file.position, n);
  file.position += n;
  return static_cast<UINT>(n);
}
UINT Write(INT_PTR handle, void* buffer, UINT size) {
  auto it = g_disk->writing.find(handle);
  if (it == g_disk->writing.end()) return static_cast<UINT>(-1);
  // A short write stores half and says so: for 11 bytes it stores 5 and returns 5, and the caller
  // has to notice that this is less than it asked for.
  const UINT n = g_disk->short_writes ? size / 2 : size;
  auto* bytes = static_cast<uint8_t*>(buffer);
  it->second.second.insert(it->second.second.end(), bytes, bytes + n);
  return n;
}
int Close(INT_PTR handle) {
  ++g_disk->closes;
  // A cabinet handle is simply dropped, while an output handle moves its name and bytes to
  // outputs. Closing the same handle twice finds neither and gives -1.
  if (g_disk->open.erase(handle) == 1) return 0;
  auto it = g_disk->writing.find(handle);
  if (it == g_disk->writing.end()) return -1;
  g_disk->outputs.push_back(std::move(it->second));
  g_disk->writing.erase(it);
  return 0;
}
// Moves within an open cabinet; an output's handle is not looked up here and gives -1. A target
// before the start is refused and leaves the position as it was, while one past the end is
// accepted and makes Read return 0 bytes.
LONG Seek(INT_PTR handle, LONG distance, int origin) {
  auto it = g_disk->open.find(handle);
  if (it == g_disk->open.end()) return -1;
  Disk::Open& file = it->second;
  const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<int64_t>(file.position)
                                                                   : static_cast<int64_t>(file.data->size());
  const int64_t target = base + distance;
  if (target < 0) return -1;
  file.position = static_cast<size_t>(target);
  return static_cast<LONG>(target);
}

struct Seen {
  FDINOTIFICATIONTYPE type;
  std::string name;  // psz1
  // The uncompressed size at fdintCOPY_FILE; at fdintCLOSE_FILE_INFO, 1 for a file to be run after
  // extraction.
  LONG cb;
  USHORT attribs;
};

// What the notification callback answers and records.
struct Script {
  std::vector<Seen> seen;
  // An answer set here applies to every notification of its type and is looked up before skip and
  // throw_at.
  std::map<FDINOTIFICATIONTYPE, INT_PTR> answers;  // default: extract, continue
  std::string skip;                                // a file's name answered 0
  std::string throw_at;                            // a file's name that throws
  // Given to FDICopy as the user pointer; Notify expects it back in pv each time.
  void* user = nullptr;
};

Script* g_script = nullptr;

// Records before it answers, so the notification that stops a copy is the last one in seen.
INT_PTR Notify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
  EXPECT_EQ(n->pv, g_script->user);
  g_script->seen.push_back(Seen{type, n->psz1 != nullptr ? n->psz1 : "", n->cb, n->attribs});
  // The output is the callback's to close, whatever it answers.
  if (type == fdintCLOSE_FILE_INFO) Close(n->hf);
  if (auto it = g_script->answers.find(type); it != g_script->answers.end()) return it->second;
  switch (type) {
    case fdintCOPY_FILE: {
      if (n->psz1 == g_script->skip) return 0;
      if (n->psz1 == g_script->throw_at) throw std::runtime_error("from the callback");
      // Any other file gets a new output handle, which FDI hands to Write and gives back as hf
      // when the file is complete.
      const INT_PTR handle = g_disk->next++;
      g_disk->writing[handle] = {n->psz1, {}};
      return handle;
    }
    case fdintCLOSE_FILE_INFO:
      return kTrue;
    default:
      return 0;
  }
}

// Owns the disk, the script and the error record of one test. The constructor points the globals
// at them and the destructor clears the globals; gtest makes a new fixture for each test, so
// nothing carries over.
class CabinetTest : public ::testing::Test {
 protected:
  CabinetTest() {
    g_disk = &disk;
    g_script = &script;
    script.user = this;
  }
  ~CabinetTest() override {
    g_disk = nullptr;
    g_script = nullptr;
  }

  // Copies the cabinet named `name` from the disk: the result and the ERF.
  BOOL Copy(const std::string& name, const std::string& prefix = "") {
    HFDI fdi = FDICreate(&Alloc, &Free, &OpenCabinet, &Read, &Write, &Close, &Seek, cpuUNKNOWN, &erf);
    EXPECT_NE(fdi, nullptr);
    // FDICopy takes pointers to non-const characters, so it gets local copies of both strings.
    std::string cabinet = name;
    std::string path = prefix;
    const BOOL copied = FDICopy(fdi, cabinet.data(), path.data(), 0, &Notify, nullptr, this);
    EXPECT_TRUE(FDIDestroy(fdi));
    // These hold for failed copies as well: whatever the outcome, no block, cabinet handle or
    // output may be left over.
    EXPECT_EQ(disk.allocations, 0);
    EXPECT_TRUE(disk.open.empty());
    EXPECT_TRUE(disk.writing.empty());
    return copied;
  }

  std::vector<FDINOTIFICATIONTYPE> Types() const {
    std::vector<FDINOTIFICATIONTYPE> types;
    for (const Seen& s : script.seen) types.push_back(s.type);
    return types;
  }

  Disk disk;
  Script script;
  // Handed to FDICreate, and later read for the errors of FDICopy too. It keeps an old error until
  // it is reset, so loops over failures clear it to stop one case from satisfying the next.
  ERF erf{};
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // i * 7 alone repeats every 256 bytes; the second term changes every 512, so blocks that are
  // swapped or repeated show up. Byte 0 is 0, while byte 512 is 0 ^ 1 = 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  return bytes;
}

TEST_F(CabinetTest, StoredAndMszipFoldersGiveTheirFilesInOrder) {
  // A cabinet data block holds at most 32768 uncompressed bytes, so this file needs three: two
  // full ones and 4464 bytes more.
  const std::vector<uint8_t> big = Pattern(70000);
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kStored);
  writer.AddFolder(CabinetCompression::kMszip);
  writer.AddFile(0, "a/b.txt", Bytes("hello"));
  writer.AddFile(1, "big.bin", big);
  oru::test::CabinetEntry raw;
  raw.folder = 1;
  // These bytes are not valid UTF-8; the name has to come through unchanged, byte for byte.
  raw.name = "raw\xFF\xFE.txt";
  raw.data = Bytes("raw");
  // The execute attribute is not passed on with the others: at the close it arrives as cb 1, and
  // attribs holds just 0x20.
  raw.attributes = 0x20 | kCabAttributeExecute;
  writer.AddFile(raw);
  disk.cabinets["dir  with  spaces/x.cab"] = writer.Build();
  // The prefix and the name are joined as they stand, so the prefix has to bring its own trailing
  // slash.
  ASSERT_TRUE(Copy("x.cab", "dir  with  spaces/"));
  EXPECT_EQ(disk.opened_names, std::vector<std::string>{"dir  with  spaces/x.cab"});
  EXPECT_EQ(Types(), (std::vector<FDINOTIFICATIONTYPE>{fdintCABINET_INFO, fdintCOPY_FILE, fdintCLOSE_FILE_INFO,
                                                        fdintCOPY_FILE, fdintCLOSE_FILE_INFO, fdintCOPY_FILE,
                                                        fdintCLOSE_FILE_INFO, fdintENUMERATE}));
  EXPECT_EQ(script.seen[1].name, "a/b.txt");
  EXPECT_EQ(script.seen[1].cb, 5);
  EXPECT_EQ(script.seen[3].cb, 70000);
  EXPECT_EQ(script.seen[5].name, "raw\xFF\xFE.txt");
  EXPECT_EQ(script.seen[6].cb, 1);  // to run after extraction
  EXPECT_EQ(script.seen[6].attribs, 0x20);
  ASSERT_EQ(disk.outputs.size(), 3u);
  EXPECT_EQ(disk.outputs[0], (std::pair<std::string, std::vector<uint8_t>>{"a/b.txt", Bytes("hello")}));
  EXPECT_EQ(disk.outputs[1].second, big);
  EXPECT_EQ(disk.outputs[2].second, Bytes("raw"));
}

TEST_F(CabinetTest, ACabinetOfAnIndependentWriterReads) {
  ZTR_REQUIRE_FIXTURES();
  // A mistake shared by CabinetWriter and the reader would cancel out in the other tests, but not
  // with a cabinet from another tool. The backslash in its stored name is kept.
  disk.cabinets["gcab.cab"] = oru::test::ReadFileBytes(oru::test::FixturePath("gcab_sample.cab"));
  ASSERT_TRUE(Copy("gcab.cab"));
  ASSERT_EQ(disk.outputs.size(), 2u);
  EXPECT_EQ(disk.outputs[0], (std::pair<std::string, std::vector<uint8_t>>{"a\\b.txt", Bytes("hello from gcab\n")}));
  EXPECT_EQ(disk.outputs[1], (std::pair<std::string, std::vector<uint8_t>>{"top.txt", Bytes("second file\n")}));
}

TEST_F(CabinetTest, ASkippedFileIsNotWrittenAndAnAbortStops) {
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kMszip);
  writer.AddFile(0, "one", Bytes("1"));
  writer.AddFile(0, "two", Bytes("22"));
  writer.AddFile(0, "three", Bytes("333"));
  disk.cabinets["x.cab"] = writer.Build();
  // Skipping must still pass over the two bytes of this file, since "three" lies behind it in the
  // same folder.
  script.skip = "two";
  ASSERT_TRUE(Copy("x.cab"));
  ASSERT_EQ(disk.outputs.size(), 2u);
  EXPECT_EQ(disk.outputs[1].first, "three");

  for (FDINOTIFICATIONTYPE type : {fdintCABINET_INFO, fdintCOPY_FILE, fdintCLOSE_FILE_INFO, fdintENUMERATE}) {
    SCOPED_TRACE(type);
    script.seen.clear();
    // -1 stops the copy at any of these notifications. For fdintCLOSE_FILE_INFO, Notify has
    // already closed the output, so the leak checks in Copy still hold.
    script.answers = {{type, -1}};
    erf = ERF{};
    EXPECT_FALSE(Copy("x.cab"));
    EXPECT_EQ(erf.erfOper, FDIERROR_USER_ABORT);
    EXPECT_EQ(erf.erfType, 0);
    EXPECT_TRUE(erf.fError);
    EXPECT_EQ(script.seen.back().type, type);
  }
  // Answering 0 for a finished file counts as a failure of the target, not as an abort by the
  // user.
  script.answers = {{fdintCLOSE_FILE_INFO, 0}};
  EXPECT_FALSE(Copy("x.cab"));
  EXPECT_EQ(erf.erfOper, FDIERROR_TARGET_FILE);
}

// Runs each test below once for stored and once for MSZIP folders, as a continued file has to be
// handled in both.
class CabinetSetTest : public CabinetTest, public ::testing::WithParamInterface<CabinetCompression> {};

TEST_P(CabinetSetTest, AFileThatContinuesAsksForTheNextCabinet) {
  CabinetWriter writer;
  writer.AddFolder(GetParam());
  writer.AddFile(0, "whole.txt", Bytes("kept"));
  writer.AddFile(0, "split.bin", Pattern(5000));
  writer.ContinueInNextCabinet("next.cab", "disk 2", 1000);
  disk.cabinets["x.cab"] = writer.Build();
  // split.bin is never offered with fdintCOPY_FILE: FDI first asks for the cabinet that holds its
  // rest, and -1 declines. whole.txt, which comes earlier in the folder, has been extracted by
  // then.
  script.answers = {{fdintNEXT_CABINET, -1}};
  EXPECT_FALSE(Copy("x.cab"));
  EXPECT_EQ(erf.erfOper, FDIERROR_USER_ABORT);
  EXPECT_EQ(Types(), (std::vector<FDINOTIFICATIONTYPE>{fdintCABINET_INFO, fdintCOPY_FILE, fdintCLOSE_FILE_INFO,
                                                        fdintNEXT_CABINET}));
  EXPECT_EQ(script.seen[0].name, "next.cab");
  EXPECT_EQ(script.seen[3].name, "next.cab");
  ASSERT_EQ(disk.outputs.size(), 1u);
  EXPECT_EQ(disk.outputs[0].second, Bytes("kept"));

  // With no answer set, Notify returns 0 and the copy goes on, but next.cab is not on the disk.
  script.answers.clear();
  EXPECT_FALSE(Copy("x.cab"));
  EXPECT_EQ(erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
}

TEST_P(CabinetSetTest, AFileContinuedFromBeforeIsNamedAndItsFollowersExtract) {
  CabinetWriter writer;
  writer.AddFolder(GetParam());
  writer.AddFile(0, "rest.bin", Pattern(9000));
  writer.AddFile(0, "next.txt", Bytes("next"));
  writer.ContinueFromPreviousCabinet("part1.cab", "disk 1", 3000);
  disk.cabinets["x.cab"] = writer.Build();
  ASSERT_TRUE(Copy("x.cab"));
  // rest.bin began in an earlier cabinet, so it is named once and gets no output. Its bytes still
  // have to be passed over to find where next.txt starts.
  EXPECT_EQ(Types(), (std::vector<FDINOTIFICATIONTYPE>{fdintCABINET_INFO, fdintPARTIAL_FILE, fdintCOPY_FILE,
                                                        fdintCLOSE_FILE_INFO, fdintENUMERATE}));
  EXPECT_EQ(script.seen[1].name, "rest.bin");
  ASSERT_EQ(disk.outputs.size(), 1u);
  EXPECT_EQ(disk.outputs[0], (std::pair<std::string, std::vector<uint8_t>>{"next.txt", Bytes("next")}));

  // A folder with nothing but a continued file yields no output, yet the copy succeeds.
  CabinetWriter alone;
  alone.AddFolder(GetParam());
  alone.AddFile(0, "only_rest.bin", Pattern(9000));
  alone.ContinueFromPreviousCabinet("part1.cab", "disk 1", 2500);
  disk.cabinets["alone.cab"] = alone.Build();
  disk.outputs.clear();
  script.seen.clear();
  ASSERT_TRUE(Copy("alone.cab"));
  EXPECT_EQ(Types(), (std::vector<FDINOTIFICATIONTYPE>{fdintCABINET_INFO, fdintPARTIAL_FILE, fdintENUMERATE}));
  EXPECT_TRUE(disk.outputs.empty());
  script.seen.clear();
  script.answers = {{fdintPARTIAL_FILE, -1}};
  EXPECT_FALSE(Copy("x.cab"));
  EXPECT_EQ(erf.erfOper, FDIERROR_USER_ABORT);
}

INSTANTIATE_TEST_SUITE_P(StoredAndMszip, CabinetSetTest,
                         ::testing::Values(CabinetCompression::kStored, CabinetCompression::kMszip));

TEST_F(CabinetTest, AQuantumFolderIsRefusedBeforeItsFileIsOffered) {
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kStored);
  // The stored folder comes first, which shows that a refused folder does not undo what was
  // extracted before it.
  writer.AddFolder(CabinetCompression::kQuantum);
  writer.AddFile(0, "stored.txt", Bytes("fine"));
  writer.AddFile(1, "quantum.txt", Bytes("never"));
  disk.cabinets["x.cab"] = writer.Build();
  EXPECT_FALSE(Copy("x.cab"));
  EXPECT_EQ(erf.erfOper, FDIERROR_BAD_COMPR_TYPE);
  EXPECT_EQ(Types(), (std::vector<FDINOTIFICATIONTYPE>{fdintCABINET_INFO, fdintCOPY_FILE, fdintCLOSE_FILE_INFO}));
  ASSERT_EQ(disk.outputs.size(), 1u);
}

TEST_F(CabinetTest, BrokenCabinetsGiveTheirErrors) {
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kStored);
  writer.AddFile(0, "x.txt", Bytes("hello world"));
  const std::vector<uint8_t> good = writer.Build();
  CabinetWriter zipped;
  zipped.AddFolder(CabinetCompression::kMszip);
  zipped.AddFile(0, "x.bin", Pattern(40000));
  const std::vector<uint8_t> good_mszip = zipped.Build();

  std::vector<uint8_t> not_cabinet = good;
  not_cabinet[0] = 'X';
  std::vector<uint8_t> version = good;
  // Offset 25 of a cabinet header is the major version.
  version[25] = 2;
  // With a 36-byte header and one 8-byte folder entry the file list starts at 44, so this cut
  // falls 6 bytes into its first entry.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 50);
  std::vector<uint8_t> bad_data = good;
  // Near the end of the cabinet, so the headers stay intact and the damage falls in file data. XOR
  // with a non-zero value is sure to change the byte.
  bad_data[bad_data.size() - 3] ^= 0x55;
  std::vector<uint8_t> bad_mszip = good_mszip;
  // 40000 bytes take two blocks, and the damage is in the second, after the first 32768 bytes
  // could be unpacked.
  bad_mszip[bad_mszip.size() - 30] ^= 0x55;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int error;
  } cases[] = {
      {"not a cabinet", not_cabinet, FDIERROR_NOT_A_CABINET},
      {"too short for a header", Bytes("MSCF"), FDIERROR_NOT_A_CABINET},
      {"unknown version", version, FDIERROR_UNKNOWN_CABINET_VERSION},
      {"cut in the file list", cut, FDIERROR_CORRUPT_CABINET},
      {"a stored block that fails its checksum", bad_data, FDIERROR_MDI_FAIL},
      {"an MSZIP block that fails its checksum", bad_mszip, FDIERROR_MDI_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk.cabinets["x.cab"] = c.bytes;
    disk.outputs.clear();
    erf = ERF{};
    EXPECT_FALSE(Copy("x.cab"));
    EXPECT_EQ(erf.erfOper, c.error);
    EXPECT_TRUE(erf.fError);
  }
  EXPECT_FALSE(Copy("missing.cab"));
  EXPECT_EQ(erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
}

TEST_F(CabinetTest, AShortWriteFailsTheTargetAndClosesIt) {
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kStored);
  writer.AddFile(0, "x.txt", Bytes("hello world"));
  disk.cabinets["x.cab"] = writer.Build();
  disk.short_writes = true;
  EXPECT_FALSE(Copy("x.cab"));
  EXPECT_EQ(erf.erfOper, FDIERROR_TARGET_FILE);
  EXPECT_EQ(disk.outputs.size(), 1u);  // closed by FDI
}

TEST_F(CabinetTest, ACallbacksExceptionPassesWithEveryHandleClosed) {
  CabinetWriter writer;
  writer.AddFolder(CabinetCompression::kStored);
  writer.AddFile(0, "one", Bytes("1"));
  writer.AddFile(0, "boom", Bytes("2"));
  disk.cabinets["x.cab"] = writer.Build();
  script.throw_at = "boom";
  // Copy is not used here: the exception would leave it before FDIDestroy and leak the context.
  HFDI fdi = FDICreate(&Alloc, &Free, &OpenCabinet, &Read, &Write, &Close, &Seek, cpuUNKNOWN, &erf);
  ASSERT_NE(fdi, nullptr);
  std::string name = "x.cab";
  std::string prefix;
  EXPECT_THROW(FDICopy(fdi, name.data(), prefix.data(), 0, &Notify, nullptr, this), std::runtime_error);
  // The throw comes before Notify registers an output for "boom", so the cabinet is what FDI has
  // to close on the way out. The context can still be destroyed afterwards.
  EXPECT_TRUE(disk.open.empty());
  EXPECT_TRUE(FDIDestroy(fdi));
}

TEST_F(CabinetTest, ContextsAndTheirFailures) {
  EXPECT_EQ(FDICreate(&Alloc, &Free, nullptr, &Read, &Write, &Close, &Seek, cpuUNKNOWN, &erf), nullptr);
  EXPECT_EQ(FDICreate(&Alloc, &Free, &OpenCabinet, &Read, &Write, &Close, &Seek, 7, &erf), nullptr);
  disk.refuse_allocation = true;
  EXPECT_EQ(FDICreate(&Alloc, &Free, &OpenCabinet, &Read, &Write, &Close, &Seek, cpuUNKNOWN, &erf), nullptr);
  EXPECT_EQ(erf.erfOper, FDIERROR_ALLOC_FAIL);
  disk.refuse_allocation = false;
  {
    ScopedCallFailure failure("FDICreate", FDIERROR_ALLOC_FAIL, 1);
    // The previous failure left the same error code behind; without the reset the check below
    // would pass even if nothing were reported.
    erf = ERF{};
    EXPECT_EQ(FDICreate(&Alloc, &Free, &OpenCabinet, &Read, &Write, &Close, &Seek, cpuUNKNOWN, &erf), nullptr);
    EXPECT_EQ(erf.erfOper, FDIERROR_ALLOC_FAIL);
    EXPECT_TRUE(erf.fError);
  }
  HFDI fdi = FDICreate(&Alloc, &Free, &OpenCabinet, &Read, &Write, &Close, &Seek, cpuUNKNOWN, &erf);
  ASSERT_NE(fdi, nullptr);
  {
    ScopedCallFailure failure("FDICopy", FDIERROR_CORRUPT_CABINET, 1);
    std::string name = "x.cab";
    EXPECT_FALSE(FDICopy(fdi, name.data(), nullptr, 0, &Notify, nullptr, this));
    EXPECT_EQ(erf.erfOper, FDIERROR_CORRUPT_CABINET);
    // An injected failure answers before any callback opens a cabinet.
    EXPECT_TRUE(disk.opened_names.empty());
  }
  EXPECT_TRUE(FDIDestroy(fdi));
  EXPECT_FALSE(FDIDestroy(nullptr));
  EXPECT_EQ(disk.allocations, 0);
}

}  // namespace
}  // namespace win32
