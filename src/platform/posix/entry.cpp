// The program's entry on POSIX: prepare the process, then run the program.
#include "platform/process.h"
#include "run/dispatcher.h"

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  RunProgram();
}
