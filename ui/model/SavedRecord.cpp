// Writing the record of a run as text or CSV.
#include "ui/model/SavedRecord.h"

#include <chrono>
#include <string>

namespace skorvane::ui {

namespace {

// Collects the output and hands it on in pieces.
class Chunks {
public:
    // Keeps a reference to the caller's function, which must therefore outlive this object.
    explicit Chunks(const std::function<void(std::string_view)>& write) : write_(write) {}
    // Delivers what is left below the piece size; without it the end of the record would be lost.
    ~Chunks() { flush(); }
    // A copy would carry the same pending text and write it a second time.
    Chunks(const Chunks&) = delete;
    Chunks& operator=(const Chunks&) = delete;

    // Appends first and checks the size afterwards, so a text is never split between two pieces,
    // and a piece can exceed kPiece by the length of its last text.
    Chunks& operator<<(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kPiece) flush();
        return *this;
    }
    Chunks& operator<<(char c) { return *this << std::string_view(&c, 1); }

    // A CSV field: quoted when it holds a separator, a quote or a line end, quotes doubled.
    Chunks& field(std::string_view text) {
        if (text.find_first_of(",\"\r\n") == std::string_view::npos) return *this << text;
        *this << '"';
        // Doubling happens inside the outer quotes: a"b,c is written as "a""b,c".
        for (char c : text) {
            if (c == '"') *this << '"';
            *this << c;
        }
        return *this << '"';
    }

    void flush() {
        // Thus the caller's function is never handed an empty piece.
        if (buffer_.empty()) return;
        write_(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kPiece = 1 << 16;
    const std::function<void(std::string_view)>& write_;
    std::string buffer_;
};

std::string summaryOf(const Form1& form) {
    return summaryForms(form.stats, form.stopped,
                        std::chrono::duration<double>(form.elapsed).count())
        .front();
}

std::string_view scannedWords(const scan::ScanTarget& target) {
    return target.folder ? "扫描的文件夹：" : "扫描的文件：";
}

void writeText(const Form1& form, Chunks& out) {
    const HitList& hits = form.hits;
    for (std::size_t i = 0; i < hits.size(); ++i) out << hits.report(i) << '\n';
    // An empty target list stands for no run yet, so not even the separating empty line is
    // written.
    if (form.scanned.empty()) return;
    out << '\n';
    for (const auto& target : form.scanned)
        out << "# " << scannedWords(target) << target.path << '\n';
    out << "# " << summaryOf(form) << '\n';
    for (const auto& failure : form.failures)
        out << "# " << failureLine(failure, failure.path, true) << '\n';
}

// Each row has the header's five columns, and the literal commas stand for the empty ones; a new
// column means changing every row kind below. Free text goes through field(), while numbers and
// kind words need no quoting.
void writeCsv(const Form1& form, Chunks& out) {
    out << "kind,rule,name,path,text\n";
    const HitList& hits = form.hits;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const rules::Rule& rule = hits.rule(i);
        out << "hit," << std::to_string(rule.number) << ',';
        out.field(rule.name) << ',';
        out.field(hits.path(i)) << ",\n";
    }
    if (form.scanned.empty()) return;
    for (const auto& target : form.scanned) {
        out << "scanned,,,";
        out.field(target.path) << ",\n";
    }
    out << "summary,,,,";
    out.field(summaryOf(form)) << '\n';
    for (const auto& failure : form.failures) {
        out << csvKind(failure.kind) << ",,,";
        out.field(failure.path) << ',';
        out.field(failureText(failure, true)) << '\n';
    }
}

}  // namespace

// These words are part of the file format and stay apart from kindWord's Chinese ones, so
// rewording the window leaves saved files unchanged.
std::string_view csvKind(FailureKind kind) {
    switch (kind) {
        case FailureKind::Folder:
            return "folder";
        case FailureKind::Page:
            return "page";
        case FailureKind::Item:
            break;
    }
    return "item";
}

void writeRecord(const Form1& form, RecordFormat format,
                 const std::function<void(std::string_view)>& write) {
    // Its destructor sends the last piece, so every call of write has happened by the time this
    // function returns.
    Chunks out(write);
    if (format == RecordFormat::Csv)
        writeCsv(form, out);
    else
        writeText(form, out);
}

}  // namespace skorvane::ui
