#ifndef QUORVEL_TESTS_CHILDPROCESS_H
#define QUORVEL_TESTS_CHILDPROCESS_H

#include <functional>
#include <string>
#include <vector>

#include "SdlDouble.h"

// What a forked test process left behind: how it ended, what it printed on
// standard output and what the SDL2 stand-in recorded up to its exit.
struct ChildResult {
  bool exited = false;  // false: killed by a signal (a hang ends with SIGALRM)
  int status = -1;
  std::string out;
  std::vector<std::string> calls;
  std::vector<SdlDouble::Upload> uploads;

  // How it ended and what it called last, for a failure message.
  std::string Ending() const;
};

// Runs body in a fork of the test process, so that code which ends the process
// (or changes state that lasts for the process, like a quit request) can be
// tested. The child ends through exit() with body's result, unless body ends
// it first; the stand-in's record is saved from an exit handler either way,
// and also when the child hangs and is stopped by its alarm.
ChildResult RunInChild(const std::function<int()>& body, unsigned timeoutSeconds = 10);

#endif
