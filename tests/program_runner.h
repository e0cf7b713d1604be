// Runs a built program as a child process, without a shell, and captures what a
// user sees: standard output, standard error and the exit status.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch directory that is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/ixo-run-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// argv[0] is the program's path. The child runs in workDir with stdinText on its
// standard input. CPU time and output size are capped, so a runaway program ends
// (by a signal) instead of hanging or filling the disk.
inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                             const std::string& stdinText = "") {
  ProgramRun run;
  ScratchDir scratch;
  if (scratch.path().empty() || argv.empty()) return run;
  const std::filesystem::path in = scratch.path() / "stdin", out = scratch.path() / "stdout",
                              err = scratch.path() / "stderr";
  std::ofstream(in, std::ios::binary) << stdinText;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int inFd = open(in.c_str(), O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
        chdir(workDir.c_str()) != 0)
      _exit(126);
    rlimit cpu{60, 60};
    rlimit fileSize{64 << 20, 64 << 20};
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_FSIZE, &fileSize);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return run;
  }
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  run.out = readWholeFile(out);
  run.err = readWholeFile(err);
  return run;
}
