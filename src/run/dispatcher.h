// The program's dispatcher: reads the switches, runs the one mode they ask for, and alone turns
// its outcome into a report or a line and the exit code. Only the entry points include this.
#pragma once

/// The whole run of the process's command line; ends the process.
[[noreturn]] void RunProgram();
