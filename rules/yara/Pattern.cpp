// Vectorscan expressions and backward automata of patterns.
#include "rules/yara/Pattern.h"

#include <algorithm>
#include <stdexcept>

namespace skorvane::rules::yara {

namespace {

// Writes one byte as an escape of two hex digits, so 0x2e becomes \x2e and a byte such as '.' or
// '(' can't act as an operator in the expression. c must be 0 to 255, since c >> 4 indexes the
// digit table.
void appendByte(std::string& out, int c) {
    static const char* kHex = "0123456789abcdef";
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

// Writes a byte set as the shortest of three forms. A full set gives the same text the range loop
// below would produce, and a single byte needs no brackets. The digits 0x30 to 0x39 plus 0x5f come
// out as [\x30-\x39\x5f].
void appendSet(std::string& out, const std::bitset<256>& set) {
    if (set.all()) {
        out += "[\\x00-\\xff]";
        return;
    }
    if (set.count() == 1) {
        for (int c = 0; c < 256; ++c)
            if (set.test(c)) appendByte(out, c);
        return;
    }
    out.push_back('[');
    for (int c = 0; c < 256;) {
        if (!set.test(c)) {
            ++c;
            continue;
        }
        int last = c;
        while (last + 1 < 256 && set.test(last + 1)) ++last;
        appendByte(out, c);
        if (last > c) {
            out.push_back('-');
            appendByte(out, last);
        }
        // The byte after last is either absent from the set or 256, so each run is written once
        // and the loop always moves on.
        c = last + 1;
    }
    out.push_back(']');
}

// Walks the tree depth first and appends to out. Assertions add no text, so the expression can
// match in places where the pattern itself does not.
void express(const PatternNode& node, std::string& out) {
    switch (node.kind) {
        case PatternNode::Kind::Bytes:
            appendSet(out, node.bytes);
            return;
        case PatternNode::Kind::Concat:
            for (const auto& child : node.children) express(child, out);
            return;
        case PatternNode::Kind::Alternate:
            // Without the group, '|' would split everything around it as well: x(a|b)y has to keep
            // x and y outside the choice.
            out += "(?:";
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                if (i) out.push_back('|');
                express(node.children[i], out);
            }
            out.push_back(')');
            return;
        case PatternNode::Kind::Repeat:
            // The group makes the count apply to the whole child rather than its last byte: ab
            // repeated 2 to 3 times is (?:\x61\x62){2,3}. A negative max leaves the upper bound
            // blank, as in {2,}.
            out += "(?:";
            express(node.children[0], out);
            out.push_back(')');
            out += "{" + std::to_string(node.min) + "," +
                   (node.max < 0 ? std::string() : std::to_string(node.max)) + "}";
            return;
        default:
            return;  // assertions and the empty pattern: checked by the automaton
    }
}

// Mirrors the pattern so that the automaton can read bytes from the end of a match towards its
// start. Only Concat changes order: ab(c|d) becomes (c|d)ba. Assertions keep their kind, because
// they test a position between bytes, which is the same from either direction.
PatternNode reversed(const PatternNode& node) {
    PatternNode copy = node;
    copy.children.clear();
    for (const auto& child : node.children) copy.children.push_back(reversed(child));
    if (node.kind == PatternNode::Kind::Concat)
        std::reverse(copy.children.begin(), copy.children.end());
    return copy;
}

}  // namespace

std::string vectorscanExpression(const PatternNode& node) {
    std::string out;
    express(node, out);
    return out;
}

bool hasAssertion(const PatternNode& node) {
    switch (node.kind) {
        case PatternNode::Kind::Start:
        case PatternNode::Kind::End:
        case PatternNode::Kind::WordEdge:
        case PatternNode::Kind::NotWordEdge:
            return true;
        default:
            for (const auto& child : node.children)
                if (hasAssertion(child)) return true;
            return false;
    }
}

// Returns the new state's index. Fragments and exits refer to states by index, since push_back may
// move the vector and leave references dangling. The size is checked before the push, so an
// oversized pattern ends in an exception thrown out of the constructor.
std::uint32_t ReverseAutomaton::add(State state) {
    if (states_.size() >= kMaxStates)
        throw std::length_error("the pattern's repeats make more than 50000 states");
    states_.push_back(state);
    return static_cast<std::uint32_t>(states_.size() - 1);
}

// Builds the states for one node and returns its entry state with its holes, the exits not yet
// connected. A hole is the state index times 2, plus 1 when it means out2: for state 5, hole 10 is
// out and hole 11 is out2. The caller patches the holes once it knows what follows.
ReverseAutomaton::Fragment ReverseAutomaton::build(const PatternNode& node) {
    Fragment f{};
    // A state that consumes nothing. Both of its exits are left as holes and so end up at the same
    // successor.
    auto epsilon = [&] {
        State s;
        s.kind = State::Kind::Split;
        const std::uint32_t at = add(s);
        Fragment e{at, {}};
        e.holes.push_back(std::uint64_t(at) * 2);
        e.holes.push_back(std::uint64_t(at) * 2 + 1);
        return e;
    };
    switch (node.kind) {
        case PatternNode::Kind::Bytes: {
            State s;
            s.kind = State::Kind::Byte;
            sets_.push_back(node.bytes);
            s.set = static_cast<std::uint32_t>(sets_.size() - 1);
            const std::uint32_t at = add(s);
            f.start = at;
            f.holes.push_back(std::uint64_t(at) * 2);
            return f;
        }
        case PatternNode::Kind::Start:
        case PatternNode::Kind::End:
        case PatternNode::Kind::WordEdge:
        case PatternNode::Kind::NotWordEdge: {
            State s;
            s.kind = State::Kind::Assert;
            s.assertion = node.kind;
            const std::uint32_t at = add(s);
            f.start = at;
            f.holes.push_back(std::uint64_t(at) * 2);
            return f;
        }
        case PatternNode::Kind::Empty:
            return epsilon();
        case PatternNode::Kind::Concat: {
            if (node.children.empty()) return epsilon();
            Fragment whole = build(node.children[0]);
            for (std::size_t i = 1; i < node.children.size(); ++i) {
                Fragment next = build(node.children[i]);
                // The exits of the part so far must be connected before its hole list is replaced
                // by the next part's, otherwise they would be lost.
                patch(whole, next.start);
                whole.holes = std::move(next.holes);
            }
            return whole;
        }
        case PatternNode::Kind::Alternate: {
            // A chain of splits, one branch each.
            Fragment whole = build(node.children[0]);
            // For a|b|c the states are a=0, b=1, a split 2 to 0 and 1, c=3, and a split 4 to 2 and
            // 3, which becomes the start. The holes of all branches are pooled so that each branch
            // continues at the same successor.
            for (std::size_t i = 1; i < node.children.size(); ++i) {
                Fragment branch = build(node.children[i]);
                State s;
                s.kind = State::Kind::Split;
                s.out = whole.start;
                s.out2 = branch.start;
                const std::uint32_t at = add(s);
                whole.start = at;
                whole.holes.insert(whole.holes.end(), branch.holes.begin(), branch.holes.end());
            }
            return whole;
        }
        case PatternNode::Kind::Repeat: {
            const PatternNode& child = node.children[0];
            // The placeholder gives the repeat a valid start and holes even when no copy follows,
            // as with {0,0}.
            Fragment whole = epsilon();
            bool first = true;
            auto append = [&](Fragment next) {
                if (first) {
                    // Replace the placeholder's holes by the first piece.
                    patch(whole, next.start);
                    whole.holes = std::move(next.holes);
                    first = false;
                    return;
                }
                patch(whole, next.start);
                whole.holes = std::move(next.holes);
            };
            // Each required copy is built anew because its exits lead somewhere different. Large
            // or nested counts therefore multiply the number of states, which is what the limit in
            // add bounds.
            for (int i = 0; i < node.min; ++i) append(build(child));
            if (node.max < 0) {
                // A loop: split into the child (which comes back) or on.
                Fragment body = build(child);
                State s;
                s.kind = State::Kind::Split;
                s.out = body.start;
                const std::uint32_t at = add(s);
                // The body's exits return to the split, closing the loop. Only the split's out2
                // stays open, as the way out.
                patch(body, at);
                Fragment loop{at, {}};
                loop.holes.push_back(std::uint64_t(at) * 2 + 1);
                append(std::move(loop));
            } else {
                // Optional copies: each may end the repeat.
                std::vector<std::uint64_t> exits;
                // For a{1,3} the placeholder is 0 and the required a is 1, followed by body 2 with
                // split 3 and body 4 with split 5. Holes 7 and 11 are the splits' early exits, and
                // hole 8 is the exit of the last body. When max equals min, nothing is added here.
                for (int i = node.min; i < node.max; ++i) {
                    Fragment body = build(child);
                    State s;
                    s.kind = State::Kind::Split;
                    s.out = body.start;
                    const std::uint32_t at = add(s);
                    exits.push_back(std::uint64_t(at) * 2 + 1);
                    // The piece carries only the body's exits, so the next append links the body
                    // to the next split while the early exits in exits leave the whole repeat
                    // directly.
                    Fragment piece{at, std::move(body.holes)};
                    append(std::move(piece));
                }
                whole.holes.insert(whole.holes.end(), exits.begin(), exits.end());
            }
            return whole;
        }
    }
    return epsilon();
}

void ReverseAutomaton::patch(Fragment& fragment, std::uint32_t to) {
    for (const std::uint64_t hole : fragment.holes) {
        State& s = states_[hole / 2];
        if (hole & 1)
            s.out2 = to;
        else
            s.out = to;
    }
    // Clearing the list keeps a later patch of the same fragment from redirecting exits that are
    // already connected.
    fragment.holes.clear();
}

// The match state is added last and receives every remaining exit. Reaching it means the reversed
// pattern has been read completely, so the position at that moment is where the match starts.
ReverseAutomaton::ReverseAutomaton(const PatternNode& node) {
    Fragment f = build(reversed(node));
    State match;
    match.kind = State::Kind::Match;
    const std::uint32_t at = add(match);
    patch(f, at);
    start_ = f.start;
}

// Positions are absolute: data holds the bytes from base to base + size, while dataEnd is the end
// of the whole data. Start and End therefore compare positions without reading a byte.
bool ReverseAutomaton::holds(PatternNode::Kind assertion, std::uint64_t at,
                             const unsigned char* data, std::uint64_t base, std::size_t size,
                             std::uint64_t dataEnd) const {
    switch (assertion) {
        case PatternNode::Kind::Start:
            return at == 0;
        case PatternNode::Kind::End:
            return at == dataEnd;
        case PatternNode::Kind::WordEdge:
        case PatternNode::Kind::NotWordEdge: {
            // At the data's start and end every position counts as an edge.
            bool edge = true;
            // Both neighbours, at - 1 and at, must lie inside the window before they are read.
            // With base 100 and size 10, position 109 reads indexes 8 and 9, while 100 and 110
            // read nothing and leave edge true. Testing at > base first keeps the unsigned
            // subtraction from wrapping.
            if (at > 0 && at < dataEnd && at > base && at - base < size)
                edge = isWordByte(data[at - 1 - base]) != isWordByte(data[at - base]);
            return assertion == PatternNode::Kind::WordEdge ? edge : !edge;
        }
        default:
            return true;
    }
}

// Starts a step by making all marks stale at once, without clearing the array. When the counter
// wraps to 0 the marks are cleared for real, since an old one could otherwise equal a reused
// number.
void ReverseAutomaton::newStep(AutomatonScratch& scratch) const {
    if (++scratch.generation == 0) {
        std::fill(scratch.mark.begin(), scratch.mark.end(), 0);
        scratch.generation = 1;
    }
}

// Follows every path from first that consumes no byte, carrying value and keeping the smallest one
// per state. It does not start a step itself: newStep must come before the first call for a
// position. mark and best need an entry for every state.
void ReverseAutomaton::relax(AutomatonScratch& scratch, std::vector<std::uint32_t>& list,
                             std::uint32_t first, std::uint64_t value, std::uint64_t at,
                             std::size_t limit, const unsigned char* data, std::uint64_t base,
                             std::size_t size, std::uint64_t dataEnd,
                             std::uint64_t& matched) const {
    // The distance is unsigned, so value must not be below at. With value 120, at 100 and limit 16
    // the path is dropped, as 20 exceeds 16.
    if (value - at > limit) return;
    const std::uint32_t generation = scratch.generation;
    std::vector<std::uint32_t>& stack = scratch.stack;
    stack.clear();
    stack.push_back(first);
    while (!stack.empty()) {
        const std::uint32_t s = stack.back();
        stack.pop_back();
        if (scratch.mark[s] == generation) {
            // A state first reached with 40 is expanded again for 35 but not for 50. Skipping
            // equal values also ends cycles that consume nothing. The list entry is made only on
            // the first visit, so a Byte state appears once per step.
            if (scratch.best[s] <= value) continue;
        } else {
            scratch.mark[s] = generation;
            if (states_[s].kind == State::Kind::Byte) list.push_back(s);
        }
        scratch.best[s] = value;
        const State& state = states_[s];
        switch (state.kind) {
            case State::Kind::Byte:
                break;
            case State::Kind::Split:
                stack.push_back(state.out2);
                stack.push_back(state.out);
                break;
            case State::Kind::Assert:
                if (holds(state.assertion, at, data, base, size, dataEnd))
                    stack.push_back(state.out);
                break;
            case State::Kind::Match:
                // matched only ever decreases, so the caller has to start it at a value no smaller
                // than any it wants recorded.
                matched = std::min(matched, value);
                break;
        }
    }
}

// The same walk as relax without values: it finds which Byte states are reachable and whether the
// match state is. Calls with fresh false share the marks of the current step, so several starts
// can fill one list without duplicates. It never writes best, so it must not share a step with
// relax on the same scratch.
void ReverseAutomaton::addState(AutomatonScratch& scratch, std::vector<std::uint32_t>& list,
                                std::uint32_t first, std::uint64_t at, const unsigned char* data,
                                std::uint64_t base, std::size_t size, std::uint64_t dataEnd,
                                bool& matched, bool fresh) const {
    if (fresh && ++scratch.generation == 0) {
        std::fill(scratch.mark.begin(), scratch.mark.end(), 0);
        scratch.generation = 1;
    }
    const std::uint32_t generation = scratch.generation;
    std::vector<std::uint32_t>& stack = scratch.stack;
    stack.clear();
    stack.push_back(first);
    while (!stack.empty()) {
        const std::uint32_t s = stack.back();
        stack.pop_back();
        // One visit is enough here, because at is the same for the whole step and an assertion
        // would give the same answer again.
        if (scratch.mark[s] == generation) continue;
        scratch.mark[s] = generation;
        const State& state = states_[s];
        switch (state.kind) {
            case State::Kind::Byte:
                list.push_back(s);
                break;
            case State::Kind::Split:
                stack.push_back(state.out2);
                stack.push_back(state.out);
                break;
            case State::Kind::Assert:
                if (holds(state.assertion, at, data, base, size, dataEnd))
                    stack.push_back(state.out);
                break;
            case State::Kind::Match:
                // Set but never reset here, so the caller clears it, and likewise the list,
                // between steps.
                matched = true;
                break;
        }
    }
}

}  // namespace skorvane::rules::yara
