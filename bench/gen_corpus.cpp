// gen_corpus: deterministic web-root for benchmarking skorvane-scan.
//
//   gen_corpus [--style prose|portal|help] OUT_DIR [PAGES=20000] [SEED=1]
//
// Three kinds of pages. prose (the default): pages as most sites write them,
// long paragraphs of ordinary English or Chinese, inline stylesheets and
// scripts, LF or CRLF; words like "information" and "description" put
// candidates for "format" and "script" on a large share of lines. portal: old
// Chinese portal pages, many <script> tags, text dense in "s", few of those
// words, any line ends. help: prose pages of a help site about Windows
// settings, a third of which quote registry paths in code samples (C#,
// PowerShell, Python, JavaScript, JSON, .reg values: two backslashes between
// the names, as the keys' signatures have them) and in the running text.
//
// Writes
//   OUT_DIR/www/                the web-root to scan
//   OUT_DIR/expected-hits.txt   exact stdout skorvane-scan must print for
//                               `skorvane-scan OUT_DIR/www`
//   OUT_DIR/pages.tsv           one row per page: which patterns occur in the
//                               normalised text and in the raw bytes (for
//                               checking tools that cannot drop line ends)
//   OUT_DIR/corpus.txt          summary; written last, marks a finished corpus
//
// The same OUT_DIR string, PAGES and SEED always give byte-identical output.
// Expected hits are not taken from what was planted: every page is
// normalised (CR/LF dropped, A-Z lowered) and searched for all patterns, so
// accidental hits are accounted for too.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "prose_words.hpp"
#include "walk.hpp"

namespace {

namespace prose = bench::prose;

// Builds each page in memory as a list of lines, joins them with chosen line ends, works out which
// patterns the result holds, writes it, and keeps the masks by relative path until a walk of the
// finished tree turns them into expected output. Rng drives it: one stream for folders and sizes,
// one stream per page, shared by main and the page generators. Each draw moves that stream on, so
// adding, dropping or reordering one changes what follows in the same stream. Pattern masks come
// from the finished bytes, so they must be taken after planting and joining.
enum class Style { Prose, Portal, Help };

// ---------------------------------------------------------------- rules
// Inside these C++ literals "\\\\" is two backslash characters in the page.
constexpr int kPatterns = 11;
// The value of each name is at once its index in kPatText and kPatName, its bit in a pattern mask
// and its column in pages.tsv. The three lists must therefore be changed together.
enum Pat { SHL, SCRIPT, POLICIES, WINLOGON, IE, LANMAN, RUN, WHG, WORM, AUTOTEST, FORMAT };
// truth() looks for these in text whose A-Z are lowered and whose CR and LF are gone, so an entry
// with a capital or a line end could not be found. Having no line end also makes a match in the
// raw bytes a match in the normalised text.
const char* const kPatText[kPatterns] = {
    "shl.reg",
    "script",
    "software\\\\microsoft\\\\windows\\\\currentversion\\\\policies",
    "software\\\\microsoft\\\\windows\\\\currentversion\\\\winlogon",
    "software\\\\microsoft\\\\internet explorer",
    "software\\\\microsoft\\\\windows\\\\currentversion\\\\network\\\\lanman\\\\rwc$",
    "software\\\\microsoft\\\\windows\\\\currentversion\\\\run",
    "www.whg.test",
    "worm.whb.test/worm.htm",
    "autotest",
    "format",
};
// Used for the "# pattern bits:" heading of pages.tsv, in the same left-to-right order as
// mask_bits() writes the columns.
const char* const kPatName[kPatterns] = {"SHL", "SCRIPT", "POLICIES", "WINLOGON", "IE",    "LANMAN",
                                         "RUN", "WHG",    "WORM",     "AUTOTEST", "FORMAT"};

// A rule hits when every pattern in its mask occurs somewhere in the page. Neither the order of
// the patterns nor the distance between them counts.
struct Rule {
    const char* name;
    unsigned mask;
};
// SHL is 0 and POLICIES is 2, so B(SHL) | B(POLICIES) is 1 | 4 = 5, the mask of the first rule.
constexpr unsigned B(Pat p) { return 1u << p; }
// The order is part of the output: several hits in one page are printed in it, and pages.tsv names
// a rule by its index plus one. The count 13 is also written out in the loops of rules_of(),
// rule_list() and main, and in the draws that choose a rule to plant.
const Rule kRules[13] = {
    {"Script.RegW.a", B(SHL) | B(POLICIES)},
    {"Script.RegW.b", B(SCRIPT) | B(POLICIES)},
    {"Script.RegW.c", B(WINLOGON) | B(SHL)},
    {"Script.RegW.d", B(WINLOGON) | B(SCRIPT)},
    {"Script.RegIE.a", B(IE) | B(SHL)},
    {"Script.RegIE.b", B(IE) | B(SCRIPT)},
    {"Script.RegShare.a", B(LANMAN) | B(SHL)},
    {"Script.RegShare.b", B(LANMAN) | B(SCRIPT)},
    {"Script.RegRun.a", B(RUN) | B(SHL)},
    {"Script.RegRun.b", B(RUN) | B(SCRIPT)},
    {"Script.WHG.a(万花谷)", B(WHG)},
    {"Worm.WHBoy.a(熊猫烧香)", B(WORM)},
    {"Script.Format.a", B(AUTOTEST) | B(FORMAT)},
};

// Turns a pattern mask into a rule mask, bit i standing for kRules[i]. A page with SHL, SCRIPT and
// POLICIES has pattern mask 7, which covers the first two rules (masks 5 and 6) and no other, so
// the result is 3.
unsigned rules_of(unsigned pat_mask) {
    unsigned r = 0;
    for (int i = 0; i < 13; ++i)
        if ((pat_mask & kRules[i].mask) == kRules[i].mask) r |= 1u << i;
    return r;
}

// ---------------------------------------------------------------- rng
// Own generator and own range functions: std:: distributions are not
// guaranteed to give the same numbers across library versions.
struct Rng {
    // State of xoshiro256**. It must not be all zero, or the generator would return zero for ever;
    // the constructor's four words come from different inputs to a one-to-one mix, so at most one
    // of them can be zero.
    uint64_t s[4];
    // SplitMix64. It moves x on through the reference, so successive calls with the same variable
    // give different words.
    static uint64_t splitmix(uint64_t& x) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Seed and stream both enter the start value, so one seed gives many separate sequences. main
    // takes stream 0 for the folder tree and the page sizes and stream i + 1 for page i; how many
    // numbers one page draws does not shift the numbers of the next.
    Rng(uint64_t seed, uint64_t stream) {
        uint64_t x = seed * 0x2545f4914f6cdd1dull ^ (stream + 0x632be59bd9b4e019ull);
        for (auto& v : s) v = splitmix(x);
    }
    // k must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined for a
    // 64-bit value.
    static uint64_t rotl(uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }
    // The result and t are taken from the old state before any word is changed. The five updates
    // then depend on one another in this order.
    uint64_t next() {
        uint64_t r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return r;
    }
    // For n = 0 it returns 0 and draws nothing, so the sequence does not move. The remainder
    // favours low results very slightly, which does not matter for the small n used here.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // range(2, 3) is 2 + below(2), so 2 or 3. hi must not be smaller than lo: a negative count
    // would become a huge unsigned one.
    int range(int lo, int hi) { return lo + int(below(uint64_t(hi - lo + 1))); }  // inclusive
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result
    // can be 0 but not 1, which the callers that scale it to an index rely on.
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Takes one number whatever p is; 0 is never true and 1 always is.
    bool chance(double p) { return unit() < p; }
    // The Box-Muller transform: two uniform draws give one value with mean 0 and deviation 1. The
    // second value the method could give is not kept, so each call costs two draws.
    double normal() {
        double u1 = unit(), u2 = unit();
        // unit() can return 0, whose logarithm is minus infinity; the page size made from it would
        // then be useless.
        if (u1 < 1e-300) u1 = 1e-300;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    // N comes from the array's type, so each entry has the same chance and a repeated entry gets a
    // larger share. Tables such as kExt set their weights that way.
    template <class T, size_t N>
    const T& pick(const T (&a)[N]) {
        return a[below(N)];
    }
};

// ---------------------------------------------------------------- words
// Heavy on 's' on purpose: a scanner that filters on the first byte of
// "script"/"software"/"shl.reg" gets no help from this text.
const char* const kWords[] = {
    "session",  "success",   "assess",    "business", "classes",  "sister",   "mississippi",
    "possess",  "stress",    "status",    "systems",  "scissors", "subsists", "assists",
    "sausages", "sales",     "service",   "support",  "search",   "site",     "sports",
    "stocks",   "shares",    "sss",       "ss",       "s",        "sets",     "seasons",
    "software", "microsoft", "windows",   "settings", "security", "server",   "scripts",
    "scripted", "scrip",     "scripture", "shell",    "shl",      "reg",      "sohu",
    "sina",     "news",      "home",      "login",    "page",     "index",    "the",
    "and",      "is",        "of",        "a",        "to",       "in",       "for",
    "games",    "music",     "movies",    "photos",   "download", "free",     "best",
};
// Words that contain "script"; left out of pages meant to have none.
const char* const kScriptWords[] = {"description", "subscription", "javascript", "transcript",
                                    "scripts",     "postscript",   "manuscript"};
const char* const kChinese[] = {
    "欢迎光临本站，本站提供最新的软件下载与新闻资讯。",
    "版权所有 © 2006 某某网络科技有限公司 保留所有权利",
    "热门文章：系统安全设置技巧大全",
    "友情链接｜关于我们｜联系方式｜网站地图",
    "论坛公告：请勿发布违法信息，谢谢合作！",
};
// "images" and "Images", or "bbs" and "BBS", count as two names and may stand side by side in one
// folder, so OUT_DIR has to be on a file system that tells case apart.
const char* const kFolderWords[] = {
    "news", "images", "bbs",     "static", "archive", "docs",  "article", "html",
    "soft", "down",   "special", "shop",   "blog",    "photo", "music",   "about",
    "help", "old",    "sports",  "game",   "Images",  "BBS",   "Docs",    "News",
    "2006", "2007",   "img",     "upload", "include", "data",
};
const char* const kPageWords[] = {
    "index",   "default",  "news",    "article", "show",     "list",    "view",   "page",
    "detail",  "about",    "contact", "product", "download", "thread",  "post",   "Index",
    "Default", "ShowNews", "2007",    "s",       "ss",       "sitemap", "search",
};

// ---------------------------------------------------------------- page text
struct PageGen {
    // A reference to the page's own generator: main's draws and those made in here take turns on
    // one sequence.
    Rng& r;
    bool plain;  // no "script" anywhere
    std::vector<std::string> lines;

