// --on-hit PROGRAM: runs a program for each hit of a watch, with the hit's JSON record on its
// standard input, a few at a time, on a thread of its own: a slow or hung program never holds
// up the watch. What goes wrong (it cannot be started, it fails, it runs too long, too many hits
// wait for it) comes back as failures for the watch to report.
//
// The program is run without a shell, found on PATH when its name has no '/'. Its standard
// output and error go to this program's standard error: nothing of it mixes with the hits.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"

namespace skorvane::app {

class HitProgram {
public:
    // Programs running at once, at most.
    static constexpr std::size_t kRunning = 4;
    // Hits waiting for a program, at most: a hit beyond them is a failure at once.
    static constexpr std::size_t kQueued = 1000;
    // A program that runs longer is ended (SIGKILL).
    static constexpr std::chrono::seconds kLongest{60};

    struct Failure {
        std::string path;  // the page of the hit
        std::string reason;
        int errorNumber = 0;
    };

    explicit HitProgram(std::string program);
    // Ends whatever still runs, at once.
    ~HitProgram();
    HitProgram(const HitProgram&) = delete;
    HitProgram& operator=(const HitProgram&) = delete;

    // Whether `program` can be run: empty, or what is wrong.
    static std::string check(const std::string& program);

    // Queues a run for the hit on `path` with `record` (one line of JSON) on its input. Never
    // waits.
    void hit(std::string path, std::string record);
    // The failures since the last call, taken out. Any thread.
    std::vector<Failure> failures();
    // Stops taking hits, gives the programs running and queued `grace` to finish, then ends
    // those still running; hits whose program never started are failures.
    void finish(std::chrono::milliseconds grace);

private:
    struct Run;
    void loop();
    void start(Run& run);
    void fail(const std::string& path, std::string reason, int errorNumber = 0);

    std::string program_;
    platform::UniqueFd wake_;
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> queued_;  // path, record
    std::vector<Failure> failures_;
    bool finishing_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;  // last: it goes before anything it reaches
};

}  // namespace skorvane::app
