// Starts a program in a hostile setting that a shell cannot arrange reliably, then becomes it
// (exec), so the caller sees the program's own exit status or signal:
//   hostile_launch no-getrandom PROGRAM ARGS...   getrandom(2) fails with EIO (seccomp filter)
//   hostile_launch broken-stdout PROGRAM ARGS...  standard output is a pipe nobody reads; its
//                                                 reading end is closed, SIGPIPE is default
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hostile_launch no-getrandom|broken-stdout PROGRAM ARGS...\n");
    return 126;
  }
  if (std::strcmp(argv[1], "no-getrandom") == 0) {
    failGetrandom();
  } else if (std::strcmp(argv[1], "broken-stdout") == 0) {
    breakStdout();
  } else {
    std::fprintf(stderr, "hostile_launch: unknown setting %s\n", argv[1]);
    return 126;
  }
  execv(argv[2], argv + 2);
  die("exec");
}
