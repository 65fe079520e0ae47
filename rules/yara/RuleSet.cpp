// Compiling rule files into the engine's database and tables.
#include "rules/yara/RuleSet.h"

#include <hs.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "rules/yara/RuleCache.h"

namespace skorvane::rules::yara {

namespace {

// An offsetsKept value meaning that a string's match offsets are all kept. analyse() sets it where
// a condition's position or index is no number, and being the largest size_t it survives the
// std::max with smaller counts.
constexpr std::size_t kAll = SIZE_MAX;

// Thrown while one rule is compiled or analysed and caught per rule in RuleSetBuilder::build(), so
// a single rule drops out instead of the whole load failing at once.
struct Unsupported {
    Place place;
    std::string message;
    // True: the rule may be skipped with a warning when the options allow it. False: an error
    // whatever the options say, as for a constant division by zero.
    bool unsupported = true;
};

// How a condition's constants are folded: for their values (a division by zero is then no
// constant: it is undefined on every page), or as `yara` 4.2 folds them to refuse a constant
// division by zero when it loads the rule, which takes `a >> b` for `a << b` (so that it refuses
// 1 \ (3 >> 1 - 6) and loads 1 \ (1 >> 3), whose value is undefined on every page).
enum class Fold { Value, AsYaraChecks };

// The value of an integer expression made of numbers alone; nullopt when it reads the page.
// Folding AsYaraChecks, throws Unsupported (not unsupported: an error) for a division by zero.
std::optional<std::int64_t> constantOf(const Expr& e, Fold fold = Fold::Value) {
    // Folds both operands before looking at either, so with AsYaraChecks a division by zero in the
    // right operand is still found when the left one reads the page.
    auto both = [&](auto op) -> std::optional<std::int64_t> {
        auto a = constantOf(e.children[0], fold);
        auto b = constantOf(e.children[1], fold);
        if (!a || !b) return std::nullopt;
        return op(*a, *b);
    };
    // Arithmetic goes through unsigned 64-bit values because signed overflow is undefined in C++;
    // here INT64_MAX + 1 wraps to INT64_MIN.
    auto wrap = [](unsigned long long v) { return static_cast<std::int64_t>(v); };
    using U = unsigned long long;
    // A count outside 0..63 is undefined behaviour for the C++ operator, so it is given the value
    // 0 here: 1 << 64 and 1 << -1 both fold to 0.
    auto shiftLeft = [&](std::int64_t a, std::int64_t b) {
        return b < 0 || b >= 64 ? std::int64_t(0) : wrap(U(a) << b);
    };
    switch (e.kind) {
        case Expr::Kind::Integer:
            return e.value;
        case Expr::Kind::Negate: {
            auto a = constantOf(e.children[0], fold);
            if (!a) return std::nullopt;
            // Subtracting from an unsigned zero lets INT64_MIN negate to itself rather than
            // overflow.
            return wrap(0ULL - U(*a));
        }
        case Expr::Kind::BitNot: {
            auto a = constantOf(e.children[0], fold);
            if (!a) return std::nullopt;
            return ~*a;
        }
        case Expr::Kind::Add:
            return both([&](std::int64_t a, std::int64_t b) { return wrap(U(a) + U(b)); });
        case Expr::Kind::Subtract:
            return both([&](std::int64_t a, std::int64_t b) { return wrap(U(a) - U(b)); });
        case Expr::Kind::Multiply:
            return both([&](std::int64_t a, std::int64_t b) { return wrap(U(a) * U(b)); });
        case Expr::Kind::Divide:
        case Expr::Kind::Modulo: {
            auto a = constantOf(e.children[0], fold);
            auto b = constantOf(e.children[1], fold);
            if (!a || !b) return std::nullopt;
            if (*b == 0) {
                if (fold == Fold::AsYaraChecks)
                    throw Unsupported{e.place, "division by zero", false};
                return std::nullopt;
            }
            // The one quotient that does not fit 64 bits, which would trap on common processors:
            // the quotient wraps to INT64_MIN and the remainder is 0.
            if (*a == INT64_MIN && *b == -1) return e.kind == Expr::Kind::Divide ? *a : 0;
            return e.kind == Expr::Kind::Divide ? *a / *b : *a % *b;
        }
        case Expr::Kind::ShiftLeft:
            return both(shiftLeft);
        case Expr::Kind::ShiftRight:
            if (fold == Fold::AsYaraChecks) return both(shiftLeft);
            // The shift works on the signed value, so the sign is kept: -8 >> 1 is -4.
            return both([&](std::int64_t a, std::int64_t b) {
                return b < 0 || b >= 64 ? std::int64_t(0) : a >> b;
            });
        case Expr::Kind::BitAnd:
            return both([](std::int64_t a, std::int64_t b) { return a & b; });
        case Expr::Kind::BitOr:
            return both([](std::int64_t a, std::int64_t b) { return a | b; });
        case Expr::Kind::BitXor:
            return both([](std::int64_t a, std::int64_t b) { return a ^ b; });
        // Counts, offsets, filesize, reads and the like depend on the page. One such operand makes
        // the whole expression non-constant, since the cases above pass nullopt upwards.
        default:
            return std::nullopt;
    }
}

// Writes a byte as \x and two hex digits, so bytes that are operators in a pattern lose their
// meaning: '.' (0x2e) becomes \x2e. The parameter must be unsigned, or a byte from 0x80 on would
// index kHex with a negative number.
void appendEscaped(std::string& out, unsigned char c) {
    static const char* kHex = "0123456789abcdef";
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

// Turns a text string into a pattern that matches exactly its bytes. The wide form puts a zero
// byte after each one: "ab" becomes \x61\x00\x62\x00, four bytes, which agrees with the 2 * size
// that compileStrings() stores as its width.
std::string literalExpression(const std::string& text, bool wide) {
    std::string out;
    for (unsigned char c : text) {
        appendEscaped(out, c);
        if (wide) out += "\\x00";
    }
    return out;
}

// Whether `e` is undefined on every page where none of the rule's strings matched: an offset or a
// length of one of them (none: undefined), and arithmetic on it.
bool undefinedWithoutMatches(const Expr& e) {
    using K = Expr::Kind;
    switch (e.kind) {
        case K::Offset:
        case K::Length:
            // A loop's string is not bound to one string here, so nothing is claimed about it.
            return e.string != Expr::kLoopString;
        case K::Negate:
        case K::BitNot:
        case K::Add:
        case K::Subtract:
        case K::Multiply:
        case K::Divide:
        case K::Modulo:
        case K::ShiftLeft:
        case K::ShiftRight:
        case K::BitAnd:
        case K::BitOr:
        case K::BitXor:
            // One undefined operand makes the result undefined, so a single one is enough: in
            // `@a[1] + 4` the 4 does not matter.
            return std::any_of(e.children.begin(), e.children.end(), undefinedWithoutMatches);
        default:
            return false;
    }
}

// Whether `e` is false or undefined on every page where none of the rule's strings matched. Only
// what is plainly so counts; anything else (loops, other rules, `not`) is evaluated.
bool falseWithoutMatches(const Expr& e) {
    using K = Expr::Kind;
    // `#a` against a constant that no count of 0 passes.
    auto countAbove = [](const Expr& count, const Expr& bound, bool orEqual) {
        // The bound is tested against a count of 0: `#a > 0` fails (0 >= 0 holds, so true), `#a >=
        // 0` passes (0 >= 1 does not hold, so false), and a bound that is no number proves
        // nothing.
        if (count.kind != K::Count || count.string == Expr::kLoopString) return false;
        const std::optional<std::int64_t> k = constantOf(bound);
        return k && (orEqual ? *k >= 1 : *k >= 0);
    };
    switch (e.kind) {
        case K::Found:
        case K::FoundAt:
        case K::FoundIn:
            return e.string != Expr::kLoopString;
        // One operand that cannot hold sinks an `and`; an `or` needs that of each operand.
        case K::And:
            return std::any_of(e.children.begin(), e.children.end(), falseWithoutMatches);
        case K::Or:
            return std::all_of(e.children.begin(), e.children.end(), falseWithoutMatches);
        case K::Of: {
            // With no strings in the set, "all" could hold without a match, so the condition has
            // to be evaluated.
            if (e.set.empty()) return false;
            // With a non-empty set and no match, neither one string nor all of them are found.
            if (e.quantifier == Expr::Quantifier::Any || e.quantifier == Expr::Quantifier::All)
                return true;
            if (e.quantifier != Expr::Quantifier::Number) return false;
            const std::optional<std::int64_t> n = constantOf(e.children[0]);
            // `2 of them` cannot hold with no match, but `0 of them` can, and a quantity that is
            // not a constant might be 0 on some page.
            return n && *n >= 1;
        }
        case K::Greater:
        case K::GreaterEqual:
        case K::Less:
        case K::LessEqual:
        case K::Equal:
        case K::NotEqual: {
            const Expr& a = e.children[0];
            const Expr& b = e.children[1];
            // A comparison with an undefined side does not hold, and that goes for != as well, so
            // this comes before the operators are told apart.
            if (undefinedWithoutMatches(a) || undefinedWithoutMatches(b)) return true;
            switch (e.kind) {
                case K::Greater:
                    return countAbove(a, b, false);
                case K::GreaterEqual:
                    return countAbove(a, b, true);
                // `k < #a` is `#a > k` with its sides swapped, hence the swapped arguments here
                // and for <=.
                case K::Less:
                    return countAbove(b, a, false);
                case K::LessEqual:
                    return countAbove(b, a, true);
                case K::Equal:
                    // The count may stand on either side. `#a == 3` needs three matches and so
                    // fails at 0; `#a == 0` holds there and must be evaluated.
                    return countAbove(a, b, true) || countAbove(b, a, true);
                default:
                    return false;
            }
        }
        default:
            return false;
    }
}

// Whether every alternative of `node` has one width and no jump varies.
bool fixedWidth(const PatternNode& node) {
    // A negative maximum stands for a width without bound, which is never fixed.
    const long most = maximumWidth(node);
    return most >= 0 && most == minimumWidth(node);
}

// Whether a hex string holds a jump without bound (only its top level can).
bool hasUnboundedJump(const PatternNode& node) {
    auto unbounded = [](const PatternNode& n) { return n.jump && n.max < 0; };
    return node.kind == PatternNode::Kind::Concat &&
           std::any_of(node.children.begin(), node.children.end(), unbounded);
}

// A hex string's pieces between its jumps without bound, each of one width.
std::vector<CompiledString::Piece> pieces(const StringDef& s) {
    // Cuts the pattern at each jump without bound. For AB [4-] CD the result is AB with gap 0 and
    // CD with gap 4: the gap is the least number of bytes between a piece and the one before it.
    // Bounded jumps stay inside their piece and are accepted there only if the piece keeps one
    // width.
    std::vector<CompiledString::Piece> out;
    std::vector<PatternNode> items;
    std::size_t gap = 0;
    auto close = [&] {
        PatternNode piece;
        piece.kind = PatternNode::Kind::Concat;
        // The swap also empties `items`, ready for the next piece.
        piece.children.swap(items);
        if (!fixedWidth(piece))
            throw Unsupported{s.place, "hex string " + s.id +
                                           ": a jump without bound beside a part whose "
                                           "length varies (a jump with a range, or "
                                           "alternatives of different lengths)"};
        // Uses the gap of the jump that came before this piece, so `gap` may be changed only after
        // close() has run.
        out.push_back({vectorscanExpression(piece), std::size_t(maximumWidth(piece)), gap});
    };
    for (const PatternNode& child : s.pattern.children) {
        if (child.jump && child.max < 0) {
            close();
            gap = std::size_t(child.min);
        } else {
            items.push_back(child);
        }
    }
    // The last piece has no jump behind it to close it.
    close();
    return out;
}

// The processor the database is made for.
hs_platform_info_t platform() {
    // The same description goes into both cache digests and into hs_compile_multi, so a database
    // made for other processor features is not taken from the cache.
    hs_platform_info_t info{};
    hs_populate_platform(&info);
    // Vectorscan 5.4.9's AVX-512 code can miss a match that starts near the end of the data one
    // call is given; the AVX2 code does not.
    info.cpu_features &= ~(HS_CPU_FEATURES_AVX512 | HS_CPU_FEATURES_AVX512VBMI);
    return info;
}

// A cache entry, read and loaded on a thread of its own while the rules are parsed; used only if
// the key it was made for is the rules' own.
struct CachedEntry {
    struct FreeDatabase {
        void operator()(hs_database_t* db) const { hs_free_database(db); }
    };
    // The digest stored with the entry; compileDatabase() compares it with the one it works out
    // from the parsed rules before it uses the database.
    std::string keyDigest;
    std::unique_ptr<hs_database_t, FreeDatabase> database;
};

// Never reports a failure: an entry that is absent, unreadable or refused by Vectorscan comes back
// without a database, and the rules are then compiled as if there were no cache. It may run on
// another thread, so it works on its arguments alone.
CachedEntry loadEntry(const std::string& folder, const std::string& name) {
    CachedEntry entry;
    std::string bytes;
    if (!loadCachedDatabase(folder, name, entry.keyDigest, bytes)) return entry;
    hs_database_t* db = nullptr;
    if (hs_deserialize_database(bytes.data(), bytes.size(), &db) == HS_SUCCESS)
        entry.database.reset(db);
    return entry;
}

}  // namespace

// Takes a parsed catalog through the steps that fill a RuleSet: compile each rule's strings,
// analyse what its condition needs of them, drop rules with trouble and renumber the rest, fill
// the tables, then make or adopt the database. Good for one build(): it moves the conditions out
// of the catalog and takes the cached entry from its future, which can be done once.
class RuleSetBuilder {
public:
    // From this many rules on, their strings are compiled on two threads.
    static constexpr std::size_t kRulesForTwoThreads = 256;

