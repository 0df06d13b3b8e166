// SHA-256 of a file through Windows' own cryptography (BCrypt), which every Windows since
// Vista has: no library to ship beside tuflash.exe.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file_io.h"
#include "base/sha256.h"
#include "base/unique_fd.h"

namespace tuflash {

namespace {

// BCrypt handles are void pointers, so a unique_ptr can own them, and it calls the deleter only
// for a handle that is not null.
struct AlgorithmCloser {
  void operator()(void* a) const { BCryptCloseAlgorithmProvider(a, 0); }
};
struct HashCloser {
  void operator()(void* h) const { BCryptDestroyHash(h); }
};

}  // namespace

std::string sha256_of_file(const std::string& path, std::string* error) {
  // A text-mode read would turn CR LF into LF and end at a 0x1A, giving the digest of different
  // bytes; O_BINARY rules that out.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_BINARY));
  if (fd.get() < 0) {
    *error = std::strerror(errno);
    return "";
  }
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    *error = "SHA-256 is not available";
    return "";
  }
  const std::unique_ptr<void, AlgorithmCloser> algorithm_owner(algorithm);
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    *error = "SHA-256 is not available";
    return "";
  }
  // Declared after algorithm_owner and so destroyed before it: the hash goes first, then the
  // provider it was created from.
  const std::unique_ptr<void, HashCloser> hash_owner(hash);
  unsigned char buf[65536];
  for (;;) {
    const int n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      *error = std::strerror(errno);
      return "";
    }
    if (n == 0) break;
    BCryptHashData(hash, buf, static_cast<ULONG>(n), 0);
  }
  unsigned char digest[32];
  // BCryptFinishHash wants a buffer of exactly the digest's size, 32 bytes for SHA-256.
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    // Each byte gives two digits, high half first: 0xA5 becomes a5.
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

}  // namespace tuflash
