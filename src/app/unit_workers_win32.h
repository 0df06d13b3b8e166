// The Windows parts of running units in worker processes, shared by a run on many units
// (unit_workers.h) and the station (station.h): the console's stops, starting a worker
// through CreateProcess, the reader threads of the workers' event pipes, and a worker's end.
#pragma once

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/unit_runs.h"

namespace tuflash {

// Ctrl-C, Ctrl-Break and the console's end (closed, logoff, shutdown), taken from the
// constructor on; they stand for SIGINT, SIGTERM and SIGHUP on Linux. The destructor says
// that the run has said everything, so that a console's close waits no longer.
class ConsoleStops {
 public:
  ConsoleStops();
  ~ConsoleStops();
  ConsoleStops(const ConsoleStops&) = delete;
  ConsoleStops& operator=(const ConsoleStops&) = delete;
  int caught() const;    // the first stop that came, or 0
  HANDLE event() const;  // set once a stop has come (manual reset)
  static const char* name(int stop);
  // The exit status for a run that `stop` stopped; `otherwise` when none did (0).
  static int exit_status(int stop, int otherwise);
  // The stop passed on to each worker of `units` that has not ended, as Ctrl-Break to its
  // process group: it stops its item.
  static void pass_on(const std::vector<Worker*>& units);
};

// How units are named and kept apart on Windows: two --port of one COM port, letter case
// aside, are one device; CON, COM1 ... name no unit's directory.
UnitPorts win32_unit_ports();

// What the parent has of a running worker beside its record.
struct WorkerProcess {
  HANDLE process = nullptr;
  HANDLE events = nullptr;     // the read end of its events pipe
  HANDLE escape = nullptr;     // a station's worker: its ESC event (worker_event), or none
  HANDLE interrupt = nullptr;  // and its Ctrl-C event
  std::thread reader;
};

// The workers' event bytes, as their reader threads take them, for the parent's loop.
class WorkerFeed {
 public:
  WorkerFeed();
  ~WorkerFeed();
  WorkerFeed(const WorkerFeed&) = delete;
  WorkerFeed& operator=(const WorkerFeed&) = delete;

  // The reader thread of worker `id`: its pipe until the end (every copy of the write end
  // closed: the worker has ended, or is about to).
  void read(std::size_t id, HANDLE pipe);
  HANDLE ready() const { return ready_; }  // auto reset: something came
  struct Chunk {
    std::size_t id;
    std::string data;
    bool end;  // the pipe's end, after all its data
  };
  std::vector<Chunk> take();

 private:
  void put(std::size_t id, std::string data, bool end = false);
  HANDLE ready_;
  std::mutex mu_;
  std::vector<Chunk> chunks_;
};

// A job whose workers end when its last handle (the parent's) closes.
HANDLE worker_job();

// The worker's report lines, in its directory until the parent has taken them.
std::string worker_report_file(const Worker& u);

// The name of the event by which a station passes `what` ("escape": ESC, "interrupt":
// Ctrl-C) to its worker of process `pid`.
std::wstring worker_event(const wchar_t* what, unsigned long pid);

// Starts the worker for `u` with `args` (worker_command, the events given as "@events"),
// in `job`; its reader thread feeds `feed` as worker `id`. With `events` it gets an ESC and
// a Ctrl-C event, made before it runs (a console's Ctrl-Break does not reach every worker
// under wine). False with the reason when it cannot be started.
bool spawn_worker(Worker& u, std::size_t id, WorkerProcess& p, WorkerFeed& feed, HANDLE job,
                  const std::vector<std::string>& args, bool events, std::string* error);

// The worker's pipe has ended: its exit status, and its report lines into `report` (""
// none kept).
void finish_worker(Worker& u, WorkerProcess& p, const std::string& report);

}  // namespace tuflash
