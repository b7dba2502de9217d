// The console key read on Linux: one key press on the controlling terminal,
// whatever standard input is. The terminal is put in non-canonical mode
// without echo and without signal keys (so Ctrl-C is a key, as at a
// console), and restored exactly on every way out, a terminating signal
// during the wait included. A process outside the terminal's foreground
// process group (started in the background, or stopped and continued
// there) has no console: it reads no key and leaves the terminal as it is.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"

static int keyTerminal = -1;
static termios keyTerminalSettings;  // as the terminal was before the wait
static termios keyTerminalRaw;       // the wait's own mode

// Whether the wait's mode is in force. It is set only while the process is
// in the terminal's foreground process group, so that it never overwrites
// what the shell set while the process was stopped or in the background.
static volatile sig_atomic_t rawInForce;

static const int restoreSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP};
constexpr int restoreSignalCount = sizeof restoreSignals / sizeof restoreSignals[0];
static struct sigaction savedRestoreActions[restoreSignalCount];

// Outside the foreground process group the terminal belongs to another job.
static bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// A signal that stops or ends the process during the wait: the terminal gets
// its settings back first, then the signal takes its own course. If the
// process lives on (continued after a stop, or the signal is ignored), the
// wait goes on as before in the foreground; continued in the background
// (`bg`), it has no console left and ends.
static void RestoreTerminalAndResignal(int signalNumber)
{
    const int savedErrno = errno;
    if (rawInForce) {
        tcsetattr(keyTerminal, TCSANOW, &keyTerminalSettings);
        rawInForce = 0;
    }
    struct sigaction ours = {};
    for (int i = 0; i < restoreSignalCount; ++i)
        if (restoreSignals[i] == signalNumber) sigaction(signalNumber, &savedRestoreActions[i], &ours);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signalNumber);
    sigaction(signalNumber, &ours, nullptr);
    if (InForeground(keyTerminal)) {
        tcsetattr(keyTerminal, TCSANOW, &keyTerminalRaw);
        rawInForce = 1;
    }
    errno = savedErrno;
}

// Reads one byte if it arrives within waitMilliseconds; -1 otherwise.
static int ReadByteWithin(int fd, int waitMilliseconds)
{
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, waitMilliseconds) <= 0) return -1;
    unsigned char byte;
    return read(fd, &byte, 1) == 1 ? byte : -1;
}

// A terminal sends a special key as several bytes: ESC [ parameters final,
// ESC O final, or ESC and a character for Alt; a character beyond ASCII as
// UTF-8. Consumes the rest of the key that began with first, so that none of
// it is left for whatever reads the terminal next.
static void ConsumeRestOfKey(int fd, int first)
{
    constexpr int followMilliseconds = 50;  // the rest of a key arrives with it
    if (first == 0x1B) {
        const int second = ReadByteWithin(fd, followMilliseconds);
        if (second == '[') {
            for (int i = 0; i < 32; ++i) {
                const int next = ReadByteWithin(fd, followMilliseconds);
                if (next < 0 || (next >= 0x40 && next <= 0x7E)) break;
            }
        } else if (second == 'O') {
            ReadByteWithin(fd, followMilliseconds);
        }
    } else if (first >= 0xC0) {
        const int continuation = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : 1;
        for (int i = 0; i < continuation; ++i)
            if (ReadByteWithin(fd, followMilliseconds) < 0) break;
    }
}

extern "C" int _getch(void)
{
    // No controlling terminal (a daemon, setsid, CI): no key can come.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        close(fd);
        return -1;
    }
    keyTerminal = fd;
    keyTerminalSettings = settings;
    termios raw = settings;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keyTerminalRaw = raw;

    // From the background the terminal stops a process that reads it or
    // sets its mode, unless these two signals are blocked: then a read
    // fails at once and a change of mode is allowed. The handled signals
    // wait until the handlers and the mode are in place.
    constexpr int jobControlSignals[] = {SIGTTIN, SIGTTOU};
    sigset_t setUp;
    sigemptyset(&setUp);
    for (const int signalNumber : jobControlSignals) sigaddset(&setUp, signalNumber);
    for (const int signalNumber : restoreSignals) sigaddset(&setUp, signalNumber);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &setUp, &before);

    struct sigaction restore = {};
    restore.sa_handler = RestoreTerminalAndResignal;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < restoreSignalCount; ++i) sigaction(restoreSignals[i], &restore, &savedRestoreActions[i]);

    // Started in the background, the wait ends at once and leaves the
    // terminal as it is.
    if (InForeground(fd)) {
        tcsetattr(fd, TCSANOW, &raw);
        rawInForce = 1;
    }
    sigset_t waiting = before;
    for (const int signalNumber : jobControlSignals) sigaddset(&waiting, signalNumber);
    pthread_sigmask(SIG_SETMASK, &waiting, nullptr);

    int key = -1;
    while (rawInForce) {
        unsigned char byte;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1) {
            key = byte;
            ConsumeRestOfKey(fd, key);
            break;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // end of file or an error: no key will come
    }

    // No signal between the terminal's restore and the handlers' removal.
    pthread_sigmask(SIG_BLOCK, &setUp, nullptr);
    if (rawInForce) {
        tcsetattr(fd, TCSANOW, &settings);
        rawInForce = 0;
    }
    for (int i = 0; i < restoreSignalCount; ++i) sigaction(restoreSignals[i], &savedRestoreActions[i], nullptr);
    close(fd);
    keyTerminal = -1;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return key;
}

extern "C" int IsTerminal(int fd) { return isatty(fd); }
