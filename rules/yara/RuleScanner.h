// Runs a rule set over one page at a time: the page's bytes are fed block by block as they are
// read, every string of every rule is looked for in one Vectorscan stream, and at the end of the
// page the conditions are evaluated from what was kept of the matches. One per thread.
//
// What is kept per page is bounded: a string's matches are counted up to kMaxMatches (where
// `yara` stops recording them); offsets are kept only for strings whose offsets a condition asks
// for, and only as many as it can ask for (all of them only where an index or a position is not
// a number); the bytes before the current block are kept only as far back as the longest string
// that must be checked around its end (history(), at most a few KiB).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rules/yara/RuleSet.h"

struct hs_stream;

namespace skorvane::rules::yara {

class RuleScanner {
public:
    explicit RuleScanner(const RuleSet& set);
    ~RuleScanner();
    RuleScanner(const RuleScanner&) = delete;
    RuleScanner& operator=(const RuleScanner&) = delete;

    // Starts a page (forgetting whatever was fed of the last one, finished or not).
    void begin();
    // The page's next bytes.
    void feed(const char* data, std::size_t size);
    // Ends the page: the indices (into the set's rules()) of the rules it matches that are not
    // private, in load order. Valid until the next begin().
    const std::vector<std::size_t>& finish();

    std::uint64_t fed() const { return fed_; }
    // Which of Vectorscan's runtimes the scanners call ("AVX2", or "the library's choice").
    static const char* runtime();
    const RuleSet& set() const { return set_; }

private:
    struct Value {
        std::int64_t value = 0;
        bool defined = true;
    };
    struct Link {
        std::uint64_t end;
        std::uint64_t first;
    };
    static constexpr std::uint64_t kNone = UINT64_MAX;
    struct StringState {
        std::uint32_t count = 0;
        std::vector<std::uint64_t> offsets;
        std::vector<std::uint8_t> forms;
        std::vector<bool> inRange;
        // Starts found but not yet recorded, as bits of a ring over the positions from
        // `pendingFrom` on (later ends can still find starts before those found so far); a
        // second ring marks the wide form's.
        std::vector<std::uint64_t> seen, wide;
        std::uint64_t pendingFrom = 0;
        std::size_t pending = 0;
        // A string verified backwards: this batch's ends, and the starts found that a later
        // end could still find again (within its limit of the last end), in order.
        std::vector<std::uint64_t> ends, tail;
        // A string found in pieces: the first piece's starts that wait for the rest to follow
        // (from headsFrom on); per later piece, the matches of the piece before it that it may
        // yet follow (from linksFrom on: where each ends, and the latest first start it
        // follows), and the latest first start of those it follows already (kNone: none).
        std::vector<std::uint64_t> heads;
        std::size_t headsFrom = 0;
        std::vector<std::vector<Link>> links;
        std::vector<std::size_t> linksFrom;
        std::vector<std::uint64_t> reached;
    };
    struct Event {
        std::uint64_t end;
        unsigned id;
    };

    static int onMatch(unsigned id, unsigned long long from, unsigned long long to, unsigned flags,
                       void* context);
    void record(std::size_t string, std::uint64_t start, int form);
    // The page's state of a string, taken from the pool at its first match on the page.
    StringState& state(std::size_t string);
    // Its state for reading: an empty one while the page has not matched it.
    const StringState& peek(std::size_t string) const;
    void process(const Event& event, std::uint64_t dataEnd);
    void processPending(bool final);
    void processPiece(const Event& event);
    void settle(std::size_t string, std::uint64_t below);
    void insert(std::size_t string, std::uint64_t start, int form);
    void sweep(std::size_t string, std::uint64_t dataEnd);
    void recordTail(std::size_t string, std::uint64_t below);
    unsigned char byteAt(std::uint64_t at) const { return history_[at - historyBase_]; }
    bool fullwordFails(const CompiledString& s, std::uint64_t start, int form,
                       std::uint64_t dataEnd) const;
    void capture(const char* data, std::size_t size);

    Value eval(const Expr& e, const CompiledRule& rule, int loop);
    Value readInt(std::int64_t offset, int width, bool bigEndian, bool isSigned) const;
    std::size_t globalString(const CompiledRule& rule, int string, int loop) const {
        return rule.firstString + std::size_t(string == Expr::kLoopString ? loop : string);
    }

    const RuleSet& set_;
    hs_scratch* scratch_ = nullptr;
    hs_stream* stream_ = nullptr;
    AutomatonScratch automaton_;
    // Only strings a page matches get a state: a set of many strings costs a scanner a slot
    // each, not a state each. A pooled state keeps its room from page to page.
    std::vector<std::uint32_t> slots_;  // per string: 1 + its state's place in states_, or 0
    std::deque<StringState> states_;    // states_[i]: of touched_[i]; a deque keeps them in place
    std::vector<std::size_t> touched_;
    std::vector<Event> pending_, later_;
    unsigned pieceBase_ = 0;              // the first pattern id of a piece
    std::vector<std::size_t> swept_;      // strings with ends to verify in this batch
    std::vector<std::uint64_t> found_;    // starts one sweep found
    std::vector<unsigned char> history_;  // the page's bytes from historyBase_ to fed_
    std::uint64_t historyBase_ = 0;
    std::uint64_t fed_ = 0;
    // The bytes of each fixed read, and how many of them the page has given.
    std::vector<std::array<unsigned char, 4>> reads_;
    std::vector<int> readGot_;
    std::uint64_t readsLow_ = 0, readsHigh_ = 0;
    std::vector<signed char> results_;
    std::vector<std::uint64_t> asked_;  // bits: the rules a page's end evaluates
    std::vector<std::size_t> matched_;
    bool begun_ = false;
};

}  // namespace skorvane::rules::yara
