#include "ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

std::FILE* recordFile = nullptr;

void SaveRecord() { SdlDouble::Save(recordFile); }

// A hung child is stopped by its alarm. It saves what it had called first, so
// that the test shows where it hung, then dies of the alarm as before. Saving
// is not async-signal-safe, but the child has one thread and the record is
// all that is left of it.
void SaveRecordAndDie(int signal) {
  SaveRecord();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string ReadAll(std::FILE* file) {
  std::string text;
  if (std::fseek(file, 0, SEEK_SET) != 0) return text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

}  // namespace

ChildResult RunInChild(const std::function<int()>& body, unsigned timeoutSeconds) {
  std::FILE* outFile = std::tmpfile();
  recordFile = std::tmpfile();
  ChildResult result;
  if (outFile == nullptr || recordFile == nullptr) return result;

  std::fflush(nullptr);  // nothing buffered before the fork may be written twice
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGALRM, SaveRecordAndDie);
    alarm(timeoutSeconds);
    dup2(fileno(outFile), STDOUT_FILENO);
    // Fully buffered, as output to a file or pipe is: a line that reaches the
    // file has been flushed by the exit, not by a line feed.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    std::atexit(SaveRecord);
    std::exit(body());
  }

  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    result.out = ReadAll(outFile);
    if (std::fseek(recordFile, 0, SEEK_SET) == 0) {
      SdlDouble::Load(recordFile, result.calls, result.uploads);
    }
  }
  std::fclose(outFile);
  std::fclose(recordFile);
  recordFile = nullptr;
  return result;
}

std::string ChildResult::Ending() const {
  std::string text = exited ? "exited with status " + std::to_string(status)
                            : "killed by signal " + std::to_string(status);
  if (!exited && status == SIGALRM) text += " (it hung)";
  text += "; its last SDL2 calls:";
  const std::size_t first = calls.size() > 5 ? calls.size() - 5 : 0;
  for (std::size_t i = first; i < calls.size(); ++i) text += " [" + calls[i] + "]";
  return text;
}
