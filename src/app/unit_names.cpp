// The names of the units of a many-unit run (see unit_names.h).
#include "app/unit_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

namespace tuflash {

namespace {

// Long enough for any device's name, short enough for every file system's.
constexpr std::size_t kMaxName = 64;

std::string base_name(const std::string& device) {
  std::string path = std::filesystem::path(device).lexically_normal().generic_string();
  if (path.rfind("/dev/", 0) == 0) path.erase(0, 5);
  std::string name;
  for (const char ch : path) {
    const bool kept =
        std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '.' || ch == '_' || ch == '-';
    name += kept ? ch : '_';
  }
  // Neither hidden nor "." or "..", and no trailing dot, which some file systems drop.
  const auto trimmed = [](char ch) { return ch == '.' || ch == '_'; };
  name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), trimmed));
  while (!name.empty() && trimmed(name.back())) name.pop_back();
  if (name.size() > kMaxName) name.resize(kMaxName);
  return name.empty() ? "unit" : name;
}

std::string folded(std::string name) {
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

}  // namespace

std::vector<std::string> unit_names(const std::vector<std::string>& devices,
                                    const std::function<bool(const std::string&)>& unusable) {
  std::vector<std::string> names;
  std::set<std::string> taken;  // folded: a file system may not tell the cases apart
  for (const std::string& device : devices) {
    const std::string base = base_name(device);
    std::string name = base;
    for (int n = 2; taken.contains(folded(name)) || unusable(name); ++n) {
      name = base + "-" + std::to_string(n);
    }
    taken.insert(folded(name));
    names.push_back(name);
  }
  return names;
}

}  // namespace tuflash
