/*
 * Carries signals from the handler to the event loop through one pipe shared by the whole process.
 * The constructor makes the pipe before it installs handlers, so a handler finds a valid
 * descriptor.
 */
#include "platform/SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace glimra {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onPosixSignal(int signal) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signals, QObject* parent) : QObject(parent) {
    // Non-blocking, so a full pipe cannot stall the handler and the loop in readPipe() ends once
    // the pipe is empty.
    if (pipeFds[0] < 0 && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    for (int s : signals) {
        struct sigaction action {};
        action.sa_handler = onPosixSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(s, &action, nullptr);
    }
}

SignalWatcher::~SignalWatcher() = default;

void SignalWatcher::readPipe() {
    unsigned char byte = 0;
    while (read(pipeFds[0], &byte, 1) == 1)
        if (onSignal) onSignal(int(byte));
}

} // namespace glimra
