// The forwarding base: every Host call made on a wrapper that overrides nothing reaches the
// host it wraps, with its arguments and its answer; and the base forwards every virtual
// call that host.h declares, so that a call added to Host later cannot be left out.
#include "host/host_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tuflash {
namespace {

// The sink handed on by set_sink, told apart from any other.
struct ProbeSink final : HostSink {
  void received(std::uint8_t /*byte*/) override {}
  void tick() override {}
  bool tick_sends() override { return false; }
} probe;

// Answers every call with a value of its own, unlike Host's defaults, and keeps the calls.
class RecordingHost final : public Host {
 public:
  void set_sink(HostSink* sink) override {
    note(sink == &probe ? "set_sink probe" : "set_sink other");
  }
  void line_open(const LineSettings& settings) override {
    note("line_open " + std::to_string(settings.speed_bps) + " " + std::to_string(settings.m_word));
  }
  void line_put(std::uint8_t byte) override { note("line_put " + std::to_string(byte)); }
  void line_put_bytes(const std::uint8_t* bytes, std::size_t count) override {
    std::string call = "line_put_bytes";
    for (std::size_t i = 0; i < count; ++i) call += " " + std::to_string(bytes[i]);
    note(call);
  }
  void line_flush() override { note("line_flush"); }
  std::size_t line_unsent() override { return note("line_unsent"), 5; }
  bool line_dcd_changed() override { return note("line_dcd_changed"), true; }
  void line_close() override { note("line_close"); }
  std::size_t line_room() override { return note("line_room"), 7; }
  bool line_lost() override { return note("line_lost"), true; }
  bool line_ready() override { return note("line_ready"), false; }
  void tick_run(bool on) override { note(std::string("tick_run ") + (on ? "on" : "off")); }
  void idle(std::uint32_t quiet_ticks, bool watch_keys) override {
    note("idle " + std::to_string(quiet_ticks) + (watch_keys ? " keys" : " no keys"));
  }
  bool kbhit() override { return note("kbhit"), true; }
  int getch() override { return note("getch"), 'k'; }
  bool keys_ended() override { return note("keys_ended"), true; }
  const std::atomic<bool>* key_alarm() override { return note("key_alarm"), &alarm; }
  int line_getc() override { return note("line_getc"), 'l'; }
  std::string take_notice() override { return note("take_notice"), "tuflash: X: notice"; }
  bool interrupted() override { return note("interrupted"), true; }
  void out(std::string_view text) override { note("out " + std::string(text)); }
  void clear_screen() override { note("clear_screen"); }
  void hide_cursor() override { note("hide_cursor"); }
  void show_cursor() override { note("show_cursor"); }
  void colour15() override { note("colour15"); }