    // On a page that may hold "script", 4 words in 100 come from kScriptWords. A plain page skips
    // that draw and the list.
    const char* word() {
        if (!plain && r.chance(0.04)) return r.pick(kScriptWords);
        const char* w = r.pick(kWords);
        // kWords itself has "scripts", "scripted" and "scripture", which would break the promise
        // of a plain page. "scrip" stays, since it lacks the t.
        if (plain && std::strstr(w, "script")) return "stress";
        return w;
    }
    std::string sentence(int lo = 4, int hi = 14) {
        std::string s;
        int n = r.range(lo, hi);
        for (int i = 0; i < n; ++i) {
            if (i) s += ' ';
            std::string w = word();
            if (i == 0 || r.chance(0.08)) w[0] = char(std::toupper((unsigned char)w[0]));
            s += w;
        }
        return s;
    }
    // One line of a portal page. The kinds from 10 up all contain "script" and the ones below do
    // not, so a plain page draws among the first ten. A new kind has to go on the right side of
    // that border, with both counts in the switch adjusted.
    std::string body_line() {
        int n = int(r.below(1000000));
        switch (r.below(plain ? 10 : 15)) {
            case 0:
                return "<p class=\"summary\">" + sentence(8, 30) + "</p>";
            case 1:
                return "<li><a href=\"/news/show_" + std::to_string(n) + ".html\" title=\"" +
                       sentence() + "\">" + sentence() + "</a></li>";
            case 2:
                return "<td class=\"" + std::string(word()) + "\">" + sentence() + "</td>";
            case 3:
                return std::string("<div class=\"sidebar\">") + r.pick(kChinese) + "</div>";
            case 4:
                return "<!-- " + sentence() + " -->";
            case 5:
                return "<img src=\"/images/" + std::string(word()) + "_" + std::to_string(n) +
                       ".gif\" alt=\"" + sentence(1, 3) + "\" border=\"0\">";
            case 6:
                return ".s" + std::to_string(n % 97) + " { font-size: 12px; color: #333; }";
            case 7:
                return "<span style=\"display:none\">" + sentence(2, 6) + "</span>";
            case 8:
                return "  " + sentence(10, 40);
            case 9:
                return "";
            case 10:
                return "<script type=\"text/javascript\">var s_" + std::to_string(n) + " = \"" +
                       sentence() + "\"; document.write(s_" + std::to_string(n) + ");</script>";
            case 11:
                return "<script src=\"/js/" + std::string(word()) + ".js\"></script>";
            case 12:
                return "<SCRIPT LANGUAGE=\"JavaScript\">window.status=\"" + sentence(2, 5) +
                       "\";</SCRIPT>";
            case 13:
                return "<meta name=\"description\" content=\"" + sentence() + "\">";
            default:
                return "<noscript>" + sentence(2, 6) + "</noscript>";
        }
    }
};

// Strings that look like signatures but are not: partial keys, single
// backslashes, truncated hosts.
std::string near_miss(Rng& r) {
    static const char* const k[] = {
        "HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer",
        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
        "software\\\\microsoft\\\\windows\\\\currentversion\\\\polic",
        "software\\\\microsoft\\\\windows\\\\currentversion\\\\network\\\\lanman\\\\rwc",
        "Software\\\\Microsoft\\\\Internet Explore",
        "shl.re",
        "shl_reg",
        "www.whg.tes",
        "whg.test",
        "worm.whb.test/worm.ht",
        "worm.whb.tes/worm.htm",
        "autotes",
        "auto test",
        "forma t",
    };
    // The space and "-->" after the entry matter. Line ends are dropped before the search, so a
    // bare "shl.re" followed by a line that starts with "g" would become a real "shl.reg".
    return std::string("<!-- ") + r.pick(k) + " -->";
}

// Gives the pattern one of four spellings: as it is, all capitals, each letter by chance, or a
// capital after each character that is not a letter. "shl.reg" in the last style becomes
// "Shl.Reg". Only letters change, and truth() lowers them again, so the pattern still counts.
// `pat` must come in lower case.
std::string render(Rng& r, std::string_view pat) {
    std::string s(pat);
    int style = int(r.below(4));
    bool word_start = true;
    for (auto& c : s) {
        bool letter = c >= 'a' && c <= 'z';
        if (letter) {
            bool up = style == 1 || (style == 2 && r.chance(0.5)) || (style == 3 && word_start);
            if (up) c = char(c - 'a' + 'A');
        }
        word_start = !letter;
    }
    return s;
}

// The first five vanish when CR and LF are dropped, so the scanner's view still has the pattern
// whole. The last leaves two spaces inside it and breaks it for good; the expected hits follow, as
// they are taken from the finished page.
const char* line_end_for_split(Rng& r) {
    static const char* const e[] = {"\n", "\r\n", "\r", "\r\n\r\n", "\n\n", "\r\n  "};
    return r.pick(e);
}

// One planted infection: the snippet line(s) that carry the rule's patterns.
std::vector<std::string> infection_lines(Rng& r, int rule, bool& split_one, bool plain) {
    // Renders a pattern and, if a split is still due, breaks it with a line end. Clearing
    // split_one through the caller's reference limits this to one pattern a page, even when
    // several rules are planted. SCRIPT is passed over and leaves the split for another pattern.
    auto P = [&](Pat p) {
        std::string s = render(r, kPatText[p]);
        if (split_one && p != SCRIPT && s.size() > 1) {
            // The cut lies between 1 and size - 1, so there is at least one character on each
            // side. For "shl.reg", seven long, it is 1 to 6.
            size_t cut = 1 + r.below(s.size() - 1);
            s.insert(cut, line_end_for_split(r));
            split_one = false;
        }
        return s;
    };
    std::vector<std::string> out;
    unsigned m = kRules[rule].mask;
    // SCRIPT stands for "this rule has no registry key"; it is not itself one of the five keys
    // looked for. No rule has more than one of those, so the loop has a single answer.
    Pat key = SCRIPT;
    for (Pat k : {POLICIES, WINLOGON, IE, LANMAN, RUN})
        if (m & B(k)) key = k;
    if (key != SCRIPT) {
        // Text that follows the key in the RegWrite call. The pattern is already complete before
        // it.
        std::string tail = key == LANMAN ? "\\\\Parm1enc"
                           : key == IE   ? "\\\\Main\\\\Start Page"
                                         : "\\\\NoRun";
        std::string w = "ws.RegWrite \"HKCU\\\\" + P(key) + tail + "\", 1, \"REG_DWORD\"";
        // A rule with SCRIPT gets its key inside a script element. Any other gets it in an HTML
        // comment, so the snippet does not bring in "script" and set off the rule's SCRIPT partner
        // by itself.
        if (m & B(SCRIPT)) {
            out.push_back("<" + P(SCRIPT) + " language=\"VBScript\">");
            out.push_back("Set ws = CreateObject(\"WScript.Shell\")");
            out.push_back(w);
            out.push_back("</script>");
        } else {
            out.push_back("<!-- " + w + " -->");
        }
    }
    if (m & B(SHL))
        out.push_back("<a href=\"/down/" + P(SHL) + "\" style=\"display:none\">reg</a>");
    if (m & B(WHG))
        out.push_back("<iframe src=\"http://" + P(WHG) +
                      "/index.htm\" width=\"0\" height=\"0\"></iframe>");
    // Three times in ten the address goes on to "worm.html". It still contains "worm.htm", so the
    // rule hits either way.
    if (m & B(WORM))
        out.push_back("<iframe src=\"http://" + P(WORM) + (r.chance(0.3) ? "l" : "") +
                      "\" width=\"0\" height=\"0\"></iframe>");
    if (m & B(AUTOTEST)) {
        std::string cmd = P(FORMAT) + " c: /" + P(AUTOTEST) + " /q /u";
        // A plain page gets the command in a comment, because a script element would add the one
        // word the page is to be without.
        out.push_back(plain ? "<!-- " + cmd + " -->" : "<script>ws.Run \"" + cmd + "\"</script>");
    }
    return out;
}

// ---------------------------------------------------------------- prose pages
// Pages as most of the web writes them: long paragraphs of ordinary English
// (or Chinese), stylesheets and scripts inline, navigation, lists, tables and
// footers. The words that hold "format" and "script" come at the rates of
// prose_words.hpp, so those two patterns have candidates on a large share of
// lines, as on real sites.
struct WordTable {
    // Holds the pointers only, so the strings must live as long as the table.
    std::vector<const char*> words;
    // Running totals of the weights, one for each word and in the same order; the last is the sum
    // of all.
    std::vector<double> cum;
    // Weights 2 and 3 give the totals 2 and 5. They must be positive, or the totals would not rise
    // and the binary search in pick() would not hold.
    void add(const char* w, double weight) {
        words.push_back(w);
        cum.push_back((cum.empty() ? 0.0 : cum.back()) + weight);
    }
    // Draws a point below the sum and finds the first total above it. With totals 2 and 5, 1.9
    // gives the first word and 2.0 the second. The limit on the index covers a product rounded up
    // to the sum itself. The table must not be empty.
    const char* pick(Rng& r) const {
        double u = r.unit() * cum.back();
        size_t i = size_t(std::upper_bound(cum.begin(), cum.end(), u) - cum.begin());
        return words[std::min(i, words.size() - 1)];
    }
};

// Two levels of choice: first whether a word is special at all, by the rate, then which one, by
// the weights in its table. Plain pages have their own table and rate, without the words that
// contain "script".
struct Vocabulary {
    WordTable common, special, special_plain;
    double special_rate = 0, special_plain_rate = 0;  // per word
    Vocabulary() {
        size_t rank = 0;
        // Weight falls with the position in kCommon: 1/2.7, about 0.37, for the first word, 1/3.7,
        // about 0.27, for the second. Moving a word in that list therefore changes how often it
        // appears.
        for (const char* w : prose::kCommon) common.add(w, 1.0 / (double(rank++) + 2.7));
        for (auto& s : prose::kFormatWords) {
            special.add(s.word, s.rate);
            special_plain.add(s.word, s.rate);
            special_rate += s.rate;
            special_plain_rate += s.rate;
        }
        // Added to `special` alone; special_plain and its rate go without them.
        for (auto& s : prose::kScriptWords) {
            special.add(s.word, s.rate);
            special_rate += s.rate;
        }
        for (auto& s : prose::kNearWords) {
            special.add(s.word, s.rate);
            special_plain.add(s.word, s.rate);
            special_rate += s.rate;
            special_plain_rate += s.rate;
        }
        // The tables state rates per 10,000 words. A sum of 150 becomes a chance of 0.015 for each
        // word. The weights inside the tables need no such step, as only their proportions count.
        special_rate /= 1e4;
        special_plain_rate /= 1e4;
    }
};
// Built on the first call and shared by all prose pages afterwards; nothing changes it once it
// stands.
const Vocabulary& vocabulary() {
    static const Vocabulary v;
    return v;
}

// The cast matters for words that start with a byte above 127: toupper() is undefined for a
// negative value other than EOF.
std::string capitalised(std::string w) {
    if (!w.empty()) w[0] = char(std::toupper((unsigned char)w[0]));
    return w;
}

// Filled by position in main, so the order of the fields is part of how it is used. It writes into
// the caller's list of lines and draws from the caller's generator; both must outlive it. The
// calls go head(), then blocks, then tail().
struct ProseGen {
    Rng& r;
    bool plain;    // no "script" anywhere
    bool chinese;  // the running text is Chinese
    int wrap;      // 0: a paragraph is one line; else the column text is wrapped at
    const char* site;
    size_t target;  // the page's size; a small page gets a small head
    std::vector<std::string>& L;
    // Counts what goes through line(), with two bytes for a CRLF. Near misses and infections,
    // which main puts straight into the list, are not in it.
    size_t est = 0;  // bytes so far

