// gen_warc: a deterministic web crawl, as a crawler writes it, for benchmarking
// `skorvane-scan --warc`.
//
//   gen_warc OUT_DIR [MEGABYTES=1100] [ARCHIVES=1] [SEED=1] [INFECT_ONE_IN=2500]
//
// Writes
//   OUT_DIR/crawl-NNNNN.warc.gz  ARCHIVES archives, gzip per record, of MEGABYTES in all
//                                (compressed, as stored)
//   OUT_DIR/expected-hits.txt    exact stdout of `skorvane-scan --warc` over the archives in
//                                name order
//   OUT_DIR/crawl.txt            summary; written last, marks a finished crawl
//
// The mix, by response: HTML pages (about 55 %; a lognormal size around 30 KB, English-looking
// text, navigation, inline and linked scripts, meta tags), scripts, style sheets, JSON, images
// (incompressible bytes), redirects and error pages. HTML bodies are sent plain, chunked,
// gzip-encoded, chunked and gzip-encoded, or brotli-encoded; each response follows its request,
// and now and then a metadata record, a revisit or a DNS record. About one HTML page in 2,500 is
// infected, some with a signature cut by a line end; scripts and requests carry signatures too,
// which must not be reported. Expected hits come from the bytes written: each page's decoded
// body with line ends dropped and letters lowered, searched for every pattern.
#include <brotli/encode.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------- rules
constexpr int kPatterns = 11;
// Each value is both the index of its text in kPatText and its bit position in the masks, so the
// two lists must keep the same order and kPatterns must equal their length.
enum Pat { SHL, SCRIPT, POLICIES, WINLOGON, IE, LANMAN, RUN, WHG, WORM, AUTOTEST, FORMAT };
// The texts must be lower case and free of line ends, because patternsIn compares them with a body
// that has been lowered and had its line ends dropped. After C++ escaping, each separator in the
// registry paths is two backslashes, so a page must also hold them doubled to match.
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
// A rule fires only if every pattern in its mask occurs somewhere in the page. Neither their order
// nor the distance between them matters.
struct Rule {
    const char* name;
    unsigned mask;
};
// Gives the mask bit of one pattern. B(SHL) | B(POLICIES) is 1 | 4 = 5, the mask of the first
// rule.
constexpr unsigned B(Pat p) { return 1u << p; }
// The order here is the order in which one page's hits are written to the expected output. The
// count 13 is repeated as a literal in htmlPage's draw and in the matching loop of main, so adding
// a rule means changing those as well.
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

