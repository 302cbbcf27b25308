// Helpers of the tests that start real processes: run a program with a changed environment
// and wait for it; hold a single-instance lock in a child process.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace singara::testing {

// How a process ended.
struct Exit {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = -1;        // exit status, or the signal number
  bool NormalZero() const { return exited && code == 0; }
};

inline Exit WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Exit{};
  }
  if (WIFEXITED(status)) return Exit{true, WEXITSTATUS(status)};
  return Exit{false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

// The current environment with `changes` applied: a value sets a variable, nullopt removes it.
inline std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Starts `program` with `args` (argv[1..]) in the changed environment; its process id, or -1.
inline pid_t Start(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& changes = {}) {
  std::vector<std::string> env = EnvironmentWith(changes);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};  // a program expected to fail leaves no core file behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid < 0 ? -1 : pid;
}

// Runs `program` with `args` (argv[1..]) in the changed environment and waits for its end.
inline Exit Run(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& changes = {}) {
  const pid_t pid = Start(program, args, changes);
  if (pid < 0) return Exit{};
  return WaitFor(pid);
}

// A child process that runs `body` (which reports one byte through the pipe it is given) and
// then waits to be killed. The byte is what the child reports.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const char report = body();
      if (::write(fds[1], &report, 1) != 1) ::_exit(2);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    if (::read(fds[0], &report_, 1) != 1) report_ = '\0';
    ::close(fds[0]);
  }
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  char report() const { return report_; }

  // SIGKILL: the child gets no chance to clean up.
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitFor(pid_);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  char report_ = '\0';
};

}  // namespace singara::testing