    void line(std::string s) {
        est += s.size() + 2;
        L.push_back(std::move(s));
    }
    // A special word comes up with its own rate per 10,000: the chance of choosing the table is
    // the sum of the rates, and the word's share of the table is its rate over that sum.
    const char* word() {
        const Vocabulary& v = vocabulary();
        if (r.chance(plain ? v.special_plain_rate : v.special_rate))
            return (plain ? v.special_plain : v.special).pick(r);
        return v.common.pick(r);
    }
    std::string words(int lo, int hi) {
        std::string s;
        for (int i = 0, n = r.range(lo, hi); i < n; ++i) {
            if (i) s += ' ';
            s += word();
        }
        return s;
    }
    std::string title(int lo, int hi) {
        std::string s;
        for (int i = 0, n = r.range(lo, hi); i < n; ++i) {
            if (i) s += ' ';
            s += capitalised(word());
        }
        return s;
    }
    // The empty host gives a link that starts at the site's root, "/word/word-123.html".
    std::string url() {
        static const char* const hosts[] = {"https://www.example.org", "https://en.example.com",
                                            "http://www.example.net", ""};
        return std::string(r.pick(hosts)) + "/" + word() + "/" + word() + "-" +
               std::to_string(r.below(10000)) + ".html";
    }
    // One English sentence, now and then with a link or an emphasis inside.
    std::string sentence(int lo = 6, int hi = 28) {
        std::string s;
        int n = r.range(lo, hi);
        for (int i = 0; i < n; ++i) {
            if (i) s += r.chance(0.06) ? ", " : " ";
            std::string w = word();
            if (i == 0) w = capitalised(w);
            // The link or emphasis takes in one extra word, so a sentence can come out longer than
            // n. The first word is capitalised before it is wrapped; otherwise the "<" of the tag
            // would be the character raised.
            if (r.chance(0.015)) {
                uint64_t k = r.below(3);
                std::string more = w + " " + word();
                w = k == 0   ? "<a href=\"" + url() + "\">" + more + "</a>"
                    : k == 1 ? "<em>" + more + "</em>"
                             : "<strong>" + more + "</strong>";
            }
            s += w;
        }
        // "." stands here five times in nine, so most sentences end with it.
        static const char* const ends[] = {".", ".", ".", ".", ".", "?", "!", ":", ";"};
        return s + r.pick(ends);
    }
    std::string zh_sentence() {
        std::string s;
        for (int i = 0, n = r.range(6, 24); i < n; ++i) {
            if (i && r.chance(0.12)) s += "，";
            // About 3 units in 100 are words of the English vocabulary, so Chinese pages also
            // offer candidates for "format" and, unless plain, for "script".
            if (r.chance(0.03)) {
                s += ' ';
                s += word();
                s += ' ';
            } else {
                s += r.pick(prose::kChineseWords);
            }
        }
        return s + "。";
    }
    std::string text(int sentences_lo, int sentences_hi) {
        std::string s;
        for (int i = 0, n = r.range(sentences_lo, sentences_hi); i < n; ++i) {
            if (!chinese && i) s += ' ';
            s += chinese ? zh_sentence() : sentence();
        }
        return s;
    }
    // `open` + `body` + `close`, wrapped at spaces (English) or after "。"
    // (Chinese) when the page wraps its text.
    void block(const std::string& indent, const std::string& open, const std::string& body,
               const std::string& close) {
        // Tags are wrapped along with the text, so a line may break inside a tag at the space
        // before an attribute. Lengths are bytes, not characters: a Chinese character usually
        // takes three.
        std::string all = open + body + close;
        if (wrap == 0 || all.size() <= size_t(wrap)) {
            line(indent + all);
            return;
        }
        std::string cur = indent;
        size_t i = 0;
        while (i < all.size()) {
            size_t next;
            if (chinese) {
                // A break is allowed just after a full stop here, so a long Chinese sentence stays
                // on one line and may pass the limit.
                size_t p = all.find("。", i);
                next = p == std::string::npos ? all.size() : p + std::strlen("。");
            } else {
                // From the second piece on, i points at the space that ended the piece before.
                // Searching from i would find that same space again and the loop would not move.
                size_t p = all.find(' ', i + 1);
                next = p == std::string::npos ? all.size() : p;
            }
            std::string piece = all.substr(i, next - i);
            // The first test keeps a piece that is longer than the whole width from leaving an
            // empty line in front of it: it goes alone on a line that is too long.
            if (cur.size() > indent.size() && cur.size() + piece.size() > size_t(wrap)) {
                line(cur);
                cur = indent;
                // The line end takes the place of the space. In the scanner's view, where line
                // ends vanish, the words on both sides then run together, so a wrapped "Internet
                // Explorer" is no longer the IE pattern when the next line has no indent.
                if (!chinese && !piece.empty() && piece[0] == ' ') piece.erase(0, 1);
            }
            cur += piece;
            i = next;
        }
        if (cur.size() > indent.size()) line(cur);
    }

