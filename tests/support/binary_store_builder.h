// Builds binary resource files byte by byte for tests, independently of the store's own
// writer: a file header and blocks in either header form.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace testing_support {

inline void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint32_t GetLe32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

class BinaryStoreBuilder {
 public:
  explicit BinaryStoreBuilder(uint16_t version = 0x0200, const std::string& attached = "X.")
      : m_bytes(280, '\0') {
    const char magic[20] = {'Q', 'O', 'R', 'R', 'e', 's', 'o',  'u',  'r',  'c',
                            'e', 'F', 'i', 'l', 'e', ' ', 0x0D, 0x0A, 0x1A, 0};
    std::memcpy(m_bytes.data(), magic, 20);
    m_bytes[20] = static_cast<char>(version & 0xFF);
    m_bytes[21] = static_cast<char>(version >> 8);
    std::string size;
    PutLe32(size, 280);
    m_bytes.replace(24, 4, size);
    std::memcpy(m_bytes.data() + 28, attached.data(), attached.size());
  }

  // A block with a 32-byte header.
  BinaryStoreBuilder& Block(const char id[5], uint32_t number, const std::string& data,
                            int32_t dataVersion = 1, uint32_t free = 0) {
    m_bytes.append(id, 4);
    PutLe32(m_bytes, number);
    PutLe32(m_bytes, 32);
    PutLe32(m_bytes, static_cast<uint32_t>(data.size()));
    PutLe32(m_bytes, free);
    PutLe32(m_bytes, static_cast<uint32_t>(dataVersion));
    PutLe32(m_bytes, 0);
    PutLe32(m_bytes, 0);
    m_bytes += data;
    return *this;
  }

  // A block with the old 20-byte header.
  BinaryStoreBuilder& OldBlock(const char id[5], uint32_t number, const std::string& data,
                               uint32_t free = 0) {
    m_bytes.append(id, 4);
    PutLe32(m_bytes, number);
    PutLe32(m_bytes, 20);
    PutLe32(m_bytes, static_cast<uint32_t>(data.size()));
    PutLe32(m_bytes, free);
    m_bytes += data;
    return *this;
  }

  // A block header with any data size, followed by the given bytes (for damaged files).
  BinaryStoreBuilder& RawBlock(const char id[5], uint32_t dataSize, const std::string& data) {
    m_bytes.append(id, 4);
    PutLe32(m_bytes, 0);
    PutLe32(m_bytes, 32);
    PutLe32(m_bytes, dataSize);
    PutLe32(m_bytes, 0);
    PutLe32(m_bytes, 1);
    PutLe32(m_bytes, 0);
    PutLe32(m_bytes, 0);
    m_bytes += data;
    return *this;
  }

  const std::string& Bytes() const { return m_bytes; }
  std::string& Bytes() { return m_bytes; }

 private:
  std::string m_bytes;
};

}  // namespace testing_support
