// A pattern (a regular expression, or a hex string's bytes, jumps and alternatives) as the
// matching engine uses it: the expression Vectorscan finds its ends with, and an automaton that
// reads the page backwards from such an end to find every start of a match that ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rules/yara/Ast.h"

namespace skorvane::rules::yara {

// `node` in Vectorscan's syntax (bytes as \xHH, classes in brackets). Assertions are left out:
// the ends it reports are a superset of the pattern's, which the automaton then checks.
std::string vectorscanExpression(const PatternNode& node);

// Whether `node` holds an assertion (^, $, \b, \B).
bool hasAssertion(const PatternNode& node);

// What a thread needs to run automata: one per thread, for any automaton.
struct AutomatonScratch {
    std::vector<std::uint32_t> current, next, stack, mark;
    std::vector<std::uint64_t> best, values;
    std::uint32_t generation = 0;
};

// A non-deterministic automaton of the pattern read backwards (Thompson's construction; counted
// repeats written out).
class ReverseAutomaton {
public:
    // Automata larger than this many states are refused.
    static constexpr std::size_t kMaxStates = 50000;

    // Throws std::length_error when the pattern's written-out repeats exceed kMaxStates.
    explicit ReverseAutomaton(const PatternNode& node);

    // What the automaton reads: `data` holds the page's bytes [base, base + size); `end` is where
    // matches end, `dataEnd` the page's size when known (else UINT64_MAX), `limit` the longest
    // match. Calls found(start) for every start of a match that ends at `end`, nearest first.
    template <typename Found>
    void starts(AutomatonScratch& scratch, const unsigned char* data, std::uint64_t base,
                std::size_t size, std::uint64_t end, std::uint64_t dataEnd, std::size_t limit,
                Found&& found) const;

    // The same for many ends at once, in one backward pass over the page: calls found(start),
    // nearest the last end first, for every start of a match that ends at one of `ends`
    // (ascending) within `limit` bytes of it. Each start is found once.
    template <typename Found>
    void sweep(AutomatonScratch& scratch, const unsigned char* data, std::uint64_t base,
               std::size_t size, const std::vector<std::uint64_t>& ends, std::uint64_t dataEnd,
               std::size_t limit, Found&& found) const;

    std::size_t states() const { return states_.size(); }

private:
    struct State {
        enum class Kind : std::uint8_t { Byte, Split, Assert, Match };
        Kind kind = Kind::Match;
        PatternNode::Kind assertion = PatternNode::Kind::Empty;
        std::uint32_t set = 0;  // Byte: index into sets_
        std::uint32_t out = 0;
        std::uint32_t out2 = 0;
    };
    struct Fragment {
        std::uint32_t start;
        std::vector<std::uint64_t> holes;  // state * 2 + (0: out, 1: out2)
    };
    std::uint32_t add(State state);
    Fragment build(const PatternNode& node);
    void patch(Fragment& fragment, std::uint32_t to);

    // Runs the closure of `state` at position `at` (bytes are known from `lo` to `hi`).
    bool holds(PatternNode::Kind assertion, std::uint64_t at, const unsigned char* data,
               std::uint64_t base, std::size_t size, std::uint64_t dataEnd) const;

    std::vector<State> states_;
    std::vector<std::bitset<256>> sets_;
    std::uint32_t start_ = 0;

    void newStep(AutomatonScratch& scratch) const;
    // Adds `first` and what it reaches without reading, at position `at`, to `list`, each with
    // `value` (the nearest end it comes from) unless it has a nearer one already this step;
    // states whose end is more than `limit` away are left out. `matched`: the nearest end the
    // match state is reached from.
    void relax(AutomatonScratch& scratch, std::vector<std::uint32_t>& list, std::uint32_t first,
               std::uint64_t value, std::uint64_t at, std::size_t limit, const unsigned char* data,
               std::uint64_t base, std::size_t size, std::uint64_t dataEnd,
               std::uint64_t& matched) const;
    // Adds `s` and what it reaches without reading to `list`; `fresh`: a new step starts (the
    // states added before it no longer count as added).
    void addState(AutomatonScratch& scratch, std::vector<std::uint32_t>& list, std::uint32_t s,
                  std::uint64_t at, const unsigned char* data, std::uint64_t base, std::size_t size,
                  std::uint64_t dataEnd, bool& matched, bool fresh = true) const;
};

inline bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

template <typename Found>
void ReverseAutomaton::sweep(AutomatonScratch& scratch, const unsigned char* data,
                             std::uint64_t base, std::size_t size,
                             const std::vector<std::uint64_t>& ends, std::uint64_t dataEnd,
                             std::size_t limit, Found&& found) const {
    if (ends.empty()) return;
    if (scratch.mark.size() < states_.size()) {
        scratch.mark.resize(states_.size(), 0);
        scratch.best.resize(states_.size(), 0);
    }
    std::size_t next = ends.size();  // ends[next - 1]: the next end to start from
    std::uint64_t at = ends[next - 1];
    scratch.current.clear();
    scratch.values.clear();
    std::uint64_t matched = UINT64_MAX;
    newStep(scratch);
    // Each position's states carry the nearest end they come from: a start counts when its
    // nearest end is within the limit.
    for (;;) {
        while (next > 0 && ends[next - 1] >= at) {
            if (ends[next - 1] == at)
                relax(scratch, scratch.current, start_, at, at, limit, data, base, size, dataEnd,
                      matched);
            --next;
        }
        if (matched != UINT64_MAX && matched - at <= limit) found(at);
        if (at == base || at == 0) break;
        if (scratch.current.empty()) {
            if (next == 0) break;
            at = ends[next - 1];
            matched = UINT64_MAX;
            newStep(scratch);
            continue;
        }
        const unsigned char c = data[at - 1 - base];
        --at;
        // The last step's states and their ends, before the new step reuses the marks.
        scratch.next.swap(scratch.current);
        const std::vector<std::uint32_t>& states = scratch.next;
        std::vector<std::uint64_t>& values = scratch.values;
        values.clear();
        for (std::uint32_t s : states) values.push_back(scratch.best[s]);
        newStep(scratch);
        scratch.current.clear();
        matched = UINT64_MAX;
        for (std::size_t k = 0; k < states.size(); ++k) {
            const State& state = states_[states[k]];
            if (!sets_[state.set].test(c)) continue;
            relax(scratch, scratch.current, state.out, values[k], at, limit, data, base, size,
                  dataEnd, matched);
        }
    }
}

template <typename Found>
void ReverseAutomaton::starts(AutomatonScratch& scratch, const unsigned char* data,
                              std::uint64_t base, std::size_t size, std::uint64_t end,
                              std::uint64_t dataEnd, std::size_t limit, Found&& found) const {
    if (scratch.mark.size() < states_.size()) scratch.mark.resize(states_.size(), 0);
    scratch.current.clear();
    bool matched = false;
    addState(scratch, scratch.current, start_, end, data, base, size, dataEnd, matched);
    if (matched) found(end);
    std::uint64_t at = end;
    while (!scratch.current.empty() && at > base && end - at < limit) {
        const unsigned char c = data[at - 1 - base];
        --at;
        scratch.next.clear();
        matched = false;
        bool first = true;
        for (std::uint32_t s : scratch.current) {
            const State& state = states_[s];
            if (state.kind != State::Kind::Byte || !sets_[state.set].test(c)) continue;
            addState(scratch, scratch.next, state.out, at, data, base, size, dataEnd, matched,
                     first);
            first = false;
        }
        if (matched) found(at);
        scratch.current.swap(scratch.next);
    }
}

}  // namespace skorvane::rules::yara