    void css(const std::string& indent, int rules) {
        static const char* const props[] = {
            "margin: 0 auto;",
            "padding: 10px 20px;",
            "color: #333;",
            "background: #fff;",
            "font-size: 14px;",
            "line-height: 1.6;",
            "font-weight: bold;",
            "text-decoration: none;",
            "text-transform: uppercase;",
            "display: flex;",
            "border-bottom: 1px solid #ddd;",
            "max-width: 960px;",
            "transition: opacity 0.3s ease;",
            "transform: translateY(-2px);",
            "font-family: Georgia, \"Times New Roman\", serif;",
            "font-family: \"Helvetica Neue\", Arial, sans-serif;",
            "list-style: none;",
            "box-shadow: 0 1px 3px rgba(0, 0, 0, 0.2);",
            "white-space: nowrap;",
            "overflow: hidden;",
            "position: relative;",
            "float: left;",
            "width: 100%;",
        };
        for (int k = 0; k < rules; ++k) {
            if (r.chance(0.05)) line(indent + "@media (max-width: 640px) {");
            std::string sel = r.chance(0.5) ? "." + std::string(word()) + "-" + word()
                                            : std::string(r.chance(0.5) ? "#" : ".") + word();
            if (r.chance(0.3)) sel += " a:hover";
            line(indent + sel + " {");
            for (int p = 0, n = r.range(1, 6); p < n; ++p) line(indent + "  " + r.pick(props));
            line(indent + "}");
        }
    }
    // The result is used as a variable name, an id or part of a class, where an apostrophe or
    // hyphen would not do. A word without a single letter becomes "item".
    std::string ident() {
        std::string w = word();
        std::string id;
        for (char c : w)
            if (std::isalpha((unsigned char)c)) id += c;
        return id.empty() ? "item" : id;
    }
    // The text goes between quotes in an attribute or a string, and a quote of its own would end
    // that early.
    std::string quoted_words() {
        std::string s = words(2, 8);
        for (auto& c : s)
            if (c == '"' || c == '\'') c = ' ';
        return s;
    }
    // Reached through script_block() alone, which is called only for pages that are not plain.
    // That is why the statements may contain "javascript:".
    void js(const std::string& in, int statements) {
        for (int k = 0; k < statements; ++k) {
            // Both names are drawn for each statement, also for the kinds that use one or neither.
            std::string a = ident(), b = ident();
            switch (r.below(14)) {
                case 0:
                    line(in + "var " + a + " = document.getElementById(\"" + b + "\");");
                    break;
                case 1:
                    // A function name starting with "format", like the DateTimeFormat statement
                    // below, gives the FORMAT pattern a candidate in ordinary code.
                    line(in + "function format" + capitalised(a) + "(value) {");
                    line(in + "  return value.toFixed(2) + \" " + b + "\";");
                    line(in + "}");
                    break;
                case 2:
                    line(in + "window.addEventListener(\"load\", function () {");
                    line(in + "  document.body.classList.add(\"" + a + "-" + b + "\");");
                    line(in + "});");
                    break;
                case 3:
                    line(in + "var t0 = performance.now();");
                    break;
                case 4:
                    line(in + "if (navigator.platform.indexOf(\"Win\") === 0) {");
                    line(in + "  document.documentElement.className += \" windows\";");
                    line(in + "}");
                    break;
                case 5:
                    line(in + a + ".style.transform = \"translateY(\" + offset + \"px)\";");
                    break;
                case 6:
                    line(in + "dataLayer.push({ \"event\": \"" + a + "\", \"category\": \"" + b +
                         "\", \"label\": \"" + quoted_words() + "\" });");
                    break;
                case 7:
                    line(in + "var " + a +
                         " = new Intl.DateTimeFormat(\"en-US\", { year: \"numeric\", month: "
                         "\"long\" }).format(new Date());");
                    break;
                case 8:
                    line(in + "console.log(\"" + quoted_words() + "\");");
                    break;
                case 9:
                    line(in + "$(\"#" + a + "\").on(\"click\", function (e) {");
                    line(in + "  e.preventDefault();");
                    line(in + "  $(this).toggleClass(\"" + b + "\");");
                    line(in + "});");
                    break;
                case 10:
                    line(in + "var msg = \"" + quoted_words() + "\";");
                    break;
                case 11:
                    line(in + "for (var i = 0; i < items.length; i++) {");
                    line(in + "  items[i].setAttribute(\"data-" + a + "\", i);");
                    line(in + "}");
                    break;
                case 12:
                    line(in + "document.write('<a href=\"javascript:void(0)\" class=\"" + a +
                         "\">" + quoted_words() + "</a>');");
                    break;
                default:
                    line(in + "// " + words(3, 12));
                    break;
            }
        }
    }
    void script_block(const std::string& indent, int statements) {
        line(indent + (r.chance(0.5) ? "<script>" : "<script type=\"text/javascript\">"));
        js(indent + "  ", statements);
        line(indent + "</script>");
    }

