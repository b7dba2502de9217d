// The console key read on Linux: one key press on the controlling terminal,
// whatever standard input is. The terminal is put in non-canonical mode
// without echo and without signal keys (so Ctrl-C is a key, as at a
// console), and restored exactly on every way out, a terminating signal
// during the wait included.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"

static int keyTerminal = -1;
static termios keyTerminalSettings;

static const int restoreSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP};
constexpr int restoreSignalCount = sizeof restoreSignals / sizeof restoreSignals[0];
static struct sigaction savedRestoreActions[restoreSignalCount];

static termios keyTerminalRaw;

// A signal that stops or ends the process during the wait: the terminal gets
// its settings back first, then the signal takes its own course. If the
// process lives on (continued after a stop, or the signal is ignored), the
// wait goes on as before.
static void RestoreTerminalAndResignal(int signalNumber)
{
    const int savedErrno = errno;
    tcsetattr(keyTerminal, TCSANOW, &keyTerminalSettings);
    struct sigaction ours = {};
    for (int i = 0; i < restoreSignalCount; ++i)
        if (restoreSignals[i] == signalNumber) sigaction(signalNumber, &savedRestoreActions[i], &ours);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signalNumber);
    sigaction(signalNumber, &ours, nullptr);
    tcsetattr(keyTerminal, TCSANOW, &keyTerminalRaw);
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

    struct sigaction restore = {};
    restore.sa_handler = RestoreTerminalAndResignal;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < restoreSignalCount; ++i) sigaction(restoreSignals[i], &restore, &savedRestoreActions[i]);

    termios raw = settings;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keyTerminalRaw = raw;
    tcsetattr(fd, TCSANOW, &raw);

    int key = -1;
    for (;;) {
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

    tcsetattr(fd, TCSANOW, &settings);
    for (int i = 0; i < restoreSignalCount; ++i) sigaction(restoreSignals[i], &savedRestoreActions[i], nullptr);
    close(fd);
    keyTerminal = -1;
    return key;
}
