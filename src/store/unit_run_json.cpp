// A unit run as one JSON object (see record_store.h): the spool's rows and what history
// prints with --format json. Sums are the eight hex digits of the Check-Sum file.
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/hex_text.h"
#include "store/record_store.h"

namespace tuflash::store {

namespace {

using nlohmann::json;

// An absent sum is written as null, so the key is there either way and unit_run_from_json can
// demand it. A sum of 0x79751 becomes "00079751".
json optional_hex(const std::optional<std::uint32_t>& value) {
  return value ? json(hex8(*value)) : json(nullptr);
}

// The reverse of optional_hex: "00079751" gives 0x79751, and null or another value that is not a
// string gives no sum. A string that does not begin with a hex number makes std::stoul throw,
// which the caller's catch turns into false.
std::optional<std::uint32_t> hex_from(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(value.get<std::string>(), nullptr, 16));
}

}  // namespace

std::string unit_run_json(const UnitRun& run) {
  json areas = json::array();
  for (const AreaRun& a : run.areas) {
    areas.push_back({{"index", a.index},
                     {"kind", a.kind},
                     {"address", hex8(a.address)},
                     {"operand", hex8(a.operand)},
                     {"transfer_sum", optional_hex(a.transfer_sum)},
                     {"ok", a.ok}});
  }
  // A braced list in which each element is a pair starting with a string becomes a JSON object,
  // not an array. The keys must match those unit_run_from_json asks for, since it refuses an
  // object that lacks one.
  const json j{{"id", run.id},
               {"host_name", run.host_name},
               {"version", run.version},
               {"parameter_file", run.parameter_file},
               {"parameter_sha256", run.parameter_sha256},
               {"image_file", run.image_file},
               {"image_sha256", run.image_sha256},
               {"items", run.items},
               {"slot", run.slot},
               {"cycle", run.cycle},
               {"device", run.device},
               {"adapter", run.adapter},
               {"serial_number", run.serial_number},
               {"serial_sequence", run.serial_sequence},
               {"serial_value", run.serial_value},
               {"started_at", run.started_at},
               {"ended_at", run.ended_at},
               {"result", run.result},
               {"status", run.status},
               {"failed_item", run.failed_item},
               {"message_code", run.message_code},
               {"message_text", run.message_text},
               {"full_check_sum_read", optional_hex(run.full_check_sum_read)},
               {"full_check_sum_expected", optional_hex(run.full_check_sum_expected)},
               {"areas", areas}};
  // Indent -1 keeps the object on one line, with line breaks inside strings escaped. Bytes that
  // are not valid UTF-8 are replaced; the default handler would throw on them, so such a text does
  // not read back byte for byte.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// *run is left alone when the text is not a JSON object. After that it is reset and filled field
// by field, so on a later false it may hold part of a run and must not be used.
bool unit_run_from_json(const std::string& text, UnitRun* run) {
  // With exceptions off, malformed text gives a discarded value, which is not an object either, so
  // the next test catches both cases.
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  try {
    *run = UnitRun{};
    // The first pair is spelled out because the list's element type is deduced from it; the braced
    // pairs after it only convert to that type. at() throws on a missing key and get() on a value
    // that is not a string.
    for (const auto& [key, field] : {std::pair{"id", &run->id},
                                     {"host_name", &run->host_name},
                                     {"version", &run->version},
                                     {"parameter_file", &run->parameter_file},
                                     {"parameter_sha256", &run->parameter_sha256},
                                     {"image_file", &run->image_file},
                                     {"image_sha256", &run->image_sha256},
                                     {"items", &run->items},
                                     {"slot", &run->slot},
                                     {"device", &run->device},
                                     {"adapter", &run->adapter},
                                     {"serial_number", &run->serial_number},
                                     {"serial_sequence", &run->serial_sequence},
                                     {"started_at", &run->started_at},
                                     {"ended_at", &run->ended_at},
                                     {"result", &run->result},
                                     {"message_text", &run->message_text}}) {
      *field = j.at(key).get<std::string>();
    }
    run->cycle = j.at("cycle").get<std::int64_t>();
    run->serial_value = j.at("serial_value").get<std::uint64_t>();
    run->status = j.at("status").get<int>();
    run->failed_item = j.at("failed_item").get<int>();
    run->message_code = j.at("message_code").get<int>();
    run->full_check_sum_read = hex_from(j.at("full_check_sum_read"));
    run->full_check_sum_expected = hex_from(j.at("full_check_sum_expected"));
    // An empty array leaves the run without areas; an element that is not an object makes at()
    // throw.
    for (const json& a : j.at("areas")) {
      AreaRun area;
      area.index = a.at("index").get<int>();
      area.kind = a.at("kind").get<std::string>();
      // Address and operand are required hex strings, unlike transfer_sum, where null is allowed.
      area.address =
          static_cast<std::uint32_t>(std::stoul(a.at("address").get<std::string>(), nullptr, 16));
      area.operand =
          static_cast<std::uint32_t>(std::stoul(a.at("operand").get<std::string>(), nullptr, 16));
      area.transfer_sum = hex_from(a.at("transfer_sum"));
      area.ok = a.at("ok").get<bool>();
      run->areas.push_back(area);
    }
  } catch (const std::exception&) {
    return false;  // a field missing or of another type
  }
  // A run without an id is refused even though its fields were all read.
  return !run->id.empty();
}

}  // namespace tuflash::store
