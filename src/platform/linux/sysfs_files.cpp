// Reading the kernel's small text files under /sys.
#include "platform/linux/sysfs_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

int ReadSysfsFile(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char block[4096];
    // One read may return less than the whole file, so only a read of 0 bytes ends the loop. After
    // a failure, text may hold the part read so far.
    while (true) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the reason is taken first.
            const int reason = errno;
            close(fd);
            return reason;
        }
        text.append(block, size_t(got));
    }
    close(fd);
    return 0;
}

std::string UnreadableFile(const std::string& path, int reason)
{
    return path + ": cannot be read: " + std::strerror(reason);
}

bool ParseSysfsNumber(const std::string& text, uint64_t limit, uint64_t& value)
{
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    if (end == 0) return false;
    // From here on value is overwritten even if the text is then refused: "12x" leaves 12 in it.
    value = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + unsigned(text[i] - '0');
        if (value > limit) return false;  // and before it could wrap
    }
    return true;
}

// Only a pointer is kept, so whoever sets it must keep the text alive; KernelNodes points into its
// static reading.
const char* lastSysfsProblem;

extern "C" const char* NodesAndCachesProblem(void) { return lastSysfsProblem; }
