// Exclusion globs: each segment gets the cheapest test that decides it (most globs are a name,
// a suffix such as "*.bak" or a folder name); other segments are compiled to bytes, sets and
// stars and matched with one backtracking point, the last star seen; '**' segments are matched
// over the path's names the same way.
#include "platform/PathGlobs.h"

#include <fnmatch.h>

#include <algorithm>
#include <map>

namespace skorvane::platform {

namespace {

bool plain(std::string_view text) { return text.find_first_of("*?[\\") == std::string_view::npos; }

// What a '[' opens, read as fnmatch reads it: a bracket expression up to its ']', nothing at
// all (it is an ordinary '['), or a form that makes the whole glob match no name.
struct Bracket {
    enum class Kind { Set, Ordinary, Broken };
    Kind kind;
    std::size_t end = 0;  // Set: the index after its ']'
};

// Element by element: a ']' right after the '[' (or after "[!", "[^") belongs to the set; a
// backslash takes the next character; "[:name:]" is a class when its name is made of the
// letters a to y (else the '[' is a member); "[=c=]" takes exactly one character (else the '['
// is a member); "[." runs to its ".]". A character or collating symbol followed by '-' and
// anything but ']' starts a range. The glob matches no name when a backslash or a "[." is cut by
// the end of the segment, as fnmatch has it; a bracket expression cut otherwise is an ordinary
// '[' (fnmatch reads that one by the name).
Bracket readBracket(std::string_view text, std::size_t open) {
    const std::size_t size = text.size();
    std::size_t at = open + 1;
    if (at < size && (text[at] == '!' || text[at] == '^')) ++at;
    // One element at `at`, a character or a collating symbol; false when the glob is broken.
    auto character = [&]() {
        if (text[at] == '\\') {
            if (at + 1 == size) return false;
            at += 2;
        } else if (text[at] == '[' && at + 1 < size && text[at + 1] == '.') {
            const std::size_t close = text.find(".]", at + 2);
            if (close == std::string_view::npos) return false;
            at = close + 2;
        } else {
            ++at;
        }
        return true;
    };
    for (bool first = true; at < size; first = false) {
        const char c = text[at];
        if (c == ']' && !first) return {Bracket::Kind::Set, at + 1};
        if (c == '[' && at + 1 < size && text[at + 1] == ':') {
            std::size_t name = at + 2;
            while (name < size && text[name] >= 'a' && text[name] < 'z') ++name;
            if (text.substr(name, 2) == ":]") {
                at = name + 2;  // a class: no range after it
                continue;
            }
        } else if (c == '[' && at + 4 < size && text[at + 1] == '=' && text[at + 3] == '=' &&
                   text[at + 4] == ']') {
            at += 5;  // an equivalence class: no range after it
            continue;
        }
        if (!character()) return {Bracket::Kind::Broken};
        if (at < size && text[at] == '-' && (at + 1 == size || text[at + 1] != ']')) {
            ++at;
            if (at == size) return {Bracket::Kind::Ordinary};  // cut: no ']' follows either
            if (!character()) return {Bracket::Kind::Broken};
        }
    }
    return {Bracket::Kind::Ordinary};
}

// The bytes a bracket expression matches, as fnmatch decides them one by one: ranges, classes,
// negation and whatever it makes of odd forms are its own, so that a glob means what it meant.
std::bitset<256> bracketSet(std::string_view bracket) {
    const std::string pattern(bracket);
    std::bitset<256> set;
    char one[2] = {0, 0};
    for (int c = 1; c < 256; ++c) {
        one[0] = static_cast<char>(c);
        if (::fnmatch(pattern.c_str(), one, 0) == 0) set.set(static_cast<std::size_t>(c));
    }
    return set;
}

}  // namespace

bool PathGlobs::matchesAsFnmatch(std::string_view glob) {
    std::size_t start = 0;
    while (start <= glob.size()) {
        std::size_t end = glob.find('/', start);
        if (end == std::string_view::npos) end = glob.size();
        const std::string_view text = glob.substr(start, end - start);
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '\\') {
                ++at;
            } else if (text[at] == '[') {
                const Bracket bracket = readBracket(text, at);
                if (bracket.kind == Bracket::Kind::Ordinary) return false;
                if (bracket.kind == Bracket::Kind::Broken) break;
                at = bracket.end - 1;
            }
        }
        start = end + 1;
    }
    return true;
}

