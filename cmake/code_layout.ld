/* Added to the default linker script of tuflash (GNU ld, INSERT): where the code that
   runs always and the code that runs rarely go.

   .text.wait: what the foreground runs while it waits on the tick, for every mode request
   of item 3 and of every other waiting loop (the wake-up, the due ticks, the mode request
   put on the line, the look at the keys and the line, the next sleep). After 10 ms asleep
   the processor has forgotten most of it, so each wake-up pays for every page and cache
   line it touches; side by side, beside the PLT, they are a few instead of ten pages
   spread over the program. A function renamed and not here falls back to .text, which
   scripts/check_code_layout.py (a test) reports. The tables of virtual functions that
   those calls read (.data.rel.ro.wait) go beside the GOT, which the calls into the C
   library read anyway.

   .text.rare: what a menu session, a writer run and an image build never run (the record
   store and history, the station and its workers, many units at once, serial-port
   discovery, the counter of serial numbers, the simulated T/U). The kernel maps a
   program's code into memory 64 Kbyte around each page that is run; code that runs
   rarely, spread between the code that runs always, made every run map most of the
   program. Only the files' own functions move (each in a section of its own, named after
   it): their start-up code and the template code they share with the rest stay where
   they were. */
SECTIONS
{
  .text.wait :
  {
    *(.text._ZN7tuflash10TickedHost10line_flushEv)
    *(.text._ZN7tuflash10TickedHost14catch_up_ticksEv)
    *(.text._ZN7tuflash10TickedHost13idle_deadlineEj)
    *(.text._ZN7tuflash12TickSchedule7run_dueERNS_8HostSinkElb)
    *(.text._ZN7tuflash12TickSchedule7in_tickEv)
    *(.text._ZN7tuflash9PosixHost4idleEjb)
    *(.text._ZN7tuflash9PosixHost17sleep_until_wokenEl)
    *(.text._ZN7tuflash9PosixHost8clock_nsEv)
    *(.text._ZN7tuflash9PosixHost13write_pendingEv)
    *(.text._ZN7tuflash9PosixHost16write_out_lockedEv)
    *(.text._ZN7tuflash9PosixHost8line_putEh)
    *(.text._ZN7tuflash9PosixHost9line_roomEv)
    *(.text._ZN7tuflash9PosixHost9line_lostEv)
    *(.text._ZN7tuflash9PosixHost16line_dcd_changedEv)
    *(.text._ZN7tuflash12TerminalHost5kbhitEv)
    *(.text._ZN7tuflash13PosixTerminal5kbhitEv)
    *(.text._ZN7tuflash6demandERNS_4UnitE)
    *(.text._ZN7tuflash8take_keyERNS_4UnitE)
    *(.text._ZN7tuflash10send_frameERNS_4UnitEPKhm)
    *(.text._ZN7tuflash4Link4tickEv)
    *(.text._ZN7tuflash4Link10tick_sendsEv)
    *(.text._ZN7tuflash7rxcheckERNS_4LinkE)
    *(.text._ZN7tuflash7txflashERNS_4LinkE)
    *(.text._ZN7tuflash6new_08ERNS_4LinkE)
    *(.text._ZN7tuflash14sndstart_bytesERNS_4LinkEPKhm)
  }
  .text.rare :
  {
    *libtuflash_store.a:*(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_sim.a:*(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:history_command.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:station*.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:unit_runs.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:unit_workers_posix.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:unit_record.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:unit_serial.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:store_counts.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libtuflash_app.a:serial_ports*.cpp.o(.text._ZN7tuflash* .text.unlikely._ZN7tuflash*)
    *libstdc++.a:cp-demangle.o(.text .text.*)
  }
}
INSERT BEFORE .text;

SECTIONS
{
  .data.rel.ro.wait :
  {
    *(.data.rel.ro*._ZTVN7tuflash9PosixHostE)
    *(.data.rel.ro*._ZTVN7tuflash13PosixTerminalE)
    *(.data.rel.ro*._ZTVN7tuflash4LinkE)
  }
}
INSERT AFTER .data.rel.ro;