    void head() {
        line("<!DOCTYPE html>");
        line(chinese ? "<html lang=\"zh-CN\">" : "<html lang=\"en\">");
        line("<head>");
        line("<meta charset=\"utf-8\">");
        // Drawn once and used twice, in the title element and in the h1, so the two agree.
        std::string t = chinese ? zh_sentence() : title(2, 7);
        line("<title>" + t + " | " + site + "</title>");
        // "description" holds "script": pages meant to have none go without.
        if (!plain) line("<meta name=\"description\" content=\"" + quoted_words() + "\">");
        line("<meta name=\"keywords\" content=\"" + std::string(word()) + ", " + word() + ", " +
             word() + "\">");
        line("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
        // Holds "format" in a page's head. Without "autotest" it makes no hit.
        if (r.chance(0.2)) line("<meta name=\"format-detection\" content=\"telephone=no\">");
        line("<link rel=\"stylesheet\" href=\"/css/site.css\">");
        if (r.chance(0.7)) {
            line("<style>");
            // The number of style rules grows with the page: a target of 8192 allows up to 10,
            // 24,000 and more up to 30, and the smallest pages get one.
            css("  ", r.range(1, int(std::clamp<size_t>(target / 800, 1, 30))));
            line("</style>");
        }
        if (!plain) {
            if (r.chance(0.6)) line("<script src=\"/js/jquery.min.js\"></script>");
            if (r.chance(0.25)) {
                line("<script type=\"application/ld+json\">");
                line(
                    "{\"@context\": \"https://schema.org\", \"@type\": \"Article\", "
                    "\"headline\": \"" +
                    quoted_words() + "\", \"description\": \"" + quoted_words() +
                    "\", \"author\": {\"@type\": \"Person\", \"name\": \"" + r.pick(prose::kNames) +
                    "\"}, \"datePublished\": \"20" + std::to_string(r.range(10, 24)) + "-0" +
                    std::to_string(r.range(1, 9)) + "-1" + std::to_string(r.range(0, 9)) + "\"}");
                line("</script>");
            }
            // A script in the head of half the pages that are not plain; its greatest length
            // follows the target as the style sheet's does, from 1 to 10 statements.
            if (r.chance(0.5))
                script_block("", r.range(1, int(std::clamp<size_t>(target / 1000, 1, 10))));
        }
        line("</head>");
        line("<body>");
        line("<header class=\"site-header\">");
        line("  <a class=\"logo\" href=\"/\">" + std::string(site) + "</a>");
        line("  <nav>");
        line("    <ul>");
        for (int k = 0, n = r.range(4, 9); k < n; ++k) {
            std::string w = chinese ? r.pick(prose::kChineseWords) : capitalised(word());
            line("      <li><a href=\"/" + std::string(word()) + "/\">" + w + "</a></li>");
        }
        line("    </ul>");
        line("  </nav>");
        line("</header>");
        line("<main>");
        line("<article>");
        line("<h1>" + t + "</h1>");
        // The day stops at 28, so the date exists in each month.
        line("<p class=\"byline\">" + std::string(r.pick(prose::kNames)) + ", " +
             r.pick(prose::kMonths) + " " + std::to_string(r.range(1, 28)) + ", " +
             std::to_string(r.range(1998, 2024)) + "</p>");
    }
    // A registry key under SOFTWARE\Microsoft as a help page names it: mostly keys no signature
    // holds, now and then one that a signature does (Internet Explorer's, Run).
    std::string registry_key() {
        static const char* const roots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKLM",
                                            "HKCU"};
        static const char* const keys[] = {
            "Office\\\\16.0\\\\Word\\\\Options",
            "Office\\\\16.0\\\\Outlook\\\\Preferences",
            "Windows NT\\\\CurrentVersion\\\\Fonts",
            "Windows NT\\\\CurrentVersion\\\\ProfileList",
            "Windows\\\\CurrentVersion\\\\Explorer\\\\Advanced",
            "Windows\\\\CurrentVersion\\\\Uninstall",
            "Windows\\\\CurrentVersion\\\\App Paths",
            "Windows\\\\CurrentVersion\\\\Themes\\\\Personalize",
            "Windows\\\\CurrentVersion\\\\Explorer\\\\User Shell Folders",
            "Windows\\\\Windows Error Reporting",
            "Windows Defender\\\\Exclusions\\\\Paths",
            "Windows Search",
            "OneDrive",
            "Edge\\\\Main",
            "Cryptography",
            "Windows\\\\CurrentVersion\\\\WindowsUpdate\\\\Auto Update",
            "Windows\\\\CurrentVersion\\\\DeliveryOptimization\\\\Config",
            "Input\\\\Settings",
            "Notepad",
            "Windows\\\\DWM",
        };
        static const char* const rare[] = {"Internet Explorer\\\\Main",
                                           "Windows\\\\CurrentVersion\\\\Run"};
        const bool lower = r.chance(0.3);
        std::string soft = lower ? "Software" : "SOFTWARE";
        // One time in a hundred the key completes the IE or RUN pattern. On a page that also has
        // "script", that is a hit nobody planted, and the expected output lists it because it is
        // worked out from the page's text.
        const char* key = r.chance(0.01) ? r.pick(rare) : r.pick(keys);
        return std::string(r.pick(roots)) + "\\\\" + soft + "\\\\Microsoft\\\\" + key;
    }
    std::string registry_value() {
        static const char* const values[] = {"Start_ShowClassicMode",
                                             "DisableAutoUpdate",
                                             "AutoSave",
                                             "TaskbarAl",
                                             "HideFileExt",
                                             "EnableTransparency",
                                             "NoAutoRebootWithLoggedOnUsers",
                                             "SystemUsesLightTheme",
                                             "ShowRecent"};
        return r.pick(values);
    }
    // A code sample that reads or writes a key, or the key named in a sentence.
    void registry_block() {
        const std::string key = registry_key();
        // The root's name is followed by two backslashes, hence the 2: "HKLM\\SOFTWARE\\Microsoft"
        // becomes "SOFTWARE\\Microsoft". The patterns start at "software", so a key cut this way
        // can still match.
        const std::string underRoot = key.substr(key.find('\\') + 2);  // as an opened root sees it
        const std::string value = registry_value();
        const std::string number = std::to_string(r.below(3));
        // Each pass turns the first remaining pair into one backslash, until no pair is left. The
        // registry patterns want two, so this spelling matches none of them.
        std::string single = key;  // as a person writes it, or a .reg file's section
        for (std::size_t at; (at = single.find("\\\\")) != std::string::npos;)
            single.replace(at, 2, "\\");
        std::uint64_t kind = r.below(7);
        if (plain && kind == 3) kind = 4;  // a plain page holds no "script", not even WScript
        switch (kind) {
            case 0:  // C#
                line("<pre><code class=\"language-csharp\">");
                line("using var key = Registry.CurrentUser.OpenSubKey(\"" + underRoot + "\");");
                line("var current = Registry.GetValue(\"" + key + "\", \"" + value + "\", null);");
                line("Console.WriteLine($\"" + value + " = {current}\");");
                line("</code></pre>");
                break;
            case 1:  // PowerShell
                line("<pre><code class=\"language-powershell\">");
                line("$path = \"Registry::" + key + "\"");
                line("Set-ItemProperty -Path $path -Name \"" + value + "\" -Value " + number);
                line("Get-ItemProperty -Path $path | Select-Object " + value);
                line("</code></pre>");
                break;
            case 2:  // Python
                line("<pre><code class=\"language-python\">");
                line("import winreg");
                line("with winreg.OpenKey(winreg.HKEY_CURRENT_USER, \"" + underRoot + "\") as k:");
                line("    value, kind = winreg.QueryValueEx(k, \"" + value + "\")");
                line("</code></pre>");
                break;
            case 3:  // JavaScript (Windows Script Host)
                line("<pre><code class=\"language-js\">");
                line("var shell = new ActiveXObject(\"WScript.Shell\");");
                line("var old = shell.RegRead(\"" + key + "\\\\" + value + "\");");
                line("shell.RegWrite(\"" + key + "\\\\" + value + "\", " + number +
                     ", \"REG_DWORD\");");
                line("</code></pre>");
                break;
            case 4:  // JSON of a management tool
                line("<pre><code class=\"language-json\">{");
                line("  \"path\": \"" + key + "\",");
                line("  \"name\": \"" + value + "\", \"type\": \"dword\", \"data\": " + number);
                line("}</code></pre>");
                break;
            case 5:  // a .reg file: keys with one backslash, paths in values with two
                line("<pre><code>Windows Registry Editor Version 5.00");
                line("");
                line("[" + single + "]");
                // `number` is 0, 1 or 2, a single digit, which the seven zeros fill up to the
                // eight a dword has.
                line("\"" + value + "\"=dword:0000000" + number);
                line("\"Location\"=\"" + key + "\"");
                line("</code></pre>");
                break;
            default:  // the running text, as written by hand: one backslash, or two
                // The one kind that goes through block() and may be wrapped; the code samples use
                // line(), so their lines stay as written.
                block("", "<p>",
                      sentence(6, 18) + " Open <code>" + (r.chance(0.5) ? single : key) +
                          "</code> and set <code>" + value + "</code> to " + number + ". " +
                          sentence(6, 18),
                      "</p>");
                break;
        }
    }

