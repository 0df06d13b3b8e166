// The station's counts in the record store (see store_counts.h). Each slot's three counts
// are counters named "SLOT units", "SLOT passed" and "SLOT failed"; a save writes them all
// in one transaction.
#include "app/store_counts.h"

#include <map>
#include <string>

namespace tuflash {

namespace {

constexpr const char* kUnits = " units";
constexpr const char* kPassed = " passed";
constexpr const char* kFailed = " failed";

bool ends_with(const std::string& text, const std::string& end, std::string* before) {
  if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
    return false;
  *before = text.substr(0, text.size() - end.size());
  return true;
}

}  // namespace

bool StoreCounts::load(StationCounts* counts, std::string* error) {
  std::map<std::string, std::int64_t> kept;
  if (!records_.load_counters(station_, &kept, error)) {
    *error = "record store " + records_.name() + ": " + *error;
    return false;
  }
  counts->clear();
  for (const auto& [name, value] : kept) {
    std::string slot;
    if (ends_with(name, kUnits, &slot)) (*counts)[slot].units = static_cast<long>(value);
    if (ends_with(name, kPassed, &slot)) (*counts)[slot].passed = static_cast<long>(value);
    if (ends_with(name, kFailed, &slot)) (*counts)[slot].failed = static_cast<long>(value);
  }
  return true;
}

bool StoreCounts::save(const StationCounts& counts, std::string* error) {
  std::map<std::string, std::int64_t> kept;
  for (const auto& [slot, c] : counts) {
    kept[slot + kUnits] = c.units;
    kept[slot + kPassed] = c.passed;
    kept[slot + kFailed] = c.failed;
  }
  if (records_.store_counters(station_, kept, error)) return true;
  *error = "record store " + records_.name() + ": " + *error;
  return false;
}

}  // namespace tuflash
