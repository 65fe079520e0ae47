// Catching the signals that end a scan.
#include "app/Signals.h"

#include <signal.h>

#include <atomic>

namespace skorvane::app {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

StopSignals::StopSignals() {
    sigemptyset(&waited_);
    for (const int signal : kSignals) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        // A signal ignored when the program started (nohup, a background job) stays ignored: a
        // blocked signal is kept for a waiter even when it is ignored, so it is not waited for.
        if (now.sa_handler == SIG_IGN) continue;
        sigaddset(&waited_, signal);
        if (wake_ == 0) wake_ = signal;
    }
    ::pthread_sigmask(SIG_BLOCK, &waited_, &before_);
    if (wake_ != 0) waiter_ = std::thread([this] { wait(); });
}

StopSignals::~StopSignals() {
    if (waiter_.joinable()) {
        closing_ = true;
        ::pthread_kill(waiter_.native_handle(), wake_);
        waiter_.join();
    }
    // One that came since is taken as it would be without a scan: it ends the program.
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void StopSignals::wait() {
    bool seen[NSIG] = {};
    for (;;) {
        int signal = 0;
        if (::sigwait(&waited_, &signal) != 0) continue;
        if (closing_) return;
        int none = 0;
        caught_.compare_exchange_strong(none, signal);
        if (!seen[signal]) {
            seen[signal] = true;
            continue;
        }
        // The same signal twice: it ends the program at once, as it does where none is caught.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        ::signal(signal, SIG_DFL);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::pthread_kill(::pthread_self(), signal);
    }
}

int StopSignals::caught() const { return caught_.load(std::memory_order_relaxed); }

std::string_view signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace skorvane::app
