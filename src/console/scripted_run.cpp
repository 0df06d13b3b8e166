// A run of start-menu items without an operator (see scripted_run.h).
#include "console/scripted_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/write_all.h"
#include "console/area_walk.h"
#include "console/menu.h"
#include "console/messages.h"
#include "console/report.h"
#include "console/run_watch.h"
#include "console/startup.h"
#include "serial/tick.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

// The message each item shows when it succeeds; items 1 and 3 show nothing after their
// message 21 (item 1 succeeds unless stopped).
int success_message(int item) {
  switch (item) {
    case 2:
    case 4:
      return 3;
    case 1:
    case 3:
      return 21;
    case 5:
      return 45;
    case 6:
      return 52;
    case 7:
      return 27;
    default:
      return 0;
  }
}

// What the items show, and the progress of a writer run for the events.
class ItemWatch final : public RunWatch {
 public:
  explicit ItemWatch(int events_fd) : events_fd_(events_fd) {}
  // Only the latest code is kept, so an item that shows another message after its success message
  // counts as failed.
  void message(int code) override { last_message_ = code; }
  void walk_begin() override { entries_ = static_cast<int>(walk_area_list().size()); }
  void entry_begin(int index) override {
    // The index counts from 0 and the event from 1: index 0 of 3 entries gives "entry 1 3".
    event("entry " + std::to_string(index + 1) + " " + std::to_string(entries_));
  }
  void event(const std::string& text) const {
    if (events_fd_ < 0) return;
    const std::string line = text + "\n";
    write_all(events_fd_, line.data(), line.size());
  }
  int last_message_ = 0;

 private:
  int events_fd_;
  int entries_ = 0;
};

std::string hex8(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08" PRIX32, value);
  return text;
}

}  // namespace

// Each piece between commas must be one digit, so "", "3," and "12" are refused. A repeated item
// is accepted and runs again. On false, *items may still hold the items read before the bad one.
bool parse_run_items(std::string_view text, std::vector<int>* items, std::string* error) {
  items->clear();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view one =
        text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    if (one.size() != 1 || one[0] < '1' || one[0] > '7') {
      *error = "--run takes start-menu items 1 to 7 separated by commas, not '" +
               std::string(text) + "'";
      return false;
    }
    items->push_back(one[0] - '0');
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}

std::string items_text(const std::vector<int>& items) {
  std::string text;
  for (const int item : items) text += (text.empty() ? "" : ",") + std::to_string(item);
  return text;
}

bool ScriptedRunHost::mode_requests_done() const {
  // Item 1 sends until ESC; without an operator it sends for ACKTIME ticks.
  return item_ == 1 && timed_out(cnt30sec2, rs.ACKTIME);
}

void ScriptedRunHost::idle(std::uint32_t quiet_ticks, bool watch_keys) {
  // Cuts the wait to what is left of ACKTIME, so that item 1 does not sleep past its end: asked
  // for 100 ticks with 30 left, it waits 30.
  if (item_ == 1) quiet_ticks = std::min(quiet_ticks, ticks_to_timeout(cnt30sec2, rs.ACKTIME));
  inner_.idle(quiet_ticks, watch_keys && settings_.keys_from_terminal);
}

// Has to be true in the same cases in which getch() makes up an ESC, or a caller that polls first
// would never fetch it.
bool ScriptedRunHost::kbhit() {
  if (interrupted() || mode_requests_done()) return true;
  return settings_.keys_from_terminal && inner_.kbhit();
}

int ScriptedRunHost::getch() {
  // This ESC does not set esc_typed_, so an item 1 that ends by ACKTIME is not taken for one the
  // operator stopped.
  if (interrupted() || mode_requests_done()) return kEscKey;
  if (!settings_.keys_from_terminal) throw InputEnded{};  // no key can come
  const int key = inner_.getch();
  if (key == kEscKey) esc_typed_ = true;
  return key;
}

