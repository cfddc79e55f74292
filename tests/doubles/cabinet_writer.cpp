/*
 * Builds a cabinet in memory from the folders and files collected beforehand. Build first joins
 * the files of each folder into one uncompressed stream, then writes the header, the folder
 * records, the file records and the data blocks in that order. Offsets, sizes and block counts
 * that are not known yet are written as zero and patched once the output has grown far enough.
 * Build changes no member, so it can be called again after more files are added.
 */
#include "doubles/cabinet_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace oru::test {
namespace {

constexpr uint16_t kFlagPrevCabinet = 0x1;
constexpr uint16_t kFlagNextCabinet = 0x2;
// These two values stand in a file record where the folder index would be, so ordinary folder
// indexes have to stay below them.
constexpr uint16_t kFolderContinuedFromPrev = 0xFFFD;
constexpr uint16_t kFolderContinuedToNext = 0xFFFE;
// Quantum at level 4 with a 2 MiB window: a header no decoder here reads.
constexpr uint16_t kQuantumType = 2 | (4 << 4) | (21 << 8);

// Low byte first, whatever the byte order of the machine: 0x1234 is written as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already be there; it does not extend the vector.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// One raw deflate stream per block, after the "CK" signature.
std::vector<uint8_t> MszipBlock(const uint8_t* data, size_t size) {
  z_stream z{};
  // Negative window bits make zlib write raw deflate data, without its own header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
  // the stream. The two extra bytes hold the signature.
  std::vector<uint8_t> out(deflateBound(&z, size) + 2);
  out[0] = 'C';
  out[1] = 'K';
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data() + 2;
  z.avail_out = static_cast<uInt>(out.size() - 2);
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(out.size() - z.avail_out);
  return out;
}

}  // namespace

