// Rule files compiled for the scan: every string of every rule in one Vectorscan streaming
// database, what each condition needs kept of each string's matches, and the rules in load
// order. Built once, then shared read-only by every thread's RuleScanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/yara/Ast.h"
#include "rules/yara/Parser.h"
#include "rules/yara/Pattern.h"

struct hs_database;
struct hs_scratch;

namespace skorvane::rules::yara {

// The most matches of one string a page counts, as `yara` counts them: it stops recording a
// string's matches there (and warns), so #a never exceeds it and later matches have no offset.
inline constexpr std::uint32_t kMaxMatches = 1000000;
// The longest match of a regular expression, as `yara` looks for them.
inline constexpr std::size_t kRegexLimit = 4096;
// A hex string whose jumps let it match more bytes than this is not supported.
inline constexpr std::size_t kHexLimit = 4096;
// Reads of the page's bytes near its end (uint32(filesize - N)) reach back at most this far.
inline constexpr std::int64_t kTailReach = 4096;

// One string of one rule, as the engine finds it.
struct CompiledString {
    std::size_t rule = 0;
    std::string id;
    StringDef::Kind kind = StringDef::Kind::Text;
    // Exact: Vectorscan's ends give the starts (each form has one width, no assertion). Else
    // every end is verified backwards by `automaton`, up to `limit` bytes.
    bool exact = true;
    bool forms[2] = {false, false};  // [0] the text (or pattern), [1] its wide form
    std::size_t width[2] = {0, 0};
    bool fullword = false;
    std::unique_ptr<ReverseAutomaton> automaton;
    std::size_t limit = 0;
    // What conditions need: the first `offsetsKept` offsets (SIZE_MAX: all, up to kMaxMatches),
    // which form each match had (for lengths), and whether a match fell in each constant range.
    std::size_t offsetsKept = 0;
    bool formsKept = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // Matched in the callback alone: exact, one form, no fullword.
    bool direct = true;
    // Vectorscan's expression and flags of each form.
    std::string expression[2];
    unsigned flags[2] = {0, 0};
    Place place;  // where the string is defined
    // A hex string with jumps without bound is found as its pieces between those jumps, each
    // of one width: a start of the first piece is a match of the string once every later piece
    // has followed, each at least its gap after the end of the one before (`forms` are then
    // both false, and `exact` is false: the matches differ in length).
    struct Piece {
        std::string expression;
        std::size_t width = 0;
        std::size_t gap = 0;  // the jump's least length before this piece (the first: 0)
    };
    std::vector<Piece> pieces;
};

struct CompiledRule {
    std::string name;
    std::vector<std::string> tags;
    std::vector<MetaDef> meta;
    std::size_t file = 0;
    bool isPrivate = false;
    // The condition cannot hold on a page where none of the rule's strings matched: such a page
    // is not asked.
    bool needsMatch = false;
    std::size_t firstString = 0;  // its strings' indices in the set start here
    std::size_t stringCount = 0;
    Expr condition;
};

// A read of the page's bytes at a fixed offset (uint16(0) and the like).
struct FixedRead {
    std::uint64_t offset = 0;
    int width = 1;
};

struct LoadReport {
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;
    std::size_t rules = 0;
    std::size_t strings = 0;
    std::size_t skipped = 0;
    bool ok() const { return errors.empty(); }
};

// A rule file's name and content.
struct RuleSource {
    std::string path;
    std::string text;
};

class RuleSet {
public:
    ~RuleSet();
    RuleSet(const RuleSet&) = delete;
    RuleSet& operator=(const RuleSet&) = delete;

    // Compiles `sources` in order. Returns null with report.errors filled when anything is
    // wrong (nothing is ever loaded in part); warnings name the rules left out (skipUnsupported).
    // `cacheFolder`: where compiled databases are kept between runs (empty: no cache);
    // trouble with it becomes a warning.
    static std::unique_ptr<RuleSet> compile(const std::vector<RuleSource>& sources,
                                            const ParseOptions& options, LoadReport& report,
                                            const std::string& cacheFolder = {});

    const std::vector<CompiledRule>& rules() const { return rules_; }
    const std::vector<CompiledString>& strings() const { return strings_; }
    const std::vector<std::string>& files() const { return files_; }
    const std::vector<FixedRead>& fixedReads() const { return fixedReads_; }
    // The rules that can hold on a page without a match of their own strings: bit r % 64 of
    // word r / 64 for rule r.
    const std::vector<std::uint64_t>& askedAlways() const { return askedAlways_; }
    // Index into fixedReads() of a read at `offset` of `width` bytes, or -1.
    int fixedRead(std::uint64_t offset, int width) const;
    bool tailReads() const { return tailReads_; }
    // Bytes before the current block that the scanner keeps (0: it keeps none).
    std::size_t history() const { return history_; }
    // Vectorscan pattern id: string index * 2 + form, and from 2 * strings().size() on, the
    // pieces of the strings found in pieces, in order: piece(id - 2 * strings().size()).
    hs_database* database() const { return database_; }
    struct PieceRef {
        std::size_t string = 0;
        std::size_t piece = 0;
    };
    const std::vector<PieceRef>& pieces() const { return pieces_; }
    hs_scratch* prototypeScratch() const { return scratch_; }
    std::size_t automatonStates() const { return automatonStates_; }
    // Whether the database came from the cache.
    bool cached() const { return cached_; }

private:
    RuleSet() = default;

    std::vector<CompiledRule> rules_;
    std::vector<CompiledString> strings_;
    std::vector<std::string> files_;
    std::vector<FixedRead> fixedReads_;
    std::vector<PieceRef> pieces_;
    std::vector<std::uint64_t> askedAlways_;
    bool tailReads_ = false;
    std::size_t history_ = 0;
    std::size_t automatonStates_ = 0;
    hs_database* database_ = nullptr;
    hs_scratch* scratch_ = nullptr;
    bool cached_ = false;

    friend class RuleSetBuilder;
};

}  // namespace skorvane::rules::yara