// ---------------------------------------------------------------- rng
struct Rng {
    // The whole state is this one number, so each extra or missing draw shifts everything
    // generated after it from the same Rng.
    uint64_t s;
    // Multiplying by an odd constant modulo 2^64 maps different seeds to different start states,
    // and neighbouring seeds land far apart.
    explicit Rng(uint64_t seed) : s(seed * 0x9e3779b97f4a7c15ull + 1) {}
    // This is the splitmix64 step: the state advances by a fixed odd increment and the output is a
    // mixed copy of it. The arithmetic relies on unsigned wrap-around.
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Result lies in 0..n-1. For n = 0 it returns 0 without taking a draw, which also avoids a
    // division by zero; n = 1 still takes one.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // Keeps the top 53 bits and divides by 2^53, which a double holds exactly, so the result is at
    // least 0 and strictly below 1.
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Takes exactly one draw whatever p is. Because unit() stays below 1, p = 1 is always true and
    // p = 0 never is.
    bool chance(double p) { return unit() < p; }
    // Box-Muller transform: two uniform draws become one value with mean 0 and deviation 1. The
    // size functions scale it and take the exponential to get lognormal sizes.
    double normal() {
        double u1 = unit(), u2 = unit();
        // unit() can return exactly 0, whose logarithm is minus infinity; the floor keeps the
        // result finite.
        if (u1 < 1e-300) u1 = 1e-300;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    template <class T, size_t N>
    const T& pick(const T (&a)[N]) {
        return a[below(N)];
    }
};

// ---------------------------------------------------------------- text
// Common English words, most frequent first: picked with a Zipf-like skew.
const char* const kWords[] = {
    "the",      "of",        "and",        "to",          "a",           "in",         "is",
    "that",     "for",       "it",         "as",          "was",         "with",       "be",
    "by",       "on",        "not",        "he",          "this",        "are",        "or",
    "his",      "from",      "at",         "which",       "but",         "have",       "an",
    "had",      "they",      "you",        "were",        "their",       "one",        "all",
    "we",       "can",       "her",        "has",         "there",       "been",       "if",
    "more",     "when",      "will",       "would",       "who",         "so",         "no",
    "new",      "time",      "people",     "year",        "about",       "first",      "many",
    "city",     "world",     "company",    "service",     "market",      "report",     "online",
    "news",     "business",  "local",      "police",      "school",      "health",     "support",
    "season",   "game",      "team",       "price",       "search",      "software",   "security",
    "windows",  "update",    "download",   "free",        "video",       "music",      "photos",
    "shopping", "travel",    "hotel",      "weather",     "students",    "research",   "university",
    "council",  "minister",  "election",   "economy",     "energy",      "climate",    "football",
    "results",  "review",    "product",    "customer",    "delivery",    "account",    "privacy",
    "policy",   "contact",   "details",    "program",     "community",   "history",    "public",
    "between",  "through",   "during",     "against",     "without",     "however",    "because",
    "national", "according", "government", "development", "information", "management",
};
const char* const kTlds[] = {"com", "org", "net", "co.uk", "de", "fr", "io", "info", "edu"};
const char* const kServers[] = {"nginx",
                                "Apache",
                                "Apache/2.4.41 (Ubuntu)",
                                "cloudflare",
                                "Microsoft-IIS/10.0",
                                "nginx/1.18.0",
                                "LiteSpeed",
                                "openresty"};

// Draws from the Rng it refers to and keeps no state of its own, so text and other choices share
// one sequence. The Rng must outlive the Text.
struct Text {
    Rng& r;
    const char* word() {
        // About 1/(k+1) skew over the list.
        double u = r.unit();
        size_t n = sizeof kWords / sizeof kWords[0];
        // n to the power u is spread evenly on a logarithmic scale from 1 to n, which favours low
        // indexes. With the 125 words here, u = 0.5 gives 11.18, cut to 11, so index 10, "as";
        // "the" comes up whenever 125^u is below 2, about 14 % of the time.
        size_t i = size_t(std::pow(double(n), u)) - 1;
        // The check covers rounding in pow, which must not lead to an index past the end of the
        // list.
        return kWords[i < n ? i : n - 1];
    }
    // Appends lo to hi words, both ends included, and finishes with a space so that sentences can
    // be joined directly.
    void sentence(std::string& out, int lo, int hi) {
        int n = lo + int(r.below(uint64_t(hi - lo + 1)));
        for (int i = 0; i < n; ++i) {
            std::string w = word();
            // Subtracting 32 makes an ASCII capital. It holds only because each entry of kWords
            // starts with a lower-case letter.
            if (i == 0) w[0] = char(w[0] - 32);
            if (i) out += ' ';
            out += w;
            // The index test comes first, so the last word takes no draw and no comma can land in
            // front of the closing mark.
            if (i + 1 < n && r.chance(0.06)) out += ',';
        }
        out += r.chance(0.1) ? "? " : ". ";
    }
    // The result has only lower-case letters and single spaces, which lets callers put it inside
    // quoted attributes and script strings without escaping.
    std::string words(int lo, int hi) {
        std::string s;
        int n = lo + int(r.below(uint64_t(hi - lo + 1)));
        for (int i = 0; i < n; ++i) {
            if (i) s += ' ';
            s += word();
        }
        return s;
    }
    // Yields names such as "city-news" or "city-news-4711". Letters, digits and hyphens need no
    // escaping in a URL, an id or a CSS class name.
    std::string slug() {
        std::string s = word();
        s += '-';
        s += word();
        if (r.chance(0.5)) s += "-" + std::to_string(r.below(100000));
        return s;
    }
};

std::string siteName(Rng& r, uint64_t site) {
    // A private generator seeded from the site number alone gives the same host each time that
    // number comes up, so a site recurs across the crawl. It also leaves the caller's sequence
    // untouched.
    Rng s(site * 7919 + 13);
    Text t{s};
    std::string name = std::string(t.word()) + t.word() + (s.chance(0.3) ? "online" : "");
    (void)r;
    return "www." + name + "." + s.pick(kTlds);
}

// A piece of inline script as analytics and page code look.
void inlineScript(Text& t, std::string& out) {
    Rng& r = t.r;
    out += "<script>\n";
    // Between 5 and 44 lines, each one of six statement shapes.
    int lines = 5 + int(r.below(40));
    for (int i = 0; i < lines; ++i) {
        switch (r.below(6)) {
            case 0:
                out += "  var " + std::string(t.word()) + "_" + std::to_string(r.below(999)) +
                       " = document.getElementById(\"" + t.slug() + "\");\n";
                break;
            case 1:
                out += "  window.dataLayer = window.dataLayer || []; dataLayer.push({'event': '" +
                       t.slug() + "', 'value': " + std::to_string(r.below(10000)) + "});\n";
                break;
            case 2:
                out += "  if (typeof " + std::string(t.word()) +
                       " !== 'undefined') { console.log('" + t.words(3, 8) + "'); }\n";
                break;
            case 3:
                out += "  function " + std::string(t.word()) +
                       "Handler(e) { e.preventDefault(); "
                       "return false; }\n";
                break;
            case 4:
                out += "  document.querySelectorAll('." + t.slug() +
                       "').forEach(function (el) { el.classList.add('active'); });\n";
                break;
            default:
                // The comment line must end in its own line feed, or the next statement would
                // become part of it.
                out += "  // " + t.words(4, 12) + "\n";
        }
    }
    out += "</script>\n";
}

std::string render(Rng& r, std::string_view pat) {
    std::string s(pat);
    // Style 0 leaves the pattern in lower case, 1 turns it to capitals, 2 decides letter by
    // letter. Dots, slashes and backslashes stay as they are, so lowering the result gives the
    // pattern back.
    int style = int(r.below(3));
    for (auto& c : s)
        if (c >= 'a' && c <= 'z' && (style == 1 || (style == 2 && r.chance(0.5)))) c = char(c - 32);
    return s;
}

// What an infection adds to a page: the snippets that carry one rule's patterns, one of them
// cut by a line end now and then.
std::string infection(Rng& r, int rule) {
    const unsigned m = kRules[rule].mask;
    // Decided once per infection: P clears the flag after the first cut, so one snippet set holds
    // at most one broken pattern.
    bool split = r.chance(0.3);
    auto P = [&](Pat p) {
        std::string s = render(r, kPatText[p]);
        // The tag name is exempt because a line end inside it would stop the text from being a
        // script tag.
        if (split && p != SCRIPT) {
            // The position runs from 1 to size - 1, so the break falls strictly inside the
            // pattern. For "shl.reg", 7 characters, that is 1 to 6; at 0 or 7 nothing would be
            // cut.
            s.insert(1 + r.below(s.size() - 1), r.chance(0.5) ? "\r\n" : "\n");
            split = false;
        }
        return s;
    };
    std::string out;
    // A rule's mask holds at most one of these five keys, so at most one registry write is
    // produced. This runs before the link below, so when a cut is due in such a rule the key takes
    // it and "shl.reg" stays whole.
    for (Pat key : {POLICIES, WINLOGON, IE, LANMAN, RUN}) {
        if (!(m & B(key))) continue;
        // The literals around the key also put two backslashes in the page, in keeping with the
        // doubled separators in the pattern.
        std::string w = "ws.RegWrite \"HKCU\\\\" + P(key) + "\\\\NoRun\", 1, \"REG_DWORD\"";
        if (m & B(SCRIPT))
            out += "<" + P(SCRIPT) + " language=\"VBScript\">\nSet ws = CreateObject(\"WScript." +
                   "Shell\")\n" + w + "\n</script>\n";
        else
            out += "<!-- " + w + " -->\n";
    }
    if (m & B(SHL)) out += "<a href=\"/down/" + P(SHL) + "\" style=\"display:none\">reg</a>\n";
    if (m & B(WHG))
        out +=
            "<iframe src=\"http://" + P(WHG) + "/index.htm\" width=\"0\" height=\"0\"></iframe>\n";
    if (m & B(WORM))
        out += "<iframe src=\"http://" + P(WORM) + "\" width=\"0\" height=\"0\"></iframe>\n";
    // Both patterns of this rule go into one command; if a cut is due, only one of them gets it.
    if (m & B(AUTOTEST))
        out += "<script>ws.Run \"" + P(FORMAT) + " c: /" + P(AUTOTEST) + "\"</script>\n";
    return out;
}

// rule is an output: it is written only when a snippet is really planted, so the caller must set
// it to a value that means "none" first.
std::string htmlPage(Rng& r, const std::string& site, bool infected, int& rule) {
    Text t{r};
    // Lognormal around 30 KB, from 1.5 KB to 1.5 MB.
    double target = std::exp(std::log(30000.0) + 0.9 * r.normal());
    if (target < 1500) target = 1500;
    if (target > 1.5e6) target = 1.5e6;
    std::string h;
    // The extra 4096 leaves room for the last block and the footer, since the size is only tested
    // between blocks.
    h.reserve(size_t(target) + 4096);
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    t.sentence(h, 3, 9);
    h += "</title>\n<meta name=\"description\" content=\"";
    t.sentence(h, 8, 20);
    h += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<link rel=\"stylesheet\" href=\"https://" + site + "/assets/css/main." +
         std::to_string(r.below(1u << 30)) + ".css\">\n";
    h += "<script src=\"https://" + site + "/assets/js/app." + std::to_string(r.below(1u << 30)) +
         ".js\" defer></script>\n";
    // Runs for every page, so each page holds the SCRIPT pattern even when clean. A page planted
    // with a ".a" registry rule therefore also satisfies the matching ".b" rule.
    inlineScript(t, h);
    h += "</head>\n<body class=\"page-" + t.slug() +
         "\">\n<header>\n<nav class=\"main-nav\">\n<ul>\n";
    for (int i = 0, n = 5 + int(r.below(20)); i < n; ++i)
        h += "<li><a href=\"/" + t.slug() + "/\">" + t.words(1, 3) + "</a></li>\n";
    h += "</ul>\n</nav>\n</header>\n<main>\n<article>\n<h1>";
    t.sentence(h, 4, 12);
    h += "</h1>\n";
    // One choice for the whole page, used only for the line ends between article blocks; head,
    // navigation and footer keep plain line feeds.
    const bool crlf = r.chance(0.3);
    // npos is the largest size_t, so the size test in the loop cannot succeed while nothing is to
    // be planted.
    std::size_t plantAt = std::string::npos;
    // The point lies below target, and the loop runs until target is reached, so once the loop is
    // entered the snippet gets in. If the head and navigation alone already reach target, the loop
    // is skipped and rule keeps the caller's value.
    if (infected) plantAt = size_t(r.unit() * target);
    while (h.size() < target) {
        switch (r.below(10)) {
            case 0:
                h += "<h2>";
                t.sentence(h, 3, 8);
                h += "</h2>";
                break;
            case 1:
                h += "<figure><img src=\"/images/" + t.slug() + ".jpg\" alt=\"" + t.words(2, 6) +
                     "\" loading=\"lazy\"><figcaption>";
                t.sentence(h, 5, 15);
                h += "</figcaption></figure>";
                break;
            case 2:
                h += "<ul class=\"related\">";
                for (int i = 0, n = 3 + int(r.below(6)); i < n; ++i)
                    h += "<li><a href=\"https://" + site + "/" + t.slug() + ".html\">" +
                         t.words(3, 9) + "</a></li>";
                h += "</ul>";
                break;
            case 3:
                // The break leaves the switch, not the loop, so the line end and the planting test
                // below still run. One block in fifty is a script this way; the other four fifths
                // of this case fall through and bring paragraphs to 68 %.
                if (r.chance(0.2)) {
                    inlineScript(t, h);
                    break;
                }
                [[fallthrough]];
            default:
                h += "<p>";
                for (int s = 0, n = 2 + int(r.below(7)); s < n; ++s) t.sentence(h, 6, 24);
                h += "</p>";
        }
        h += crlf ? "\r\n" : "\n";
        // Tested only after a complete block and its line end, so a snippet stands between
        // elements and not inside one.
        if (h.size() >= plantAt) {
            rule = int(r.below(13));
            h += infection(r, rule);
            // Resetting the point stops later blocks from planting a second time.
            plantAt = std::string::npos;
        }
    }
    h += "</article>\n</main>\n<footer><p>&copy; 2024 " + site + ". ";
    t.sentence(h, 5, 12);
    h += "</p></footer>\n</body>\n</html>\n";
    return h;
}

std::string textAsset(Rng& r, bool css) {
    Text t{r};
    std::string s;
    // Median 12,000 bytes for style sheets and 40,000 for scripts. There is no lower clamp, but
    // the exponential is above 0, so at least one line is written.
    double target = std::exp(std::log(css ? 12000.0 : 40000.0) + 1.0 * r.normal());
    if (target > 2e6) target = 2e6;
    while (s.size() < target) {
        if (css)
            s += "." + t.slug() + " { margin: " + std::to_string(r.below(40)) + "px; color: #" +
                 std::to_string(100000 + r.below(899999)) + "; }\n";
        else
            s += "function " + std::string(t.word()) + std::to_string(r.below(1000)) +
                 "(a, b) { return a." + t.word() + "(b) || \"" + t.words(2, 6) + "\"; }\n";
    }
    // Scripts quote signatures now and then (security tools, blocklists): not pages.
    if (!css && r.chance(0.01))
        s += "var blocked = [\"www.whg.test\", \"worm.whb.test/worm.htm\"];\n";
    return s;
}

std::string imageBytes(Rng& r, bool png) {
    double target = std::exp(std::log(25000.0) + 1.1 * r.normal());
    if (target < 300) target = 300;
    if (target > 3e6) target = 3e6;
    // The lengths are passed explicitly because both signatures contain zero bytes, at which a
    // plain C string would end.
    std::string s = png ? std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                        : std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
    s.resize(size_t(target));
    // Filling starts after the 16-byte PNG start and goes in whole words of 8. For a size of 300
    // the last word is written at 288, and the 4 bytes from 296 on stay zero from the resize; so
    // do bytes 11 to 15 of a JPEG.
    for (size_t i = 16; i + 8 <= s.size(); i += 8) {
        uint64_t v = r.next();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

// ---------------------------------------------------------------- encoders
std::string deflateWith(std::string_view data, int windowBits, int level = 6) {
    // Zeroing the struct selects zlib's default allocator. The windowBits value 31 used by both
    // kinds of caller means a 32 KB window plus 16 for a gzip header and trailer in place of the
    // zlib ones.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The bound has to be asked for after deflateInit2, since it depends on the chosen settings.
    // With that much room a single Z_FINISH call can complete the stream, so no output loop is
    // needed.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    // The cast only satisfies zlib's non-const field; deflate reads the input and does not write
    // to it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "gen_warc: deflate failed\n");
        std::exit(1);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string brotli(std::string_view data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    // Goes in as the room available and comes back as the number of bytes written, to which the
    // buffer is then cut.
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

std::string chunked(Rng& r, std::string_view body) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    // An empty body skips the loop and yields just the closing zero chunk.
    for (size_t at = 0; at < body.size();) {
        // Chunks are 1,024 to 17,407 bytes, the last one whatever is left. Cuts fall anywhere, so
        // a pattern may be split by a chunk header on the wire while the decoded body has it
        // whole.
        size_t n = std::min<size_t>(body.size() - at, 1024 + r.below(16384));
        std::string hex;
        // Builds the hex length from the last digit forward: 1024 gives "0", "00", then "400". n
        // is at least 1 here, which matters because a zero length would end the body early.
        for (size_t v = n; v; v /= 16) hex.insert(hex.begin(), kHex[v % 16]);
        out += hex + "\r\n";
        out.append(body.substr(at, n));
        out += "\r\n";
        at += n;
    }
    return out + "0\r\n\r\n";
}

// ---------------------------------------------------------------- truth
unsigned patternsIn(const std::string& body) {
    // Joins the lines, so "SHL.\r\nreg" becomes "shl.reg" and counts as a hit. Only ASCII capitals
    // change, independent of locale; other bytes, UTF-8 included, pass through.
    std::string t;
    t.reserve(body.size());
    for (char c : body)
        if (c != '\r' && c != '\n') t += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    unsigned m = 0;
    // Patterns match inside longer words too: "information" sets the FORMAT bit. On its own that
    // completes no rule. memmem works by length, so zero bytes would not stop the search.
    for (int p = 0; p < kPatterns; ++p)
        if (memmem(t.data(), t.size(), kPatText[p], std::strlen(kPatText[p]))) m |= 1u << p;
    return m;
}

// ---------------------------------------------------------------- records
struct Writer {
    // Opened and closed by main; the Writer only writes to it.
    FILE* f = nullptr;
    // Counts compressed bytes, since this is what main compares with the size wanted for an
    // archive.
    uint64_t bytes = 0;
    uint64_t records = 0;
    // A separate generator for record ids, so writing a record takes nothing from the sequence
    // that shapes the pages.
    Rng ids{99};
    // Must be set before record() is called. It stays until replaced, so a request, its response
    // and any metadata carry the same time.
    std::string date;

    std::string uuid() {
        char s[64];
        uint64_t a = ids.next(), b = ids.next();
        // The fixed 4 and a are the version and variant digits of a random UUID. The text is 47
        // characters long and fits the buffer.
        std::snprintf(s, sizeof s, "<urn:uuid:%08x-%04x-4%03x-a%03x-%012llx>", unsigned(a),
                      unsigned(a >> 32) & 0xffff, unsigned(a >> 48) & 0xfff, unsigned(b) & 0xfff,
                      (unsigned long long)(b >> 16));
        return s;
    }
    // extra must be whole header lines, each with its own CRLF, because it is inserted as is.
    // Content-Length covers the block alone, not the two CRLFs that close the record.
    void record(const char* type, const std::string& uri, const char* contentType,
                const std::string& block, const std::string& extra = {}) {
        std::string r = "WARC/1.0\r\nWARC-Type: ";
        r += type;
        r += "\r\nWARC-Record-ID: " + uuid() + "\r\nWARC-Date: " + date + "\r\n";
        if (!uri.empty()) r += "WARC-Target-URI: " + uri + "\r\n";
        r += extra;
        r += "Content-Type: ";
        r += contentType;
        r += "\r\nContent-Length: " + std::to_string(block.size()) + "\r\n\r\n";
        r += block;
        r += "\r\n\r\n";
        // Each record becomes a gzip member of its own; members written one after another are
        // still a valid gzip file, and a reader can start at any record.
        std::string gz = deflateWith(r, 31);
        std::fwrite(gz.data(), 1, gz.size(), f);
        bytes += gz.size();
        ++records;
    }
};

struct Stats {
    // responses counts page and asset responses only, so DNS and revisit records appear just in
    // records. plainBytes adds up bodies before any content or transfer encoding.
    uint64_t records = 0, responses = 0, pages = 0, infected = 0, plainBytes = 0;
    uint64_t kinds[8] = {};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: gen_warc OUT_DIR [MEGABYTES=1100] [ARCHIVES=1] [SEED=1] "
                     "[INFECT_ONE_IN=2500]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 1100;
    const int archives = argc > 3 ? std::atoi(argv[3]) : 1;
    const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
    const uint64_t infectOneIn = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 2500;
    // atof and atoi give 0 for text that is not a number, so such arguments end here too.
    // INFECT_ONE_IN must be at least 1; exactly 1 selects every HTML page for infection.
    if (megabytes <= 0 || archives < 1 || infectOneIn < 1) return 2;
    ::mkdir(dir.c_str(), 0755);
    // Megabytes are decimal: 1100 over 4 archives is 275,000,000 bytes each.
    const uint64_t perArchive = uint64_t(megabytes * 1e6 / archives);

    // One sequence runs through all archives, so the second continues where the first stopped and
    // does not repeat it.
    Rng r(seed);
    std::string expected;
    Stats stats;
    static const char* kKinds[] = {"html",  "script",   "css",   "json",
                                   "image", "redirect", "error", "other"};
    for (int a = 0; a < archives; ++a) {
        char name[64];
        // Zero padding makes name order equal creation order, which the expected hits rely on.
        std::snprintf(name, sizeof name, "/crawl-%05d.warc.gz", a);
        Writer w;
        w.f = std::fopen((dir + name).c_str(), "wb");
        if (!w.f) {
            std::perror((dir + name).c_str());
            return 1;
        }
        w.date = "2024-05-01T00:00:00Z";
        w.record("warcinfo", "", "application/warc-fields",
                 "software: gen_warc (skorvane bench)\r\nformat: WARC File Format 1.0\r\n"
                 "robots: obey\r\nhttp-header-user-agent: Mozilla/5.0 (compatible; bench)\r\n");
        uint64_t seconds = 0;
        // Tested once per visit, so an archive passes its size by at most the records of the last
        // one.
        while (w.bytes < perArchive) {
            seconds += 1 + r.below(3);
            char date[32];
            std::snprintf(date, sizeof date, "2024-05-%02dT%02d:%02d:%02dZ",
                          int(1 + (seconds / 86400) % 28), int(seconds / 3600 % 24),
                          int(seconds / 60 % 60), int(seconds % 60));
            w.date = date;
            const std::string site = siteName(r, r.below(5000));
            Text t{r};
            const uint64_t kindDraw = r.below(100);
            // The thresholds are cumulative, so the shares are 55, 10, 5, 3, 17, 5, 3 and 2 %. The
            // number indexes kExt, kKinds and stats.kinds, which must all keep this order.
            const int kind = kindDraw < 55   ? 0
                             : kindDraw < 65 ? 1
                             : kindDraw < 70 ? 2
                             : kindDraw < 73 ? 3
                             : kindDraw < 90 ? 4
                             : kindDraw < 95 ? 5
                             : kindDraw < 98 ? 6
                                             : 7;
            static const char* kExt[] = {".html", ".js", ".css", ".json", ".jpg", "", ".html", ""};
            std::string path = "/" + t.slug();
            if (kind == 0 && r.chance(0.4))
                path += "/";
            else
                path += kExt[kind];
            if (r.chance(0.15)) path += "?id=" + std::to_string(r.below(1000000));
            const std::string uri = (r.chance(0.8) ? "https://" : "http://") + site + path;

            if (r.chance(0.02)) {
                w.record("response", "dns:" + site, "text/dns",
                         std::string(date) + "\n" + site + ".\t300\tIN\tA\t10." +
                             std::to_string(r.below(256)) + ".0.1\n");
            }
            std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + site +
                                  "\r\nUser-Agent: Mozilla/5.0 (compatible; bench)\r\n"
                                  "Accept: */*\r\nAccept-Encoding: gzip, br\r\n";
            // Requests may carry a signature (a referrer to a bad site): not a page.
            if (r.chance(0.001)) request += "Referer: http://www.whg.test/\r\n";
            request += "\r\n";
            w.record("request", uri, "application/http; msgtype=request", request);
            if (r.chance(0.03)) {
                w.record("revisit", uri, "application/http; msgtype=response",
                         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
                         "WARC-Profile: "
                         "http://netpreserve.org/warc/1.0/revisit/identical-payload-digest\r\n");
                // A revisit carries headers but no body, so it skips the response, the counters
                // and the search for expected hits.
                continue;
            }

            std::string body, type = "text/html; charset=utf-8", status = "200 OK", extraHead;
            // -1 means nothing was planted; only htmlPage changes it.
            int rule = -1;
            // Redirects and error pages leave this true: they are sent as text/html and are
            // searched like the other pages.
            bool page = true;
            switch (kind) {
                case 0: {
                    const bool infected = r.below(infectOneIn) == 0;
                    body = htmlPage(r, site, infected, rule);
                    break;
                }
                case 1:
                    body = textAsset(r, false);
                    type = "application/javascript";
                    page = false;
                    break;
                case 2:
                    body = textAsset(r, true);
                    type = "text/css";
                    page = false;
                    break;
                case 3:
                    body = "{\"items\": [" + std::string(1000 + r.below(20000), ' ') + "]}";
                    type = "application/json";
                    page = false;
                    break;
                case 4: {
                    bool png = r.chance(0.3);
                    body = imageBytes(r, png);
                    type = png ? "image/png" : "image/jpeg";
                    page = false;
                    break;
                }
                case 5:
                    status = r.chance(0.5) ? "301 Moved Permanently" : "302 Found";
                    extraHead = "Location: https://" + site + "/" + t.slug() + "\r\n";
                    body =
                        "<html><head><title>Moved</title></head><body><h1>Moved</h1><p>The "
                        "document has moved <a href=\"https://" +
                        site + "/\">here</a>.</p></body></html>\n";
                    break;
                case 6:
                    status = "404 Not Found";
                    body =
                        "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body>"
                        "<h1>Not Found</h1><p>" +
                        t.words(8, 20) + "</p></body></html>\n";
                    break;
                default:
                    body = t.words(10, 200);
                    type = "text/plain";
                    page = false;
            }
            // How the body travels.
            std::string wire = body, coding;
            // For text kinds this gives 15 % gzip, 7 % gzip and chunked, 3 % brotli, 15 % chunked
            // only and 60 % plain. Images and plain text fail the first three tests, so 40 % of
            // them are chunked: a draw of 10 gives an image chunks where a page would get gzip.
            const uint64_t draw = r.below(100);
            const bool text = kind <= 3 || kind == 5 || kind == 6;
            bool isChunked = false;
            if (text && draw < 15) {
                wire = deflateWith(body, 31);
                coding = "gzip";
            } else if (text && draw < 22) {
                wire = deflateWith(body, 31);
                coding = "gzip";
                isChunked = true;
            } else if (text && draw < 25) {
                wire = brotli(body);
                coding = "br";
            } else if (draw < 40) {
                isChunked = true;
            }
            // Chunking has to come last, since a receiver removes the transfer encoding before it
            // undoes the content encoding.
            if (isChunked) wire = chunked(r, wire);
            std::string http = "HTTP/1.1 " + status +
                               "\r\nDate: Wed, 01 May 2024 12:00:00 GMT\r\n"
                               "Server: " +
                               std::string(r.pick(kServers)) + "\r\nContent-Type: " + type + "\r\n";
            if (isChunked)
                http += "Transfer-Encoding: chunked\r\n";
            else
                http += "Content-Length: " + std::to_string(wire.size()) + "\r\n";
            if (!coding.empty())
                http += "Content-Encoding: " + coding + "\r\nVary: Accept-Encoding\r\n";
            http += extraHead;
            // The second CRLF at the end is the blank line that closes the HTTP headers, so any
            // further header has to be added before this.
            http += "Cache-Control: max-age=" + std::to_string(r.below(86400)) +
                    "\r\nConnection: keep-alive\r\n\r\n";
            http += wire;
            w.record("response", uri, "application/http; msgtype=response", http,
                     "WARC-IP-Address: 10.0.0." + std::to_string(r.below(256)) + "\r\n");
            if (r.chance(0.05))
                w.record("metadata", uri, "application/warc-fields",
                         "via: https://" + site + "/\r\nhopsFromSeed: L\r\noutlink: https://" +
                             site + "/" + t.slug() + " L a/@href\r\n");
            ++stats.responses;
            ++stats.kinds[kind];
            stats.plainBytes += body.size();
            if (page) {
                ++stats.pages;
                // Searches what was really written, not the planted rule, so side effects and
                // chance matches are counted too.
                const unsigned found = patternsIn(body);
                bool any = false;
                for (int k = 0; k < 13; ++k) {
                    // All bits of the mask are needed. A page planted with the first rule has at
                    // least bits 0, 1 and 2 set, 7 in all; masks 5 and 6 both fit, so it gets two
                    // lines.
                    if ((found & kRules[k].mask) != kRules[k].mask) continue;
                    expected += std::string("发现病毒 ") + kRules[k].name + " 在" + uri + "\n";
                    any = true;
                }
                // Counts a page once however many rules it meets, and also counts a planted page
                // that met none.
                if (any || rule >= 0) ++stats.infected;
            }
        }
        std::fclose(w.f);
        stats.records += w.records;
    }

    FILE* e = std::fopen((dir + "/expected-hits.txt").c_str(), "wb");
    std::fwrite(expected.data(), 1, expected.size(), e);
    std::fclose(e);
    FILE* s = std::fopen((dir + "/crawl.txt").c_str(), "wb");
    std::fprintf(s, "megabytes=%g\narchives=%d\nseed=%llu\nrecords=%llu\nresponses=%llu\n",
                 megabytes, archives, (unsigned long long)seed, (unsigned long long)stats.records,
                 (unsigned long long)stats.responses);
    std::fprintf(s, "pages=%llu\ninfected_pages=%llu\nbody_bytes=%llu\n",
                 (unsigned long long)stats.pages, (unsigned long long)stats.infected,
                 (unsigned long long)stats.plainBytes);
    for (int k = 0; k < 8; ++k)
        std::fprintf(s, "responses_%s=%llu\n", kKinds[k], (unsigned long long)stats.kinds[k]);
    // Written as the last line, so its absence shows that the summary was cut short.
    std::fprintf(s, "complete=1\n");
    std::fclose(s);
    return 0;
}
