// Command-line output.
#include "app/CliReport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/TerminalText.h"

namespace skorvane::app {

namespace {

// Turns scan events into output on two streams: hits go to out_, failures, progress and closing
// lines to err_, and JSON mode adds typed records on out_. A finished line is written in a fixed
// order: clear the progress line, let priority() put the journal's prefix in front, then write the
// text or pass a record to writeRecord. hits_ and failures_ grow as events arrive; the tree scan's
// summary takes its failure count from here and its other totals from the scan's statistics.
// Before a failure, note or summary line, out_ is flushed so that the two streams keep their
// order.
constexpr const char* kProgram = "skorvane-scan";

// Control characters would move the terminal's cursor; show them as '?'.
std::string printable(std::string_view text, std::size_t max) {
    std::string out;
    for (unsigned char c : text) {
        // The limit counts bytes, not characters.
        if (out.size() >= max) break;
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    return out;
}

}  // namespace

std::string humanBytes(std::uint64_t bytes) {
    static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    constexpr int kLastUnit = 4;
    double value = static_cast<double>(bytes);
    char text[32];
    // The next unit up once the figure as printed reaches 1024: 1048575 bytes, 1023.999 KiB,
    // print as "1.0 MiB", never as "1024.0 KiB".
    for (int unit = 0;; ++unit, value /= 1024) {
        std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
        // strtod reads the printed figure and stops at the space before the unit. 1536 bytes print
        // as "1536 B", which is not below 1024, so the next turn prints "1.5 KiB". The last unit
        // is returned whatever its size, which also keeps the index inside kUnits.
        if (unit == kLastUnit || std::strtod(text, nullptr) < 1024) return text;
    }
}

CliReport::CliReport(std::FILE* out, std::FILE* err, CliReportOptions options)
    : out_(out), err_(err), options_(options) {}

namespace {

std::string hexOf(std::string_view bytes) {
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that the shift gives 0 to 15 for bytes from 0x80 up as well: 0xc3 becomes "c3".
    for (unsigned char c : bytes) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 15]);
    }
    return hex;
}

