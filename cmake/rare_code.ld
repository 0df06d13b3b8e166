/* Added to the default linker script of tuflash (GNU ld, INSERT): the code of what a menu
   session, a writer run and an image build never run (the record store and history, the
   station and its workers, many units at once, serial-port discovery, the counter of
   serial numbers, the simulated T/U) goes together into one output section of its own.
   The kernel maps a program's code into memory 64 Kbyte around each page that is run;
   code that runs rarely, spread between the code that runs always, made every run map
   most of the program. Only the files' own functions move (each in a section of its own,
   named after it): their start-up code and the template code they share with the rest
   stay where they were. */
SECTIONS
{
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
