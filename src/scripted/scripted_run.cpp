// A run of start-menu items without an operator (see scripted_run.h).
#include "scripted/scripted_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/hex_text.h"
#include "base/write_all.h"
#include "check/parameter_check.h"
#include "observe/report.h"
#include "protocol/quiet_line.h"
#include "protocol/unit.h"
#include "say/messages.h"
#include "say/run_watch.h"
#include "screens/menu.h"
#include "screens/startup.h"
#include "serial/tick.h"
#include "settings/message_code.h"
#include "settings/run_state.h"
#include "writer/area_walk.h"

namespace tuflash {

namespace {

// The message each item shows when it succeeds; items 1 and 3 show nothing after their
// message 21 (item 1 succeeds unless stopped).
int success_message(int item) {
  switch (item) {
    case 2:
    case 4:
      return kFlashWritten;
    case 1:
    case 3:
      return kSendingWriteModeRequest;
    case 5:
      return kWriteDataMade;
    case 6:
      return kFullCheckSumCompared;
    case 7:
      return kFullCheckSumCalculated;
    default:
      return 0;
  }
}

// What the items show, and the progress of a writer run for the events.
class ItemWatch final : public RunWatch {
 public:
  explicit ItemWatch(int events_fd) : events_fd_(events_fd) {}
  void message(Unit& /*unit*/, int code) override { last_message_ = code; }
  void walk_begin(Unit& unit) override {
    entries_ = static_cast<int>(walk_area_list(unit.rs).size());
  }
  void entry_begin(Unit& unit, int index) override {
    event("entry " + std::to_string(index + 1) + " " + std::to_string(entries_));
    const tg_cw& entry = unit.rs.SCW_ADR[index];
    writing_ = entry.cw_scw == 3 ? &entry : nullptr;
    if (entry.cw_scw == 2) event("erase");
    if (writing_ != nullptr) write_progress(unit);
  }
  void entry_end(Unit& /*unit*/, int /*index*/, bool /*ok*/) override {
    if (writing_ != nullptr) written_ += writing_->cw_adr2 - writing_->cw_adr1;
    writing_ = nullptr;
  }
  // The percent of the run's write bytes sent, when it has moved on.
  void write_progress(const Unit& unit) {
    if (writing_ == nullptr || events_fd_ < 0) return;
    std::int64_t total = 0;
    for (const tg_cw& entry : unit.rs.SCW_ADR) {
      if (entry.cw_scw == 0) break;
      if (entry.cw_scw == 3) total += entry.cw_adr2 - entry.cw_adr1;
    }
    const std::int64_t in_entry = std::clamp<std::int64_t>(unit.rs.txaddr - writing_->cw_adr1, 0,
                                                           writing_->cw_adr2 - writing_->cw_adr1);
    const int percent = total <= 0 ? 0 : static_cast<int>((written_ + in_entry) * 100 / total);
    if (percent == shown_percent_) return;
    shown_percent_ = percent;
    event("write " + std::to_string(percent));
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
  const tg_cw* writing_ = nullptr;  // the write entry that runs
  std::int64_t written_ = 0;        // bytes of the write entries that have ended
  int shown_percent_ = -1;
};

// Ctrl-C as the terminal's raw mode hands it over: a key, not a signal.
constexpr int kCtrlC = 0x03;
// How long a wait of the run goes without a look at the SIGINT flag: 100 ms.
constexpr std::uint32_t kSignalLookTicks = 98;

// When item 5 is listed: its HEX files, checked, and what fails them on standard error.
HexPrecheck check_hex_files_first(RunState& rs, const ScriptedRunSettings& settings) {
  const auto& items = settings.items;
  if (!settings.check_hex || std::find(items.begin(), items.end(), 5) == items.end()) return {};
  HexPrecheck precheck = precheck_hex_files(rs);
  if (precheck.passes()) return precheck;
  std::fputs("tuflash: item 5 failed: its HEX files would not give the image they describe\n",
             stderr);
  for (const std::string& text : precheck.findings()) {
    std::fprintf(stderr, "tuflash: %s\n", text.c_str());
  }
  std::fputs(
      "tuflash: objcopy -I ihex -O ihex IN.HEX OUT.HEX makes a HEX file that passes (see "
      "--check)\n",
      stderr);
  return precheck;
}

}  // namespace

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

void ScriptedRunHost::set_item(int item, const Unit* unit) {
  item_ = item;
  unit_ = unit;
  if (item == 0) return;
  line_was_lost_ = false;
  notice_.clear();
}

bool ScriptedRunHost::line_lost() {
  const bool lost = inner().line_lost();
  line_was_lost_ = line_was_lost_ || lost;
  return lost;
}

std::string ScriptedRunHost::take_notice() {
  std::string notice = inner().take_notice();
  if (!notice.empty()) notice_ = notice;
  return notice;
}

bool ScriptedRunHost::mode_requests_done() const {
  // Item 1 sends until ESC; without an operator it sends for ACKTIME ticks.
  return item_ == 1 && timed_out(unit_->link.cnt30sec2, unit_->rs.ACKTIME);
}

void ScriptedRunHost::idle(std::uint32_t quiet_ticks, bool watch_keys) {
  if (waiting_hook_) waiting_hook_();
  if (item_ == 1)
    quiet_ticks = std::min(quiet_ticks, ticks_to_timeout(unit_->link.cnt30sec2, unit_->rs.ACKTIME));
  // A SIGINT that falls between a loop's look at the flag and this wait does not wake it.
  quiet_ticks = std::min(quiet_ticks, kSignalLookTicks);
  const bool take_keys = settings_.keys_from_terminal && !watch_keys && !esc_held_;
  inner().idle(quiet_ticks, settings_.keys_from_terminal && (watch_keys || take_keys));
  if (take_keys) take_typed_keys();
}

void ScriptedRunHost::take_typed_keys() {
  // A terminal that hung up gives ESC for ever: the first ESC ends the taking.
  while (!esc_held_ && inner().kbhit()) {
    const int key = inner().getch();
    if (key == kCtrlC) ctrl_c_typed_ = true;
    if (key == kEscKey) esc_held_ = true;
  }
}

bool ScriptedRunHost::kbhit() {
  if (escaped() && !esc_typed_) esc_held_ = true;
  if (interrupted() || mode_requests_done() || esc_held_) return true;
  return settings_.keys_from_terminal && inner().kbhit();
}

const std::atomic<bool>* ScriptedRunHost::key_alarm() {
  // Without a terminal and outside item 1 nothing but the two flags can make kbhit() say
  // yes, and whatever raises one raises the alarm.
  if (settings_.keys_from_terminal || item_ == 1 || esc_held_ || ctrl_c_typed_) return nullptr;
  return settings_.alarm;
}

int ScriptedRunHost::getch() {
  if (escaped() && !esc_typed_) esc_held_ = true;
  if (interrupted() || mode_requests_done()) return kEscKey;
  if (esc_held_) {
    esc_held_ = false;
    esc_typed_ = true;
    return kEscKey;
  }
  if (!settings_.keys_from_terminal) throw InputEnded{};  // no key can come
  const int key = inner().getch();
  if (key == kCtrlC) {
    ctrl_c_typed_ = true;
    return kEscKey;
  }
  if (key == kEscKey) esc_typed_ = true;
  return key;
}

namespace {

// How a run of items ended: the exit status and, when it is not 0, the item that ended it.
struct RunEnd {
  int status = kExitEnd;
  int failed_item = 0;
  int failed_code = 0;
  bool sums_differ = false;  // the item ended well but the T/U's Full Check-Sum is not ours
};

// Whether the item that just ran did what it is for, from the message it ended with.
bool item_succeeded(const RunState& rs, int item, int message, ScriptedRunHost& host, RunEnd& end) {
  bool ok = message == success_message(item);
  // Items 6 and 2 end with the T/U's Full Check-Sum (item 6 shows both sums); whether it
  // is the parameter file's is the run's to judge.
  if ((item == 6 || item == 2) && ok) {
    end.sums_differ = static_cast<std::uint32_t>(rs.FULLCHK) != rs.FULLCHKSUM;
    ok = !end.sums_differ;
  }
  // Item 1 ends without a message when its line goes away: its requests did not go out.
  if (item == 1 && host.line_was_lost()) ok = false;
  return ok;
}

// The failed item's line on standard error, below the host's own line if it had one;
// returns the failure's text, on one line.
std::string tell_failure(const RunState& rs, const RunEnd& end, const std::string& outcome,
                         ScriptedRunHost& host) {
  std::string text = message_text(rs, end.failed_code);
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (end.status == kExitItemFailed && end.sums_differ) {
    text = "Full Check-Sum " + hex8(static_cast<std::uint32_t>(rs.FULLCHK)) + " of the T/U, " +
           hex8(rs.FULLCHKSUM) + " expected";
  }
  // The host's line for the operator stands above the item's on standard error too, as on
  // the screen; one that no message has shown yet (item 1's) goes to the screen first.
  if (const std::string due = host.take_notice(); !due.empty()) host.out(due + "\n");
  if (!host.notice().empty()) std::fprintf(stderr, "%s\n", host.notice().c_str());
  std::fprintf(stderr, "tuflash: item %d %s: message %d (%s)\n", end.failed_item, outcome.c_str(),
               end.failed_code, text.c_str());
  return text;
}

void report_run(const RunState& rs, const ScriptedRunSettings& settings, const RunEnd& end,
                const std::string& outcome, const HexPrecheck& precheck) {
  nlohmann::json line{{"run", items_text(settings.items)},
                      {"device", settings.device},
                      {"result", outcome},
                      {"status", end.status},
                      {"full_check_sum", hex8(static_cast<std::uint32_t>(rs.FULLCHK))}};
  if (!settings.adapter.empty()) line["adapter"] = settings.adapter;
  if (settings.serial_number != nullptr && !settings.serial_number->empty())
    line["serial_number"] = *settings.serial_number;
  if (end.status != kExitEnd && end.failed_item != 0)
    line["failed"] = {{"item", end.failed_item}, {"message", end.failed_code}};
  if (!precheck.passes()) line["failed"] = {{"item", 5}, {"check", precheck.findings()}};
  append_report_line(settings.report, line.dump());
}

// The menu item, with on_item told around it.
void run_told_item(Unit& unit, int item, const ScriptedRunSettings& settings) {
  if (settings.on_item) settings.on_item(unit, item, true);
  run_menu_item(unit, item);
  if (settings.on_item) settings.on_item(unit, item, false);
}

// Item 3 once, as the loop of items runs it; true when the T/U answered.
bool mode_request_answered(Unit& unit, ScriptedRunHost& host, ItemWatch& watch) {
  watch.last_message_ = 0;
  host.set_item(3, &unit);
  run_menu_item(unit, 3);
  host.set_item(0);
  RunEnd unused;
  return item_succeeded(unit.rs, 3, watch.last_message_, host, unused);
}

// A station's slot before its next unit: with `new_unit`, mode requests until the T/U on the
// line has not answered them for kSwitchedOffTicks (it was switched off), then until a T/U
// answers. Item 3 is what stops there: ESC, SIGINT or a lost line end the wait.
void await_unit(Unit& unit, const ScriptedRunSettings& settings, ScriptedRunHost& host,
                ItemWatch& watch, RunEnd& end) {
  const auto stopped = [&] {
    if (host.interrupted()) {
      end.status = kExitInterrupted;
    } else if (host.esc_typed()) {
      end.status = kExitStopped;
    } else if (host.line_was_lost()) {
      end.status = kExitItemFailed;
    } else {
      return false;
    }
    end.failed_item = 3;
    end.failed_code = watch.last_message_;
    return true;
  };
  if (settings.new_unit) {
    watch.event("switch-off");
    // Each request of this wait gives up after the silence that means "switched off", so
    // that one unanswered is enough; ACKTIME is the parameter file's again after it.
    const std::int32_t acktime = unit.rs.ACKTIME;
    unit.rs.ACKTIME = std::min<std::int32_t>(acktime, kSwitchedOffTicks);
    std::uint32_t silent = 0;
    while (silent < kSwitchedOffTicks) {
      if (mode_request_answered(unit, host, watch)) {
        silent = 0;
        await_quiet_line(unit);
      } else if (stopped()) {
        break;
      } else {
        silent += static_cast<std::uint32_t>(std::max<std::int32_t>(unit.rs.ACKTIME, 1));
      }
    }
    unit.rs.ACKTIME = acktime;
    if (end.status != kExitEnd) return;
  }
  watch.event("waiting");
  while (!mode_request_answered(unit, host, watch)) {
    if (stopped()) return;
  }
  await_quiet_line(unit);
}

}  // namespace

namespace {

// The unit's serial number for the parent, as soon as it has one and again at the end with
// the Full Check-Sum its own image gives (known once its copy of the image is made).
void tell_serial(const ItemWatch& watch, const ScriptedRunSettings& settings, const RunState& rs,
                 bool refused) {
  if (refused || settings.serial_number == nullptr || settings.serial_number->empty()) return;
  watch.event("serial " + *settings.serial_number + " " +
              hex8(static_cast<std::uint32_t>(rs.FULLCHKSUM)));
}

}  // namespace

int run_items(Unit& unit, const ScriptedRunSettings& settings, ScriptedRunHost& host) {
  const RunState& rs = unit.rs;
  ItemWatch watch(settings.events_fd);
  add_run_watch(unit, &watch);
  set_prompts_answered(true);
  RunEnd end;
  // HEX files that item 5 would misread or refuse end the run before any item runs.
  const HexPrecheck precheck = check_hex_files_first(unit.rs, settings);
  if (!precheck.passes()) {
    end.status = kCheckFindings;
    end.failed_item = 5;
  }
  host.set_waiting_hook([&] { watch.write_progress(unit); });
  if (end.status == kExitEnd && settings.wait_for_unit)
    await_unit(unit, settings, host, watch, end);
  // A slot stopped while it waited had no unit: nothing of it to keep.
  const bool no_unit = settings.wait_for_unit && end.status != kExitEnd;
  const bool refused = end.status == kExitEnd && settings.on_start &&
                       (end.status = settings.on_start(unit)) != kExitEnd;
  tell_serial(watch, settings, rs, refused);
  bool after_mode_request = false;
  for (const int item : settings.items) {
    if (end.status != kExitEnd) break;
    // At the menu the operator's own pause lets late answers to the requests go by.
    if (after_mode_request) await_quiet_line(unit);
    watch.event("item " + std::to_string(item));
    watch.last_message_ = 0;
    host.set_item(item, &unit);
    run_told_item(unit, item, settings);
    host.set_item(0);
    const bool ok = item_succeeded(rs, item, watch.last_message_, host, end);
    after_mode_request = ok && (item == 1 || item == 3);
    if (host.interrupted()) {
      end.status = kExitInterrupted;
    } else if (host.esc_typed()) {
      end.status = kExitStopped;
    } else if (!ok) {
      end.status = kExitItemFailed;
    }
    if (end.status != kExitEnd) {
      end.failed_item = item;
      end.failed_code = watch.last_message_;
    }
  }
  set_prompts_answered(false);
  host.set_waiting_hook({});
  remove_run_watch(unit, &watch);

  std::string outcome = "ok";
  std::string reason;  // the failed item's message text, on one line
  if (!precheck.passes()) {
    outcome = "failed";
    reason = "its HEX files failed the check";
  } else if (refused) {
    outcome = "refused";
  } else if (end.status != kExitEnd) {
    outcome = end.status == kExitInterrupted ? "interrupted"
              : end.status == kExitStopped   ? "stopped"
                                             : "failed";
    reason = tell_failure(rs, end, outcome, host);
  }
  if (!settings.report.empty()) report_run(rs, settings, end, outcome, precheck);
  if (settings.on_end && !refused && !no_unit) {
    const RunOutcome told{end.status, end.failed_item, end.failed_code, outcome, reason};
    settings.on_end(unit, told, &end.status);
  }
  tell_serial(watch, settings, rs, refused);
  watch.event("end " + std::to_string(end.status) + " " + std::to_string(end.failed_item) + " " +
              std::to_string(end.failed_code) + " " + hex8(static_cast<std::uint32_t>(rs.FULLCHK)) +
              (reason.empty() ? "" : " " + reason));
  return end.status;
}

UnitEvent parse_unit_event(std::string_view line) {
  UnitEvent e;
  const std::string text(line);
  unsigned sum = 0;
  int rest = 0;
  if (std::sscanf(text.c_str(), "item %d", &e.a) == 1) {
    e.kind = UnitEvent::kItem;
  } else if (std::sscanf(text.c_str(), "entry %d %d", &e.a, &e.b) == 2) {
    e.kind = UnitEvent::kEntry;
  } else if (text == "waiting") {
    e.kind = UnitEvent::kWaiting;
  } else if (text == "switch-off") {
    e.kind = UnitEvent::kSwitchOff;
  } else if (text == "erase") {
    e.kind = UnitEvent::kErase;
  } else if (std::sscanf(text.c_str(), "write %d", &e.a) == 1) {
    e.kind = UnitEvent::kWrite;
  } else if (text.rfind("serial ", 0) == 0 && text.rfind(' ') > 6) {
    // The number may hold spaces (ascii); the sum is the last word.
    const std::size_t last = text.rfind(' ');
    e.kind = UnitEvent::kSerial;
    e.serial_number = text.substr(7, last - 7);
    e.expected_check_sum =
        static_cast<std::uint32_t>(std::strtoul(text.c_str() + last + 1, nullptr, 16));
  } else if (std::sscanf(text.c_str(), "end %d %d %d %x%n", &e.a, &e.b, &e.c, &sum, &rest) == 4) {
    e.kind = UnitEvent::kEnd;
    e.full_check_sum = sum;
    if (text.size() > static_cast<std::size_t>(rest) + 1) e.reason = text.substr(rest + 1);
  }
  return e;
}

}  // namespace tuflash
