#include "platform/RoadTrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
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

} // namespace

bool RoadTrace::enabled() {
    return traceFile() >= 0;
}

void RoadTrace::mark(const char* step) {
    const int fd = traceFile();
    if (fd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", step,
                                static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    // One write per line: O_APPEND keeps lines from several threads whole.
    if (n > 0) (void)!::write(fd, line, size_t(n));
}

} // namespace glimra
