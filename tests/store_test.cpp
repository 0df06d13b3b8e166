// The record store end to end: tuflash --run --db against tusim writes each unit run's row
// (on a SQLite file and on a private PostgreSQL server), the workers of many units each
// theirs, a server that cannot be reached refuses the run before the line is touched, and
// history shows what the store holds in each of its formats.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "store/record_store.h"
#include "store/sql_connection.h"
#include "testing/private_postgres.h"
#include "testing/scratch_dir.h"
#include "tusim_process.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;

class StoreRun : public DemoDirTest {
 protected:
  // Every unit run the store holds, newest first.
  store::History history_of(const std::string& target) {
    std::string error;
    auto records = store::RecordStore::open(target, "", false, &error);
    EXPECT_TRUE(records) << error;
    store::History h;
    store::HistoryQuery all;
    all.limit = 0;
    if (records) {
      EXPECT_TRUE(records->history(all, &h, &error)) << error;
    }
    return h;
  }
  // The areas of one run: "kind address operand sum ok".
  std::vector<std::string> areas_of(const std::string& target, const std::string& run_id) {
    std::string error;
    auto db = store::is_postgres_target(target) ? store::open_postgres(target, &error)
                                                : store::open_sqlite(target, false, &error);
    std::vector<store::SqlRow> rows;
    EXPECT_TRUE(db && db->exec("SELECT kind, address, operand, transfer_sum, ok FROM area WHERE "
                               "run_id = $1 ORDER BY idx",
                               {run_id}, &rows, &error))
        << error;
    std::vector<std::string> areas;
    for (const store::SqlRow& r : rows) {
      std::string text;
      for (const store::SqlValue& v : r) text += (text.empty() ? "" : " ") + v.value_or("-");
      areas.push_back(text);
    }
    return areas;
  }
};

TEST_F(StoreRun, ARunOnOneUnitWritesItsRowIntoSqliteAndPostgres) {
  std::string error;
  testing_pg::PrivatePostgres* server = testing_pg::shared_postgres(&error);
  ASSERT_NE(server, nullptr) << error;
  const std::string targets[] = {dir.file("runs.db"), server->url()};
  for (const std::string& target : targets) {
    Tusim tu;
    ASSERT_TRUE(tu.started());
    const Outcome got = run_tuflash(
        {"--run", "5,3,4,6", "--port", tu.path(), "--db", target, "DEMO.DAT"}, dir.path());
    ASSERT_EQ(got.status, 0) << got.out << got.err;
    const store::History h = history_of(target);
    ASSERT_EQ(h.runs.size(), 1u) << target;
    const store::UnitRun& r = h.runs[0];
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(r.items, "5,3,4,6");
    EXPECT_EQ(r.device, fs::absolute(tu.path()).string());
    EXPECT_EQ(r.parameter_file, "DEMO.DAT");
    EXPECT_EQ(r.parameter_sha256.size(), 64u);
    EXPECT_EQ(r.image_sha256.size(), 64u);
    EXPECT_EQ(r.full_check_sum_read, 0x1FCFAF51u);
    EXPECT_EQ(r.full_check_sum_expected, 0x1FCFAF51u);
    EXPECT_LE(r.started_at, r.ended_at);
    EXPECT_EQ(areas_of(target, r.id),
              (std::vector<std::string>{"erase 00000000 00000002 - 1",
                                        "write 00000000 00001800 00079751 1"}));
  }
}