// XORs the data as little-endian 32-bit words into the seed, then adds the leftover bytes. With
// seed 0, the bytes 01 02 03 04 05 06 give 0x04030201 ^ 0x0506 = 0x04030707.
uint32_t CabinetChecksum(const uint8_t* data, size_t size, uint32_t seed) {
  uint32_t sum = seed;
  size_t words = size / 4;
  const uint8_t* p = data;
  while (words-- > 0) {
    sum ^= static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
    p += 4;
  }
  // Leftover bytes are packed the other way round from the full words: the first one takes the
  // highest place, so 05 06 becomes 0x0506.
  uint32_t tail = 0;
  switch (size % 4) {
    case 3:
      tail |= static_cast<uint32_t>(*p++) << 16;
      [[fallthrough]];
    case 2:
      tail |= static_cast<uint32_t>(*p++) << 8;
      [[fallthrough]];
    case 1:
      tail |= *p++;
      break;
    default:
      break;
  }
  return sum ^ tail;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

uint32_t CabinetWriter::AddFolder(CabinetCompression compression) {
  m_folders.push_back(compression);
  return static_cast<uint32_t>(m_folders.size() - 1);
}

void CabinetWriter::AddFile(CabinetEntry entry) { m_files.push_back(std::move(entry)); }

void CabinetWriter::AddFile(uint32_t folder, std::string name, std::vector<uint8_t> data) {
  CabinetEntry entry;
  entry.folder = folder;
  entry.name = std::move(name);
  entry.data = std::move(data);
  AddFile(std::move(entry));
}

void CabinetWriter::ContinueInNextCabinet(std::string cabinet, std::string disk, uint32_t kept) {
  m_continues = true;
  m_next_cabinet = std::move(cabinet);
  m_next_disk = std::move(disk);
  m_kept = kept;
}

void CabinetWriter::ContinueFromPreviousCabinet(std::string cabinet, std::string disk, uint32_t kept) {
  m_continued = true;
  m_prev_cabinet = std::move(cabinet);
  m_prev_disk = std::move(disk);
  m_prev_kept = kept;
}

std::vector<uint8_t> CabinetWriter::Build() const {
  // Each folder's uncompressed stream, and where each file starts in it.
  std::vector<std::vector<uint8_t>> streams(m_folders.size());
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < m_files.size(); ++i) {
    const CabinetEntry& file = m_files[i];
    // A file that names a folder not yet added makes at() throw std::out_of_range.
    std::vector<uint8_t>& stream = streams.at(file.folder);
    // Taken before the file's bytes are appended, so it is the file's start within the folder's
    // uncompressed stream.
    offsets.push_back(static_cast<uint32_t>(stream.size()));
    const bool cut = m_continues && i + 1 == m_files.size();
    const bool rest = m_continued && i == 0;
    // For a file of 10 bytes and a kept count of 4, a file that continues in the next cabinet
    // contributes bytes 0 to 3, and one continued from the previous cabinet contributes bytes 6 to
    // 9. A kept count above the file's size is limited to that size.
    const size_t n = cut ? std::min<size_t>(m_kept, file.data.size())
                     : rest ? std::min<size_t>(m_prev_kept, file.data.size())
                            : file.data.size();
    const auto begin = rest ? file.data.end() - static_cast<std::ptrdiff_t>(n) : file.data.begin();
    stream.insert(stream.end(), begin, begin + static_cast<std::ptrdiff_t>(n));
  }

  std::vector<uint8_t> out;
  PutText(out, "MSCF");
  // PutText ends with a zero byte, but the signature is just the four letters.
  out.pop_back();
  Put32(out, 0);
  const size_t size_at = out.size();
  Put32(out, 0);  // cbCabinet
  Put32(out, 0);
  const size_t files_at = out.size();
  Put32(out, 0);  // coffFiles
  Put32(out, 0);
  out.push_back(3);
  out.push_back(1);
  Put16(out, static_cast<uint16_t>(m_folders.size()));
  Put16(out, static_cast<uint16_t>(m_files.size()));
  Put16(out, static_cast<uint16_t>((m_continued ? kFlagPrevCabinet : 0) | (m_continues ? kFlagNextCabinet : 0)));
  Put16(out, 0x1234);  // set id
  Put16(out, 0);       // first cabinet of its set
  // The names follow the fixed header in this order, previous before next, and are present only
  // when the matching flag was set above.
  if (m_continued) {
    PutText(out, m_prev_cabinet);
    PutText(out, m_prev_disk);
  }
  if (m_continues) {
    PutText(out, m_next_cabinet);
    PutText(out, m_next_disk);
  }

  std::vector<size_t> folder_at;
  for (CabinetCompression compression : m_folders) {
    // Remembers where each folder record starts, because its data offset and block count are known
    // only after the blocks are written.
    folder_at.push_back(out.size());
    Put32(out, 0);  // coffCabStart
    Put16(out, 0);  // cCFData
    Put16(out, compression == CabinetCompression::kQuantum ? kQuantumType : static_cast<uint16_t>(compression));
  }

  Set32(out, files_at, static_cast<uint32_t>(out.size()));
  for (size_t i = 0; i < m_files.size(); ++i) {
    const CabinetEntry& file = m_files[i];
    // The full size is recorded even when only part of the file's bytes is in this cabinet.
    Put32(out, static_cast<uint32_t>(file.data.size()));
    Put32(out, offsets[i]);
    const bool cut = m_continues && i + 1 == m_files.size();
    const bool rest = m_continued && i == 0;
    Put16(out, cut    ? kFolderContinuedToNext
               : rest ? kFolderContinuedFromPrev
                      : static_cast<uint16_t>(file.folder));
    Put16(out, file.date);
    Put16(out, file.time);
    Put16(out, file.attributes);
    PutText(out, file.name);
  }

  for (size_t f = 0; f < m_folders.size(); ++f) {
    Set32(out, folder_at[f], static_cast<uint32_t>(out.size()));
    const std::vector<uint8_t>& stream = streams[f];
    uint16_t blocks = 0;
    // Each folder's stream is split on its own: 70000 bytes at the default size give blocks of
    // 32768, 32768 and 4464. An empty stream gives no blocks. The block size is the loop's step,
    // so it must be above zero.
    for (size_t at = 0; at < stream.size(); at += m_block_size) {
      const size_t n = std::min<size_t>(m_block_size, stream.size() - at);
      // Only MSZIP folders are compressed; for stored and Quantum folders the bytes go out as they
      // are.
      std::vector<uint8_t> payload = m_folders[f] == CabinetCompression::kMszip
                                         ? MszipBlock(stream.data() + at, n)
                                         : std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                                stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      std::vector<uint8_t> sizes;
      Put16(sizes, static_cast<uint16_t>(payload.size()));
      Put16(sizes, static_cast<uint16_t>(n));
      // The payload is summed first and its result seeds the sum over the two size fields,
      // although those fields come before the payload in the output.
      const uint32_t sum =
          CabinetChecksum(sizes.data(), sizes.size(), CabinetChecksum(payload.data(), payload.size(), 0));
      Put32(out, sum);
      out.insert(out.end(), sizes.begin(), sizes.end());
      out.insert(out.end(), payload.begin(), payload.end());
      ++blocks;
    }
    // The block count lies right after the four-byte data offset of the folder record, low byte
    // first.
    out[folder_at[f] + 4] = static_cast<uint8_t>(blocks);
    out[folder_at[f] + 5] = static_cast<uint8_t>(blocks >> 8);
  }
  Set32(out, size_at, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace oru::test
