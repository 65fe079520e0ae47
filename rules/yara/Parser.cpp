// The rule language's lexer and parser, and the checks on what they read.
#include "rules/yara/Parser.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace skorvane::rules::yara {

// Turns the text of a rule file into checked trees and adds them, or the trouble found, to a
// catalog. The lexer makes tokens; the rule parser pulls them one at a time, hands the bodies of
// hex strings and regular expressions to two small parsers, and builds conditions by precedence
// climbing. Two exceptions steer recovery: one as a rule gives up the rest of the file, the other
// costs a single rule, after which reading resumes behind its closing brace. Strings must be read
// before the condition, which marks those it uses.
std::string Diagnostic::text() const {
    std::string out =
        file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": ";
    if (!rule.empty()) out += "rule " + rule + ": ";
    out += message;
    return out;
}

namespace {

// Trouble that ends the file: nothing after it can be read reliably.
struct SyntaxError {
    Place place;
    std::string message;
};
// Trouble with one rule: the next rule can still be read.
struct RuleError {
    Place place;
    std::string message;
    // Set when the trouble is a feature this parser lacks rather than a mistake in the rule;
    // report() may then turn it into a warning.
    bool unsupported = false;
};

// Callers rely on this not returning: the switch in primaryNode() has no break after such a call.
// The message is `what` plus a fixed ending, so `what` has to be a noun phrase, as in "a global
// rule is not supported".
[[noreturn]] void unsupported(Place place, const std::string& what) {
    throw RuleError{place, what + " is not supported", true};
}

// Plain range tests do not depend on the locale and accept a negative char, so bytes from 0x80 up
// are simply no identifier characters. The class `\w` is built from isIdentChar() too, so a change
// here also changes what regular expressions match.
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for a character that is no hex digit. Callers have to test for that before they combine
// two digits; HexParser also uses it to stand for the wildcard `?`.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reserved words cannot name a rule or be a tag. Where the parser meets an unexpected word, this
// test also picks between a name, and so an unsupported feature, and a plain syntax error. A word
// added here makes rule files that use it as a name fail.
bool isKeyword(std::string_view word) {
    static const std::set<std::string_view> kKeywords = {
        "all",       "and",         "any",      "ascii",     "at",         "base64",  "base64wide",
        "condition", "contains",    "defined",  "endswith",  "entrypoint", "false",   "filesize",
        "for",       "fullword",    "global",   "icontains", "iendswith",  "iequals", "import",
        "in",        "include",     "int16",    "int16be",   "int32",      "int32be", "int8",
        "int8be",    "istartswith", "matches",  "meta",      "nocase",     "none",    "not",
        "of",        "or",          "private",  "rule",      "startswith", "strings", "them",
        "true",      "uint16",      "uint16be", "uint32",    "uint32be",   "uint8",   "uint8be",
        "wide",      "xor"};
    return kKeywords.count(word) > 0;
}

struct Token {
    enum class Type {
        End,
        Ident,     // identifier or keyword
        StringId,  // $a, $, $a* (text holds it whole)
        CountId,   // #a, #
        OffsetId,  // @a, @
        LengthId,  // !a, !
        Number,
        Text,   // a quoted string, escapes decoded
        Regex,  // text: the body; flags: its letters
        Hex,    // text: between the braces
        Punct,
    };
    // A fresh token is End, so next() returns it as it stands at the end of the text, and does so
    // again if called again.
    Type type = Type::End;
    std::string text;
    // For a Number this is empty unless the digits had a fraction, which the parser tests with
    // empty(); for a Regex it holds `i` and `s`, perhaps repeated.
    std::string flags;
    std::int64_t number = 0;
    Place place;
    // Together with `place` it lets the parser put the token back with seek().
    std::size_t offset = 0;  // where it starts in the file
};

// Keeps no queue of tokens: its state is the position and the line bookkeeping, so looking ahead
// means saving offset() and place() and handing both to seek(). The text is a view and has to
// outlive the lexer. Whether a '{' or a '/' opens a literal cannot be told from the characters
// alone, which is why the caller says so for each token.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The next token. `valueContext`: a '{' starts a hex string and a '/' a regular expression
    // (after '=' in the strings section, or after `matches`).
    Token next(bool valueContext = false) {
        skipSpace();
        Token token;
        // Recorded after the skipping, so that messages and seeks point at the token and not at
        // the space or comment before it.
        token.place = place();
        token.offset = pos_;
        if (pos_ >= text_.size()) return token;
        const char c = text_[pos_];
        if (valueContext && c == '{') return hex(token);
        if (valueContext && c == '/') return regex(token);
        if (c == '"') return quoted(token);
        if (isIdentStart(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && isIdentChar(text_[pos_])) advance();
            token.type = Token::Type::Ident;
            token.text = std::string(text_.substr(start, pos_ - start));
            if (token.text.size() > 128)
                throw SyntaxError{token.place, "identifier longer than 128 characters"};
            return token;
        }
        if (isDigit(c)) return number(token);
        // A `!` followed by `=` is left for the pairs below: `#a != 2` compares, while `!a` is a
        // length.
        if (c == '$' || c == '#' || c == '@' || (c == '!' && !peekIs(1, '='))) {
            const std::size_t start = pos_;
            advance();
            while (pos_ < text_.size() && isIdentChar(text_[pos_])) advance();
            // The star joins the name after `$` alone: `$a*` is one token, while `#a*2` is a
            // count, a star and a number.
            if (c == '$' && pos_ < text_.size() && text_[pos_] == '*') advance();
            token.type = c == '$'   ? Token::Type::StringId
                         : c == '#' ? Token::Type::CountId
                         : c == '@' ? Token::Type::OffsetId
                                    : Token::Type::LengthId;
            token.text = std::string(text_.substr(start, pos_ - start));
            // The sign counts too, hence one more than for a plain identifier.
            if (token.text.size() > 129)
                throw SyntaxError{token.place, "identifier longer than 128 characters"};
            return token;
        }
        static constexpr std::array<std::string_view, 7> kPairs = {
            "..", "<=", ">=", "==", "!=", "<<", ">>"};
        // Pairs go before single characters, or `1 << 2` would come out with two `<` tokens and a
        // range's `..` as two dots.
        for (std::string_view pair : kPairs) {
            if (text_.substr(pos_, 2) == pair) {
                advance();
                advance();
                token.type = Token::Type::Punct;
                token.text = std::string(pair);
                return token;
            }
        }
        if (std::string_view("{}()[]:=,<>+-*\\%&|^~.").find(c) != std::string_view::npos) {
            advance();
            token.type = Token::Type::Punct;
            token.text = std::string(1, c);
            return token;
        }
        if (c == '/') throw SyntaxError{token.place, "unexpected '/' (division is written '\\')"};
        throw SyntaxError{token.place, std::string("unexpected character ") + describe(c)};
    }

    std::size_t offset() const { return pos_; }
    // `at` must be the place that belongs to `offset`, so save the two together. The start of the
    // line is worked back from the column: offset 57 at column 8 gives a line starting at 50, and
    // place() then says column 8 again.
    void seek(std::size_t offset, Place at) {
        pos_ = offset;
        line_ = at.line;
        lineStart_ = offset - static_cast<std::size_t>(at.column - 1);
    }
    Place place() const { return {line_, static_cast<int>(pos_ - lineStart_) + 1}; }

private:
    // Shows a printable character as itself and any other byte in hex, so that a stray control or
    // non-ASCII byte does not end up raw in a message: 0xC3 reads as "byte 0xc3".
    static std::string describe(char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
        static const char* kHex = "0123456789abcdef";
        return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
    }

    bool peekIs(std::size_t ahead, char c) const {
        return pos_ + ahead < text_.size() && text_[pos_ + ahead] == c;
    }

