#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace platform::crypto {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool Run(bool encrypt, const AesKey& key, std::string_view in, std::string& out) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  unsigned char iv[16] = {};
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv,
                        encrypt ? 1 : 0) != 1) {
    return false;
  }
  std::string result(in.size() + 32, '\0');
  int written = 0;
  int finalBytes = 0;
  unsigned char* buffer = reinterpret_cast<unsigned char*>(result.data());
  bool ok = EVP_CipherUpdate(context.get(), buffer, &written,
                             reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(context.get(), buffer + written, &finalBytes) == 1;
  if (!ok) {
    Cleanse(result);
    return false;
  }
  result.resize(static_cast<size_t>(written + finalBytes));
  out = std::move(result);
  return true;
}

}  // namespace

AesKey DeriveKeyFromPassword(std::string_view password) {
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), hash);
  unsigned char inner[64], outer[64];
  for (int i = 0; i < 64; ++i) {
    inner[i] = 0x36;
    outer[i] = 0x5C;
  }
  for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    inner[i] ^= hash[i];
    outer[i] ^= hash[i];
  }
  unsigned char both[2 * SHA_DIGEST_LENGTH];
  SHA1(inner, sizeof inner, both);
  SHA1(outer, sizeof outer, both + SHA_DIGEST_LENGTH);
  AesKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = both[i];
  Cleanse(hash, sizeof hash);
  Cleanse(inner, sizeof inner);
  Cleanse(outer, sizeof outer);
  Cleanse(both, sizeof both);
  return key;
}

bool EncryptAes256Cbc(const AesKey& key, std::string_view plain, std::string& out) {
  return Run(true, key, plain, out);
}

bool DecryptAes256Cbc(const AesKey& key, std::string_view cipher, std::string& out) {
  return Run(false, key, cipher, out);
}

void Cleanse(void* data, size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace platform::crypto
