// The per-thread rule engine.
#include "rules/yara/RuleScanner.h"

#include <dlfcn.h>
#include <hs.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <stdexcept>
#include <string>

namespace skorvane::rules::yara {

namespace {

void check(hs_error_t err, const char* what) {
    if (err != HS_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed (" + std::to_string(err) + ")");
}

// What `yara` counts as a letter or digit next to a fullword string: ASCII only.
bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The stream calls the scanner makes. Vectorscan 5.4.9 (Debian 12's libvectorscan5 5.4.9-1), in
// the AVX-512 code its runtime picks on processors that have AVX-512, can miss a match of a rule
// string that starts in the last few bytes given to one hs_scan_stream call, whether the match
// ends in that call or goes on into the next, depending on where the bytes lie in memory (a hex
// string with a nibble and a jump, found by fuzzing); its AVX2 code, given the same calls, finds
// every such match. A library built with one runtime per processor exports each runtime's entry
// points (avx2_hs_scan_stream, ...): on a processor with AVX-512 the scanner calls the AVX2 ones.
// Elsewhere, or when the library exports no such entry points, the library's own choice is used.
// The test RuleEngine.AMatchStartingAtTheEndOfACallIsFound puts that match at every alignment and
// every cut.
struct StreamCalls {
    decltype(&hs_open_stream) open = &hs_open_stream;
    decltype(&hs_scan_stream) scan = &hs_scan_stream;
    decltype(&hs_reset_stream) reset = &hs_reset_stream;
    decltype(&hs_close_stream) close = &hs_close_stream;
    const char* runtime = "the library's choice";
};

const StreamCalls& streamCalls() {
    static const StreamCalls calls = [] {
        StreamCalls c;
#if defined(__x86_64__) && defined(__GNUC__)
        if (!__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx2")) return c;
        void* open = ::dlsym(RTLD_DEFAULT, "avx2_hs_open_stream");
        void* scan = ::dlsym(RTLD_DEFAULT, "avx2_hs_scan_stream");
        void* reset = ::dlsym(RTLD_DEFAULT, "avx2_hs_reset_stream");
        void* close = ::dlsym(RTLD_DEFAULT, "avx2_hs_close_stream");
        if (!open || !scan || !reset || !close) return c;
        c.open = reinterpret_cast<decltype(&hs_open_stream)>(open);
        c.scan = reinterpret_cast<decltype(&hs_scan_stream)>(scan);
        c.reset = reinterpret_cast<decltype(&hs_reset_stream)>(reset);
        c.close = reinterpret_cast<decltype(&hs_close_stream)>(close);
        c.runtime = "AVX2";
#endif
        return c;
    }();
    return calls;
}

}  // namespace

const char* RuleScanner::runtime() { return streamCalls().runtime; }

RuleScanner::RuleScanner(const RuleSet& set) : set_(set) {
    slots_.assign(set.strings().size(), 0);
    reads_.resize(set.fixedReads().size());
    readGot_.assign(set.fixedReads().size(), 0);
    if (!set.fixedReads().empty()) {
        readsLow_ = UINT64_MAX;
        for (const FixedRead& r : set.fixedReads()) {
            readsLow_ = std::min(readsLow_, r.offset);
            readsHigh_ = std::max(readsHigh_, r.offset + std::uint64_t(r.width));
        }
    }
    results_.resize(set.rules().size());
    pieceBase_ = static_cast<unsigned>(2 * set.strings().size());
    if (set.database()) {
        check(hs_clone_scratch(set.prototypeScratch(), &scratch_), "hs_clone_scratch");
        if (streamCalls().open(set.database(), 0, &stream_) != HS_SUCCESS) {
            hs_free_scratch(scratch_);
            throw std::runtime_error("hs_open_stream failed");
        }
    }
}

RuleScanner::~RuleScanner() {
    if (stream_) streamCalls().close(stream_, scratch_, nullptr, nullptr);
    hs_free_scratch(scratch_);
}

RuleScanner::StringState& RuleScanner::state(std::size_t string) {
    std::uint32_t& slot = slots_[string];
    if (slot != 0) return states_[slot - 1];
    if (touched_.size() == states_.size()) states_.emplace_back();
    StringState& st = states_[touched_.size()];
    touched_.push_back(string);
    slot = static_cast<std::uint32_t>(touched_.size());
    // Emptied for this string; the vectors keep their room.
    st.count = 0;
    st.offsets.clear();
    st.forms.clear();
    st.inRange.assign(set_.strings()[string].ranges.size(), false);
    st.seen.clear();  // the ring is sized for its string at the first start kept
    st.wide.clear();
    st.pendingFrom = 0;
    st.pending = 0;
    st.ends.clear();
    st.tail.clear();
    const std::size_t pieces = set_.strings()[string].pieces.size();
    if (pieces > 0) {
        st.heads.clear();
        st.headsFrom = 0;
        st.links.resize(pieces);
        for (auto& links : st.links) links.clear();
        st.linksFrom.assign(pieces, 0);
        st.reached.assign(pieces, kNone);
    }
    return st;
}

const RuleScanner::StringState& RuleScanner::peek(std::size_t string) const {
    static const StringState untouched;
    const std::uint32_t slot = slots_[string];
    return slot != 0 ? states_[slot - 1] : untouched;
}

void RuleScanner::begin() {
    if (stream_ && fed_ > 0)
        check(streamCalls().reset(stream_, 0, scratch_, nullptr, nullptr), "hs_reset_stream");
    for (std::size_t i : touched_) slots_[i] = 0;
    touched_.clear();
    pending_.clear();
    history_.clear();
    historyBase_ = 0;
    fed_ = 0;
    std::fill(readGot_.begin(), readGot_.end(), 0);
    begun_ = true;
}

void RuleScanner::record(std::size_t string, std::uint64_t start, int form) {
    StringState& st = state(string);
    if (st.count >= kMaxMatches) return;
    ++st.count;
    const CompiledString& s = set_.strings()[string];
    if (st.offsets.size() < s.offsetsKept) {
        st.offsets.push_back(start);
        if (s.formsKept) st.forms.push_back(static_cast<std::uint8_t>(form));
    }
    const auto at = static_cast<std::int64_t>(start);
    for (std::size_t k = 0; k < s.ranges.size(); ++k)
        if (s.ranges[k].first <= at && at <= s.ranges[k].second) st.inRange[k] = true;
}

int RuleScanner::onMatch(unsigned id, unsigned long long, unsigned long long to, unsigned,
                         void* context) {
    auto* self = static_cast<RuleScanner*>(context);
    if (id >= self->pieceBase_) {
        self->pending_.push_back({to, id});
        return 0;
    }
    const std::size_t string = id / 2;
    const CompiledString& s = self->set_.strings()[string];
    if (s.direct) {
        self->record(string, to - s.width[id & 1], int(id & 1));
    } else {
        self->pending_.push_back({to, id});
    }
    return 0;
}

bool RuleScanner::fullwordFails(const CompiledString& s, std::uint64_t start, int form,
                                std::uint64_t dataEnd) const {
    const std::uint64_t end = start + s.width[form];
    if (form == 0) {
        if (start >= 1 && isAlnum(byteAt(start - 1))) return true;
        return end < dataEnd && isAlnum(byteAt(end));
    }
    if (start >= 2 && byteAt(start - 1) == 0 && isAlnum(byteAt(start - 2))) return true;
    return end + 1 < dataEnd && byteAt(end + 1) == 0 && isAlnum(byteAt(end));
}

void RuleScanner::process(const Event& event, std::uint64_t dataEnd) {
    const std::size_t string = event.id / 2;
    const int form = int(event.id & 1);
    const CompiledString& s = set_.strings()[string];
    // Starts before this end's reach can no longer be found (later ends reach back less far):
    // they are recorded first, in order, and the ring then holds this end's reach alone.
    const std::uint64_t reach = s.exact ? std::max(s.width[0], s.width[1]) : s.limit;
    settle(string, event.end > reach ? event.end - reach : 0);
    const std::uint64_t start = event.end - s.width[form];
    if (!(s.fullword && fullwordFails(s, start, form, dataEnd))) insert(string, start, form);
}

void RuleScanner::recordTail(std::size_t string, std::uint64_t below) {
    StringState& st = state(string);
    std::size_t n = 0;
    while (n < st.tail.size() && st.tail[n] < below) record(string, st.tail[n++], 0);
    st.tail.erase(st.tail.begin(), st.tail.begin() + static_cast<long>(n));
}

void RuleScanner::sweep(std::size_t string, std::uint64_t dataEnd) {
    StringState& st = state(string);
    const CompiledString& s = set_.strings()[string];
    std::vector<std::uint64_t>& ends = st.ends;
    // Starts before the first end's reach are final; this batch finds none of them.
    recordTail(string, ends.front() > s.limit ? ends.front() - s.limit : 0);
    found_.clear();
    s.automaton->sweep(automaton_, history_.data(), historyBase_, history_.size(), ends, dataEnd,
                       s.limit, [&](std::uint64_t start) { found_.push_back(start); });
    std::reverse(found_.begin(), found_.end());
    // Merged with the starts kept from before, each once, in order.
    std::vector<std::uint64_t> merged;
    merged.reserve(found_.size() + st.tail.size());
    std::merge(st.tail.begin(), st.tail.end(), found_.begin(), found_.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    st.tail.swap(merged);
    // Later ends come after the last one: what lies beyond their reach is final.
    const std::uint64_t last = ends.back() + 1;
    recordTail(string, last > s.limit ? last - s.limit : 0);
    ends.clear();
}

void RuleScanner::insert(std::size_t string, std::uint64_t start, int form) {
    StringState& st = state(string);
    if (st.seen.empty()) {
        // A ring as long as the farthest a later end reaches back, and a little more.
        const CompiledString& s = set_.strings()[string];
        const std::size_t reach = s.exact ? std::max(s.width[0], s.width[1]) : s.limit;
        std::size_t bits = 64;
        while (bits < reach + 8) bits *= 2;
        st.seen.assign(bits / 64, 0);
        st.wide.assign(bits / 64, 0);
    }
    if (start < st.pendingFrom) return;  // cannot happen: ends come in order
    const std::size_t mask = st.seen.size() * 64 - 1;
    const std::size_t bit = static_cast<std::size_t>(start) & mask;
    std::uint64_t& word = st.seen[bit / 64];
    const std::uint64_t one = std::uint64_t(1) << (bit % 64);
    if (word & one) return;  // a start is counted once, with the form found first
    word |= one;
    if (form) st.wide[bit / 64] |= one;
    ++st.pending;
}

void RuleScanner::settle(std::size_t string, std::uint64_t below) {
    StringState& st = state(string);
    if (st.pending == 0) {
        st.pendingFrom = std::max(st.pendingFrom, below);
        return;
    }
    const std::size_t size = st.seen.size() * 64;
    const std::uint64_t end = std::min<std::uint64_t>(below, st.pendingFrom + size);
    std::uint64_t at = st.pendingFrom;
    while (at < end && st.pending > 0) {
        const std::size_t bit = static_cast<std::size_t>(at) & (size - 1);
        std::uint64_t word = st.seen[bit / 64] >> (bit % 64);
        if (word == 0) {
            at += 64 - bit % 64;  // on to the next word
            continue;
        }
        at += static_cast<std::uint64_t>(__builtin_ctzll(word));
        if (at >= end) break;
        const std::size_t b = static_cast<std::size_t>(at) & (size - 1);
        const std::uint64_t one = std::uint64_t(1) << (b % 64);
        const int form = (st.wide[b / 64] & one) ? 1 : 0;
        st.seen[b / 64] &= ~one;
        st.wide[b / 64] &= ~one;
        --st.pending;
        record(string, at, form);
        ++at;
    }
    st.pendingFrom = std::max(st.pendingFrom, below);
}

void RuleScanner::processPending(bool final) {
    if (pending_.empty()) return;
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Event& a, const Event& b) { return a.end < b.end; });
    later_.clear();
    const std::uint64_t dataEnd = final ? fed_ : UINT64_MAX;
    for (const Event& event : pending_) {
        // A string's surroundings are checked once the two bytes after its end are known.
        if (!final && event.end + 2 > fed_) {
            later_.push_back(event);
            continue;
        }
        if (event.id >= pieceBase_) {
            processPiece(event);
            continue;
        }
        const std::size_t string = event.id / 2;
        if (set_.strings()[string].exact) {
            process(event, dataEnd);
            continue;
        }
        // Ends of a string verified backwards are gathered, and swept over once.
        StringState& st = state(string);
        if (st.ends.empty()) swept_.push_back(string);
        if (st.ends.empty() || st.ends.back() != event.end) st.ends.push_back(event.end);
    }
    for (std::size_t string : swept_) sweep(string, dataEnd);
    swept_.clear();
    pending_.swap(later_);
}

namespace {

// Drops the first `from` items of `items` once they are most of it.
template <typename T>
void dropDone(std::vector<T>& items, std::size_t& from) {
    if (from == items.size()) {
        items.clear();
        from = 0;
    } else if (from >= 4096 && 2 * from >= items.size()) {
        items.erase(items.begin(), items.begin() + static_cast<long>(from));
        from = 0;
    }
}

}  // namespace

// A piece's match (ends come in order). Gaps only have a least length, so a piece that follows
// a match of the one before follows every earlier one as well: what a match carries on is the
// latest start of the first piece it follows, and once the last piece follows, every first start
// up to that one is a match of the string. The second piece reads the first one's starts
// themselves, which are kept until they count or the page ends.
void RuleScanner::processPiece(const Event& event) {
    const RuleSet::PieceRef& ref = set_.pieces()[event.id - pieceBase_];
    const CompiledString& s = set_.strings()[ref.string];
    const CompiledString::Piece& piece = s.pieces[ref.piece];
    StringState& st = state(ref.string);
    const std::uint64_t start = event.end - piece.width;
    if (ref.piece == 0) {
        // Bounded as a string's matches are: later starts would not be counted.
        if (st.heads.size() - st.headsFrom < kMaxMatches) st.heads.push_back(start);
        return;
    }
    std::size_t& from = st.linksFrom[ref.piece];
    if (ref.piece == 1) {
        const std::uint64_t width = s.pieces[0].width;
        while (from < st.heads.size() && st.heads[from] + width + piece.gap <= start)
            st.reached[1] = st.heads[from++];
    } else {
        std::vector<Link>& links = st.links[ref.piece];
        while (from < links.size() && links[from].end + piece.gap <= start)
            st.reached[ref.piece] = links[from++].first;
        dropDone(links, from);
    }
    const std::uint64_t first = st.reached[ref.piece];
    if (first == kNone) return;
    const std::size_t next = ref.piece + 1;
    if (next == s.pieces.size()) {
        while (st.headsFrom < st.heads.size() && st.heads[st.headsFrom] <= first)
            record(ref.string, st.heads[st.headsFrom++], 0);
        // The second piece has read at least as far as this.
        const std::size_t done = st.headsFrom;
        dropDone(st.heads, st.headsFrom);
        if (st.headsFrom == 0) st.linksFrom[1] -= std::min(st.linksFrom[1], done);
        return;
    }
    // A match that carries on no later first start than one before it is of no use: the one
    // before ends earlier.
    std::vector<Link>& links = st.links[next];
    const std::uint64_t latest =
        links.size() > st.linksFrom[next] ? links.back().first : st.reached[next];
    if (latest != kNone && latest >= first) return;
    if (links.size() - st.linksFrom[next] >= kMaxMatches) return;
    links.push_back({event.end, first});
}

void RuleScanner::capture(const char* data, std::size_t size) {
    const std::uint64_t base = fed_;
    if (base >= readsHigh_ || base + size <= readsLow_) return;
    const auto& reads = set_.fixedReads();
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const FixedRead& r = reads[i];
        for (int k = readGot_[i]; k < r.width; ++k) {
            const std::uint64_t at = r.offset + std::uint64_t(k);
            if (at < base || at >= base + size) break;
            reads_[i][std::size_t(k)] = static_cast<unsigned char>(data[at - base]);
            readGot_[i] = k + 1;
        }
    }
}

void RuleScanner::feed(const char* data, std::size_t size) {
    if (!begun_) begin();
    if (size == 0) return;
    if (!set_.fixedReads().empty()) capture(data, size);
    const std::size_t keep = set_.history();
    if (keep > 0) {
        // As bytes, so that it is one copy rather than a conversion of each.
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        history_.insert(history_.end(), bytes, bytes + size);
    }
    if (stream_) {
        // One call takes at most 4 GiB - 1.
        std::size_t done = 0;
        while (done < size) {
            const std::size_t part = std::min<std::size_t>(size - done, 1u << 30);
            fed_ += part;
            check(streamCalls().scan(stream_, data + done, static_cast<unsigned>(part), 0, scratch_,
                                     &RuleScanner::onMatch, this),
                  "hs_scan_stream");
            done += part;
        }
    } else {
        fed_ += size;
    }
    processPending(false);
    if (keep > 0 && history_.size() > 2 * keep + 65536) {
        // Keep what the pending ends may still look back on (trimmed now and then, so that a
        // reader of small blocks does not move the kept bytes at every block).
        const std::size_t drop = history_.size() - keep;
        history_.erase(history_.begin(), history_.begin() + static_cast<long>(drop));
        historyBase_ += drop;
    }
}

RuleScanner::Value RuleScanner::readInt(std::int64_t offset, int width, bool bigEndian,
                                        bool isSigned) const {
    Value v;
    if (offset < 0 || std::uint64_t(offset) + std::uint64_t(width) > fed_) {
        v.defined = false;
        return v;
    }
    unsigned char bytes[4] = {0, 0, 0, 0};
    const auto at = std::uint64_t(offset);
    if (at >= historyBase_ && !history_.empty()) {
        for (int k = 0; k < width; ++k) bytes[k] = byteAt(at + std::uint64_t(k));
    } else {
        const int slot = set_.fixedRead(at, width);
        if (slot < 0 || readGot_[std::size_t(slot)] < width) {
            v.defined = false;
            return v;
        }
        for (int k = 0; k < width; ++k) bytes[k] = reads_[std::size_t(slot)][std::size_t(k)];
    }
    std::uint64_t u = 0;
    for (int k = 0; k < width; ++k) {
        const int from = bigEndian ? k : width - 1 - k;
        u = (u << 8) | bytes[from];
    }
    if (isSigned) {
        const int bits = width * 8;
        const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
        v.value = static_cast<std::int64_t>((u ^ sign)) - static_cast<std::int64_t>(sign);
    } else {
        v.value = static_cast<std::int64_t>(u);
    }
    return v;
}

RuleScanner::Value RuleScanner::eval(const Expr& e, const CompiledRule& rule, int loop) {
    using K = Expr::Kind;
    using U = unsigned long long;
    const Value undefined{0, false};
    auto boolean = [](bool b) { return Value{b ? 1 : 0, true}; };
    auto truthy = [](const Value& v) { return v.defined && v.value != 0; };
    switch (e.kind) {
        case K::Boolean:
        case K::Integer:
            return Value{e.value, true};
        case K::Filesize:
            return Value{static_cast<std::int64_t>(fed_), true};
        case K::Found:
            return boolean(peek(globalString(rule, e.string, loop)).count > 0);
        case K::Count:
            return Value{peek(globalString(rule, e.string, loop)).count, true};
        case K::FoundAt:
        case K::FoundIn: {
            const Value low = eval(e.children[0], rule, loop);
            const Value high = e.kind == K::FoundAt ? low : eval(e.children[1], rule, loop);
            if (!low.defined || !high.defined)
                return e.kind == K::FoundAt ? boolean(false) : undefined;
            const std::size_t string = globalString(rule, e.string, loop);
            const CompiledString& s = set_.strings()[string];
            const StringState& st = peek(string);
            for (std::size_t k = 0; k < s.ranges.size(); ++k)
                if (s.ranges[k] == std::make_pair(low.value, high.value))
                    return boolean(k < st.inRange.size() && st.inRange[k]);
            if (high.value < 0 || high.value < low.value) return boolean(false);
            const auto from = std::uint64_t(std::max<std::int64_t>(low.value, 0));
            auto at = std::lower_bound(st.offsets.begin(), st.offsets.end(), from);
            return boolean(at != st.offsets.end() && *at <= std::uint64_t(high.value));
        }
        case K::Offset:
        case K::Length: {
            const Value index = eval(e.children[0], rule, loop);
            const std::size_t string = globalString(rule, e.string, loop);
            const StringState& st = peek(string);
            if (!index.defined || index.value < 1 || std::uint64_t(index.value) > st.offsets.size())
                return undefined;
            const std::size_t i = std::size_t(index.value - 1);
            if (e.kind == K::Offset) return Value{static_cast<std::int64_t>(st.offsets[i]), true};
            const CompiledString& s = set_.strings()[string];
            return Value{static_cast<std::int64_t>(s.width[st.forms[i]]), true};
        }
        case K::Of:
        case K::ForOf: {
            // A number that is undefined asks for all of them; "0 of" (not "for 0 of") for none.
            Expr::Quantifier quantifier = e.quantifier;
            std::int64_t need = 0;
            if (quantifier == Expr::Quantifier::Number) {
                const Value n = eval(e.children[0], rule, loop);
                need = n.value;
                if (!n.defined)
                    quantifier = Expr::Quantifier::All;
                else if (n.value == 0 && e.kind == K::Of)
                    quantifier = Expr::Quantifier::None;
            }
            std::int64_t count = 0;
            for (int i : e.set) {
                const bool yes = e.kind == K::Of ? peek(rule.firstString + std::size_t(i)).count > 0
                                                 : truthy(eval(e.children.back(), rule, i));
                if (yes) ++count;
            }
            const auto size = static_cast<std::int64_t>(e.set.size());
            switch (quantifier) {
                case Expr::Quantifier::All:
                    return boolean(count == size);
                case Expr::Quantifier::Any:
                    return boolean(count > 0);
                case Expr::Quantifier::None:
                    // `yara` 4.2 counts "for none of" as "for 0 of": at least none, always true.
                    return boolean(e.kind == K::ForOf || count == 0);
                case Expr::Quantifier::Number:
                    return boolean(count >= need);
            }
            return undefined;
        }
        case K::RuleRef:
            return boolean(results_[std::size_t(e.value)] > 0);
        case K::ReadInt: {
            const Value at = eval(e.children[0], rule, loop);
            if (!at.defined) return undefined;
            return readInt(at.value, e.width, e.bigEndian, e.isSigned);
        }
        case K::Not: {
            const Value v = eval(e.children[0], rule, loop);
            if (!v.defined) return undefined;
            return boolean(v.value == 0);
        }
        case K::And: {
            const Value a = eval(e.children[0], rule, loop);
            if (a.defined && a.value == 0) return boolean(false);
            const Value b = eval(e.children[1], rule, loop);
            if (!a.defined || !b.defined) return boolean(false);
            return boolean(b.value != 0);
        }
        case K::Or: {
            const Value a = eval(e.children[0], rule, loop);
            if (a.defined && a.value != 0) return boolean(true);
            const Value b = eval(e.children[1], rule, loop);
            if (!a.defined) return b.defined ? boolean(b.value != 0) : undefined;
            if (!b.defined) return a;
            return boolean(b.value != 0);
        }
        default:
            break;
    }
    // Arithmetic and comparisons: what is undefined stays so.
    const Value a = eval(e.children[0], rule, loop);
    if (e.kind == K::Negate || e.kind == K::BitNot) {
        if (!a.defined) return undefined;
        return Value{e.kind == K::Negate ? static_cast<std::int64_t>(0ULL - U(a.value)) : ~a.value,
                     true};
    }
    const Value b = eval(e.children[1], rule, loop);
    if (!a.defined || !b.defined) return undefined;
    const std::int64_t x = a.value, y = b.value;
    switch (e.kind) {
        case K::Add:
            return Value{static_cast<std::int64_t>(U(x) + U(y)), true};
        case K::Subtract:
            return Value{static_cast<std::int64_t>(U(x) - U(y)), true};
        case K::Multiply:
            return Value{static_cast<std::int64_t>(U(x) * U(y)), true};
        case K::Divide:
        case K::Modulo:
            if (y == 0) return undefined;
            if (x == INT64_MIN && y == -1) return Value{e.kind == K::Divide ? x : 0, true};
            return Value{e.kind == K::Divide ? x / y : x % y, true};
        case K::ShiftLeft:
            return Value{y < 0 || y >= 64 ? 0 : static_cast<std::int64_t>(U(x) << y), true};
        case K::ShiftRight:
            return Value{y < 0 || y >= 64 ? 0 : x >> y, true};
        case K::BitAnd:
            return Value{x & y, true};
        case K::BitOr:
            return Value{x | y, true};
        case K::BitXor:
            return Value{x ^ y, true};
        case K::Less:
            return boolean(x < y);
        case K::LessEqual:
            return boolean(x <= y);
        case K::Greater:
            return boolean(x > y);
        case K::GreaterEqual:
            return boolean(x >= y);
        case K::Equal:
            return boolean(x == y);
        case K::NotEqual:
            return boolean(x != y);
        default:
            return undefined;
    }
}

const std::vector<std::size_t>& RuleScanner::finish() {
    if (!begun_) begin();
    if (stream_) {
        check(streamCalls().reset(stream_, 0, scratch_, &RuleScanner::onMatch, this),
              "hs_reset_stream");
    }
    processPending(true);
    for (std::size_t i : touched_) {
        settle(i, UINT64_MAX);
        recordTail(i, UINT64_MAX);
    }
    // The rules asked: those whose strings the page matched, and those that can hold without
    // a match. Every other rule is false, and is not asked (rules are many, a page's matches
    // few). In load order, as a rule may name one before it.
    const auto& rules = set_.rules();
    std::fill(results_.begin(), results_.end(), 0);
    asked_ = set_.askedAlways();
    for (std::size_t i : touched_) {
        const std::size_t r = set_.strings()[i].rule;
        asked_[r / 64] |= std::uint64_t(1) << (r % 64);
    }
    matched_.clear();
    for (std::size_t word = 0; word < asked_.size(); ++word) {
        for (std::uint64_t bits = asked_[word]; bits != 0; bits &= bits - 1) {
            const std::size_t r = word * 64 + std::size_t(__builtin_ctzll(bits));
            const CompiledRule& rule = rules[r];
            const Value v = eval(rule.condition, rule, -1);
            results_[r] = v.defined && v.value != 0;
            if (results_[r] && !rule.isPrivate) matched_.push_back(r);
        }
    }
    // The stream was reset above: the next page starts on a fresh one.
    fed_ = 0;
    begun_ = false;
    return matched_;
}

}  // namespace skorvane::rules::yara
