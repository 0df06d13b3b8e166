// The station's counts in the record store (--db with --station), in place of the station
// file: per slot its units, passed and failed, under the station's name (this machine and
// the parameter file), so that each station of a factory keeps its own.
#pragma once

#include <memory>
#include <string>

#include "app/station.h"
#include "store/record_store.h"

namespace tuflash {

class StoreCounts final : public CountStore {
 public:
  // `records` must outlive this.
  StoreCounts(store::RecordStore& records, std::string station)
      : records_(records), station_(std::move(station)) {}
  bool load(StationCounts* counts, std::string* error) override;
  bool save(const StationCounts& counts, std::string* error) override;

 private:
  store::RecordStore& records_;
  std::string station_;
};

}  // namespace tuflash
