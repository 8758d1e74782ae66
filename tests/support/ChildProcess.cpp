#include "ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::FILE* recordFile = nullptr;

void SaveRecord() { SdlDouble::Save(recordFile); }

std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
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
    std::rewind(recordFile);
    SdlDouble::Load(recordFile, result.calls, result.uploads);
  }
  std::fclose(outFile);
  std::fclose(recordFile);
  recordFile = nullptr;
  return result;
}
