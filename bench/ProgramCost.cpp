// What the running program costs beside a bare SDL2 program that makes the
// same calls: CPU time per second of frames, resident memory, time from start
// until the window shows its first frame, and time from a close request until the process
// has ended. Both run on one private X server, alternating, and each figure
// is the median of the runs.
//   quorvel_program_cost QUORVEL BARE [RUNS] [SECONDS_OF_FRAMES]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XSession.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double cpuPerSecond = 0;  // CPU seconds used per second of frames
  double residentKb = 0;
  double startMs = 0;
  double closeMs = 0;
};

double Milli(Clock::duration time) {
  return std::chrono::duration<double, std::milli>(time).count();
}

// User and system time of the whole process, all its threads, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

bool Measure(XServer& server, const std::string& program, double seconds, Figures& figures) {
  // The server may still list the last run's window for a moment after that
  // process has ended; it must not be taken for this run's.
  for (int wait = 0; wait < 500; ++wait) {
    if (FindWindow(server.Connection(), "Quorvel", Milliseconds{0}) == 0) break;
    std::this_thread::sleep_for(Milliseconds{10});
  }
  const Clock::time_point start = Clock::now();
  Process process({program}, {{"DISPLAY", server.Name()}, {"SDL_VIDEODRIVER", std::nullopt}});
  const Window window =
      FindPresentingWindow(server.Connection(), "Quorvel", Milliseconds{10000}, Milliseconds{1});
  if (window == 0) {
    std::fprintf(stderr, "no window appeared\n");
    return false;
  }
  figures.startMs = Milli(Clock::now() - start);

  std::this_thread::sleep_for(Milliseconds{1000});  // past the start-up work
  const double cpuBefore = CpuSeconds(process.Pid());
  const Clock::time_point before = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  figures.cpuPerSecond = (CpuSeconds(process.Pid()) - cpuBefore) /
                         std::chrono::duration<double>(Clock::now() - before).count();
  figures.residentKb = ResidentKb(process.Pid());

  const Clock::time_point asked = Clock::now();
  SendCloseRequest(server.Connection(), window);
  const std::optional<Exit> end = process.WaitFor(Milliseconds{10000}, Milliseconds{1});
  figures.closeMs = Milli(Clock::now() - asked);
  if (!end) {
    std::fprintf(stderr, "still running after the close request\n");
    return false;
  }
  const bool clean = end->exited && end->status == 0;
  if (!clean) {
    std::fprintf(stderr, "ended with %s %d\n", end->exited ? "status" : "signal", end->status);
  }
  return clean;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s QUORVEL BARE [RUNS] [SECONDS_OF_FRAMES]\n", argv[0]);
    return 2;
  }
  const std::string programs[2] = {argv[1], argv[2]};
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 5.0;

  XServer server;
  if (!server.Ready()) {
    std::fprintf(stderr, "no X server could be started\n");
    return 1;
  }
  std::vector<Figures> measured[2];
  for (int run = 0; run < runs; ++run) {
    for (int which = 0; which < 2; ++which) {
      Figures figures;
      if (!Measure(server, programs[which], seconds, figures)) {
        std::fprintf(stderr, "run %d of %s failed\n", run + 1, programs[which].c_str());
        return 1;
      }
      measured[which].push_back(figures);
    }
  }

  // A member pointer named through an alias: clang-format 14 and 17 or later
  // would space a declarator of that kind differently.
  using Field = double Figures::*;
  struct Row {
    const char* name;
    Field field;
  };
  const Row rows[] = {{"CPU seconds per second of frames", &Figures::cpuPerSecond},
                      {"resident memory (kB)", &Figures::residentKb},
                      {"start until the first frame is shown (ms)", &Figures::startMs},
                      {"close request until the process ended (ms)", &Figures::closeMs}};
  bool allWithin = true;
  std::printf("| figure (median of %d runs) | quorvel | bare SDL2 | ratio | within 10%% |\n", runs);
  std::printf("|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::vector<double> values[2];
    for (int which = 0; which < 2; ++which) {
      for (const Figures& figures : measured[which]) values[which].push_back(figures.*row.field);
    }
    const double program = Median(values[0]);
    const double bare = Median(values[1]);
    const double ratio = bare > 0 ? program / bare : 0;
    const bool within = ratio <= 1.10;
    allWithin = allWithin && within;
    // %g with enough digits that a figure in the hundred thousands (resident
    // kilobytes) stays a plain number.
    std::printf("| %s | %.6g | %.6g | %.3f | %s |\n", row.name, program, bare, ratio,
                within ? "yes" : "no");
  }
  // Like the benchmarks: a goal missed is reported, not an error. The exit
  // status says only whether the measuring itself worked.
  std::printf("%s\n",
              allWithin ? "all within 10%: met" : "NOT MET: a figure is more than 10% over");
  return 0;
}