    // Moves over one byte and keeps the line count in step. A step that may cross a newline has to
    // go through here; adding to pos_ directly would shift the places in later messages. The
    // caller makes sure that there is a byte.
    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            lineStart_ = pos_ + 1;
        }
        ++pos_;
    }

    void skipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '/' && peekIs(1, '/')) {
                while (pos_ < text_.size() && text_[pos_] != '\n') advance();
            } else if (c == '/' && peekIs(1, '*')) {
                const Place at = place();
                advance();
                advance();
                while (pos_ < text_.size() && !(text_[pos_] == '*' && peekIs(1, '/'))) advance();
                if (pos_ >= text_.size()) throw SyntaxError{at, "comment never closed"};
                advance();
                advance();
            } else {
                break;
            }
        }
    }

    // Reads decimal, `0x` or `0o` digits; of these, decimal numbers may carry a fraction or a KB
    // or MB suffix. A minus sign is not part of the token. Examples: `0x1F` gives 1 * 16 + 15 =
    // 31, and `2KB` gives 2 * 1024 = 2048.
    Token number(Token& token) {
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        auto overflow = [&] { throw SyntaxError{token.place, "number too large"}; };
        if (text_[pos_] == '0' && (peekIs(1, 'x') || peekIs(1, 'o'))) {
            const int base = text_[pos_ + 1] == 'x' ? 16 : 8;
            advance();
            advance();
            std::size_t digits = 0;
            while (pos_ < text_.size()) {
                const int v = hexValue(text_[pos_]);
                if (v < 0 || v >= base) break;
                // Tested before multiplying: value * base + v fits exactly when value is at most
                // (INT64_MAX - v) / base, so the product itself cannot overflow.
                if (value > (std::uint64_t(INT64_MAX) - v) / base) overflow();
                value = value * base + v;
                advance();
                ++digits;
            }
            if (digits == 0) throw SyntaxError{token.place, "number without digits"};
        } else {
            while (pos_ < text_.size() && isDigit(text_[pos_])) {
                const int v = text_[pos_] - '0';
                if (value > (std::uint64_t(INT64_MAX) - v) / 10) overflow();
                value = value * 10 + v;
                advance();
            }
            // The digit after the dot makes it a fraction. In a range such as `0..5` another dot
            // follows, so the number ends at 0 and `..` is left for the next token.
            if (pos_ + 1 < text_.size() && text_[pos_] == '.' && isDigit(text_[pos_ + 1])) {
                // A fraction: read whole, refused where the parser meets it.
                advance();
                while (pos_ < text_.size() && isDigit(text_[pos_])) advance();
                token.flags = "fraction";
            }
            if (text_.substr(pos_, 2) == "KB" || text_.substr(pos_, 2) == "MB") {
                const std::uint64_t factor = text_[pos_] == 'K' ? 1024 : 1024 * 1024;
                if (value > std::uint64_t(INT64_MAX) / factor) overflow();
                value *= factor;
                advance();
                advance();
            }
        }
        // A number must not run into a word: `12ab` and `5KBx` are refused here and not read as a
        // number and then a name. The message shows the text up to and including the first
        // character that was too much.
        if (pos_ < text_.size() && isIdentChar(text_[pos_]))
            throw SyntaxError{
                token.place,
                "malformed number '" + std::string(text_.substr(start, pos_ - start + 1)) + "'"};
        token.type = Token::Type::Number;
        token.number = static_cast<std::int64_t>(value);
        return token;
    }

    // Decodes the escapes while reading, so the token holds the very bytes to look for: `a\x00b`
    // becomes three bytes, the middle one zero. Other bytes go through unchanged, whatever their
    // encoding. A string cannot run over a line end, which keeps a missing quote from swallowing
    // the lines after it.
    Token quoted(Token& token) {
        advance();  // the opening quote
        std::string bytes;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == '\n')
                throw SyntaxError{token.place, "text string never closed"};
            const char c = text_[pos_];
            if (c == '"') {
                advance();
                break;
            }
            if (c != '\\') {
                bytes.push_back(c);
                advance();
                continue;
            }
            // The backslash's own place, so that a message about a bad escape leads there and not
            // to the opening quote.
            const Place at = place();
            advance();
            if (pos_ >= text_.size()) throw SyntaxError{at, "text string never closed"};
            const char e = text_[pos_];
            advance();
            switch (e) {
                case 'n':
                    bytes.push_back('\n');
                    break;
                case 't':
                    bytes.push_back('\t');
                    break;
                case 'r':
                    bytes.push_back('\r');
                    break;
                case '"':
                    bytes.push_back('"');
                    break;
                case '\\':
                    bytes.push_back('\\');
                    break;
                case 'x': {
                    // Running out of text counts as a missing digit, and both digits are checked
                    // before either is consumed.
                    const int hi = pos_ < text_.size() ? hexValue(text_[pos_]) : -1;
                    const int lo = pos_ + 1 < text_.size() ? hexValue(text_[pos_ + 1]) : -1;
                    if (hi < 0 || lo < 0) throw SyntaxError{at, "\\x wants two hex digits"};
                    advance();
                    advance();
                    bytes.push_back(static_cast<char>(hi * 16 + lo));
                    break;
                }
                default:
                    throw SyntaxError{at, std::string("unknown escape \\") + e};
            }
        }
        token.type = Token::Type::Text;
        token.text = std::move(bytes);
        return token;
    }

    // Finds the closing slash and leaves the meaning of escapes to RegexParser. A backslash and
    // the byte after it are taken as a pair: in `/a\\/` the second backslash belongs to the first,
    // so the slash behind them closes, while `/a\/b/` has the body `a/b`. A bare slash closes the
    // expression even inside a character class.
    Token regex(Token& token) {
        advance();  // the opening slash
        std::string body;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == '\n')
                throw SyntaxError{token.place, "regular expression never closed"};
            const char c = text_[pos_];
            if (c == '/') {
                advance();
                break;
            }
            if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') {
                // "\/" is a slash inside the expression; every other escape is the parser's.
                if (text_[pos_ + 1] != '/') body.push_back(c);
                advance();
            }
            body.push_back(text_[pos_]);
            advance();
        }
        while (pos_ < text_.size() && (text_[pos_] == 'i' || text_[pos_] == 's')) {
            token.flags.push_back(text_[pos_]);
            advance();
        }
        // A letter glued to the flags is refused and not taken for a modifier: after `/a/i`, the
        // word `wide` needs a space before it.
        if (pos_ < text_.size() && isIdentChar(text_[pos_]))
            throw SyntaxError{
                place(), std::string("unknown regular expression flag ") + describe(text_[pos_])};
        token.type = Token::Type::Regex;
        token.text = std::move(body);
        return token;
    }

    // Collects the text up to the closing brace. Comments, line ends and tabs become spaces, so
    // HexParser has nothing but spaces to skip. The space left by a comment also keeps the digits
    // on its two sides from joining into one byte. A '}' inside a comment does not close the
    // string.
    Token hex(Token& token) {
        advance();  // the opening brace
        std::string body;
        for (;;) {
            if (pos_ >= text_.size()) throw SyntaxError{token.place, "hex string never closed"};
            const char c = text_[pos_];
            if (c == '}') {
                advance();
                break;
            }
            if (c == '/' && peekIs(1, '/')) {
                while (pos_ < text_.size() && text_[pos_] != '\n') advance();
                body.push_back(' ');
                continue;
            }
            if (c == '/' && peekIs(1, '*')) {
                const Place at = place();
                while (pos_ < text_.size() && !(text_[pos_] == '*' && peekIs(1, '/'))) advance();
                if (pos_ >= text_.size()) throw SyntaxError{at, "comment never closed"};
                advance();
                advance();
                body.push_back(' ');
                continue;
            }
            body.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
            advance();
        }
        token.type = Token::Type::Hex;
        token.text = std::move(body);
        return token;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::size_t lineStart_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Hex strings and regular expressions.

std::bitset<256> oneByte(unsigned char c) {
    std::bitset<256> set;
    set.set(c);
    return set;
}

// Works on the bytes a class names, which for a negated one are those it does not match. With
// `[^a]` the named set is {a}; it grows to {a, A} and is inverted back, so neither letter matches.
// Folding the matched bytes directly would let the A in them add the a again, and the class would
// match everything.
void foldCase(PatternNode& node) {
    if (node.kind == PatternNode::Kind::Bytes) {
        std::bitset<256> named = node.negated ? ~node.bytes : node.bytes;
        for (int c = 'a'; c <= 'z'; ++c) {
            if (named.test(c) || named.test(c - 32)) {
                named.set(c);
                named.set(c - 32);
            }
        }
        node.bytes = node.negated ? ~named : named;
    }
    for (auto& child : node.children) foldCase(child);
}

// A list of one comes back as its single item and an empty list as Empty. Callers rely on this:
// Empty tells them that nothing was written, and a group holding one item shows that item's own
// kind.
PatternNode concat(std::vector<PatternNode> items) {
    if (items.size() == 1) return std::move(items.front());
    PatternNode node;
    node.kind = items.empty() ? PatternNode::Kind::Empty : PatternNode::Kind::Concat;
    node.children = std::move(items);
    return node;
}

// Recursive descent over a body whose comments are already gone. Positions in it no longer match
// the file, so failures carry the place of the whole string. They are RuleErrors: the lexer has
// found the closing brace, so just this rule is lost.
class HexParser {
public:
    HexParser(std::string_view body, Place at) : body_(body), at_(at) {}

    PatternNode parse() {
        PatternNode node = sequence(0);
        skip();
        // sequence() also stops at `|` and `)`. At the top level these have no group to belong to,
        // so whatever is left is an error.
        if (pos_ < body_.size()) fail("unexpected '" + std::string(1, body_[pos_]) + "'");
        return node;
    }

private:
    [[noreturn]] void fail(const std::string& message) {
        throw RuleError{at_, "hex string: " + message};
    }
    void skip() {
        while (pos_ < body_.size() && body_[pos_] == ' ') ++pos_;
    }

    // Bytes and alternatives with jumps between them, never first or last.
    PatternNode sequence(int depth) {
        if (depth > kMaxNesting) fail("alternatives nested too deeply");
        std::vector<PatternNode> items;
        bool lastWasJump = true;  // nothing yet: a jump cannot come first
        for (;;) {
            skip();
            if (pos_ >= body_.size() || body_[pos_] == '|' || body_[pos_] == ')') break;
            const char c = body_[pos_];
            if (c == '[') {
                if (items.empty()) fail("a jump cannot start it");
                if (lastWasJump) fail("two jumps in a row");
                // A depth above 0 means inside parentheses, where jump() limits the length.
                items.push_back(jump(depth > 0));
                lastWasJump = true;
                continue;
            }
            if (c == '(') {
                ++pos_;
                PatternNode alternatives;
                alternatives.kind = PatternNode::Kind::Alternate;
                for (;;) {
                    PatternNode branch = sequence(depth + 1);
                    // An empty branch, as in `( 41 | )`, would let the whole group match nothing.
                    if (branch.kind == PatternNode::Kind::Empty) fail("an empty alternative");
                    alternatives.children.push_back(std::move(branch));
                    skip();
                    if (pos_ < body_.size() && body_[pos_] == '|') {
                        ++pos_;
                        continue;
                    }
                    if (pos_ < body_.size() && body_[pos_] == ')') {
                        ++pos_;
                        break;
                    }
                    fail("alternatives not closed with ')'");
                }
                // A group with one branch, such as `( 41 42 )`, is just that branch, so an
                // Alternate built here has two or more children.
                items.push_back(alternatives.children.size() == 1
                                    ? std::move(alternatives.children.front())
                                    : std::move(alternatives));
                lastWasJump = false;
                continue;
            }
            if (c == '~') unsupported(at_, "a negated byte (~) in a hex string");
            if (pos_ + 1 >= body_.size()) fail("a byte needs two digits");
            const char hi = body_[pos_], lo = body_[pos_ + 1];
            const int h = hexValue(hi), l = hexValue(lo);
            // A `?` is the one character allowed where hexValue() gives -1; in the loop below, a
            // negative half then means any digit.
            if ((h < 0 && hi != '?') || (l < 0 && lo != '?'))
                fail("'" + std::string(body_.substr(pos_, 2)) + "' is not a byte");
            pos_ += 2;
            PatternNode byte;
            byte.kind = PatternNode::Kind::Bytes;
            for (int v = 0; v < 256; ++v)
                if ((h < 0 || (v >> 4) == h) && (l < 0 || (v & 15) == l)) byte.bytes.set(v);
            items.push_back(std::move(byte));
            lastWasJump = false;
        }
        if (!items.empty() && lastWasJump) fail("a jump cannot end it");
        return concat(std::move(items));
    }

    // Returns -1 when there is no digit, which jump() reads as an open end. The check at each
    // digit keeps the result small enough to be narrowed to int later.
    long readNumber() {
        skip();
        if (pos_ >= body_.size() || !isDigit(body_[pos_])) return -1;
        long value = 0;
        while (pos_ < body_.size() && isDigit(body_[pos_])) {
            value = value * 10 + (body_[pos_] - '0');
            if (value > 1'000'000'000) fail("jump too long");
            ++pos_;
        }
        return value;
    }

    // Takes the forms `[4]`, `[4-6]`, `[4-]` and `[-6]`, which give a min and max of 4 and 4, 4
    // and 6, 4 and -1, 0 and 6. The node is a non-greedy repeat of a set with all 256 bits on, so
    // a jump crosses newlines as well.
    PatternNode jump(bool insideAlternative) {
        ++pos_;  // '['
        long low = readNumber();
        long high = low;
        skip();
        if (pos_ < body_.size() && body_[pos_] == '-') {
            ++pos_;
            if (low < 0) low = 0;
            high = readNumber();  // -1: no bound
            skip();
        } else if (low < 0) {
            fail("a jump needs a length");
        }
        if (pos_ >= body_.size() || body_[pos_] != ']') fail("a jump not closed with ']'");
        ++pos_;
        // An upper end of -1 means no bound and is left out of the comparison, which would
        // otherwise refuse each `[4-]`.
        if (high >= 0 && low > high) fail("a jump's range runs backwards");
        if (high == 0) fail("a jump of length 0");
        if (insideAlternative && (high < 0 || high > 200))
            fail("a jump over 200 bytes, or without bound, inside alternatives");
        PatternNode node;
        node.kind = PatternNode::Kind::Repeat;
        node.jump = true;
        node.greedy = false;
        node.min = static_cast<int>(low);
        node.max = static_cast<int>(high);
        PatternNode any;
        any.kind = PatternNode::Kind::Bytes;
        any.bytes.set();
        node.children.push_back(std::move(any));
        return node;
    }

    std::string_view body_;
    Place at_;
    std::size_t pos_ = 0;
};

// Works in levels: alternation() splits at `|`, sequence() joins items, single() reads one item
// and quantified() wraps it if a repeat follows. A group goes back to alternation() one level
// deeper, and kMaxNesting bounds that recursion. Case is not handled here; strings() folds the
// finished tree when asked to.
class RegexParser {
public:
    RegexParser(std::string_view body, bool dotAll, Place at)
        : body_(body), dotAll_(dotAll), at_(at) {}

    PatternNode parse() {
        PatternNode node = alternation(0);
        // The levels below leave nothing but a `)` unread, so leftover text means one that was
        // never opened.
        if (pos_ < body_.size()) fail("unmatched ')'");
        return node;
    }

private:
    [[noreturn]] void fail(const std::string& message) {
        throw RuleError{at_, "regular expression: " + message};
    }
    bool more() const { return pos_ < body_.size(); }
    char peek() const { return body_[pos_]; }

    PatternNode alternation(int depth) {
        if (depth > kMaxNesting) fail("groups nested too deeply");
        PatternNode first = sequence(depth);
        // Without a `|` the sequence is returned bare, so an Alternate made here has at least two
        // branches. A branch may be empty: `a|` matches an a or nothing, and strings() later
        // refuses the string for it.
        if (!more() || peek() != '|') return first;
        PatternNode node;
        node.kind = PatternNode::Kind::Alternate;
        node.children.push_back(std::move(first));
        while (more() && peek() == '|') {
            ++pos_;
            node.children.push_back(sequence(depth));
        }
        return node;
    }

    PatternNode sequence(int depth) {
        std::vector<PatternNode> items;
        while (more() && peek() != '|' && peek() != ')') {
            PatternNode atom = single(depth);
            atom = quantified(std::move(atom));
            items.push_back(std::move(atom));
        }
        return concat(std::move(items));
    }

    // Anchors and word edges match a position and no bytes, so there is nothing in them to repeat.
    static bool isQuantifiable(const PatternNode& node) {
        return node.kind != PatternNode::Kind::Start && node.kind != PatternNode::Kind::End &&
               node.kind != PatternNode::Kind::WordEdge &&
               node.kind != PatternNode::Kind::NotWordEdge;
    }

    // Reads "{n}", "{n,}", "{,m}", "{n,m}" at pos_; false (pos_ unchanged) if it is none.
    bool counted(int& low, int& high) {
        // Works on its own position and moves pos_ once the whole form has been seen. A brace that
        // begins no count, as in `a{b}`, can then still be read as an ordinary byte.
        std::size_t p = pos_ + 1;
        auto digits = [&](long& v) {
            const std::size_t start = p;
            v = 0;
            while (p < body_.size() && isDigit(body_[p])) {
                v = v * 10 + (body_[p] - '0');
                // Clamped and not refused at this point, because the text may still prove to be no
                // count. A million stays above the limit checked further down, and a long run of
                // digits cannot overflow.
                if (v > 1'000'000) v = 1'000'000;
                ++p;
            }
            return p > start;
        };
        long lo = 0, hi = 0;
        const bool hasLow = digits(lo);
        if (p < body_.size() && body_[p] == '}') {
            if (!hasLow) return false;
            hi = lo;
        } else if (p < body_.size() && body_[p] == ',') {
            ++p;
            const bool hasHigh = digits(hi);
            if (!hasLow && !hasHigh) return false;
            // `{2,}` has no upper bound. `{,5}` needs nothing here, as its lower bound is already
            // 0.
            if (!hasHigh) hi = -1;
            if (p >= body_.size() || body_[p] != '}') return false;
        } else {
            return false;
        }
        pos_ = p + 1;
        if (lo > kMaxRepeat || hi > kMaxRepeat) fail("repeat count over 32767");
        if (hi >= 0 && lo > hi) fail("repeat range runs backwards");
        low = static_cast<int>(lo);
        high = static_cast<int>(hi);
        return true;
    }

    // Wraps `atom` in a Repeat if a quantifier follows, and takes one at most. The starting values
    // 0 and -1 are those of `*`; `+` raises the lower bound to 1, `?` sets the upper one to 1, and
    // braces set both. A `?` after the quantifier makes it lazy: `a+?` has min 1, no max and
    // greedy off.
    PatternNode quantified(PatternNode atom) {
        bool done = false;
        while (more() && !done) {
            int low = 0, high = -1;
            const char c = peek();
            if (c == '*') {
                ++pos_;
            } else if (c == '+') {
                low = 1;
                ++pos_;
            } else if (c == '?') {
                high = 1;
                ++pos_;
            } else if (c == '{' && counted(low, high)) {
            } else {
                break;
            }
            if (!isQuantifiable(atom)) fail("a repeat of an anchor");
            // A repeat written in parentheses arrives wrapped in a Concat by single(), so `(a+)*`
            // gets past this test.
            if (atom.kind == PatternNode::Kind::Repeat && !atom.jump) fail("a repeat of a repeat");
            PatternNode node;
            node.kind = PatternNode::Kind::Repeat;
            node.min = low;
            node.max = high;
            if (more() && peek() == '?') {
                node.greedy = false;
                ++pos_;
            }
            node.children.push_back(std::move(atom));
            atom = std::move(node);
            done = true;
        }
        // Catches a second quantifier, as in `a**`. The `?` of a lazy one has been consumed by
        // now, so `a*?` passes.
        if (more() && (peek() == '*' || peek() == '+' || (peek() == '?')))
            fail("a repeat of a repeat");
        return atom;
    }

    // Builds the set of the lower-case letter and flips it for the upper-case one: `\d` has 10
    // bytes, `\D` the other 246. For any other letter `known` is false and the set empty. pos_ is
    // not moved, so a caller can also use this just to ask whether an escape is a class.
    static std::bitset<256> classOf(char e, bool& known) {
        std::bitset<256> set;
        known = true;
        switch (e) {
            case 'w':
            case 'W':
                for (int c = 0; c < 256; ++c)
                    if (isIdentChar(static_cast<char>(c))) set.set(c);
                break;
            case 's':
            case 'S':
                for (char c : {' ', '\t', '\n', '\v', '\f', '\r'})
                    set.set(static_cast<unsigned char>(c));
                break;
            case 'd':
            case 'D':
                for (int c = '0'; c <= '9'; ++c) set.set(c);
                break;
            default:
                known = false;
                return set;
        }
        if (e == 'W' || e == 'S' || e == 'D') set.flip();
        return set;
    }

    // An escaped byte at pos_ (just after the backslash) that stands for one byte.
    unsigned char escapedByte() {
        // The caller has checked that a character follows the backslash. It is consumed at once,
        // so `\x` finds its digits at pos_.
        const char e = body_[pos_++];
        switch (e) {
            case 'n':
                return '\n';
            case 't':
                return '\t';
            case 'r':
                return '\r';
            case 'f':
                return '\f';
            case 'a':
                return '\a';
            case 'x': {
                const int hi = more() ? hexValue(peek()) : -1;
                const int lo = pos_ + 1 < body_.size() ? hexValue(body_[pos_ + 1]) : -1;
                if (hi < 0 || lo < 0) fail("\\x wants two hex digits");
                pos_ += 2;
                return static_cast<unsigned char>(hi * 16 + lo);
            }
            default:
                // Other characters stand for themselves, as `\.` does for a dot. A digit would
                // refer back to a group, and the tree has no node for that.
                if (isDigit(e)) unsupported(at_, "a back reference in a regular expression");
                return static_cast<unsigned char>(e);
        }
    }

    PatternNode bytesNode(std::bitset<256> set) {
        PatternNode node;
        node.kind = PatternNode::Kind::Bytes;
        node.bytes = set;
        return node;
    }

    // Reads one item and leaves pos_ behind it. sequence() calls this with a character at hand
    // that is neither `|` nor `)`, so peek() is in range and those two need no case. Characters
    // without a case, `{` and `]` among them, are taken as plain bytes.
    PatternNode single(int depth) {
        const char c = peek();
        PatternNode node;
        switch (c) {
            case '(': {
                ++pos_;
                if (more() && peek() == '?')
                    unsupported(at_, "a (?...) group in a regular expression");
                node = alternation(depth + 1);
                if (!more() || peek() != ')') fail("a group not closed with ')'");
                ++pos_;
                // A group is one item for a repeat that follows it.
                if (node.kind == PatternNode::Kind::Repeat) {
                    PatternNode wrap;
                    wrap.kind = PatternNode::Kind::Concat;
                    wrap.children.push_back(std::move(node));
                    node = std::move(wrap);
                }
                return node;
            }
            case '*':
            case '+':
            case '?':
                fail(std::string("nothing to repeat before '") + c + "'");
            case '.': {
                ++pos_;
                std::bitset<256> set;
                set.set();
                if (!dotAll_) set.reset('\n');
                return bytesNode(set);
            }
            case '^':
                ++pos_;
                node.kind = PatternNode::Kind::Start;
                return node;
            case '$':
                ++pos_;
                node.kind = PatternNode::Kind::End;
                return node;
            case '[':
                return characterClass();
            case '\\': {
                ++pos_;
                if (!more()) fail("a backslash at its end");
                const char e = peek();
                if (e == 'b' || e == 'B') {
                    ++pos_;
                    node.kind =
                        e == 'b' ? PatternNode::Kind::WordEdge : PatternNode::Kind::NotWordEdge;
                    return node;
                }
                bool known = false;
                // Tried before escapedByte(), which would take the d of `\d` for a plain letter.
                std::bitset<256> set = classOf(e, known);
                if (known) {
                    ++pos_;
                    return bytesNode(set);
                }
                return bytesNode(oneByte(escapedByte()));
            }
            default:
                ++pos_;
                return bytesNode(oneByte(static_cast<unsigned char>(c)));
        }
    }

    // Gathers single bytes, ranges and class escapes into one set. A `]` right after the opening
    // is a byte, so `[]a]` holds two; a `-` just before the closing bracket is one as well, so
    // `[a-]` holds an a and a dash.
    PatternNode characterClass() {
        ++pos_;  // '['
        bool negate = false;
        if (more() && peek() == '^') {
            negate = true;
            ++pos_;
        }
        std::bitset<256> set;
        bool first = true;
        for (;;) {
            if (!more()) fail("a class not closed with ']'");
            char c = peek();
            if (c == ']' && !first) {
                ++pos_;
                break;
            }
            first = false;
            int low = -1;
            if (c == '\\') {
                ++pos_;
                if (!more()) fail("a class not closed with ']'");
                bool known = false;
                std::bitset<256> named = classOf(peek(), known);
                if (known) {
                    ++pos_;
                    // A class escape cannot begin a range: in `[\w-z]` the dash is read in the
                    // next round as a byte of its own.
                    set |= named;
                    continue;
                }
                low = escapedByte();
            } else {
                low = static_cast<unsigned char>(c);
                ++pos_;
            }
            // A dash makes a range when something other than `]` follows it. `[a-f]` sets the six
            // values 0x61 to 0x66, both ends included, and equal ends give a single byte.
            if (pos_ + 1 < body_.size() && peek() == '-' && body_[pos_ + 1] != ']') {
                ++pos_;
                int high;
                if (peek() == '\\') {
                    ++pos_;
                    if (!more()) fail("a class not closed with ']'");
                    bool known = false;
                    // Called for `known` alone: a class such as `\d` is no single byte and cannot
                    // be the upper end.
                    classOf(peek(), known);
                    if (known) fail("a range ending in a class");
                    high = escapedByte();
                } else {
                    high = static_cast<unsigned char>(peek());
                    ++pos_;
                }
                if (high < low) fail("a range that runs backwards");
                for (int v = low; v <= high; ++v) set.set(v);
            } else {
                set.set(low);
            }
        }
        if (!negate) return bytesNode(set);
        // Inverted once the whole set is known, so the `^` covers all that was named. The mark
        // lets foldCase() get back to the named bytes.
        PatternNode node = bytesNode(~set);
        node.negated = true;
        return node;
    }

    std::string_view body_;
    bool dotAll_;
    Place at_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Rules and conditions.

enum class Type { Boolean, Integer };

// A condition deeper than this (a chain of thousands of `and`, say) is refused: evaluating it
// would recurse that deep.
constexpr int kMaxHeight = 400;

// Sets `node`'s height from its children's; refuses a condition that grew too deep.
void measure(Expr& node) {
    int height = 0;
    // Looks one level down, so the children must have been measured already. A chain such as `$a
    // and $b and $c` is read in a loop and leans to the left: its height grows by one with each
    // `and` while the parser's recursion stays flat, so the recursion limit does not see it and
    // this check has to.
    for (const Expr& child : node.children) height = std::max(height, child.height);
    node.height = height + 1;
    if (node.height > kMaxHeight) throw SyntaxError{node.place, "condition nested too deeply"};
}

// One object reads one file, into a catalog that may already hold rules of other files; a rule
// name must be new to all of them. A rule enters the catalog after it has been read whole. The
// catalog and the options are held by reference and must outlive the parser.
class RuleParser {
public:
    RuleParser(std::string_view text, const std::string& file, RuleCatalog& catalog,
               const ParseOptions& options)
        : lexer_(text), file_(file), catalog_(catalog), options_(options) {
        // Taken before the push, so this is the index the file is about to get.
        fileIndex_ = catalog.files.size();
        catalog.files.push_back(file);
    }

    // Notes imports and includes and leaves anything else to rule(). What is caught here comes
    // from outside a rule's body or was passed on by rule(), and there is no known point to read
    // on from, so the loop ends. Rules loaded before that stay in the catalog.
    void run() {
        try {
            for (;;) {
                Token token = lexer_.next();
                if (token.type == Token::Type::End) break;
                if (token.type == Token::Type::Ident && token.text == "import") {
                    Token name = lexer_.next();
                    if (name.type != Token::Type::Text)
                        throw SyntaxError{name.place, "import wants a module name in quotes"};
                    // Reported without an exception, so that reading goes on. Rules that use the
                    // module are refused one by one when their conditions name it.
                    report(token.place, "import of module \"" + name.text + "\" is not supported",
                           true, {});
                    continue;
                }
                if (token.type == Token::Type::Ident && token.text == "include") {
                    Token name = lexer_.next();
                    if (name.type != Token::Type::Text)
                        throw SyntaxError{name.place, "include wants a file name in quotes"};
                    report(token.place, "include is not supported (name every rule file or folder)",
                           true, {});
                    continue;
                }
                rule(token);
            }
        } catch (const SyntaxError& e) {
            catalog_.errors.push_back({file_, e.place, e.message, false, {}});
        } catch (const RuleError& e) {
            // A rule error outside a rule's body (a number in the rule's head, say).
            catalog_.errors.push_back({file_, e.place, e.message, false, {}});
        }
    }

private:
    // Trouble marked as unsupported becomes a warning if the options say to skip such rules;
    // anything else is an error in either case.
    void report(Place place, const std::string& message, bool isUnsupported,
                const std::string& ruleName) {
        Diagnostic d{file_, place, message, isUnsupported, ruleName};
        if (isUnsupported && options_.skipUnsupported)
            catalog_.warnings.push_back(std::move(d));
        else
            catalog_.errors.push_back(std::move(d));
    }

    Token expect(const char* punct) {
        Token token = lexer_.next();
        if (token.type != Token::Type::Punct || token.text != punct)
            throw SyntaxError{token.place,
                              std::string("expected '") + punct + "', found " + describe(token)};
        return token;
    }

    // Names the kind of a literal and quotes the text of other tokens, so that a long string is
    // not repeated in a message.
    static std::string describe(const Token& token) {
        switch (token.type) {
            case Token::Type::End:
                return "the end of the file";
            case Token::Type::Number:
                return "a number";
            case Token::Type::Text:
                return "a text string";
            case Token::Type::Regex:
                return "a regular expression";
            case Token::Type::Hex:
                return "a hex string";
            default:
                return "'" + token.text + "'";
        }
    }

    // Finds where the rule whose body starts after `open` ends, lexing as the body would be
    // read; leaves the lexer just after its closing brace.
    void skipBody() {
        // Starts at 1 for the brace already read. Counting tokens and not characters keeps braces
        // in quoted strings, regular expressions, hex strings and comments out of it: in `$a = {
        // 41 }` the braces are part of one Hex token.
        int depth = 1;
        bool value = false;
        while (depth > 0) {
            Token token = lexer_.next(value);
            if (token.type == Token::Type::End)
                throw SyntaxError{token.place, "rule never closed with '}'"};
            // Gives the next token the context strings() gives it after `=`. If the two differed,
            // this pass could find the rule's end in another place than the parse does.
            value = (token.type == Token::Type::Punct && token.text == "=") ||
                    (token.type == Token::Type::Ident && token.text == "matches");
            if (token.type == Token::Type::Punct && token.text == "{") ++depth;
            if (token.type == Token::Type::Punct && token.text == "}") --depth;
        }
    }

    // Reads one rule from its modifiers to its closing brace. Trouble in the head goes straight to
    // run(); a RuleError from the body is reported here, and reading resumes at the saved end.
    // After success no seek is needed, because body() has consumed the closing brace itself.
    void rule(Token token) {
        RuleDef def;
        def.file = fileIndex_;
        def.place = token.place;
        bool isGlobal = false;
        Place globalAt;
        while (token.type == Token::Type::Ident &&
               (token.text == "private" || token.text == "global")) {
            if (token.text == "private") def.isPrivate = true;
            if (token.text == "global") {
                isGlobal = true;
                globalAt = token.place;
            }
            token = lexer_.next();
        }
        if (token.type != Token::Type::Ident || token.text != "rule")
            throw SyntaxError{token.place, "expected 'rule', found " + describe(token)};
        Token name = lexer_.next();
        if (name.type != Token::Type::Ident)
            throw SyntaxError{name.place, "expected the rule's name, found " + describe(name)};
        if (isKeyword(name.text))
            throw SyntaxError{name.place, "'" + name.text + "' is a keyword, not a rule name"};
        def.name = name.text;
        // The name's place replaces that of the first word. The handler below compares against it
        // to recognise a duplicate name.
        def.place = name.place;
        Token next = lexer_.next();
        if (next.type == Token::Type::Punct && next.text == ":") {
            std::set<std::string> seen;
            for (;;) {
                next = lexer_.next();
                // The token that ends the tags is the one checked for `{` below, so it must not be
                // read again.
                if (next.type != Token::Type::Ident) break;
                if (isKeyword(next.text))
                    throw SyntaxError{next.place, "'" + next.text + "' is a keyword, not a tag"};
                if (!seen.insert(next.text).second)
                    throw SyntaxError{next.place, "tag '" + next.text + "' given twice"};
                def.tags.push_back(next.text);
            }
            if (def.tags.empty()) throw SyntaxError{next.place, "expected a tag after ':'"};
        }
        if (next.type != Token::Type::Punct || next.text != "{")
            throw SyntaxError{next.place, "expected '{', found " + describe(next)};
        // The body is lexed once to find its end, then parsed.
        const std::size_t bodyOffset = lexer_.offset();
        const Place bodyPlace = lexer_.place();
        // Finding the end first is what makes recovery possible: after an error in the middle of a
        // body, the parser could not tell where to go on. If there is no end, the SyntaxError goes
        // to run() and the file is given up.
        skipBody();
        const std::size_t endOffset = lexer_.offset();
        const Place endPlace = lexer_.place();
        lexer_.seek(bodyOffset, bodyPlace);

        const std::string ruleName = def.name;
        try {
            // A skipped rule keeps its name taken, so a second one under that name cannot step in
            // for it.
            if (catalog_.byName.count(def.name) || catalog_.skippedNames.count(def.name)) {
                throw SyntaxError{def.place, "a rule named '" + def.name + "' is already loaded"};
            }
            if (isGlobal) unsupported(globalAt, "a global rule");
            body(def);
            // The size before the push is the position the rule is about to take. Later conditions
            // store this number as their reference, so the order of the rules has to stay as it
            // is.
            catalog_.byName.emplace(def.name, catalog_.rules.size());
            catalog_.rules.push_back(std::move(def));
        } catch (const RuleError& e) {
            report(e.place, e.message, e.unsupported, ruleName);
            // Kept so that a later rule referring to this one is told it was not loaded, and not
            // that the name is unknown. That rule is then refused as unsupported and remembered
            // here in turn, so the effect runs along a chain of references.
            if (!catalog_.byName.count(ruleName)) catalog_.skippedNames.emplace(ruleName, e.place);
            lexer_.seek(endOffset, endPlace);
        } catch (const SyntaxError& e) {
            // A duplicate is thrown at the place of the rule's name, which no token in the body
            // can share, so equal places tell it from real syntax trouble.
            if (e.place.line == def.place.line && e.place.column == def.place.column) {
                // A duplicate name: the rule is refused, the file read on.
                catalog_.errors.push_back({file_, e.place, e.message, false, ruleName});
                lexer_.seek(endOffset, endPlace);
                return;
            }
            throw;
        }
    }

    // The sections come in a fixed order; meta and strings may be missing, the condition may not.
    // meta() and strings() return the token that ended them, which is why `token` is tested again
    // without reading another. The strings must be complete before the condition, where names are
    // turned into indices at once.
    void body(RuleDef& def) {
        Token token = lexer_.next();
        if (token.type == Token::Type::Ident && token.text == "meta") {
            expect(":");
            token = meta(def);
        }
        if (token.type == Token::Type::Ident && token.text == "strings") {
            expect(":");
            token = strings(def);
            if (def.strings.empty())
                throw SyntaxError{token.place, "a strings section with no strings"};
        }
        if (token.type != Token::Type::Ident || token.text != "condition")
            throw SyntaxError{token.place, "expected 'condition', found " + describe(token)};
        expect(":");
        rule_ = &def;
        // Started afresh, because an error inside a loop of an earlier rule leaves the count
        // raised.
        loopDepth_ = 0;
        Expr condition = expression(0);
        Token end = lexer_.next();
        if (end.type != Token::Type::Punct || end.text != "}")
            throw SyntaxError{end.place,
                              "expected the end of the condition, found " + describe(end)};
        def.condition = std::move(condition);
        // The marks were set while the condition was read, so this check has to come after it. An
        // anonymous string counts as used through `them` or a set with `$*`.
        for (const StringDef& s : def.strings) {
            if (!s.referenced)
                throw RuleError{s.place, "string " + s.id + " is never used in the condition"};
        }
    }

    // Ends at `strings`, `condition` or a token that is no identifier and returns it; body()
    // decides whether it fits there. Other keywords are accepted as keys, and a key given twice is
    // kept twice.
    Token meta(RuleDef& def) {
        for (;;) {
            Token key = lexer_.next();
            if (key.type != Token::Type::Ident || key.text == "strings" || key.text == "condition")
                return key;
            expect("=");
            MetaDef m;
            m.key = key.text;
            Token value = lexer_.next();
            bool negative = false;
            if (value.type == Token::Type::Punct && value.text == "-") {
                negative = true;
                value = lexer_.next();
                if (value.type != Token::Type::Number)
                    throw SyntaxError{value.place, "expected a number after '-'"};
            }
            if (value.type == Token::Type::Text) {
                m.kind = MetaDef::Kind::Text;
                m.text = value.text;
            } else if (value.type == Token::Type::Number) {
                if (!value.flags.empty()) unsupported(value.place, "a meta value with a fraction");
                m.kind = MetaDef::Kind::Integer;
                // A number token is at most INT64_MAX, so its negation fits.
                m.integer = negative ? -value.number : value.number;
            } else if (value.type == Token::Type::Ident &&
                       (value.text == "true" || value.text == "false")) {
                m.kind = MetaDef::Kind::Boolean;
                m.integer = value.text == "true";
            } else {
                throw SyntaxError{value.place,
                                  "a meta value is a text string, a number, true or false"};
            }
            def.meta.push_back(std::move(m));
        }
    }

    // Reads definitions until a token that is no string name, and returns that token. The order
    // within one matters: the pattern is parsed, then the modifiers are read, then case is folded,
    // since `nocase` can come as the flag `i` or as a word behind the expression.
    Token strings(RuleDef& def) {
        for (;;) {
            Token id = lexer_.next();
            if (id.type != Token::Type::StringId) return id;
            if (id.text.back() == '*')
                throw SyntaxError{id.place, "a string's name cannot end with '*'"};
            // Anonymous strings may repeat and are told apart by index. A named one must be
            // unique, because stringIndex() stops at the first match.
            if (id.text != "$") {
                for (const StringDef& other : def.strings)
                    if (other.id == id.text)
                        throw RuleError{id.place, "string " + id.text + " declared twice"};
            }
            expect("=");
            Token value = lexer_.next(true);
            StringDef s;
            s.id = id.text;
            s.place = id.place;
            if (value.type == Token::Type::Text) {
                s.kind = StringDef::Kind::Text;
                s.text = value.text;
                if (s.text.empty()) throw RuleError{value.place, "string " + s.id + " is empty"};
            } else if (value.type == Token::Type::Hex) {
                s.kind = StringDef::Kind::Hex;
                s.pattern = HexParser(value.text, value.place).parse();
                if (s.pattern.kind == PatternNode::Kind::Empty)
                    throw RuleError{value.place, "hex string " + s.id + " is empty"};
            } else if (value.type == Token::Type::Regex) {
                s.kind = StringDef::Kind::Regex;
                s.dotAll = value.flags.find('s') != std::string::npos;
                s.nocase = value.flags.find('i') != std::string::npos;
                s.pattern = RegexParser(value.text, s.dotAll, value.place).parse();
            } else {
                throw SyntaxError{
                    value.place,
                    "expected a text string, hex string or regular expression, found " +
                        describe(value)};
            }
            Token token = modifiers(s);
            if (s.kind == StringDef::Kind::Regex && s.nocase) foldCase(s.pattern);
            if (s.kind != StringDef::Kind::Text && minimumWidth(s.pattern) == 0)
                throw RuleError{s.place, "string " + s.id + " matches the empty text"};
            // Ensures that at least one form is set: `wide` alone stays wide only, `wide ascii`
            // has both, and no modifier means ascii.
            if (!s.wide) s.ascii = true;
            def.strings.push_back(std::move(s));
            if (token.type != Token::Type::StringId) return token;
            // The modifiers' reader took the next string's name: put it back.
            lexer_.seek(token.offset, token.place);
        }
    }

    // Reads the modifiers after a string; returns the first token after them.
    Token modifiers(StringDef& s) {
        std::set<std::string> seen;
        for (;;) {
            Token token = lexer_.next();
            if (token.type != Token::Type::Ident) return token;
            const std::string& m = token.text;
            static const std::set<std::string> kKnown = {"nocase",  "wide", "ascii",  "fullword",
                                                         "private", "xor",  "base64", "base64wide"};
            // A word that is no modifier ends the list without an error here. In a well-formed
            // rule it is `condition`, and body() complains if it is something else.
            if (!kKnown.count(m)) return token;
            if (!seen.insert(m).second)
                throw SyntaxError{token.place, "modifier '" + m + "' given twice"};
            if (m == "xor" || m == "base64" || m == "base64wide") {
                unsupported(token.place, "the '" + m + "' string modifier");
            }
            // Allowed on each kind of string, so it is handled before the checks by kind.
            if (m == "private") {
                s.isPrivate = true;
                continue;
            }
            if (s.kind == StringDef::Kind::Hex)
                throw RuleError{token.place, "a hex string takes no '" + m + "' modifier"};
            // Unsupported, not wrong: such a rule can be skipped with a warning, while a hex
            // string with the same modifier is an error.
            if (s.kind == StringDef::Kind::Regex && (m == "wide" || m == "fullword"))
                unsupported(token.place, "the '" + m + "' modifier on a regular expression");
            if (m == "nocase") s.nocase = true;
            if (m == "wide") s.wide = true;
            if (m == "ascii") s.ascii = true;
            if (m == "fullword") s.fullword = true;
        }
    }

    // --- conditions -----------------------------------------------------------------------

    Token peekToken(bool value = false) {
        // Lexes the token for real and then puts the position back, so a peek costs a second
        // reading but needs no buffer. An error in the token is thrown from here already.
        const std::size_t offset = lexer_.offset();
        const Place place = lexer_.place();
        Token token = lexer_.next(value);
        lexer_.seek(offset, place);
        return token;
    }
    bool peekPunct(const char* punct) {
        Token t = peekToken();
        return t.type == Token::Type::Punct && t.text == punct;
    }
    bool peekWord(const char* word) {
        Token t = peekToken();
        return t.type == Token::Type::Ident && t.text == word;
    }

    // Counts the levels of recursion open at the moment. The Leave made after each call takes one
    // off again, also when an exception passes through. If this function itself throws, there is
    // no Leave yet, but the error ends the file and the count is not used again.
    void enter(Place place) {
        if (++depth_ > kMaxNesting) throw SyntaxError{place, "condition nested too deeply"};
    }
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    };

    // A higher number binds tighter, and 0 means that the token is no binary operator and ends the
    // expression. The gap at 3 is where `not` belongs; unary() reads its operand from 4 up. The
    // operand of `at` is read from 6 up, so renumbering has to cover those calls too. In `1 + 2 *
    // 3` the 11 of `*` beats the 10 of `+`, so the product is built first.
    static int precedence(const Token& t) {
        if (t.type == Token::Type::Ident) {
            if (t.text == "or") return 1;
            if (t.text == "and") return 2;
            if (t.text == "contains" || t.text == "icontains" || t.text == "startswith" ||
                t.text == "istartswith" || t.text == "endswith" || t.text == "iendswith" ||
                t.text == "iequals" || t.text == "matches")
                return 4;
            return 0;
        }
        if (t.type != Token::Type::Punct) return 0;
        const std::string& p = t.text;
        if (p == "==" || p == "!=") return 4;
        if (p == "<" || p == "<=" || p == ">" || p == ">=") return 5;
        if (p == "|") return 6;
        if (p == "^") return 7;
        if (p == "&") return 8;
        if (p == "<<" || p == ">>") return 9;
        if (p == "+" || p == "-") return 10;
        if (p == "*" || p == "\\" || p == "%") return 11;
        return 0;
    }

    // Expects a token that precedence() has let through and expression() has not refused. With the
    // tests above done, what is left for the last line is `%`.
    static Expr::Kind binaryKind(const std::string& p) {
        if (p == "or") return Expr::Kind::Or;
        if (p == "and") return Expr::Kind::And;
        if (p == "==") return Expr::Kind::Equal;
        if (p == "!=") return Expr::Kind::NotEqual;
        if (p == "<") return Expr::Kind::Less;
        if (p == "<=") return Expr::Kind::LessEqual;
        if (p == ">") return Expr::Kind::Greater;
        if (p == ">=") return Expr::Kind::GreaterEqual;
        if (p == "|") return Expr::Kind::BitOr;
        if (p == "^") return Expr::Kind::BitXor;
        if (p == "&") return Expr::Kind::BitAnd;
        if (p == "<<") return Expr::Kind::ShiftLeft;
        if (p == ">>") return Expr::Kind::ShiftRight;
        if (p == "+") return Expr::Kind::Add;
        if (p == "-") return Expr::Kind::Subtract;
        if (p == "*") return Expr::Kind::Multiply;
        if (p == "\\") return Expr::Kind::Divide;
        return Expr::Kind::Modulo;
    }

    // The type follows from the kind alone. A new kind that yields a number has to be listed here,
    // or it will be refused as an operand.
    static Type typeOf(const Expr& e) {
        switch (e.kind) {
            case Expr::Kind::Integer:
            case Expr::Kind::Filesize:
            case Expr::Kind::Count:
            case Expr::Kind::Offset:
            case Expr::Kind::Length:
            case Expr::Kind::ReadInt:
            case Expr::Kind::Negate:
            case Expr::Kind::BitNot:
            case Expr::Kind::Add:
            case Expr::Kind::Subtract:
            case Expr::Kind::Multiply:
            case Expr::Kind::Divide:
            case Expr::Kind::Modulo:
            case Expr::Kind::ShiftLeft:
            case Expr::Kind::ShiftRight:
            case Expr::Kind::BitAnd:
            case Expr::Kind::BitOr:
            case Expr::Kind::BitXor:
                return Type::Integer;
            default:
                return Type::Boolean;
        }
    }

    void wantInteger(const Expr& e, const char* what) {
        if (typeOf(e) != Type::Integer)
            throw RuleError{e.place, std::string(what) + " wants a number, not a truth value"};
    }

    // Precedence climbing; `minimum` is the lowest precedence this call may take.
    Expr expression(int minimum) {
        // Takes an operand and folds each operator that is strong enough, with its right side,
        // into `left`. In `10 - 4 - 3` the right side is read with a minimum of 11 and stops at
        // the second minus, so `left` becomes 10 - 4 and then (10 - 4) - 3 = 3. A minimum of prec
        // in place of prec + 1 would give 10 - (4 - 3) = 9.
        Expr left = unary();
        for (;;) {
            Token op = peekToken();
            const int prec = precedence(op);
            if (prec == 0 || prec < minimum) return left;
            // Consumed only now, as an operator that is too weak must stay for a caller further
            // out.
            lexer_.next();
            if (op.type == Token::Type::Ident && op.text != "and" && op.text != "or")
                unsupported(op.place, "the '" + op.text + "' operator");
            enter(op.place);
            Leave leave{depth_};
            Expr right = expression(prec + 1);
            Expr node;
            node.kind = binaryKind(op.text);
            node.place = op.place;
            // Comparisons and arithmetic need a number on both sides. `and` and `or` take either
            // type, so `#a and $b` is accepted.
            if (node.kind != Expr::Kind::And && node.kind != Expr::Kind::Or) {
                wantInteger(left, ("'" + op.text + "'").c_str());
                wantInteger(right, ("'" + op.text + "'").c_str());
            }
            node.children.push_back(std::move(left));
            node.children.push_back(std::move(right));
            measure(node);
            left = std::move(node);
        }
    }

    // Handles the prefix operators and leaves the rest to primary(). Each operand adds a level
    // while it is being read, so a long run of `not`, of signs or of opening parentheses meets the
    // nesting limit instead of exhausting the stack.
    Expr unary() {
        Token t = peekToken();
        enter(t.place);
        Leave leave{depth_};
        if (t.type == Token::Type::Ident && t.text == "not") {
            lexer_.next();
            Expr node;
            node.kind = Expr::Kind::Not;
            node.place = t.place;
            // `not` binds below the comparisons and above `and`.
            node.children.push_back(expression(4));
            measure(node);
            return node;
        }
        if (t.type == Token::Type::Ident && t.text == "defined")
            unsupported(t.place, "the 'defined' operator");
        if (t.type == Token::Type::Punct && (t.text == "-" || t.text == "~")) {
            lexer_.next();
            const bool noOf = noOf_;
            noOf_ = true;  // "-1 of them" is (-1) of them
            Expr operand = unary();
            // Puts the old value back and not false, because this sign may stand behind another
            // sign or in the quantifier of a `for`, where a following `of` still has to be left
            // alone.
            noOf_ = noOf;
            wantInteger(operand, t.text == "-" ? "'-'" : "'~'");
            Expr node;
            node.kind = t.text == "-" ? Expr::Kind::Negate : Expr::Kind::BitNot;
            node.place = t.place;
            node.children.push_back(std::move(operand));
            measure(node);
            return maybeOf(std::move(node));
        }
        return primary();
    }

    // A lookup also marks the string as used, so call this just for a real reference in the
    // condition. `name` includes the `$`.
    int stringIndex(const Token& t, std::string_view name) {
        for (std::size_t i = 0; i < rule_->strings.size(); ++i) {
            if (rule_->strings[i].id == name) {
                rule_->strings[i].referenced = true;
                return static_cast<int>(i);
            }
        }
        throw RuleError{t.place, "unknown string " + std::string(name)};
    }

    // The string a $, #, @ or ! token names: its index, or the loop's string for the bare sign.
    int namedString(const Token& t) {
        if (t.text.size() == 1) {
            if (loopDepth_ == 0)
                throw RuleError{t.place, "'" + t.text + "' without a name outside a for loop"};
            // The loop's string changes from round to round, so there is no index to give. Its set
            // has already marked the strings as used.
            return Expr::kLoopString;
        }
        if (t.text.back() == '*')
            throw RuleError{t.place, "a string pattern here wants a set: (" + t.text + ")"};
        // Strings are stored under `$a`, while the token may read `#a`, `@a` or `!a`, so the first
        // character is swapped.
        return stringIndex(t, "$" + t.text.substr(1));
    }

    // Adds the index as children[0], the slot that primaryNode() fills with 1 for a bare `@a` or
    // `!a`, so both spellings give the same form of tree.
    Expr indexed(Expr node) {
        expect("[");
        Expr index = expression(0);
        wantInteger(index, "an index");
        expect("]");
        node.children.push_back(std::move(index));
        return node;
    }

    // Reads what follows `of`: `them`, or a list of names and prefixes in parentheses. The result
    // keeps the written order and any repeats: with $a and $ab declared in that order, `($a, $a*)`
    // gives 0, 0, 1. It is never empty, since `them` without strings and a prefix without a match
    // are refused.
    std::vector<int> stringSet(Place place) {
        std::vector<int> set;
        Token t = lexer_.next();
        if (t.type == Token::Type::Ident && t.text == "them") {
            if (rule_->strings.empty())
                throw RuleError{t.place, "'them' in a rule without strings"};
            for (std::size_t i = 0; i < rule_->strings.size(); ++i) {
                rule_->strings[i].referenced = true;
                set.push_back(static_cast<int>(i));
            }
            return set;
        }
        if (t.type != Token::Type::Punct || t.text != "(") {
            // A plain name is taken for an unsupported feature and costs the rule; any other token
            // is a syntax error and ends the file.
            if (t.type == Token::Type::Ident && !isKeyword(t.text))
                unsupported(t.place, "a set of rules or other values after 'of'");
            throw SyntaxError{t.place, "expected 'them' or a set of strings, found " + describe(t)};
        }
        for (;;) {
            Token id = lexer_.next();
            if (id.type != Token::Type::StringId) {
                if (id.type == Token::Type::Ident && !isKeyword(id.text))
                    unsupported(id.place, "a set of rules after 'of'");
                throw SyntaxError{id.place, "expected a string in the set, found " + describe(id)};
            }
            if (id.text.back() == '*') {
                // `$a*` gives the prefix `$a`, which fits $a itself as well as $ab. `$*` gives `$`
                // and so takes in each string, the anonymous ones too.
                const std::string prefix = id.text.substr(0, id.text.size() - 1);
                bool any = false;
                for (std::size_t i = 0; i < rule_->strings.size(); ++i) {
                    if (rule_->strings[i].id.compare(0, prefix.size(), prefix) == 0) {
                        rule_->strings[i].referenced = true;
                        any = true;
                        // A string named twice counts twice, as `yara` counts it.
                        set.push_back(static_cast<int>(i));
                    }
                }
                if (!any) throw RuleError{id.place, "no string matches " + id.text};
            } else {
                // Anonymous strings share the id `$`, so a bare one could not say which is meant.
                if (id.text == "$") throw SyntaxError{id.place, "'$' in a set"};
                set.push_back(stringIndex(id, id.text));
            }
            Token sep = lexer_.next();
            if (sep.type == Token::Type::Punct && sep.text == ")") break;
            if (sep.type != Token::Type::Punct || sep.text != ",")
                throw SyntaxError{sep.place,
                                  "expected ',' or ')' in the set, found " + describe(sep)};
        }
        (void)place;
        return set;
    }

    // Measures in one place for the many returns of primaryNode(). Measuring again a node that
    // came out of parentheses just gives the same height.
    Expr primary() {
        Expr node = primaryNode();
        measure(node);
        return node;
    }

    // Reads one operand with what belongs to it, such as a position, an index or a set. A number
    // may turn out to be a quantifier, as in `2 of them`, and that shows at the next word, so
    // number forms are passed through maybeOf().
    Expr primaryNode() {
        Token t = lexer_.next(false);
        Expr node;
        node.place = t.place;
        switch (t.type) {
            case Token::Type::Number:
                if (!t.flags.empty()) unsupported(t.place, "a number with a fraction");
                node.kind = Expr::Kind::Integer;
                node.value = t.number;
                return maybeOf(std::move(node));
            case Token::Type::Text:
                unsupported(t.place, "a text string in a condition");
            case Token::Type::Regex:
            case Token::Type::Hex:
                throw SyntaxError{t.place, "unexpected " + describe(t)};
            case Token::Type::StringId: {
                node.string = namedString(t);
                node.kind = Expr::Kind::Found;
                if (peekWord("at")) {
                    lexer_.next();
                    // Reading from 6 up leaves comparisons, `and` and `or` outside: in `$a at 4 +
                    // 2 and $b` the position is 6, and $b is a condition of its own.
                    Expr at = expression(6);
                    wantInteger(at, "'at'");
                    node.kind = Expr::Kind::FoundAt;
                    node.children.push_back(std::move(at));
                } else if (peekWord("in")) {
                    lexer_.next();
                    expect("(");
                    Expr low = expression(0);
                    wantInteger(low, "a range");
                    expect("..");
                    Expr high = expression(0);
                    wantInteger(high, "a range");
                    expect(")");
                    node.kind = Expr::Kind::FoundIn;
                    node.children.push_back(std::move(low));
                    node.children.push_back(std::move(high));
                }
                return node;
            }
            case Token::Type::CountId:
                node.kind = Expr::Kind::Count;
                node.string = namedString(t);
                // Without this test the `in` would be left over and reported as a syntax error,
                // which ends the file instead of costing one rule.
                if (peekWord("in")) unsupported(t.place, "a count in a range (#a in ...)");
                return maybeOf(std::move(node));
            case Token::Type::OffsetId:
            case Token::Type::LengthId:
                node.kind =
                    t.type == Token::Type::OffsetId ? Expr::Kind::Offset : Expr::Kind::Length;
                node.string = namedString(t);
                if (!peekPunct("[")) {
                    // @a and !a alone are the first match's offset and length.
                    Expr one;
                    one.kind = Expr::Kind::Integer;
                    one.value = 1;
                    one.place = t.place;
                    node.children.push_back(std::move(one));
                    return node;
                }
                return indexed(std::move(node));
            case Token::Type::Punct:
                if (t.text == "(") {
                    // Parentheses leave no node, as the shape of the tree carries the grouping. In
                    // `(#a + 1) of them` maybeOf() gets the finished sum as the quantifier.
                    Expr inner = expression(0);
                    expect(")");
                    return maybeOf(std::move(inner));
                }
                throw SyntaxError{t.place, "unexpected " + describe(t)};
            case Token::Type::End:
                throw SyntaxError{t.place, "the condition ends too soon"};
            case Token::Type::Ident:
                break;
        }
        const std::string& w = t.text;
        if (w == "true" || w == "false") {
            node.kind = Expr::Kind::Boolean;
            node.value = w == "true";
            return node;
        }
        if (w == "filesize") {
            node.kind = Expr::Kind::Filesize;
            return maybeOf(std::move(node));
        }
        if (w == "all" || w == "any" || w == "none") {
            node.quantifier = w == "all"   ? Expr::Quantifier::All
                              : w == "any" ? Expr::Quantifier::Any
                                           : Expr::Quantifier::None;
            return ofSet(std::move(node));
        }
        if (w == "for") return forOf(t);
        static const std::set<std::string> kReads = {"uint8",    "uint16", "uint32",  "int8",
                                                     "int16",    "int32",  "uint8be", "uint16be",
                                                     "uint32be", "int8be", "int16be", "int32be"};
        if (kReads.count(w)) {
            node.kind = Expr::Kind::ReadInt;
            // For `uint16be`: the first letter is no i, so unsigned; it ends in "be", so
            // big-endian; the digits give 16 / 8 = 2 bytes. stoi() stops at the b. The list above
            // ensures that there are digits to find.
            node.isSigned = w[0] == 'i';
            node.bigEndian = w.size() > 2 && w.compare(w.size() - 2, 2, "be") == 0;
            const std::size_t digits = w.find_first_of("0123456789");
            node.width = std::stoi(w.substr(digits)) / 8;
            expect("(");
            Expr at = expression(0);
            wantInteger(at, ("'" + w + "'").c_str());
            expect(")");
            node.children.push_back(std::move(at));
            return maybeOf(std::move(node));
        }
        if (w == "entrypoint") unsupported(t.place, "'entrypoint'");
        if (w == "them") throw SyntaxError{t.place, "'them' without a quantifier before 'of'"};
        // Comes after the keywords handled on their own; beyond this line the word can only be a
        // name.
        if (isKeyword(w)) throw SyntaxError{t.place, "unexpected '" + w + "'"};
        // A rule, loaded before this one.
        if (peekPunct(".") || peekPunct("("))
            unsupported(t.place, "'" + w + "' (a module's value or function)");
        // byName holds rules that were read in full before this one, so a reference leads to a
        // smaller index and rules cannot refer to each other in a circle.
        if (auto at = catalog_.byName.find(w); at != catalog_.byName.end()) {
            node.kind = Expr::Kind::RuleRef;
            node.value = static_cast<std::int64_t>(at->second);
            return node;
        }
        if (catalog_.skippedNames.count(w))
            unsupported(t.place, "rule " + w + ", which was not loaded,");
        // This rule is not in byName yet, so without the test it would be called an unknown
        // identifier.
        if (w == rule_->name) throw RuleError{t.place, "rule " + w + " refers to itself"};
        throw RuleError{
            t.place, "unknown identifier '" + w + "' (external variables are not supported)", true};
    }

    // An integer followed by `of` is a quantifier (not a for loop's: that one reads its own).
    Expr maybeOf(Expr node) {
        // noOf_ is set while a sign or a `for` still needs the bare number. In `for 2 of them :
        // (...)` the 2 has to come back alone, or `2 of them` would be taken as a whole and the
        // loop would find no `of`.
        if (noOf_ || !peekWord("of")) return node;
        wantInteger(node, "'of'");
        // The number is about to become a child, and primary() measures just the node on top, so
        // its height has to be right now.
        measure(node);
        Expr of;
        of.place = node.place;
        of.quantifier = Expr::Quantifier::Number;
        of.children.push_back(std::move(node));
        return ofSet(std::move(of));
    }

    // The caller has set the quantifier and, for a number, children[0]; this adds the kind and the
    // set. A position behind the set is refused here by name, since otherwise it would come out as
    // a syntax error and end the file.
    Expr ofSet(Expr node) {
        Token of = lexer_.next();
        if (of.type != Token::Type::Ident || of.text != "of")
            throw SyntaxError{of.place, "expected 'of', found " + describe(of)};
        node.kind = Expr::Kind::Of;
        node.set = stringSet(of.place);
        if (peekWord("at") || peekWord("in"))
            unsupported(peekToken().place, "'of' with 'at' or 'in'");
        return node;
    }

    // Continues after the word `for`. With a number as quantifier the node has two children, the
    // number and then the body; with all, any or none it has the body alone. The body is therefore
    // added last and found with children.back().
    Expr forOf(const Token& start) {
        Expr node;
        node.place = start.place;
        Token q = peekToken();
        if (q.type == Token::Type::Ident &&
            (q.text == "all" || q.text == "any" || q.text == "none")) {
            lexer_.next();
            node.quantifier = q.text == "all"   ? Expr::Quantifier::All
                              : q.text == "any" ? Expr::Quantifier::Any
                                                : Expr::Quantifier::None;
        } else {
            if (q.type == Token::Type::Ident && !isKeyword(q.text))
                unsupported(q.place, "a 'for' loop over anything but strings");
            noOf_ = true;
            // unary() and not expression(): the quantifier is a single operand, so a sum needs
            // parentheses.
            Expr n = unary();
            noOf_ = false;
            wantInteger(n, "'for'");
            node.quantifier = Expr::Quantifier::Number;
            node.children.push_back(std::move(n));
        }
        // In `for any i in (1..3)` the word after the quantifier is `i`, which shows a loop over
        // something else. That is refused as unsupported, so reading goes on with the next rule.
        Token of = lexer_.next();
        if (of.type == Token::Type::Ident && of.text != "of")
            unsupported(of.place, "a 'for' loop over anything but strings");
        if (of.type != Token::Type::Ident)
            throw SyntaxError{of.place,
                              "expected 'of' after the quantifier, found " + describe(of)};
        node.kind = Expr::Kind::ForOf;
        node.set = stringSet(of.place);
        expect(":");
        expect("(");
        // Raised once the set has been read, so a bare `$` means the loop's string in the body
        // alone. With a second loop inside, kLoopString could not say which of the two it stands
        // for.
        ++loopDepth_;
        if (loopDepth_ > 1) unsupported(start.place, "a 'for' loop inside another");
        Expr body = expression(0);
        --loopDepth_;
        expect(")");
        node.children.push_back(std::move(body));
        return node;
    }

    Lexer lexer_;
    std::string file_;
    std::size_t fileIndex_ = 0;
    RuleCatalog& catalog_;
    const ParseOptions& options_;
    // The rule whose condition is being read, a local of rule(); body() sets it anew for each
    // rule.
    RuleDef* rule_ = nullptr;
    int loopDepth_ = 0;
    int depth_ = 0;
    // While set, maybeOf() leaves a following `of` to the caller.
    bool noOf_ = false;
};

}  // namespace

// The fewest bytes a match can have: sequences add up, alternatives take the least, a repeat
// multiplies by its lower bound, and anchors count 0. `(ab|c){2,}` gives 2 * min(2, 1) = 2. Sums
// and products are made as long and capped at INT_MAX, since nested repeats can grow past it.
int minimumWidth(const PatternNode& node) {
    switch (node.kind) {
        case PatternNode::Kind::Bytes:
            return 1;
        case PatternNode::Kind::Concat: {
            long sum = 0;
            for (const auto& child : node.children) sum += minimumWidth(child);
            return static_cast<int>(std::min<long>(sum, INT_MAX));
        }
        case PatternNode::Kind::Alternate: {
            int least = INT_MAX;
            for (const auto& child : node.children) least = std::min(least, minimumWidth(child));
            return node.children.empty() ? 0 : least;
        }
        case PatternNode::Kind::Repeat:
            return static_cast<int>(
                std::min<long>(long(node.min) * minimumWidth(node.children[0]), INT_MAX));
        default:
            return 0;
    }
}

// The most bytes a match can have, or -1 for no limit. As -1 would spoil a sum or a maximum, each
// level tests for it and passes it up. `(ab|c){2,5}` gives 5 * max(2, 1) = 10, and `a+` gives -1.
// Finite results are capped at INT_MAX.
long maximumWidth(const PatternNode& node) {
    switch (node.kind) {
        case PatternNode::Kind::Bytes:
            return 1;
        case PatternNode::Kind::Concat: {
            long sum = 0;
            for (const auto& child : node.children) {
                const long w = maximumWidth(child);
                if (w < 0) return -1;
                sum = std::min(sum + w, long(INT_MAX));
            }
            return sum;
        }
        case PatternNode::Kind::Alternate: {
            long most = 0;
            for (const auto& child : node.children) {
                const long w = maximumWidth(child);
                if (w < 0) return -1;
                most = std::max(most, w);
            }
            return most;
        }
        case PatternNode::Kind::Repeat: {
            const long w = maximumWidth(node.children[0]);
            // An unbounded repeat of something without width is not unbounded: w is 0 there, and
            // the product below gives 0.
            if (w < 0 || (node.max < 0 && w > 0)) return -1;
            return std::min(w * node.max, long(INT_MAX));
        }
        default:
            return 0;
    }
}

// Bad rule text raises no exception to the caller: the trouble is found in the catalog, next to
// the rules that could be read. The parser lives for this one call, so the catalog is all that
// carries over from file to file.
void parseRuleFile(std::string_view text, const std::string& fileName, RuleCatalog& catalog,
                   const ParseOptions& options) {
    RuleParser(text, fileName, catalog, options).run();
}

}  // namespace skorvane::rules::yara