// Uses the library's own check: dump() in its default strict mode throws type_error on a string
// that is not UTF-8.
bool validUtf8(const nlohmann::json& text) {
    try {
        (void)text.dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace

// Tries the strict dump first, so a record of valid text goes out with no extra fields. The record
// is taken by value because the fallback adds keys to it.
std::string CliReport::jsonText(nlohmann::json record) {
    try {
        return record.dump();
    } catch (const nlohmann::json::type_error&) {
        // Not valid UTF-8: keep the exact bytes beside the readable form.
        for (const char* key : {"path", "uri"}) {
            auto at = record.find(key);
            if (at != record.end() && at->is_string() && !validUtf8(*at))
                record[std::string(key) + "_hex"] = hexOf(at->get_ref<const std::string&>());
        }
        // The indent of -1 keeps the object on one line, as a JSON Lines reader needs.
        return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

std::string CliReport::jsonLine(const rules::Rule& rule, std::string_view fullPath,
                                std::string_view report) {
    return jsonText({{"type", "hit"},
                     {"source", "builtin"},
                     {"rule", rule.number},
                     {"name", rule.name},
                     {"path", fullPath},
                     {"report", report}});
}

// The record and its newline go out in one fwrite. A caller that wants the journal's prefix must
// write it first, since it belongs at the very start of the line.
void CliReport::writeRecord(nlohmann::json record) {
    std::string line = jsonText(std::move(record));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), out_);
}

void CliReport::hit(std::string_view report, nlohmann::json record) {
    ++hits_;
    if (options_.outTerminal) clearProgress();
    priority(out_, 4);
    if (options_.json) {
        record["type"] = "hit";
        writeRecord(std::move(record));
        return;
    }
    // On a terminal, the address the line ends with is quoted when it holds bytes a terminal
    // acts on (an archive's target URI is anything its crawler was given).
    const auto uri = record.find("uri");
    if (options_.outTerminal && uri != record.end() && uri->is_string()) {
        const auto& text = uri->get_ref<const std::string&>();
        // Only the tail that equals the address is replaced; the part of the report before it is
        // written as it stands. If the report does not end with the address, the code below quotes
        // the report as a whole.
        if (needsQuoting(text) && report.ends_with(text)) {
            std::fwrite(report.data(), 1, report.size() - text.size(), out_);
            const std::string shown = terminalText(text);
            std::fwrite(shown.data(), 1, shown.size(), out_);
            std::fputc('\n', out_);
            return;
        }
    }
    const std::string shown =
        options_.outTerminal && needsQuoting(report) ? terminalText(report) : std::string(report);
    std::fwrite(shown.data(), 1, shown.size(), out_);
    std::fputc('\n', out_);
}

// `rule` is an index into set.rules(), and the rule's own `file` one into set.files(). The caller
// adds "type", and the path and report where it has them.
nlohmann::json CliReport::ruleHitRecord(const rules::yara::RuleSet& set, std::size_t rule) {
    const rules::yara::CompiledRule& r = set.rules()[rule];
    nlohmann::json meta = nlohmann::json::object();
    for (const rules::yara::MetaDef& m : r.meta) {
        // Skipping a known key is what makes the first value win; assigning would leave the last.
        if (meta.contains(m.key)) continue;
        switch (m.kind) {
            case rules::yara::MetaDef::Kind::Text:
                meta[m.key] = m.text;
                break;
            case rules::yara::MetaDef::Kind::Integer:
                meta[m.key] = m.integer;
                break;
            case rules::yara::MetaDef::Kind::Boolean:
                // A boolean is held in the integer field, and becomes a real JSON true or false
                // here.
                meta[m.key] = m.integer != 0;
                break;
        }
    }
    return {{"source", "rules"}, {"rule_file", set.files()[r.file]},
            {"rule", r.name},    {"name", r.name},
            {"tags", r.tags},    {"meta", std::move(meta)}};
}

void CliReport::onRuleHit(const rules::yara::RuleSet& set, std::size_t rule,
                          std::string_view fullPath, std::string_view report) {
    ++hits_;
    if (options_.outTerminal) clearProgress();  // the hit line starts on a line of its own
    priority(out_, 4);
    if (options_.json) {
        nlohmann::json record = ruleHitRecord(set, rule);
        record["type"] = "hit";
        record["path"] = fullPath;
        record["report"] = report;
        writeRecord(std::move(record));
    } else {
        writeReportLine(fullPath, report);
    }
}

// Compares the stream itself, so a call for out_ depends on journalOut alone and one for err_ on
// journalErr. Level 4 gives "<4>"; without the journal nothing is written.
void CliReport::priority(std::FILE* stream, int level) {
    if ((stream == out_ && options_.journalOut) || (stream == err_ && options_.journalErr))
        std::fprintf(stream, "<%d>", level);
}

void CliReport::onHit(const rules::Rule& rule, std::string_view fullPath, std::string_view report) {
    ++hits_;
    if (options_.outTerminal) clearProgress();  // the hit line starts on a line of its own
    priority(out_, 4);
    if (options_.json) {
        std::string line = jsonLine(rule, fullPath, report);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), out_);
    } else {
        writeReportLine(fullPath, report);
    }
}

// Quotes just the path at the end of the report, so the text before it reads the same on a
// terminal as in a file. A path that needs no quoting leaves the report byte for byte.
void CliReport::writeReportLine(std::string_view fullPath, std::string_view report) {
    if (options_.outTerminal && needsQuoting(fullPath) && report.ends_with(fullPath)) {
        std::fwrite(report.data(), 1, report.size() - fullPath.size(), out_);
        const std::string shown = terminalText(fullPath);
        std::fwrite(shown.data(), 1, shown.size(), out_);
        std::fputc('\n', out_);
    } else {
        std::fwrite(report.data(), 1, report.size(), out_);
        std::fputc('\n', out_);
    }
}

