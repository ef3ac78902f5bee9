// Starts a program in a hostile setting that a shell cannot arrange reliably, then becomes it
// (exec), so the caller sees the program's own exit status or signal:
//   hostile_launch no-getrandom PROGRAM ARGS...   getrandom(2) fails with EIO (seccomp filter)
//   hostile_launch broken-stdout PROGRAM ARGS...  standard output is a pipe nobody reads; its
//                                                 reading end is closed, SIGPIPE is default
//   hostile_launch nonblocking-stdout PROGRAM ARGS...  standard output (a pipe) is left
//                                                 non-blocking and holds a single page
//   hostile_launch late-stdin TEXT PROGRAM ARGS...  standard input is a non-blocking pipe that
//                                                 receives TEXT only after 300 ms
//   hostile_launch closed-stdio PROGRAM ARGS...   descriptors 0, 1 and 2 are all closed
//   hostile_launch preload LIBRARY PROGRAM ARGS... LIBRARY is preloaded (LD_PRELOAD); only a
//                                                 dynamically linked PROGRAM takes it
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "hostile_launch: %s: %s\n", what, std::strerror(errno));
  _exit(126);
}

// Every getrandom call returns -1 with errno EIO; all other system calls pass.
void failGetrandom() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die("PR_SET_NO_NEW_PRIVS");
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) die("seccomp");
}

void breakStdout() {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  if (dup2(fds[1], STDOUT_FILENO) < 0) die("dup2");
  close(fds[0]);
  close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
}

void makeStdoutNonBlocking() {
  if (fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096) < 0) die("F_SETPIPE_SZ");
  if (fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK) != 0) {
    die("F_SETFL");
  }
}

// A writer process of its own keeps the pipe's writing end; the reading end becomes standard
// input, non-blocking, before anything has arrived.
void lateStdin(const char* text) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  pid_t writer = fork();
  if (writer < 0) die("fork");
  if (writer == 0) {
    close(fds[0]);
    usleep(300 * 1000);
    size_t left = std::strlen(text);
    while (left > 0) {
      ssize_t n = write(fds[1], text, left);
      if (n <= 0) _exit(1);
      text += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  if (dup2(fds[0], STDIN_FILENO) < 0) die("dup2");
  close(fds[0]);
  if (fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK) != 0) {
    die("F_SETFL");
  }
}

void preload(const char* library) {
  if (setenv("LD_PRELOAD", library, 1) != 0) die("setenv");
  // The sanitizers' runtime wants to come first among the libraries, and a preloaded one comes
  // before it.
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  options += "verify_asan_link_order=0";
  if (setenv("ASAN_OPTIONS", options.c_str(), 1) != 0) die("setenv");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hostile_launch SETTING [TEXT] PROGRAM ARGS...\n");
    return 126;
  }
  int program = 2;
  if (std::strcmp(argv[1], "no-getrandom") == 0) {
    failGetrandom();
  } else if (std::strcmp(argv[1], "broken-stdout") == 0) {
    breakStdout();
  } else if (std::strcmp(argv[1], "nonblocking-stdout") == 0) {
    makeStdoutNonBlocking();
  } else if (std::strcmp(argv[1], "closed-stdio") == 0) {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
  } else if (std::strcmp(argv[1], "late-stdin") == 0 && argc > 3) {
    lateStdin(argv[2]);
    program = 3;
  } else if (std::strcmp(argv[1], "preload") == 0 && argc > 3) {
    preload(argv[2]);
    program = 3;
  } else {
    std::fprintf(stderr, "hostile_launch: unknown setting %s\n", argv[1]);
    return 126;
  }
  execv(argv[program], argv + program);
  die("exec");
}