TEST_F(StoreRun, ManyUnitsWriteEveryRowWithItsSlotAndFailure) {
  Tusim good1;
  Tusim write_error("", {"--reply", "83:5:8301"});
  Tusim good2;
  for (const Tusim* t : {&good1, &write_error, &good2}) ASSERT_TRUE(t->started());
  const Outcome got =
      run_tuflash({"--run", "5,3,4", "--port", good1.path(), "--port", write_error.path(), "--port",
                   good2.path(), "--db", "runs.db", "DEMO.DAT"},
                  dir.path());
  EXPECT_EQ(got.status, 7) << got.out << got.err;
  const store::History h = history_of(dir.file("runs.db"));
  ASSERT_EQ(h.runs.size(), 3u);  // item 5, run once before the units, is no unit's run
  for (const store::UnitRun& r : h.runs) {
    EXPECT_EQ(r.items, "3,4");  // what the unit ran
    const bool failing = r.slot == unit_name(write_error.path());
    EXPECT_EQ(r.result, failing ? "failed" : "ok") << r.slot;
    EXPECT_EQ(r.device, fs::absolute(failing ? write_error.path() : r.device).string());
    if (failing) {
      EXPECT_EQ(r.failed_item, 4);
      EXPECT_EQ(r.message_code, 8);
      EXPECT_EQ(r.message_text.find("Error occured during data transfer (ROM writing)"), 0u)
          << r.message_text;
      EXPECT_EQ(areas_of(dir.file("runs.db"), r.id).back(), "write 00000000 00001800 - 0");
    }
  }
  ASSERT_EQ(h.slots.size(), 3u);
  ASSERT_EQ(h.jobs.size(), 1u);
  EXPECT_EQ(h.jobs[0].runs, 3);
  EXPECT_EQ(h.jobs[0].passed, 2);

  // history in its three formats, from the directory of the store.
  const Outcome table = run_tuflash({"history", "--db", "runs.db"}, dir.path());
  EXPECT_EQ(table.status, 0) << table.err;
  const std::string out = ScratchDir::read(dir.file("run.out"));
  EXPECT_NE(out.find("     3      2   66.7%  DEMO.DAT a:\\DEMO.BIN 3,4 "), std::string::npos)
      << out;
  EXPECT_NE(out.find("item 4: message 8 (Error occured during data transfer (ROM writing)"),
            std::string::npos)
      << out;
  run_tuflash({"history", "--db", "runs.db", "--failed", "--format", "csv"}, dir.path());
  const std::string csv = ScratchDir::read(dir.file("run.out"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;  // the header and one row
  EXPECT_NE(csv.find(",\"3,4\",failed,7,4,8,"), std::string::npos) << csv;
  run_tuflash({"history", "--db", "runs.db", "--format", "json"}, dir.path());
  const auto json = nlohmann::json::parse(ScratchDir::read(dir.file("run.out")));
  EXPECT_EQ(json["runs"].size(), 3u);
  EXPECT_EQ(json["yield"]["slots"].size(), 3u);
  EXPECT_EQ(json["spooled"], 0);
}

TEST_F(StoreRun, AServerNotReachedRefusesTheRunBeforeTheLine) {
  Tusim tu;
  ASSERT_TRUE(tu.started());
  const std::string url = "postgresql://line:s3cret@/records?host=" + dir.file("nowhere");
  const Outcome got =
      run_tuflash({"--run", "3,4", "--port", tu.path(), "--db", url, "DEMO.DAT"}, dir.path(),
                  {RunOptions::Stdin::kClosed, RunOptions::Outputs::kPipes});
  EXPECT_EQ(got.status, 2);
  EXPECT_NE(got.err.find("tuflash: cannot open the record store postgresql://line:***@/records"),
            std::string::npos)
      << got.err;
  EXPECT_EQ(got.err.find("s3cret"), std::string::npos) << got.err;
  EXPECT_EQ(got.out, "");  // nothing shown, nothing sent
  const Outcome history = run_tuflash({"history", "--db", url}, dir.path(),
                                      {RunOptions::Stdin::kClosed, RunOptions::Outputs::kPipes});
  EXPECT_EQ(history.status, 2);
  EXPECT_EQ(history.err.find("s3cret"), std::string::npos) << history.err;
}

// libsqlite3 and libpq are loaded only when a store is asked for: a machine where one cannot
// be loaded (here a broken copy found first on the library path) refuses the run and
// history with the package to install, before the line is touched.
TEST_F(StoreRun, AStoreWhoseLibraryCannotBeLoadedIsRefusedWithThePackageToInstall) {
  const std::string url = "postgresql://line:s3cret@/records?host=" + dir.file("nowhere");
  const struct {
    const char* file;
    std::string db;
    std::string shown;          // by the run, which makes a file's name absolute
    std::string history_shown;  // by history
    const char* library;
    const char* package;
  } rows[] = {
      {"libpq.so.5", url, "postgresql://line:***@/records?host=" + dir.file("nowhere"),
       "postgresql://line:***@/records?host=" + dir.file("nowhere"),
       "the PostgreSQL client library libpq.so.5", "libpq5"},
      {"libsqlite3.so.0", "runs.db", dir.file("runs.db"), "runs.db",
       "the SQLite library libsqlite3.so.0", "libsqlite3-0"},
  };
  Tusim tu;
  ASSERT_TRUE(tu.started());
  ScratchDir::write(dir.file("runs.db"), "");  // there, so that history opens it
  const char* old_path = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = old_path != nullptr ? old_path : "";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const fs::path broken = dir.path() / (std::string("no-") + r.file);
    fs::create_directory(broken);
    { std::ofstream(broken / r.file).put('\0'); }
    ::setenv("LD_LIBRARY_PATH", broken.c_str(), 1);
    const Outcome run =
        run_tuflash({"--run", "3,4", "--port", tu.path(), "--db", r.db, "DEMO.DAT"}, dir.path(),
                    {RunOptions::Stdin::kClosed, RunOptions::Outputs::kPipes});
    const Outcome history = run_tuflash({"history", "--db", r.db}, dir.path(),
                                        {RunOptions::Stdin::kClosed, RunOptions::Outputs::kPipes});
    if (old_path != nullptr) {
      ::setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    } else {
      ::unsetenv("LD_LIBRARY_PATH");
    }
    const std::string reason =
        std::string(": ") + r.library + " cannot be loaded: " + (broken / r.file).string();
    const std::string said = "--db " + r.shown + reason;
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("tuflash: " + said, 0), 0U) << run.err;
    EXPECT_NE(run.err.find(std::string(" (Debian package ") + r.package + ")\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");  // nothing shown, nothing sent
    EXPECT_EQ(history.status, 2);
    EXPECT_EQ(history.err.rfind("tuflash: history: --db " + r.history_shown + reason, 0), 0U)
        << history.err;
    EXPECT_EQ(history.err.find("s3cret"), std::string::npos) << history.err;
    EXPECT_EQ(fs::file_size(dir.file("runs.db")), 0U);  // not touched
  }
}

// Serial numbers: each unit's into its own image at ADDR, the failed unit's number to the
// next unit, the unit's own transfer sum and Full Check-Sum; an ADDR outside every write
// area refused before the line is used.
TEST_F(StoreRun, EachUnitGetsItsOwnSerialNumberAndAFailedOneGoesToTheNext) {
  Tusim good(dir.file("good.flash"));
  Tusim write_error("", {"--reply", "83:5:8301"});
  ASSERT_TRUE(good.started() && write_error.started());
  const std::vector<std::string> serial = {"--serial", "100:4:bcd:20260001", "--db", "runs.db"};
  std::vector<std::string> args = {"--run",     "5,3,4,6", "--port",
                                   good.path(), "--port",  write_error.path()};
  args.insert(args.end(), serial.begin(), serial.end());
  args.push_back("DEMO.DAT");
  const Outcome got = run_tuflash(args, dir.path());
  EXPECT_EQ(got.status, 7) << got.out << got.err;
  good.stop();
  // The good unit's flash holds its number, BCD, at 100; the rest of the image as built.
  const std::string flash = ScratchDir::read(dir.file("good.flash"));
  ASSERT_GE(flash.size(), 0x104u);
  const std::string number = flash.substr(0x100, 4);
  store::History h = history_of(dir.file("runs.db"));
  ASSERT_EQ(h.runs.size(), 2u);
  std::string good_number;
  std::string failed_number;
  for (const store::UnitRun& r : h.runs) {
    (r.result == "ok" ? good_number : failed_number) = r.serial_number;
    if (r.result == "ok") {
      // Its own sum: the image's with the number's bytes in place of four 0xFF.
      EXPECT_NE(areas_of(dir.file("runs.db"), r.id).back(), "write 00000000 00001800 00079751 1");
      EXPECT_EQ(r.full_check_sum_read, r.full_check_sum_expected);
      EXPECT_NE(r.full_check_sum_expected, 0x1FCFAF51u);
    }
  }
  ASSERT_FALSE(good_number.empty());
  ASSERT_FALSE(failed_number.empty());
  EXPECT_NE(good_number, failed_number);
  const std::string bcd = good_number == "20260001" ? std::string("\x20\x26\x00\x01", 4)
                                                    : std::string("\x20\x26\x00\x02", 4);
  EXPECT_EQ(number, bcd);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("tuflash-serial-"), std::string::npos)
        << "the units' copies are removed";
  }

  // The failed unit's number goes to the next unit.
  Tusim next;
  ASSERT_TRUE(next.started());
  std::vector<std::string> again = {"--run", "3,4", "--port", next.path()};
  again.insert(again.end(), serial.begin(), serial.end());
  again.push_back("DEMO.DAT");
  const Outcome second = run_tuflash(again, dir.path());
  EXPECT_EQ(second.status, 0) << second.err;
  h = history_of(dir.file("runs.db"));
  EXPECT_EQ(h.runs[0].serial_number, failed_number);

  // An address that no write area holds (the area is 0 to 17FF).
  const Outcome outside =
      run_tuflash({"--run", "3,4", "--port", next.path(), "--serial", "17FE:4:hex-le", "DEMO.DAT"},
                  dir.path(), {RunOptions::Stdin::kClosed, RunOptions::Outputs::kPipes});
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("not inside one write area"), std::string::npos) << outside.err;
  EXPECT_FALSE(fs::exists(dir.file("tuflash-serial.txt")));  // no number was taken
}