void PathGlobs::compile(std::string_view text, Segment& segment) {
    using Kind = Token::Kind;
    std::map<std::string_view, std::size_t> seen;  // bracket expressions, by how they are written
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '*') {
            if (segment.tokens.empty() || segment.tokens.back().kind != Kind::Star)
                segment.tokens.push_back({Kind::Star, 0, 0});
            ++at;
        } else if (c == '?') {
            segment.tokens.push_back({Kind::Any, 0, 0});
            ++at;
        } else if (c == '\\') {
            // A backslash that ends the glob escapes nothing: fnmatch then matches no name.
            if (at + 1 == text.size()) {
                segment.kind = Segment::Kind::Nothing;
                segment.tokens.clear();
                return;
            }
            segment.tokens.push_back({Kind::Byte, static_cast<unsigned char>(text[at + 1]), 0});
            at += 2;
        } else if (c == '[' && readBracket(text, at).kind != Bracket::Kind::Ordinary) {
            const Bracket bracket = readBracket(text, at);
            if (bracket.kind == Bracket::Kind::Broken) {
                segment.kind = Segment::Kind::Nothing;
                segment.tokens.clear();
                return;
            }
            // Each bracket expression written the same way once: "[ab][ab][ab]" keeps one set.
            const std::string_view written = text.substr(at, bracket.end - at);
            auto [known, added] = seen.try_emplace(written, segment.sets.size());
            if (added) segment.sets.push_back(bracketSet(written));
            segment.tokens.push_back({Kind::Set, 0, static_cast<std::uint32_t>(known->second)});
            at = bracket.end;
        } else {
            segment.tokens.push_back({Kind::Byte, static_cast<unsigned char>(c), 0});
            ++at;
        }
    }
}

// The classic matcher of one star kind: on a mismatch, go back to the last star and let it take
// one byte more. Earlier stars never need to take more, so each pair of a token and a byte of
// the name is looked at at most once after each star: (name + 1) x (tokens + 1) steps at most.
bool PathGlobs::Segment::matchTokens(std::string_view name, std::size_t& steps) const {
    using Part = Token::Kind;
    std::size_t t = 0, n = 0;
    std::size_t starToken = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        ++steps;
        if (t < tokens.size()) {
            const Token& token = tokens[t];
            if (token.kind == Part::Star) {
                starToken = ++t;
                starName = n;
                continue;
            }
            const auto byte = static_cast<unsigned char>(name[n]);
            const bool same = token.kind == Part::Any ||
                              (token.kind == Part::Byte && token.byte == byte) ||
                              (token.kind == Part::Set && sets[token.set].test(byte));
            if (same) {
                ++t;
                ++n;
                continue;
            }
        }
        if (starToken == std::string_view::npos) return false;
        t = starToken;
        n = ++starName;
    }
    while (t < tokens.size() && tokens[t].kind == Part::Star) ++t;
    return t == tokens.size();
}

bool PathGlobs::Segment::matches(std::string_view name, std::size_t& steps) const {
    switch (kind) {
        case Kind::Literal:
            steps += std::min(name.size(), text.size()) + 1;
            return name == text;
        case Kind::Suffix:
            steps += std::min(name.size(), text.size()) + 1;
            return name.size() >= text.size() &&
                   name.compare(name.size() - text.size(), text.size(), text) == 0;
        case Kind::Prefix:
            steps += std::min(name.size(), text.size()) + 1;
            return name.size() >= text.size() && name.compare(0, text.size(), text) == 0;
        case Kind::Contains:
            // A search that may compare the whole text at every start.
            steps += (name.size() + 1) * (text.size() + 1);
            return name.find(text) != std::string_view::npos;
        case Kind::AnyName:
        case Kind::Folders:
            ++steps;
            return true;
        case Kind::Nothing:
            ++steps;
            return false;
        case Kind::Pattern:
            break;
    }
    return matchTokens(name, steps);
}

