// The trace switch and its one-line writer.
#include "platform/Trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace skorvane::platform {

namespace {

const char* topicName(TraceTopic topic) {
    switch (topic) {
        case TraceTopic::ReadAhead:
            return "readahead";
    }
    return "trace";
}

// The topics SKORVANE_TRACE names: "readahead", "all", or a comma-separated list.
unsigned topicsFromEnvironment() {
    const char* value = std::getenv("SKORVANE_TRACE");
    if (!value) return 0;
    unsigned topics = 0;
    std::string_view rest(value);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name == "all") topics = ~0u;
        if (name == topicName(TraceTopic::ReadAhead))
            topics |= static_cast<unsigned>(TraceTopic::ReadAhead);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return topics;
}

}  // namespace

namespace detail {
std::atomic<unsigned> traceTopics{topicsFromEnvironment()};
}

void setTracing(TraceTopic topic, bool on) {
    if (on)
        detail::traceTopics.fetch_or(static_cast<unsigned>(topic));
    else
        detail::traceTopics.fetch_and(~static_cast<unsigned>(topic));
}

void trace(TraceTopic topic, const char* format, ...) {
    char line[1024];
    int used = std::snprintf(line, sizeof line, "skorvane: %s: ", topicName(topic));
    va_list args;
    va_start(args, format);
    const int more = std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    std::size_t length =
        static_cast<std::size_t>(used) + static_cast<std::size_t>(more > 0 ? more : 0);
    if (length > sizeof line - 2) length = sizeof line - 2;  // cut, but still one line
    line[length++] = '\n';
    // A trace that cannot be written is lost, never a failure of the scan.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
}

}  // namespace skorvane::platform