    void body_block() {
        // The numbers set the mix: 12 to 21 have no case of their own and fall to the paragraph,
        // 10 of 25 blocks, or 10 of 22 on a plain page. Scripts sit at the top, 22 to 24, so the
        // smaller range leaves them out.
        switch (r.below(plain ? 22 : 25)) {
            case 0:
            case 1:
            case 2:
                if (chinese)
                    block("", "<h2>", zh_sentence(), "</h2>");
                else {
                    std::string h = std::to_string(r.range(2, 3));
                    line("<h" + h + ">" + title(2, 8) + "</h" + h + ">");
                }
                break;
            case 3:
            case 4: {
                std::string list = r.chance(0.5) ? "ul" : "ol";
                line("<" + list + ">");
                for (int k = 0, n = r.range(3, 8); k < n; ++k)
                    block("  ", "<li>", chinese ? zh_sentence() : sentence(3, 16), "</li>");
                line("</" + list + ">");
                break;
            }
            case 5:
                block("", "<blockquote><p>", text(1, 3), "</p></blockquote>");
                break;
            case 6: {
                line("<table class=\"" + std::string(word()) + "\">");
                line("  <tr><th>" + title(1, 2) + "</th><th>" + title(1, 2) + "</th><th>" +
                     title(1, 2) + "</th></tr>");
                for (int k = 0, n = r.range(2, 12); k < n; ++k)
                    line("  <tr><td>" + words(1, 4) + "</td><td>" +
                         std::to_string(r.below(100000)) + "</td><td>" + words(1, 6) +
                         "</td></tr>");
                line("</table>");
                break;
            }
            case 7:
                line("<figure>");
                line("  <img src=\"/images/" + ident() + "-" + std::to_string(r.below(9999)) +
                     ".jpg\" alt=\"" + quoted_words() + "\" width=\"640\" height=\"480\">");
                block("  ", "<figcaption>", chinese ? zh_sentence() : sentence(4, 14),
                      "</figcaption>");
                line("</figure>");
                break;
            case 8:
                line("<pre><code>");
                for (int k = 0, n = r.range(2, 10); k < n; ++k)
                    line("$ " + ident() + " --" + ident() + " " + ident() + ".txt");
                line("</code></pre>");
                break;
            case 9:
                line("<!-- " + words(3, 10) + " -->");
                break;
            case 10:
                line(
                    "<form action=\"/search\" method=\"get\"><input type=\"text\" name=\"q\" "
                    "placeholder=\"" +
                    title(1, 2) + "\"><button type=\"submit\">" + title(1, 1) + "</button></form>");
                break;
            case 11:
                block("", "<p lang=\"zh\">", zh_sentence() + zh_sentence(), "</p>");
                break;
            case 22:
            case 23:
            case 24:
                script_block("", r.range(1, 8));
                break;
            default:
                block("", "<p>", text(2, 10), "</p>");
                break;
        }
    }
    void tail() {
        line("</article>");
        line("</main>");
        line("<footer class=\"site-footer\">");
        // "information" contains "format", so each page that gets this footer has the FORMAT
        // pattern. There, "autotest" alone is enough for the last rule. The two ranges of years do
        // not overlap, so the first is the earlier.
        block("  ", "<p>",
              "&copy; " + std::to_string(r.range(1998, 2012)) + "-" +
                  std::to_string(r.range(2013, 2024)) + " " + site +
                  ". All rights reserved. For more information, see our <a "
                  "href=\"/privacy/\">privacy policy</a> or <a href=\"/contact/\">contact us</a>.",
              "</p>");
        line("</footer>");
        if (!plain) {
            line("<script src=\"/js/site.js\"></script>");
            if (r.chance(0.7))
                script_block("", r.range(1, int(std::clamp<size_t>(target / 600, 1, 20))));
        }
    }
};

// ---------------------------------------------------------------- truth
void lower_ascii(std::string& s) {
    // Written out for A-Z instead of using the locale: the bytes of UTF-8 Chinese stay as they
    // are.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}
// Works with lengths, so a zero byte in the page would not end the search early.
bool contains(const std::string& hay, const char* needle) {
    return memmem(hay.data(), hay.size(), needle, std::strlen(needle)) != nullptr;
}
// Pattern mask of the scanner's view (CR/LF removed, lowered) and of the raw
// bytes lowered (what a byte-matching tool with case folding sees).
void truth(const std::string& page, unsigned& norm, unsigned& raw) {
    std::string t;
    t.reserve(page.size());
    // Dropping the line ends joins the lines: "shl." CRLF "REG" becomes "shl.reg" and sets the bit
    // in `norm`, but not in `raw`, where the line end still stands.
    for (char c : page)
        if (c != '\r' && c != '\n') t += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    norm = 0;
    for (int p = 0; p < kPatterns; ++p)
        if (contains(t, kPatText[p])) norm |= 1u << p;
    raw = 0;
    // Without a normalised match there can be no raw one, so most of the second copy and search is
    // saved on pages with no pattern.
    if (!norm) return;
    std::string l = page;
    lower_ascii(l);
    for (int p = 0; p < kPatterns; ++p)  // raw hits are a subset of normalised ones
        if ((norm >> p & 1) && contains(l, kPatText[p])) raw |= 1u << p;
}

// ---------------------------------------------------------------- tree
struct Folder {
    std::string rel;  // "" for the root
    // 0 for the root and one more than the parent's for each folder below; main uses it to stop
    // the tree at 6.
    int depth = 0;
    // Names of subfolders, pages and other files together, so that a new folder or page can be
    // checked against what is there.
    std::set<std::string> names;
    // Shared by pages and other files. It goes up with each name made, so no number is handed out
    // twice in a folder.
    int counter = 0;
};

bool write_file(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The file is closed even after a short write, which is why fclose() stands before `ok`. Its
    // result counts too: buffered data may reach the disk only here, and a full disk shows up
    // then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) std::perror(path.c_str());
    return ok;
}

// An entry of the root gets no leading slash, so the paths stay relative to www and fit as keys of
// `info`.
std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// Bit 0 comes first, the reverse of a binary number: mask 5 with n = 11 gives "10100000000".
std::string mask_bits(unsigned m, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (m >> i & 1) ? '1' : '0';
    return s;
}
// Rules count from 1 here: mask 3 gives "1,2", and an empty mask gives "-", so the column is not
// left blank.
std::string rule_list(unsigned m) {
    std::string s;
    for (int i = 0; i < 13; ++i)
        if (m >> i & 1) s += (s.empty() ? "" : ",") + std::to_string(i + 1);
    return s.empty() ? "-" : s;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a deterministic web-root (OUT_DIR/www) and the exact output skorvane-scan must "
        "give for it.",
        "gen_corpus"};
    std::string outDir;
    long pages = 20000;
    uint64_t seed = 1;
    std::string styleName = "prose";
    app.add_option("OUT_DIR", outDir, "Folder to write into (its www/ must not exist yet)")
        ->required();
    app.add_option("PAGES", pages, "Number of pages")
        ->capture_default_str()
        ->check(CLI::Range(1L, 100000000L));
    app.add_option("SEED", seed, "Seed of the generator")->capture_default_str();
    app.add_option("--style", styleName,
                   "prose: ordinary English pages (default); portal: the old portal pages; "
                   "help: prose pages of a Windows help site, a third quoting registry paths")
        ->check(CLI::IsMember({"prose", "portal", "help"}))
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the message or the help. Asking for help counts as success; wrong usage
        // ends with 64, apart from the 1 of a failed write or check.
        return app.exit(e) == 0 ? 0 : 64;
    }
    const Style style = styleName == "portal" ? Style::Portal
                        : styleName == "help" ? Style::Help
                                              : Style::Prose;
    // This string ends up at the front of each path in expected-hits.txt, so the scanner has to be
    // given the same spelling of the folder for the outputs to match.
    const std::string out = bench::trim_root(outDir);
    const std::string www = out + "/www";

    // The result is not looked at: the folder may exist already, and if it could not be made, the
    // next mkdir() fails and says so. Its parent must exist.
    mkdir(out.c_str(), 0755);
    // An existing www is refused. Pages left from an earlier run would be walked as well and would
    // not fit the expected output.
    if (mkdir(www.c_str(), 0755) != 0) {
        std::fprintf(stderr, "gen_corpus: cannot create %s: %s (remove it first)\n", www.c_str(),
                     std::strerror(errno));
        return 1;
    }

