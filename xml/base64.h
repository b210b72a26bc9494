// Base64 coders (RFC 4648 alphabet, '=' padding) that keep state between calls, so input may
// arrive in pieces. The encoder breaks its output into lines of 72 characters, each followed
// by CR LF; the decoder skips CR and LF, skips and counts every other character outside the
// alphabet, and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MimeCoder {
 public:
  virtual ~MimeCoder() = default;
  // Codes [begin, end) to out; returns the position after the bytes written.
  virtual unsigned char* Process(unsigned char* out, const unsigned char* begin,
                                 const unsigned char* end) = 0;
  // Flushes what is waiting; returns the position after the bytes written.
  virtual unsigned char* Finish(unsigned char* out) = 0;
};

class Base64Encoder : public MimeCoder {
 public:
  static constexpr int kLineLength = 72;
  unsigned char* Process(unsigned char* out, const unsigned char* begin,
                         const unsigned char* end) override;
  unsigned char* Finish(unsigned char* out) override;

 private:
  unsigned char* Emit(unsigned char* out, char c);
  int m_lineLength = 0;
  unsigned char m_waiting[3] = {0, 0, 0};
  int m_waitingCount = 0;
};

class Base64Decoder : public MimeCoder {
 public:
  unsigned char* Process(unsigned char* out, const unsigned char* begin,
                         const unsigned char* end) override;
  unsigned char* Finish(unsigned char* out) override;
  int ErrorCount() const { return m_errors; }

 private:
  unsigned char* DecodeGroup(unsigned char* out);
  unsigned char m_waiting[4] = {0, 0, 0, 0};
  int m_waitingCount = 0;
  int m_errors = 0;
  bool m_afterPadding = false;
};

// Whole-buffer helpers over the coders.
std::string Base64Encode(const void* bytes, size_t length);
std::vector<unsigned char> Base64Decode(std::string_view text, int* errors = nullptr);