void CliReport::failure(std::string_view path, std::string_view reason, int errorNumber,
                        std::optional<std::uint64_t> offset) {
    // Counted before anything is written, and `quiet` is not consulted: a failure shows on err_ in
    // every mode, with the record on out_ as an addition in JSON mode.
    ++failures_;
    clearProgress();
    if (options_.json) {
        nlohmann::json record = {
            {"type", "failure"}, {"path", path}, {"reason", reason}, {"errno", errorNumber}};
        if (offset) record["offset"] = *offset;
        priority(out_, 3);
        writeRecord(std::move(record));
    }
    std::fflush(out_);  // keep stdout and stderr in order when both go to one place
    priority(err_, 3);
    std::fprintf(err_, "%s: ", kProgram);
    // An empty path is shown as '' so that the line does not seem to lack its subject.
    const std::string shown = path.empty()           ? std::string("''")
                              : options_.errTerminal ? terminalText(path)
                                                     : std::string(path);
    std::fwrite(shown.data(), 1, shown.size(), err_);
    if (offset) std::fprintf(err_, ": offset %llu", static_cast<unsigned long long>(*offset));
    // A reason may quote what a file holds (an archive's header values): quoted on a terminal
    // as a name is.
    const std::string told = options_.errTerminal ? terminalText(reason) : std::string(reason);
    std::fputs(": ", err_);
    std::fwrite(told.data(), 1, told.size(), err_);
    std::fputc('\n', err_);
}

void CliReport::onFailure(const scan::ScanFailure& f) { failure(f.path, f.reason, f.errorNumber); }

void CliReport::clearProgress() {
    if (!progressShown_) return;
    // Back to the first column, then erase to the end of the line. The flag checked above keeps
    // these bytes out of err_ when no progress line is there.
    std::fputs("\r\033[K", err_);
    progressShown_ = false;
}

void CliReport::onProgress(const scan::ScanStats& stats, std::string_view folder) {
    if (options_.quiet || !options_.progress) return;
    auto now = std::chrono::steady_clock::now();
    // At most ten draws a second, so that frequent calls cost little more than reading the clock.
    // A call that comes too early is dropped, not saved for later.
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    // Starts by erasing the previous drawing and ends without a newline, so each drawing replaces
    // the last; having no newline, it needs the flush below to appear at once.
    std::fprintf(err_, "\r\033[K%zu files, %s, %zu hits  %s", stats.files,
                 humanBytes(stats.bytes).c_str(), stats.hits, printable(folder, 60).c_str());
    std::fflush(err_);
    progressShown_ = true;
}

double CliReport::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void CliReport::summary(const scan::ScanStats& stats, std::string_view interruptedBy) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%zu folders, %zu files scanned (%s), %zu hits in %zu files, %zu failures",
                  stats.folders, stats.files, humanBytes(stats.bytes).c_str(), stats.hits,
                  stats.filesWithHits, failures_);
    std::string text;
    if (!interruptedBy.empty()) text = "interrupted by " + std::string(interruptedBy) + "; ";
    text += line;
    // The text names exclusions only when some are in force, while the record carries "excluded"
    // in either case, so its fields stay the same from run to run.
    if (options_.excluding) text += ", " + std::to_string(stats.excluded) + " excluded";
    nlohmann::json record = {{"folders", stats.folders},
                             {"files", stats.files},
                             {"bytes", stats.bytes},
                             {"hits", stats.hits},
                             {"files_with_hits", stats.filesWithHits},
                             {"failures", failures_},
                             {"excluded", stats.excluded}};
    if (!interruptedBy.empty()) record["interrupted"] = std::string(interruptedBy);
    summary(text, std::move(record));
}

void CliReport::summary(std::string_view line, nlohmann::json record) {
    clearProgress();
    // Taken once, so that the record and the text line give the same time.
    const double elapsed = seconds();
    if (options_.json) {
        record["type"] = "summary";
        // Rounded to milliseconds: 1.23456 s becomes 1234.56, then 1235, then 1.235.
        record["seconds"] = std::round(elapsed * 1000) / 1000;
        priority(out_, 5);
        writeRecord(std::move(record));
    }
    std::fflush(out_);
    // Comes after the record and the flush, so quiet drops only the line on err_.
    if (options_.quiet) return;
    priority(err_, 5);
    // The length is passed because a string_view need not end in a null byte.
    std::fprintf(err_, "%s: %.*s, %.3f s\n", kProgram, static_cast<int>(line.size()), line.data(),
                 elapsed);
}

void CliReport::note(std::string_view line, const nlohmann::json& record) {
    clearProgress();
    if (options_.json) {
        priority(out_, 5);
        writeRecord(record);
    }
    std::fflush(out_);
    if (options_.quiet) return;
    priority(err_, 5);
    std::fprintf(err_, "%s: ", kProgram);
    const std::string shown =
        options_.errTerminal ? printable(line, line.size()) : std::string(line);
    std::fwrite(shown.data(), 1, shown.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
}

}  // namespace skorvane::app