bool PathGlobs::add(std::string_view glob) {
    Glob result;
    while (!glob.empty() && glob.back() == '/') {
        result.folderOnly = true;
        glob.remove_suffix(1);
    }
    result.anchored = glob.find('/') != std::string_view::npos;
    std::size_t start = 0;
    while (start <= glob.size()) {
        std::size_t end = glob.find('/', start);
        if (end == std::string_view::npos) end = glob.size();
        const std::string_view text = glob.substr(start, end - start);
        start = end + 1;
        if (text.empty()) continue;  // "a//b" is "a/b"
        Segment segment;
        const bool wholeStars = text.find_first_not_of('*') == std::string_view::npos;
        if (wholeStars) {
            segment.kind = text.size() >= 2 && result.anchored ? Segment::Kind::Folders
                                                               : Segment::Kind::AnyName;
            // "**/**" spans no more than "**".
            if (segment.kind == Segment::Kind::Folders && !result.segments.empty() &&
                result.segments.back().kind == Segment::Kind::Folders)
                continue;
        } else if (plain(text)) {
            segment.kind = Segment::Kind::Literal;
            segment.text = std::string(text);
        } else if (text.size() >= 2 && text.front() == '*' && text.back() == '*' &&
                   plain(text.substr(1, text.size() - 2))) {
            segment.kind = Segment::Kind::Contains;
            segment.text = std::string(text.substr(1, text.size() - 2));
        } else if (text.front() == '*' && plain(text.substr(1))) {
            segment.kind = Segment::Kind::Suffix;
            segment.text = std::string(text.substr(1));
        } else if (text.back() == '*' && plain(text.substr(0, text.size() - 1))) {
            segment.kind = Segment::Kind::Prefix;
            segment.text = std::string(text.substr(0, text.size() - 1));
        } else {
            compile(text, segment);
        }
        if (segment.kind == Segment::Kind::Folders) result.spans = true;
        result.segments.push_back(std::move(segment));
    }
    if (result.segments.empty()) return false;
    // "**/name" is "name" at any depth: matched on the name alone, like a glob without '/'.
    if (result.segments.size() == 2 && result.segments[0].kind == Segment::Kind::Folders &&
        result.segments[1].kind != Segment::Kind::Folders) {
        result.segments.erase(result.segments.begin());
        result.anchored = false;
        result.spans = false;
    }
    // A trailing "**" needs something inside: one name of any kind, then any number more.
    if (result.segments.back().kind == Segment::Kind::Folders) {
        Segment one;
        one.kind = Segment::Kind::AnyName;
        result.segments.insert(result.segments.end() - 1, std::move(one));
    }
    globs_.push_back(std::move(result));
    return true;
}

// The names of `relative` against the segments, as matchTokens does bytes against tokens: a
// '**' segment is the star, every other segment matches exactly one name.
bool PathGlobs::matchPath(const std::vector<Segment>& segments, std::string_view relative,
                          std::size_t& steps) {
    const std::size_t none = std::string_view::npos;
    // The name that starts at `at`, and where the next one starts (past the end: no more).
    auto nameAt = [&](std::size_t at) {
        std::size_t slash = relative.find('/', at);
        if (slash == none) slash = relative.size();
        return std::make_pair(relative.substr(at, slash - at), slash + 1);
    };
    const std::size_t end = relative.size() + 1;  // where a name would start after the last one
    std::size_t s = 0, at = 0;
    std::size_t starSegment = none, starAt = 0;
    while (at < end) {
        if (s < segments.size()) {
            const Segment& segment = segments[s];
            if (segment.kind == Segment::Kind::Folders) {
                starSegment = ++s;
                starAt = at;
                continue;
            }
            const auto [name, next] = nameAt(at);
            if (segment.matches(name, steps)) {
                ++s;
                at = next;
                continue;
            }
        }
        if (starSegment == none) return false;
        s = starSegment;
        starAt = nameAt(starAt).second;
        at = starAt;
    }
    while (s < segments.size() && segments[s].kind == Segment::Kind::Folders) ++s;
    return s == segments.size();
}

bool PathGlobs::matches(std::string_view relative, bool folder, std::size_t* steps) const {
    const std::size_t lastSlash = relative.rfind('/');
    const std::string_view name =
        lastSlash == std::string_view::npos ? relative : relative.substr(lastSlash + 1);
    std::size_t depth = 0;  // names in `relative`, counted when an anchored glob needs it
    std::size_t work = 0;
    bool found = false;
    for (const Glob& glob : globs_) {
        if (glob.folderOnly && !folder) continue;
        if (!glob.anchored) {
            if (glob.segments.front().matches(name, work)) {
                found = true;
                break;
            }
            continue;
        }
        if (!glob.spans) {
            if (depth == 0)
                depth =
                    1 + static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
            if (depth != glob.segments.size()) continue;
        }
        if (matchPath(glob.segments, relative, work)) {
            found = true;
            break;
        }
    }
    if (steps) *steps += work;
    return found;
}

}  // namespace skorvane::platform
