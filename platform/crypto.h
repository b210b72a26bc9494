// Password-based AES-256-CBC as earlier versions of the XML library stored encrypted elements.
//
// The key is derived from the password the way the desktop crypto provider derives an AES-256
// key from a SHA-1 hash: H = SHA-1(password); two 64-byte buffers of 0x36 and 0x5C each have
// their first 20 bytes XORed with H; key = first 32 bytes of SHA-1(buffer1) || SHA-1(buffer2).
// The IV is all zero and the padding PKCS#7. This is weak by today's standards (one unsalted
// hash, a fixed IV); it stays because it is the stored format that old data needs.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform::crypto {

using AesKey = std::array<unsigned char, 32>;

AesKey DeriveKeyFromPassword(std::string_view password);

// False on any failure (for decryption, a wrong key normally fails the padding check).
bool EncryptAes256Cbc(const AesKey& key, std::string_view plain, std::string& out);
bool DecryptAes256Cbc(const AesKey& key, std::string_view cipher, std::string& out);

// Overwrites memory so that a password or decrypted text does not linger after use.
void Cleanse(void* data, size_t size);
inline void Cleanse(std::string& text) {
  if (!text.empty()) Cleanse(text.data(), text.size());
}

}  // namespace platform::crypto