    RuleSetBuilder(RuleSet& set, const ParseOptions& options, LoadReport& report,
                   const hs_platform_info_t& platform, std::future<CachedEntry> cached,
                   std::string entryName)
        : set_(set),
          options_(options),
          report_(report),
          platform_(platform),
          cached_(std::move(cached)),
          entryName_(std::move(entryName)) {}

    // Returns false when report_ holds an error. Later steps lean on earlier ones: analyse() needs
    // the compiled strings, the renumbering needs its verdicts, and the database needs the final
    // string order.
    bool build(RuleCatalog& catalog, const std::string& cacheFolder) {
        set_.files_ = catalog.files;
        // Which rules stay: a rule with trouble, and every rule that refers to it, goes.
        const std::size_t count = catalog.rules.size();
        // One slot per rule for trouble and strings, sized before the second thread starts. Each
        // thread writes just the slots of its own range, so no lock is needed; growing either
        // vector meanwhile would break that.
        std::vector<std::optional<Unsupported>> trouble(count);
        std::vector<std::vector<CompiledString>> strings(count);
        auto guarded = [&](std::size_t r, auto&& step) {
            try {
                step();
            } catch (const Unsupported& u) {
                trouble[r] = u;
            } catch (const std::length_error& e) {
                trouble[r] = Unsupported{catalog.rules[r].place, e.what(), true};
            }
        };
        // Each rule's strings alone (their expressions and backward automata): the second half
        // of a large set on a thread of its own, so that it starts sooner.
        auto compileRange = [&](std::size_t from, std::size_t to) {
            for (std::size_t r = from; r < to; ++r)
                guarded(r, [&] { strings[r] = compileStrings(catalog.rules[r]); });
        };
        std::size_t half = count;
        std::future<void> second;
        if (count >= kRulesForTwoThreads) {
            half = count / 2;
            try {
                // The task refers to locals of this function. `second` is declared after them, so
                // if the first half throws, its destructor waits for the thread before they are
                // destroyed.
                second = std::async(std::launch::async, compileRange, half, count);
            } catch (const std::system_error&) {
                half = count;  // no thread to be had
            }
        }
        compileRange(0, half);
        // Waits for the other half, whose results are read from here on, and rethrows what escaped
        // from it.
        if (second.valid()) second.get();
        // What the conditions need of them, in order (it adds to the set's tables).
        for (std::size_t r = 0; r < count; ++r)
            if (!trouble[r])
                guarded(r, [&] {
                    // Runs on one thread because fixedReads_ and tailReads_ belong to the whole
                    // set. The empty list says that no loop is open yet.
                    analyse(catalog.rules[r].condition, catalog.rules[r], strings[r], {});
                });
        // Old rule index to new one, -1 for a rule left out or not reached yet. With rule 1 of
        // 0..3 in trouble and rule 2 referring to it, both go: 0 stays 0 and 3 becomes 1.
        std::vector<long> newIndex(count, -1);
        std::size_t stringCount = 0;
        for (const auto& list : strings) stringCount += list.size();
        set_.strings_.reserve(stringCount);
        set_.rules_.reserve(count);
        for (std::size_t r = 0; r < count; ++r) {
            RuleDef& def = catalog.rules[r];
            if (!trouble[r]) {
                std::string usedLeftOut;
                // Being left out passes along a chain of references in this one pass, because a
                // rule's verdict is settled before the rules after it are looked at.
                forEachRuleRef(def.condition, [&](const Expr& ref) {
                    if (usedLeftOut.empty() && newIndex[std::size_t(ref.value)] < 0)
                        usedLeftOut = catalog.rules[std::size_t(ref.value)].name;
                });
                if (!usedLeftOut.empty())
                    trouble[r] = Unsupported{
                        def.place, "rule " + usedLeftOut + ", which was not loaded, is used", true};
            }
            if (trouble[r]) {
                const Unsupported& u = *trouble[r];
                Diagnostic d{catalog.files[def.file], u.place, u.message, u.unsupported, def.name};
                // A rule dropped because of another one is marked unsupported as well, so under
                // skipUnsupported both become warnings and the load goes on.
                if (u.unsupported && options_.skipUnsupported)
                    report_.warnings.push_back(std::move(d));
                else
                    report_.errors.push_back(std::move(d));
                continue;
            }
            newIndex[r] = static_cast<long>(set_.rules_.size());
            // Must come before the condition is moved into the rule, so that it refers to
            // positions in set_.rules_, not in the catalog. The cast is allowed because `def`
            // itself is not const.
            forEachRuleRef(def.condition, [&](const Expr& ref) {
                const_cast<Expr&>(ref).value = newIndex[std::size_t(ref.value)];
            });
            CompiledRule rule;
            rule.name = def.name;
            rule.tags = def.tags;
            rule.meta = def.meta;
            rule.file = def.file;
            rule.isPrivate = def.isPrivate;
            // A rule's strings lie side by side in set_.strings_, in the order of its definition,
            // so firstString plus a string's index in the condition finds it.
            rule.firstString = set_.strings_.size();
            rule.stringCount = strings[r].size();
            // Read before the next line moves the condition away. A rule without strings has
            // nothing that could wake it, so it is asked on every page.
            rule.needsMatch = rule.stringCount > 0 && falseWithoutMatches(def.condition);
            rule.condition = std::move(def.condition);
            for (auto& s : strings[r]) {
                s.rule = set_.rules_.size();
                set_.strings_.push_back(std::move(s));
            }
            set_.rules_.push_back(std::move(rule));
        }
        // No database is made once a rule is refused, as the set will not be returned.
        if (!report_.errors.empty()) return false;
        // One bit per rule in 64-bit words, rounded up: 65 rules take 2 words, and rule 64 is bit
        // 0 of word 1.
        set_.askedAlways_.assign((set_.rules_.size() + 63) / 64, 0);
        for (std::size_t r = 0; r < set_.rules_.size(); ++r)
            if (!set_.rules_[r].needsMatch)
                set_.askedAlways_[r / 64] |= std::uint64_t(1) << (r % 64);
        report_.rules = set_.rules_.size();
        report_.strings = set_.strings_.size();
        // Sizes what is shared by the strings: the largest automaton's state count, and how many
        // bytes before the current block must be kept.
        for (const CompiledString& s : set_.strings_) {
            if (s.automaton)
                set_.automatonStates_ = std::max(set_.automatonStates_, s.automaton->states());
            // Direct strings and strings in pieces ask for no earlier bytes. For the others the
            // longest form counts: a fullword text of 10 characters has widths 10 and 20, so 28
            // bytes, even if just one form is searched.
            if (!s.direct && s.pieces.empty()) {
                const std::size_t reach = s.exact ? std::max(s.width[0], s.width[1]) : s.limit;
                set_.history_ = std::max(set_.history_, reach + 8);
            }
        }
        if (set_.tailReads_) set_.history_ = std::max<std::size_t>(set_.history_, kTailReach + 8);
        // Conditions alone need no database, so a set without strings is complete here.
        return set_.strings_.empty() || compileDatabase(cacheFolder);
    }

private:
    // Visits the rule references of an expression, itself included, parents before children.
    template <typename F>
    static void forEachRuleRef(const Expr& e, F&& f) {
        if (e.kind == Expr::Kind::RuleRef) f(e);
        for (const Expr& child : e.children) forEachRuleRef(child, f);
    }