// The server goes away while the unit runs: the run ends as it would, its row waits in the
// spool beside where the tool was started, and history sends it once the server is back.
TEST_F(StoreRun, AServerGoneDuringTheRunGetsTheRowFromTheSpoolLater) {
  std::string error;
  testing_pg::PrivatePostgres server;
  ASSERT_TRUE(server.start(&error)) << error;
  Tusim tu("", {"--delay", "1500"});  // each reply 1.5 s late: time to stop the server
  ASSERT_TRUE(tu.started());
  Tuflash run({"--run", "3", "--port", tu.path(), "--db", server.url(), "DEMO.DAT"}, dir.path());
  // The store is opened before anything is shown: once the mode request is on the screen,
  // the server can go.
  for (int i = 0;
       i < 500 && ScratchDir::read(dir.file("run.out")).find("Write-Mode") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(server.stop_server());
  EXPECT_EQ(run.wait(), 0);
  const std::string err = ScratchDir::read(dir.file("run.err"));
  EXPECT_NE(err.find("the unit run waits in the spool tuflash-spool.db"), std::string::npos) << err;
  ASSERT_TRUE(fs::exists(dir.file(store::kSpoolFile)));

  // Away still: history says how many wait; back: it sends them and shows the run.
  const Outcome away = run_tuflash({"history", "--db", server.url()}, dir.path());
  EXPECT_EQ(away.status, 2);
  EXPECT_NE(ScratchDir::read(dir.file("run.err")).find("1 unit runs wait in the spool"),
            std::string::npos);
  ASSERT_TRUE(server.start_server());
  const Outcome back =
      run_tuflash({"history", "--db", server.url(), "--format", "json"}, dir.path());
  ASSERT_EQ(back.status, 0) << ScratchDir::read(dir.file("run.err"));
  const auto json = nlohmann::json::parse(ScratchDir::read(dir.file("run.out")));
  ASSERT_EQ(json["runs"].size(), 1u);
  EXPECT_EQ(json["runs"][0]["items"], "3");
  EXPECT_EQ(json["spooled"], 0);
  EXPECT_EQ(history_of(server.url()).runs.size(), 1u);
}

}  // namespace
}  // namespace tuflash::e2e
