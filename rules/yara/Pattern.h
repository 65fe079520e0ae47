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

    // Adds `s` and what it reaches without reading to `list`; `fresh`: a new step starts (the
    // states added before it no longer count as added).
    void addState(AutomatonScratch& scratch, std::vector<std::uint32_t>& list, std::uint32_t s,
                  std::uint64_t at, const unsigned char* data, std::uint64_t base,
                  std::size_t size, std::uint64_t dataEnd, bool& matched,
                  bool fresh = true) const;
};

inline bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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