    // Touches nothing of the builder: rules are compiled on two threads at once.
    static std::vector<CompiledString> compileStrings(const RuleDef& def) {
        std::vector<CompiledString> out;
        out.reserve(def.strings.size());
        for (const StringDef& s : def.strings) {
            CompiledString c;
            c.id = s.id;
            c.kind = s.kind;
            c.fullword = s.fullword;
            c.place = s.place;
            if (s.kind == StringDef::Kind::Text) {
                c.forms[0] = s.ascii;
                c.forms[1] = s.wide;
                c.width[0] = s.text.size();
                c.width[1] = 2 * s.text.size();
                // Both expressions are written whether wanted or not; forms[] decides which of
                // them become patterns.
                for (int form = 0; form < 2; ++form) {
                    c.expression[form] = literalExpression(s.text, form == 1);
                    if (s.nocase) c.flags[form] = HS_FLAG_CASELESS;
                }
            } else if (s.kind == StringDef::Kind::Hex && hasUnboundedJump(s.pattern)) {
                // A string in pieces sets no form and no expression of its own: its pieces become
                // the patterns. As it is not exact, analyse() refuses its length.
                c.exact = false;
                c.pieces = pieces(s);
            } else {
                c.expression[0] = vectorscanExpression(s.pattern);
                c.forms[0] = true;
                // An assertion makes even a pattern of one width go through the backward
                // automaton, since its bytes alone do not decide the match.
                const bool fixed = fixedWidth(s.pattern) && !hasAssertion(s.pattern);
                const long most = maximumWidth(s.pattern);
                if (fixed) {
                    c.width[0] = static_cast<std::size_t>(most);
                } else {
                    c.exact = false;
                    if (s.kind == StringDef::Kind::Hex) {
                        // A hex string is refused when its longest match exceeds the limit,
                        // whereas a regular expression below is looked at only as far back as
                        // kRegexLimit.
                        if (most > long(kHexLimit))
                            throw Unsupported{s.place, "hex string " + s.id +
                                                           " can match more than 4096 bytes "
                                                           "(a long jump with a bound)"};
                        c.limit = static_cast<std::size_t>(most);
                    } else {
                        c.limit = most < 0 ? kRegexLimit
                                           : std::min<std::size_t>(std::size_t(most), kRegexLimit);
                    }
                    // Caught here rather than in build() so that the message names the string and
                    // its place instead of the rule's.
                    try {
                        c.automaton = std::make_unique<ReverseAutomaton>(s.pattern);
                    } catch (const std::length_error& e) {
                        throw Unsupported{s.place, "string " + s.id + ": " + e.what()};
                    }
                }
            }
            // With one fixed width, one form and no fullword test, a match needs no look at the
            // bytes before it: its start is its end less the width.
            c.direct = c.exact && !c.fullword && !(c.forms[0] && c.forms[1]);
            out.push_back(std::move(c));
        }
        return out;
    }

