// Command-line output.
#include "app/CliReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace skorvane::app {

namespace {

constexpr const char* kProgram = "skorvane-scan";

// Control characters would move the terminal's cursor; show them as '?'.
std::string printable(std::string_view text, std::size_t max) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= max) break;
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    return out;
}

}  // namespace

std::string humanBytes(std::uint64_t bytes) {
    static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

CliReport::CliReport(std::FILE* out, std::FILE* err, CliReportOptions options)
    : out_(out), err_(err), options_(options) {}

std::string CliReport::jsonLine(const rules::Rule& rule, std::string_view fullPath,
                                std::string_view report) {
    nlohmann::json line = {
        {"rule", rule.number}, {"name", rule.name}, {"path", fullPath}, {"report", report}};
    try {
        return line.dump();
    } catch (const nlohmann::json::type_error&) {
        // Not valid UTF-8: keep the exact bytes beside the readable form.
        static const char* kHex = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : fullPath) {
            hex.push_back(kHex[c >> 4]);
            hex.push_back(kHex[c & 15]);
        }
        line["path_hex"] = hex;
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

void CliReport::onHit(const rules::Rule& rule, std::string_view fullPath, std::string_view report) {
    ++hits_;
    if (options_.json) {
        std::string line = jsonLine(rule, fullPath, report);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), out_);
    } else {
        std::fwrite(report.data(), 1, report.size(), out_);
        std::fputc('\n', out_);
    }
}

void CliReport::failure(std::string_view path, std::string_view reason) {
    ++failures_;
    clearProgress();
    std::fflush(out_);  // keep stdout and stderr in order when both go to one place
    std::fprintf(err_, "%s: ", kProgram);
    std::fwrite(path.data(), 1, path.size(), err_);
    std::fprintf(err_, ": %.*s\n", static_cast<int>(reason.size()), reason.data());
}

void CliReport::onFailure(const scan::ScanFailure& f) {
    failure(f.path.empty() ? std::string_view("scan") : std::string_view(f.path), f.reason);
}

void CliReport::clearProgress() {
    if (!progressShown_) return;
    std::fputs("\r\033[K", err_);
    progressShown_ = false;
}

void CliReport::onProgress(const scan::ScanStats& stats, std::string_view folder) {
    if (options_.quiet || !options_.progress) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::fprintf(err_, "\r\033[K%zu files, %s, %zu hits  %s", stats.files,
                 humanBytes(stats.bytes).c_str(), stats.hits, printable(folder, 60).c_str());
    std::fflush(err_);
    progressShown_ = true;
}

void CliReport::summary(const scan::ScanStats& stats) {
    clearProgress();
    std::fflush(out_);
    if (options_.quiet) return;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string excluded;
    if (options_.excluding) excluded = ", " + std::to_string(stats.excluded) + " excluded";
    std::fprintf(err_,
                 "%s: %zu folders, %zu files scanned (%s), %zu hits in %zu files, %zu failures%s, "
                 "%.3f s\n",
                 kProgram, stats.folders, stats.files, humanBytes(stats.bytes).c_str(), stats.hits,
                 stats.filesWithHits, failures_, excluded.c_str(), seconds);
}

}  // namespace skorvane::app