    // Folder tree: a random recursive tree, at most 6 levels below the root.
    Rng tr(seed, 0);
    // One folder for 80 pages, the root included: 20,000 pages give 250. Fewer than 960 pages
    // still give 12, and from 120,000 on it stays at 1500.
    const long nfolders = std::min(1500L, std::max(12L, pages / 80));
    // Starts with the root, whose path is empty and whose depth is 0.
    std::vector<Folder> folders(1);
    while (long(folders.size()) < nfolders) {
        size_t parent;
        // Draws again while the parent is already 6 deep. The root can always be drawn, so the
        // loop ends.
        do parent = tr.below(folders.size());
        while (folders[parent].depth >= 6);
        std::string name;
        uint64_t k = tr.below(100);
        if (k < 3)
            name = "资料";
        else if (k < 5)
            name = "old site";
        else
            name = tr.pick(kFolderWords);
        // The number is the folder's own index, so no two folders share a suffix: "news" may
        // become "news_17". A name already taken gets it without a draw, any other six times in
        // ten.
        if (folders[parent].names.count(name) || tr.chance(0.6))
            name += "_" + std::to_string(folders.size());
        Folder f;
        f.rel = join(folders[parent].rel, name);
        f.depth = folders[parent].depth + 1;
        folders[parent].names.insert(name);
        // A parent enters the list only after it has been made on disk, so creating one level at a
        // time is enough.
        if (mkdir((www + "/" + f.rel).c_str(), 0755) != 0) {
            std::perror(f.rel.c_str());
            return 1;
        }
        folders.push_back(std::move(f));
    }
    // A symlinked folder: the scan must not follow it.
    {
        // The second folder was made when the root was the only possible parent, so it lies
        // directly in www and its path is right from there. Following the link would show its
        // pages a second time, under a path `info` does not know.
        std::string target = folders[1].rel;
        if (symlink(("./" + target).c_str(), (www + "/zz_mirror_link").c_str()) != 0)
            std::perror("symlink");
    }

    // Page sizes: lognormal body (median 8 KB) plus ~1 in 1000 pages of
    // 1-6 MB, then the body is scaled so the mean page is 16.5 KB.
    std::vector<double> size(pages);
    std::vector<bool> huge(pages);
    double huge_total = 0, body_total = 0;
    long nhuge = 0;
    for (long i = 0; i < pages; ++i) {
        // From 2000 pages on, the middle page is huge whatever the draw says, so a corpus of that
        // size has at least one.
        if (tr.chance(0.001) || (pages >= 2000 && i == pages / 2)) {
            huge[i] = true;
            size[i] = 1e6 + tr.unit() * 5e6;
            huge_total += size[i];
            ++nhuge;
        } else {
            // The median is 8192 because the normal value has mean 0; one deviation above it gives
            // 8192 times e, about 22,300 bytes.
            size[i] = std::exp(std::log(8192.0) + 1.0 * tr.normal());
            body_total += size[i];
        }
    }
    // Solves body_total * scale + huge_total = 16500 * pages. With 20,000 pages the total is 330
    // MB; if the huge pages take 70 MB and the body came to 270 MB, the scale is 260 / 270, about
    // 0.96.
    double scale = (16500.0 * pages - huge_total) / body_total;
    // In a small corpus one huge page can outweigh the whole budget and make the scale negative.
    // The floor keeps the other pages at a usable size, and the mean then lies above 16.5 KB.
    if (scale < 0.3) scale = 0.3;
    // Huge pages keep their size. The others are held between 300 and 600,000 bytes after scaling,
    // so the mean is met only roughly.
    for (long i = 0; i < pages; ++i)
        if (!huge[i]) size[i] = std::min(600000.0, std::max(300.0, size[i] * scale));

    // Pattern masks, not rule masks; rules_of() is applied again wherever the rules are needed.
    struct PageInfo {
        unsigned norm, raw;
    };
    std::unordered_map<std::string, PageInfo> info;
    std::vector<std::string> order;  // creation order, for pages.tsv
    info.reserve(size_t(pages) * 2);
    unsigned long long total_bytes = 0, other_bytes = 0;
    long infected = 0, split_pages = 0, others = 0, others_infected = 0;

    // The repeats are weights: 5 in 13 are ".html", 4 in 13 ".htm", and each spelling with
    // capitals 1 in 13. The walk must take them all for pages, or the count at the end does not
    // match.
    static const char* const kExt[] = {".html", ".html", ".html", ".html", ".htm",  ".htm", ".htm",
                                       ".HTM",  ".Html", ".HTML", ".hTm",  ".html", ".htm"};
    // Some come close to a page's ending (".htm.bak", ".htmx", ".shtml") and must not be taken for
    // one. If the walk did, the lookup in `info` would stop the program.
    static const char* const kOtherExt[] = {".js",  ".js",    ".js",  ".css",     ".css",
                                            ".txt", ".png",   ".png", ".htm.bak", ".htmx",
                                            ".php", ".shtml", ".asp"};