    // What the condition needs of each string, and whether it holds anything not supported.
    void analyse(const Expr& e, const RuleDef& def, std::vector<CompiledString>& strings,
                 const std::vector<int>& loop) {
        // The strings an expression may mean: the one it names, or inside a loop each string the
        // loop runs over, since all of them must be ready for the body.
        auto targets = [&](int string) {
            std::vector<CompiledString*> out;
            if (string == Expr::kLoopString) {
                for (int i : loop) out.push_back(&strings[std::size_t(i)]);
            } else {
                out.push_back(&strings[std::size_t(string)]);
            }
            return out;
        };
        switch (e.kind) {
            case Expr::Kind::FoundAt:
            case Expr::Kind::FoundIn: {
                // `at N` is treated as the range N..N. Constant bounds let the string keep just
                // the listed ranges, each pair once.
                std::optional<std::int64_t> low = constantOf(e.children[0]);
                std::optional<std::int64_t> high =
                    e.kind == Expr::Kind::FoundAt ? low : constantOf(e.children.back());
                for (CompiledString* s : targets(e.string)) {
                    if (low && high) {
                        const auto range = std::make_pair(*low, *high);
                        if (std::find(s->ranges.begin(), s->ranges.end(), range) == s->ranges.end())
                            s->ranges.push_back(range);
                    } else {
                        // A position known only on the page can be tested only once the page has
                        // been read, so the offsets must all be kept.
                        s->offsetsKept = kAll;
                    }
                }
                break;
            }
            case Expr::Kind::Offset:
            case Expr::Kind::Length: {
                std::optional<std::int64_t> index = constantOf(e.children[0]);
                for (CompiledString* s : targets(e.string)) {
                    if (e.kind == Expr::Kind::Length) {
                        if (!s->exact)
                            throw Unsupported{e.place, "the length (!) of " + s->id +
                                                           ", whose matches differ in length,"};
                        // With the form known, the length follows from the string's width for that
                        // form.
                        s->formsKept = true;
                    }
                    // `@a[3]` needs the first three offsets, so 3 is kept unless more are wanted
                    // already. An index of 0 or less asks for none, and one above kMaxMatches is
                    // cut to it.
                    if (!index)
                        s->offsetsKept = kAll;
                    else if (*index > 0 && s->offsetsKept != kAll)
                        s->offsetsKept = std::max<std::size_t>(
                            s->offsetsKept,
                            std::size_t(std::min<std::int64_t>(*index, kMaxMatches)));
                }
                break;
            }
            case Expr::Kind::ReadInt: {
                const Expr& at = e.children[0];
                if (std::optional<std::int64_t> offset = constantOf(at)) {
                    // Each pair of offset and width is stored once, however many rules read it. A
                    // negative offset gets no entry.
                    if (*offset >= 0 && set_.fixedRead(std::uint64_t(*offset), e.width) < 0)
                        set_.fixedReads_.push_back({std::uint64_t(*offset), e.width});
                    return;
                }
                // Accepted here are `filesize` and `filesize - N`, which the kept end of the page
                // can serve; that is why tailReads_ enlarges history_ in build().
                bool nearEnd = at.kind == Expr::Kind::Filesize;
                if (at.kind == Expr::Kind::Subtract &&
                    at.children[0].kind == Expr::Kind::Filesize) {
                    std::optional<std::int64_t> back = constantOf(at.children[1]);
                    nearEnd = back && *back >= 0 && *back <= kTailReach;
                }
                if (!nearEnd)
                    throw Unsupported{at.place,
                                      "a read of the page's bytes at an offset other than a number "
                                      "or filesize - N (N up to 4096)"};
                set_.tailReads_ = true;
                return;
            }
            case Expr::Kind::ForOf: {
                // The last child is the loop's body. The children before it, such as the quantity,
                // still belong to the surrounding loop, so they keep the outer string list.
                for (std::size_t i = 0; i + 1 < e.children.size(); ++i)
                    analyse(e.children[i], def, strings, loop);
                analyse(e.children.back(), def, strings, e.set);
                return;
            }
            default:
                break;
        }
        // A constant division by zero is refused as `yara` refuses it.
        (void)constantOf(e, Fold::AsYaraChecks);
        // Reached also by the cases that break above, so the positions and indices of strings are
        // analysed themselves.
        for (const Expr& child : e.children) analyse(child, def, strings, loop);
    }

