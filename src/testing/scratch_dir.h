// For tests that touch files: a fresh directory made for the test, removed with
// everything in it when the test ends. By default it is made the current directory, so
// DOS names such as "a:\CHAR" land in it, and the old current directory is put back at
// the end; end-to-end tests, which start programs in it, leave the current directory be.
#pragma once

#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tuflash {

class ScratchDir {
 public:
  enum class Cwd { kEnter, kStay };

  explicit ScratchDir(Cwd cwd = Cwd::kEnter) : entered_(cwd == Cwd::kEnter) {
    path_ = make_directory();
    if (entered_) {
      old_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (entered_) std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The full path of `name` in this directory.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

  // Writes `bytes` to the file `name` (relative to the current directory), exactly as given.
  static void write(const std::string& name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  // The bytes of `name` ("" when it cannot be read).
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::filesystem::path make_directory() {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if nobody has it yet.
    std::random_device seed;
    std::mt19937 random(seed());
    for (int tries = 0; tries < 100; ++tries) {
      const auto dir = std::filesystem::temp_directory_path() /
                       ("tuflash-" + std::to_string(random() % 1000000000));
      std::error_code ec;
      if (std::filesystem::create_directory(dir, ec)) return dir;
    }
    std::abort();
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tuflash-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
#endif
  }

  bool entered_;
  std::filesystem::path old_;
  std::filesystem::path path_;
};

}  // namespace tuflash
