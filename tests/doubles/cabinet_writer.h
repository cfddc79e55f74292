// A small cabinet writer for the fixtures tests make: stored and MSZIP
// folders (every data block checksummed), a Quantum folder header over
// bytes no decoder can read, the next-cabinet flag with a file that
// continues there, and names written as the raw bytes given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oru::test {

enum class CabinetCompression : uint16_t { kStored = 0, kMszip = 1, kQuantum = 2 };

struct CabinetEntry {
  std::string name;  // bytes as stored
  std::vector<uint8_t> data;
  uint16_t attributes = 0x20;
  uint16_t date = 0x5A21;  // 2025-01-01
  uint16_t time = 0x6000;  // 12:00:00
  uint32_t folder = 0;
};

class CabinetWriter {
 public:
  // Folders are numbered from 0 in the order they are added.
  uint32_t AddFolder(CabinetCompression compression);
  void AddFile(CabinetEntry entry);
  void AddFile(uint32_t folder, std::string name, std::vector<uint8_t> data);
  // Sets the next-cabinet flag with the names it carries; the last file
  // added is marked as continuing there and only its first `kept` bytes
  // are written.
  void ContinueInNextCabinet(std::string cabinet, std::string disk, uint32_t kept);
  // Sets the previous-cabinet flag with the names it carries; the first file
  // added is marked as continued from there and only its last `kept` bytes
  // are written.
  void ContinueFromPreviousCabinet(std::string cabinet, std::string disk, uint32_t kept);
  // Uncompressed bytes per data block (at most 32768).
  void SetBlockSize(uint32_t size) { m_block_size = size; }

  std::vector<uint8_t> Build() const;

 private:
  std::vector<CabinetCompression> m_folders;
  std::vector<CabinetEntry> m_files;
  bool m_continues = false;
  bool m_continued = false;
  std::string m_prev_cabinet;
  std::string m_prev_disk;
  uint32_t m_prev_kept = 0;
  std::string m_next_cabinet;
  std::string m_next_disk;
  uint32_t m_kept = 0;
  uint32_t m_block_size = 32768;
};

// The checksum of one data block as cabinets store it.
uint32_t CabinetChecksum(const uint8_t* data, size_t size, uint32_t seed);

// Text to bytes.
std::vector<uint8_t> Bytes(const std::string& text);

}  // namespace oru::test
