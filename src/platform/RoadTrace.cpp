#include "platform/RoadTrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace glimra {

namespace {

int traceFile() {
    static const int fd = [] {
        const char* path = std::getenv("GLIMRA_ROAD_TRACE");
        if (!path || !*path) return -1;
        return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }();
    return fd;
}

// The calling thread's time on a core and time spent runnable but waiting for one, in
// microseconds; false where the kernel keeps no scheduler statistics. The statistics' own run
// time lags by up to a tick for a running thread; the thread's CPU clock does not.
bool threadTimes(long long& runUs, long long& waitUs) {
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[96];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    long long runNs = 0, waitNs = 0;
    if (std::sscanf(text, "%lld %lld", &runNs, &waitNs) != 2) return false;
    timespec cpu{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        runNs = static_cast<long long>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
    runUs = runNs / 1000;
    waitUs = waitNs / 1000;
    return true;
}

} // namespace

bool RoadTrace::enabled() {
    return traceFile() >= 0;
}

void RoadTrace::mark(const char* step) {
    const int fd = traceFile();
    if (fd < 0) return;
    long long runUs = -1, waitUs = -1;
    threadTimes(runUs, waitUs);
    // Read last, just before the write: lines of several threads then reach the file nearly in
    // the order of their times.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long at = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%s %lld %ld %lld %lld\n", step, at,
                                static_cast<long>(::syscall(SYS_gettid)), runUs, waitUs);
    // One write per line: O_APPEND keeps lines from several threads whole.
    if (n > 0) (void)!::write(fd, line, size_t(n));
}

} // namespace glimra
