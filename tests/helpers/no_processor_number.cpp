// no-processor-number PROGRAM [ARG...]: runs PROGRAM on a Linux that cannot
// tell a thread on which processor it runs, so that sched_getcpu fails
// there as on kernels without the getcpu call. glibc answers it from the
// thread's rseq area, else from the vDSO, else by the getcpu system call:
// a seccomp filter fails rseq and getcpu with ENOSYS, and the program's
// vDSO is hidden from it (its auxiliary vector's entry turned into one to
// ignore, at exec, before the program runs). Exit status: the program's,
// or 128 and its signal.
// no-processor-number --where: prints what sched_getcpu answers, and
// errno's name when it fails; run through the first form, it shows that
// the conditions hold.
#include <elf.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

static bool FailProcessorCalls()
{
    constexpr unsigned failure = SECCOMP_RET_ERRNO | ENOSYS;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getcpu, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rseq, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, failure),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The word at address in the stopped child.
static bool Peek(pid_t child, unsigned long address, unsigned long& word)
{
    errno = 0;
    word = static_cast<unsigned long>(ptrace(PTRACE_PEEKDATA, child, address, nullptr));
    return errno == 0;
}

// At the exec stop the stack holds argc, argv, a null, envp, a null, then
// the auxiliary vector's pairs up to AT_NULL.
static bool HideVdso(pid_t child)
{
    user_regs_struct registers;
    if (ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) return false;
    unsigned long at = registers.rsp, word;
    if (!Peek(child, at, word)) return false;
    at += (word + 2) * sizeof word;  // past argc, argv and its null
    do {
        if (!Peek(child, at, word)) return false;
        at += sizeof word;
    } while (word != 0);  // past envp and its null
    for (;; at += 2 * sizeof word) {
        if (!Peek(child, at, word)) return false;
        if (word == AT_NULL) return true;
        if (word == AT_SYSINFO_EHDR && ptrace(PTRACE_POKEDATA, child, at, AT_IGNORE) != 0) return false;
    }
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--where") == 0) {
        const int cpu = sched_getcpu();
        if (cpu < 0)
            std::printf("-1 %s\n", std::strerror(errno));
        else
            std::printf("%d\n", cpu);
        return 0;
    }
    if (argc < 2) {
        std::fputs("usage: no-processor-number PROGRAM [ARG...] | --where\n", stderr);
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        if (!FailProcessorCalls() || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status;
    if (waitpid(child, &status, 0) != child) return 2;
    if (WIFEXITED(status)) return WEXITSTATUS(status);  // the exec failed
    if (!WIFSTOPPED(status) || !HideVdso(child)) {
        std::fprintf(stderr, "no-processor-number: cannot prepare %s\n", argv[1]);
        kill(child, SIGKILL);
        return 2;
    }
    ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    if (waitpid(child, &status, 0) != child) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
