#include "xml/base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kInvalid = 127;

struct DecodeTable {
  unsigned char value[256];
  DecodeTable() {
    for (unsigned char& v : value) v = kInvalid;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
};
const DecodeTable kTable;

}  // namespace

unsigned char* Base64Encoder::Emit(unsigned char* out, char c) {
  *out++ = static_cast<unsigned char>(c);
  if (++m_lineLength == kLineLength) {
    *out++ = '\r';
    *out++ = '\n';
    m_lineLength = 0;
  }
  return out;
}

unsigned char* Base64Encoder::Process(unsigned char* out, const unsigned char* begin,
                                      const unsigned char* end) {
  for (const unsigned char* p = begin; p < end; ++p) {
    m_waiting[m_waitingCount++] = *p;
    if (m_waitingCount == 3) {
      uint32_t group =
          (uint32_t{m_waiting[0]} << 16) | (uint32_t{m_waiting[1]} << 8) | m_waiting[2];
      out = Emit(out, kAlphabet[(group >> 18) & 63]);
      out = Emit(out, kAlphabet[(group >> 12) & 63]);
      out = Emit(out, kAlphabet[(group >> 6) & 63]);
      out = Emit(out, kAlphabet[group & 63]);
      m_waitingCount = 0;
    }
  }
  return out;
}

unsigned char* Base64Encoder::Finish(unsigned char* out) {
  if (m_waitingCount > 0) {
    uint32_t group = uint32_t{m_waiting[0]} << 16;
    if (m_waitingCount == 2) group |= uint32_t{m_waiting[1]} << 8;
    out = Emit(out, kAlphabet[(group >> 18) & 63]);
    out = Emit(out, kAlphabet[(group >> 12) & 63]);
    out = Emit(out, m_waitingCount == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out = Emit(out, '=');
  }
  m_waitingCount = 0;
  m_lineLength = 0;
  return out;
}

unsigned char* Base64Decoder::DecodeGroup(unsigned char* out) {
  m_waitingCount = 0;
  if (m_afterPadding) {
    ++m_errors;
    m_afterPadding = false;
  }
  const unsigned char* g = m_waiting;
  if (g[0] == '=' || g[1] == '=') {
    ++m_errors;
    return out;
  }
  uint32_t a = kTable.value[g[0]], b = kTable.value[g[1]];
  if (g[2] == '=') {
    *out++ = static_cast<unsigned char>((a << 2) | (b >> 4));
    if (g[3] == '=') m_afterPadding = true;
    else ++m_errors;
    return out;
  }
  uint32_t c = kTable.value[g[2]];
  if (g[3] == '=') {
    *out++ = static_cast<unsigned char>((a << 2) | (b >> 4));
    *out++ = static_cast<unsigned char>(((b & 15) << 4) | (c >> 2));
    m_afterPadding = true;
    return out;
  }
  uint32_t d = kTable.value[g[3]];
  *out++ = static_cast<unsigned char>((a << 2) | (b >> 4));
  *out++ = static_cast<unsigned char>(((b & 15) << 4) | (c >> 2));
  *out++ = static_cast<unsigned char>(((c & 3) << 6) | d);
  return out;
}

unsigned char* Base64Decoder::Process(unsigned char* out, const unsigned char* begin,
                                      const unsigned char* end) {
  for (const unsigned char* p = begin; p < end; ++p) {
    unsigned char c = *p;
    if (c == '\r' || c == '\n') continue;
    if (c != '=' && kTable.value[c] == kInvalid) {
      ++m_errors;
      continue;
    }
    m_waiting[m_waitingCount++] = c;
    if (m_waitingCount == 4) out = DecodeGroup(out);
  }
  return out;
}

unsigned char* Base64Decoder::Finish(unsigned char* out) {
  m_waitingCount = 0;
  return out;
}

std::string Base64Encode(const void* bytes, size_t length) {
  // 4 characters per 3 bytes, plus CR LF per 72 characters.
  size_t chars = (length + 2) / 3 * 4;
  std::string out(chars + chars / Base64Encoder::kLineLength * 2 + 4, '\0');
  unsigned char* begin = reinterpret_cast<unsigned char*>(out.data());
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  Base64Encoder encoder;
  unsigned char* end = encoder.Process(begin, in, in + length);
  end = encoder.Finish(end);
  out.resize(static_cast<size_t>(end - begin));
  return out;
}

std::vector<unsigned char> Base64Decode(std::string_view text, int* errors) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  Base64Decoder decoder;
  unsigned char* end = decoder.Process(out.data(), in, in + text.size());
  end = decoder.Finish(end);
  out.resize(static_cast<size_t>(end - out.data()));
  if (errors) *errors = decoder.ErrorCount();
  return out;
}