int run_items(const ScriptedRunSettings& settings, ScriptedRunHost& host) {
  ItemWatch watch(settings.events_fd);
  add_run_watch(&watch);
  set_prompts_answered(true);
  int status = kExitEnd;
  int failed_item = 0;
  int failed_code = 0;
  for (const int item : settings.items) {
    watch.event("item " + std::to_string(item));
    // Items can share a success message: in "2,4" both end with 3, and without the reset a silent
    // item 4 would pass on item 2's message.
    watch.last_message_ = 0;
    host.set_item(item);
    run_menu_item(item);
    // Ends the ACKTIME rule with the item; left at 1, the expired time would go on producing ESC.
    host.set_item(0);
    bool ok = watch.last_message_ == success_message(item);
    // Item 6 shows message 52 with both sums; whether they agree is the run's to judge.
    if (item == 6 && ok) ok = static_cast<std::uint32_t>(rs.FULLCHK) == rs.FULLCHKSUM;
    // The order decides the status: SIGINT wins over a typed ESC, and both win over the item's own
    // result, even if the item succeeded.
    if (host.interrupted()) {
      status = kExitInterrupted;
    } else if (host.esc_typed()) {
      status = kExitStopped;
    } else if (!ok) {
      status = kExitItemFailed;
    }
    if (status != kExitEnd) {
      failed_item = item;
      failed_code = watch.last_message_;
      break;
    }
  }
  set_prompts_answered(false);
  // The watch is a local object, so it must be unregistered before the function returns.
  remove_run_watch(&watch);

  std::string outcome = "ok";
  std::string reason;  // the failed item's message text, on one line
  if (status != kExitEnd) {
    outcome = status == kExitInterrupted ? "interrupted"
              : status == kExitStopped   ? "stopped"
                                         : "failed";
    std::string text = message_text(failed_code);
    // The text goes into a one-line error and a one-line event, which a line break would split.
    std::replace(text.begin(), text.end(), '\n', ' ');
    // Message 52 is also item 6's success message, so the two sums are given in place of its text.
    if (failed_item == 6 && failed_code == 52) {
      text = "Full Check-Sum " + hex8(static_cast<std::uint32_t>(rs.FULLCHK)) + " of the T/U, " +
             hex8(rs.FULLCHKSUM) + " expected";
    }
    std::fprintf(stderr, "tuflash: item %d %s: message %d (%s)\n", failed_item, outcome.c_str(),
                 failed_code, text.c_str());
    reason = text;
  }
  if (!settings.report.empty()) {
    nlohmann::json line{{"run", items_text(settings.items)},
                        {"device", settings.device},
                        {"result", outcome},
                        {"status", status},
                        {"full_check_sum", hex8(static_cast<std::uint32_t>(rs.FULLCHK))}};
    if (status != kExitEnd) line["failed"] = {{"item", failed_item}, {"message", failed_code}};
    append_report_line(settings.report, line.dump());
  }
  // The reason comes last because it may contain blanks.
  watch.event("end " + std::to_string(status) + " " + std::to_string(failed_item) + " " +
              std::to_string(failed_code) + " " + hex8(static_cast<std::uint32_t>(rs.FULLCHK)) +
              (reason.empty() ? "" : " " + reason));
  return status;
}

UnitEvent parse_unit_event(std::string_view line) {
  UnitEvent e;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string text(line);
  unsigned sum = 0;
  int rest = 0;
  if (std::sscanf(text.c_str(), "item %d", &e.a) == 1) {
    e.kind = UnitEvent::kItem;
  } else if (std::sscanf(text.c_str(), "entry %d %d", &e.a, &e.b) == 2) {
    e.kind = UnitEvent::kEntry;
  } else if (std::sscanf(text.c_str(), "end %d %d %d %x%n", &e.a, &e.b, &e.c, &sum, &rest) == 4) {
    e.kind = UnitEvent::kEnd;
    e.full_check_sum = sum;
    // %n set rest to the length up to the sum. In "end 7 6 52 0000ABCD text" that is 19, so the
    // reason starts at 20, after the blank.
    if (text.size() > static_cast<std::size_t>(rest) + 1) e.reason = text.substr(rest + 1);
  }
  // An unmatched line leaves kNone, but "entry 5" has already set a, so kind must be tested first.
  return e;
}

}  // namespace tuflash