  std::vector<std::string> calls;
  std::atomic<bool> alarm{true};

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
};

class PlainWrapper final : public HostWrapper {
 public:
  using HostWrapper::HostWrapper;
};

struct Call {
  std::function<std::string(Host&)> make;  // makes the call, gives its answer as text
  std::string reached;                     // what the inner host must have seen: name, arguments
  std::string answer;
};

// One case for each call of Host.
std::vector<Call> every_call() {
  const auto none = [](const std::function<void(Host&)>& f) {
    return [f](Host& h) { return f(h), std::string("-"); };
  };
  const auto text = [](auto value) { return std::to_string(value); };
  const LineSettings settings{9600, 0x1F};
  return {
      {none([](Host& h) { h.set_sink(&probe); }), "set_sink probe", "-"},
      {none([=](Host& h) { h.line_open(settings); }), "line_open 9600 31", "-"},
      {none([](Host& h) { h.line_put(0xD6); }), "line_put 214", "-"},
      {none([](Host& h) {
         const std::uint8_t frame[] = {0x84, 0, 0x12};
         h.line_put_bytes(frame, sizeof frame);
       }),
       "line_put_bytes 132 0 18", "-"},
      {none([](Host& h) { h.line_flush(); }), "line_flush", "-"},
      {[=](Host& h) { return text(h.line_unsent()); }, "line_unsent", "5"},
      {[=](Host& h) { return text(h.line_dcd_changed()); }, "line_dcd_changed", "1"},
      {none([](Host& h) { h.line_close(); }), "line_close", "-"},
      {[=](Host& h) { return text(h.line_room()); }, "line_room", "7"},
      {[=](Host& h) { return text(h.line_lost()); }, "line_lost", "1"},
      {[=](Host& h) { return text(h.line_ready()); }, "line_ready", "0"},
      {none([](Host& h) { h.tick_run(true); }), "tick_run on", "-"},
      {none([](Host& h) { h.idle(42, false); }), "idle 42 no keys", "-"},
      {[=](Host& h) { return text(h.kbhit()); }, "kbhit", "1"},
      {[=](Host& h) { return text(h.getch()); }, "getch", text(int{'k'})},
      {[=](Host& h) { return text(h.keys_ended()); }, "keys_ended", "1"},
      {[=](Host& h) { return text(h.key_alarm()->load()); }, "key_alarm", "1"},
      {[=](Host& h) { return text(h.line_getc()); }, "line_getc", text(int{'l'})},
      {[](Host& h) { return h.take_notice(); }, "take_notice", "tuflash: X: notice"},
      {[=](Host& h) { return text(h.interrupted()); }, "interrupted", "1"},
      {none([](Host& h) { h.out("text"); }), "out text", "-"},
      {none([](Host& h) { h.clear_screen(); }), "clear_screen", "-"},
      {none([](Host& h) { h.hide_cursor(); }), "hide_cursor", "-"},
      {none([](Host& h) { h.show_cursor(); }), "show_cursor", "-"},
      {none([](Host& h) { h.colour15(); }), "colour15", "-"},
  };
}

TEST(HostWrapper, EveryCallReachesTheInnerHostWithItsArgumentsAndAnswer) {
  RecordingHost inner;
  PlainWrapper wrapper(inner);
  for (const Call& c : every_call()) {
    SCOPED_TRACE(c.reached);
    inner.calls.clear();
    EXPECT_EQ(c.make(wrapper), c.answer);
    EXPECT_EQ(inner.calls, std::vector<std::string>{c.reached});
  }
}

// The names of the virtual calls a class declares in a header beside this test: in the text
// from "class NAME" to the "};" that ends it, comments left out, each "virtual ... name("
// (the destructor aside), or each "name(...) override" when `overrides` is set.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The name that stands just before position `paren` (an opening parenthesis).
std::string name_before(const std::string& text, std::size_t paren) {
  std::size_t end = paren;
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
  std::size_t begin = end;
  while (begin > 0 && is_name_char(text[begin - 1])) --begin;
  return text.substr(begin, end - begin);
}

// Where the word `word` stands in `text` from `from` on, as a whole word; npos when not.
std::size_t find_word(const std::string& text, const std::string& word, std::size_t from) {
  for (std::size_t at = text.find(word, from); at != std::string::npos;
       at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !is_name_char(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !is_name_char(text[at + word.size()]);
    if (starts && ends) return at;
  }
  return std::string::npos;
}

std::set<std::string> declared_calls(const std::string& header, const std::string& name,
                                     bool overrides) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / header);
  // Comments may say anything; only the declarations count.
  std::string all;
  for (std::string line; std::getline(in, line);) all += line.substr(0, line.find("//")) + "\n";
  const std::size_t begin = all.find("\nclass " + name + " ");
  const std::size_t end = all.find("\n};", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  const std::string body = all.substr(begin, end - begin);
  std::set<std::string> names;
  if (!overrides) {
    for (std::size_t at = find_word(body, "virtual", 0); at != std::string::npos;
         at = find_word(body, "virtual", at + 1)) {
      const std::size_t paren = body.find('(', at);
      if (paren == std::string::npos) break;
      if (body.find('~', at) < paren) continue;  // the destructor
      names.insert(name_before(body, paren));
    }
    return names;
  }
  for (std::size_t at = find_word(body, "override", 0); at != std::string::npos;
       at = find_word(body, "override", at + 1)) {
    // Back from "override" to the parameter list it follows, and the name before that.
    std::size_t close = body.rfind(')', at);
    if (close == std::string::npos) continue;
    int depth = 0;
    std::size_t open = close;
    for (; open != std::string::npos; --open) {
      if (body[open] == ')') ++depth;
      if (body[open] == '(' && --depth == 0) break;
      if (open == 0) break;
    }
    if (depth == 0) names.insert(name_before(body, open));
  }
  return names;
}

TEST(HostWrapper, ForwardsEveryVirtualCallOfHost) {
  const std::set<std::string> host = declared_calls("host.h", "Host", false);
  const std::set<std::string> wrapper = declared_calls("host_wrapper.h", "HostWrapper", true);
  ASSERT_GE(host.size(), 20u) << "host.h not found beside this test, or class Host not read";
  std::vector<std::string> missing;
  for (const std::string& call : host) {
    if (!wrapper.contains(call)) missing.push_back(call);
  }
  EXPECT_TRUE(missing.empty()) << "HostWrapper does not forward: "
                               << ::testing::PrintToString(missing);
  EXPECT_EQ(wrapper.size(), host.size()) << ::testing::PrintToString(wrapper);
  // ... and the cases above make each of them.
  std::set<std::string> tried;
  for (const Call& c : every_call()) tried.insert(c.reached.substr(0, c.reached.find(' ')));
  EXPECT_EQ(tried, host);
}

}  // namespace
}  // namespace tuflash