    for (long i = 0; i < pages; ++i) {
        Rng r(seed, uint64_t(i) + 1);
        // Skewed folder choice: low-numbered (shallower, older) folders are fuller.
        double u = r.unit();
        // Squaring u crowds the pages at the front: u below 0.5, half of them, lands in the first
        // quarter of the folders. With 250 folders, u = 0.5 gives index 62. As u is below 1, the
        // index stays inside the list.
        Folder& f = folders[size_t(double(folders.size()) * u * u)];
        std::string base = r.pick(kPageWords);
        int c = f.counter++;
        std::string name =
            (c == 0 && r.chance(0.7) ? std::string("index") : base + "_" + std::to_string(c)) +
            r.pick(kExt);
        while (f.names.count(name)) name = base + "_" + std::to_string(f.counter++) + r.pick(kExt);
        f.names.insert(name);

        const size_t target = size_t(size[i]);
        std::vector<std::string> L;
        bool plain = false;
        // Stands for a portal page's fixed head, which is not measured; its body lines are added
        // to it as they come. The other styles replace it with the count ProseGen kept.
        size_t est = 400;
        if (style == Style::Portal) {
            PageGen g{r, r.chance(0.08), {}};
            plain = g.plain;
            L.push_back("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
            L.push_back("<html>");
            L.push_back("<head>");
            L.push_back("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
            if (r.chance(0.2))
                L.push_back("<meta name=\"format-detection\" content=\"telephone=no\">");
            L.push_back("<title>" + g.sentence(2, 6) + "</title>");
            if (!g.plain)
                L.push_back("<script src=\"/js/swfobject.js\" type=\"text/javascript\"></script>");
            L.push_back("<link rel=\"stylesheet\" href=\"/css/style.css\" type=\"text/css\">");
            L.push_back("</head>");
            L.push_back("<body>");
            // At least one body line is written however small the target is. With the eight or
            // more lines of the head, the list then has nine, which the choice of a place for an
            // infection needs.
            do {
                L.push_back(g.body_line());
                est += L.back().size() + 2;
                if (r.chance(0.002)) L.push_back(near_miss(r));
            } while (est < target);
        } else {
            plain = r.chance(0.08);
            const bool chinese = r.chance(0.12);
            // 0 leaves each paragraph on one line. Half the pages wrap: English at 72 to 110
            // bytes, Chinese at 150, about 50 characters.
            const int wrap =
                chinese ? (r.chance(0.5) ? 150 : 0) : (r.chance(0.5) ? r.range(72, 110) : 0);
            ProseGen g{r, plain, chinese, wrap, r.pick(prose::kSites), target, L};
            g.head();
            // Help pages: a third quote registry paths, one to four times, anywhere in the body.
            const bool quotes = style == Style::Help && r.chance(1.0 / 3);
            // The chance per block that it is a registry block, from 1 in 4 to 1 in 30.
            const double quoteRate = quotes ? 1.0 / double(r.range(4, 30)) : 0.0;
            bool quoted = false;
            do {
                // The second half is for pages where chance has brought none yet: with a target of
                // 8000, a registry block is forced once the page has reached 6800 bytes, before
                // the loop ends at 7400.
                if (quotes && (r.chance(quoteRate) || (!quoted && g.est + 1200 >= target))) {
                    g.registry_block();
                    quoted = true;
                } else {
                    g.body_block();
                }
                if (r.chance(0.002)) L.push_back(near_miss(r));
            } while (g.est + 600 < target);
            // The loop stops 600 bytes short of the target to leave room for this.
            g.tail();
            est = g.est;
        }
        if (r.chance(0.03)) L.push_back(near_miss(r));
        // Infections: ~2% of pages, one in five of the huge ones (planted
        // near the end, the worst place for them).
        bool inf = huge[i] ? r.chance(0.2) : r.chance(0.02);
        if (inf) {
            int nrules = r.chance(0.75) ? 1 : r.range(2, 3);
            // One flag for the whole page: infection_lines() clears it at the first split, so
            // later rules on the page are planted unbroken.
            bool split = r.chance(0.3);
            for (int k = 0; k < nrules; ++k) {
                // The same rule may come up twice, and a later snippet may land between the lines
                // of an earlier one. Neither matters, as a rule asks only whether its patterns
                // occur in the page.
                int rule = int(r.below(13));
                auto snip = infection_lines(r, rule, split, plain);
                // On a huge page the place is at most 19 lines from the end. Elsewhere it runs
                // from 8 to the end of the list: with nine lines, below(2) gives 8 or 9. The list
                // must have at least eight lines, or the subtraction would wrap.
                size_t at = huge[i] ? L.size() - r.below(std::min<size_t>(L.size(), 20))
                                    : 8 + r.below(L.size() - 7);
                L.insert(L.begin() + long(at), snip.begin(), snip.end());
            }
        } else if (r.chance(0.01)) {
            // Half an infection: a key or a host pattern without its partner.
            static const Pat lone[] = {POLICIES, WINLOGON, IE, LANMAN, RUN, SHL, AUTOTEST};
            // Alone in the plan, not always in the page: a key on a page that has "script", or
            // "autotest" on one that has "format", does complete a rule. It is then expected like
            // any other hit.
            Pat p = r.pick(lone);
            L.insert(L.begin() + 8 + long(r.below(L.size() - 7)),
                     "<!-- " + render(r, kPatText[p]) + " -->");
        }
        // Added after the planting, so snippets put at the end of the list still lie inside the
        // body.
        L.push_back("</body>");
        L.push_back("</html>");

        // Line ends. Portal: LF, CRLF, CR only, or a mix line by line. Prose:
        // LF or CRLF, a few pages mixing the two.
        static const char* const kEnd[] = {"\n", "\r\n", "\r"};
        // `fixed` is the index of the page's line end in kEnd, or -1 when each line draws its own;
        // `kinds` is how many entries from the front such a page may draw from.
        int fixed, kinds;
        if (style == Style::Portal) {
            uint64_t ends = r.below(20);
            // Out of 20 pages, 11 have LF, 6 CRLF, 1 a lone CR, and 2 are mixed.
            fixed = ends < 11 ? 0 : ends < 17 ? 1 : ends < 18 ? 2 : -1;
            kinds = 3;
        } else {
            uint64_t ends = r.below(100);
            // Out of 100 pages, 62 have LF, 35 CRLF, and 3 mix the two; with `kinds` at 2 the lone
            // CR cannot come up.
            fixed = ends < 62 ? 0 : ends < 97 ? 1 : -1;
            kinds = 2;
        }
        std::string page;
        page.reserve(est + L.size() * 2 + 64);
        for (size_t k = 0; k < L.size(); ++k) {
            page += L[k];
            // Three pages in ten end without a line end after the last line.
            if (k + 1 < L.size() || r.chance(0.7))
                page += kEnd[fixed >= 0 ? fixed : int(r.below(uint64_t(kinds)))];
        }

        PageInfo pi;
        truth(page, pi.norm, pi.raw);
        unsigned nr = rules_of(pi.norm), rr = rules_of(pi.raw);
        if (nr) ++infected;
        // Counts pages where a line end inside a pattern changes which rules hit, not each page
        // that was given a split: the split may have broken the pattern in both views, or the same
        // pattern may occur whole elsewhere.
        if (nr != rr) ++split_pages;
        std::string rel = join(f.rel, name);
        if (!write_file(www + "/" + rel, page)) return 1;
        total_bytes += page.size();
        info.emplace(rel, pi);
        order.push_back(rel);

        // Non-page files, about 6 per 100 pages; some carry signatures.
        if (r.chance(0.06)) {
            std::string ext = r.pick(kOtherExt);
            std::string oname =
                std::string(r.pick(kPageWords)) + "_" + std::to_string(f.counter++) + ext;
            f.names.insert(oname);
            std::string data;
            if (ext == ".png") {
                // The PNG signature followed by random bytes: enough to pass for binary data, not
                // a picture that can be opened.
                data = std::string("\x89PNG\r\n\x1a\n", 8);
                size_t n = 1000 + r.below(60000);
                for (size_t k = 0; k < n; ++k) data += char(r.next() & 0xff);
            } else {
                PageGen og{r, false, {}};
                size_t n = 500 + r.below(30000);
                while (data.size() < n) data += og.body_line() + "\n";
                // A quarter of the text files get a snippet that would be a hit in a page. The
                // expected output has no line for them, so a scanner that opens them shows a
                // difference.
                if (r.chance(0.25)) {
                    // infection_lines() takes the flag by reference and so needs a variable,
                    // though nothing is to be split here.
                    bool no_split = false;
                    for (auto& s : infection_lines(r, int(r.below(13)), no_split, false))
                        data += s + "\n";
                    ++others_infected;
                }
            }
            if (!write_file(www + "/" + join(f.rel, oname), data)) return 1;
            other_bytes += data.size();
            ++others;
        }
    }

    // Expected scanner output, in the scanner's walk order over the real tree.
    std::string expected;
    bench::WalkStats ws;
    long walked = 0;
    // Goes over the files on disk and not over `order`, because the lines must come in the order
    // the folders are walked, which differs from the order of creation.
    bench::walk_pages(
        www,
        [&](const std::string& folder, const std::string& name) {
            ++walked;
            // Cuts the www path and the slash after it to get back the key used in `info`:
            // "out/www/news" and "a.htm" give "news/a.htm", while a page directly in www keeps
            // just its name.
            std::string rel =
                folder.size() > www.size() ? folder.substr(www.size() + 1) + "/" + name : name;
            auto it = info.find(rel);
            if (it == info.end()) {
                std::fprintf(stderr, "gen_corpus: walked page %s was not generated\n", rel.c_str());
                std::exit(1);
            }
            unsigned m = rules_of(it->second.norm);
            // One line for each rule that hits, in the order of kRules. The text has to agree byte
            // for byte with what the scanner prints.
            for (int k = 0; k < 13; ++k)
                if (m >> k & 1)
                    expected += std::string("发现病毒 ") + kRules[k].name + " 在" + folder + "/" +
                                name + "\n";
        },
        ws);
    // Catches pages the walk did not reach as well as folders it could not read. The expected
    // output would be incomplete in either case, so it is not written.
    if (walked != pages || ws.errors) {
        std::fprintf(stderr, "gen_corpus: walk found %ld pages, generated %ld\n", walked, pages);
        return 1;
    }
    if (!write_file(out + "/expected-hits.txt", expected)) return 1;

    std::string tsv = "# path\tnorm_patterns\traw_patterns\tnorm_rules\traw_rules\n# pattern bits:";
    for (int p = 0; p < kPatterns; ++p) tsv += std::string(" ") + kPatName[p];
    tsv += "\n";
    for (auto& rel : order) {
        // Each path in `order` was put into `info` at the same time, so the lookup finds it and
        // does not add an empty entry.
        auto& pi = info[rel];
        tsv += rel + "\t" + mask_bits(pi.norm, kPatterns) + "\t" + mask_bits(pi.raw, kPatterns) +
               "\t" + rule_list(rules_of(pi.norm)) + "\t" + rule_list(rules_of(pi.raw)) + "\n";
    }
    if (!write_file(out + "/pages.tsv", tsv)) return 1;

    char summary[1024];
    std::snprintf(
        summary, sizeof summary,
        "style=%s\nroot=%s\npages=%ld\nseed=%llu\nfolders=%zu\npage_bytes=%llu\nhuge_pages=%ld\n"
        "infected_pages=%ld\nsplit_signature_pages=%ld\nhit_lines=%ld\nother_files=%ld\n"
        "other_files_with_signatures=%ld\nother_bytes=%llu\nsymlinked_folders=1\ncomplete=1\n",
        styleName.c_str(), www.c_str(), pages, (unsigned long long)seed, folders.size(),
        total_bytes, nhuge, infected, split_pages,
        long(std::count(expected.begin(), expected.end(), '\n')), others, others_infected,
        other_bytes);
    // Each failed write before this one has already ended the program, so a file with "complete=1"
    // means the pages and both lists are in place.
    if (!write_file(out + "/corpus.txt", summary)) return 1;
    std::fputs(summary, stdout);
    return 0;
}