    bool compileDatabase(const std::string& cacheFolder);

    RuleSet& set_;
    const ParseOptions& options_;
    LoadReport& report_;
    const hs_platform_info_t platform_;
    std::future<CachedEntry> cached_;  // valid with a cache folder
    std::string entryName_;
};

// Gives each pattern an id, takes the cached database if its digest fits, else compiles one, then
// allocates scratch and stores a new database. set_.strings_ must not be resized meanwhile, as the
// compile call gets pointers into its expressions.
bool RuleSetBuilder::compileDatabase(const std::string& cacheFolder) {
    std::vector<CompiledString>& strings = set_.strings_;
    // Each pattern: a form of a string (piece < 0) or a piece of one.
    struct Entry {
        std::size_t string;
        int form;
        long piece;
    };
    // Parallel to `ids`: the index Vectorscan reports for a rejected expression leads back to its
    // string through this list.
    std::vector<Entry> entries;
    std::vector<unsigned> ids;
    set_.pieces_.clear();
    for (std::size_t i = 0; i < strings.size(); ++i) {
        for (int form = 0; form < 2; ++form) {
            if (!strings[i].forms[form]) continue;
            entries.push_back({i, form, -1});
            // String i, form f gets id 2i + f, so string 3's wide form is 7. Ids of unused forms
            // stay free, which lets the string and form be worked out from the id alone.
            ids.push_back(static_cast<unsigned>(i * 2 + std::size_t(form)));
        }
    }
    for (std::size_t i = 0; i < strings.size(); ++i) {
        for (std::size_t p = 0; p < strings[i].pieces.size(); ++p) {
            entries.push_back({i, 0, long(p)});
            // Pieces follow after the forms' range: with 5 strings the first piece is 10, and id -
            // 10 is its place in set_.pieces_.
            ids.push_back(static_cast<unsigned>(2 * strings.size() + set_.pieces_.size()));
            set_.pieces_.push_back({i, p});
        }
    }
    auto expressionOf = [&](const Entry& e) -> const std::string& {
        const CompiledString& s = strings[e.string];
        return e.piece < 0 ? s.expression[e.form] : s.pieces[std::size_t(e.piece)].expression;
    };
    auto flagsOf = [&](const Entry& e) {
        return e.piece < 0 ? strings[e.string].flags[e.form] : 0u;
    };
    const hs_platform_info_t& info = platform_;
    // The key: everything the database is made of, the processor it is made for and the
    // Vectorscan that makes it.
    auto describe = [&] {
        std::string key = hs_version();
        key.append(reinterpret_cast<const char*>(&info), sizeof info);
        for (std::size_t k = 0; k < entries.size(); ++k)
            key += std::to_string(ids[k]) + ":" + std::to_string(flagsOf(entries[k])) + ":" +
                   expressionOf(entries[k]) + "\n";
        return key;
    };
    std::string keyDigest;
    if (!cacheFolder.empty()) {
        // Taken before the loop below can add HS_FLAG_PREFILTER. The next load computes its digest
        // from the unchanged flags too, so a database that needed the flag is still recognised.
        keyDigest = digest(describe());
        if (cached_.valid()) {
            // Waits for the loading thread, or does the load now if it was deferred. If the digest
            // differs, the entry frees its database on leaving this block.
            CachedEntry entry = cached_.get();
            if (entry.database && entry.keyDigest == keyDigest) {
                // Ownership passes to the set, whose destructor frees it.
                set_.database_ = entry.database.release();
                set_.cached_ = true;
            }
        }
    }
    std::vector<const char*> expressions;
    std::vector<unsigned> flags;
    // Skipped with a cached database. It comes to an end because each further round has set the
    // prefilter flag on a form that lacked it, and a form that has it is not retried.
    for (int attempt = 0; !set_.database_; ++attempt) {
        expressions.clear();
        flags.clear();
        for (const Entry& e : entries) {
            expressions.push_back(expressionOf(e).c_str());
            flags.push_back(flagsOf(e));
        }
        hs_database_t* db = nullptr;
        hs_compile_error_t* error = nullptr;
        const hs_error_t err = hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                                                static_cast<unsigned>(expressions.size()),
                                                HS_MODE_STREAM, &info, &db, &error);
        if (err == HS_SUCCESS) {
            set_.database_ = db;
            break;
        }
        // A negative index means that the error belongs to no single expression. The message is
        // copied because freeing the error frees its text.
        const int at = error ? error->expression : -1;
        const std::string message = error && error->message ? error->message : "unknown error";
        hs_free_compile_error(error);
        if (at < 0 || std::size_t(at) >= entries.size()) {
            report_.errors.push_back({set_.files_.empty() ? std::string() : set_.files_[0],
                                      {},
                                      "Vectorscan cannot compile the rules: " + message,
                                      false,
                                      {}});
            return false;
        }
        const Entry& rejected = entries[std::size_t(at)];
        CompiledString& s = strings[rejected.string];
        const int form = rejected.form;
        // Only strings that are not exact may become prefilters, because their automaton checks
        // each reported end. An exact string or a piece has no such check, so its false matches
        // would count.
        if (rejected.piece < 0 && !s.exact && !(s.flags[form] & HS_FLAG_PREFILTER)) {
            // Every end the exact expression would give, and more, which the automaton sorts out.
            s.flags[form] |= HS_FLAG_PREFILTER;
            continue;
        }
        const CompiledRule& rule = set_.rules_[s.rule];
        report_.errors.push_back({set_.files_[rule.file], s.place,
                                  "string " + s.id + ": Vectorscan rejects it: " + message, false,
                                  rule.name});
        return false;
    }
    // Needed for a cached database too, since scratch is not part of what is serialised.
    if (hs_alloc_scratch(set_.database_, &set_.scratch_) != HS_SUCCESS) {
        report_.errors.push_back(
            {{}, {}, "Vectorscan cannot allocate scratch space for the rules", false, {}});
        return false;
    }
    // A database that came from the cache is not written back. Failing to store costs just a
    // warning, and that names no rule, so compile() does not count it as a skipped one.
    if (!cacheFolder.empty() && !set_.cached_) {
        char* bytes = nullptr;
        std::size_t size = 0;
        if (hs_serialize_database(set_.database_, &bytes, &size) == HS_SUCCESS) {
            std::string warning = storeCachedDatabase(cacheFolder, entryName_, keyDigest,
                                                      std::string_view(bytes, size));
            std::free(bytes);
            if (!warning.empty()) report_.warnings.push_back({{}, {0, 0}, warning, false, {}});
        }
    }
    return true;
}

// Both calls accept null, so this also serves a set without strings or one whose build stopped
// early.
RuleSet::~RuleSet() {
    hs_free_scratch(scratch_);
    hs_free_database(database_);
}

// Gives the place of a read in fixedReads_, or -1. Offset and width must both agree: two bytes at
// 0 and four bytes at 0 are separate reads.
int RuleSet::fixedRead(std::uint64_t offset, int width) const {
    for (std::size_t i = 0; i < fixedReads_.size(); ++i)
        if (fixedReads_[i].offset == offset && fixedReads_[i].width == width) return int(i);
    return -1;
}

// Returns null whenever report.errors is not empty; the partly built set is then freed by its
// unique_ptr. Warnings can accompany a set that is returned.
std::unique_ptr<RuleSet> RuleSet::compile(const std::vector<RuleSource>& sources,
                                          const ParseOptions& options, LoadReport& report,
                                          const std::string& cacheFolder) {
    const hs_platform_info_t info = platform();
    // The cache entry of these rules is read while they are parsed.
    std::string entryName;
    std::future<CachedEntry> cached;
    if (!cacheFolder.empty()) {
        // The entry's name comes from the raw rule text, so it is known before parsing and the
        // load can run beside it. The digest inside the entry, made from the parsed expressions,
        // decides later whether it is used.
        std::string made = "rules " + std::string(hs_version()) + "\n";
        made.append(reinterpret_cast<const char*>(&info), sizeof info);
        made += options.skipUnsupported ? "skip\n" : "refuse\n";
        for (const RuleSource& source : sources) {
            // The length keeps the borders between sources apart: "ab" + "c" gives 2, ab, 1, c,
            // while "a" + "bc" gives 1, a, 2, bc.
            made += std::to_string(source.text.size()) + "\n";
            made += source.text;
        }
        entryName = digest(made);
        // Captures copies, because entryName is moved into the builder while the thread may still
        // be reading.
        auto load = [cacheFolder, entryName] { return loadEntry(cacheFolder, entryName); };
        try {
            cached = std::async(std::launch::async, load);
        } catch (const std::system_error&) {
            cached = std::async(std::launch::deferred, load);  // no thread to be had
        }
    }
    RuleCatalog catalog;
    for (const RuleSource& source : sources)
        parseRuleFile(source.text, source.path, catalog, options);
    report.errors = std::move(catalog.errors);
    report.warnings = std::move(catalog.warnings);
    // If a load was started, leaving here waits for it, as the future of std::async does on
    // destruction.
    if (!report.errors.empty()) return nullptr;
    std::unique_ptr<RuleSet> set(new RuleSet());
    RuleSetBuilder builder(*set, options, report, info, std::move(cached), std::move(entryName));
    const bool built = builder.build(catalog, cacheFolder);
    report.skipped = 0;
    // Warnings that name a rule stand for rules left out; those about the cache carry an empty
    // name.
    for (const Diagnostic& d : report.warnings)
        if (!d.rule.empty()) ++report.skipped;
    if (!built || !report.errors.empty()) return nullptr;
    return set;
}

}  // namespace skorvane::rules::yara
