#include "support/Reference.h"

namespace skorvane::test {

std::string referenceText(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') continue;
        text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return text;
}

std::string referencePageText(std::string_view bytes) {
    const bool little = bytes.starts_with("\xFF\xFE");
    if (!little && !bytes.starts_with("\xFE\xFF")) return referenceText(bytes);
    std::string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned char lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
        unsigned char hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
        unsigned unit = lo | (hi << 8);
        units.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x80');
    }
    return referenceText(units);
}

std::vector<int> referenceRules(std::string_view text) {
    auto has = [&](std::string_view pattern) {
        return text.find(pattern) != std::string_view::npos;
    };
    // Written out again here, not taken from the program's constants, so that a slip there shows.
    const std::string_view policies = R"(software\\microsoft\\windows\\currentversion\\policies)";
    const std::string_view winlogon = R"(software\\microsoft\\windows\\currentversion\\winlogon)";
    const std::string_view ie = R"(software\\microsoft\\internet explorer)";
    const std::string_view lanman =
        R"(software\\microsoft\\windows\\currentversion\\network\\lanman\\rwc$)";
    const std::string_view run = R"(software\\microsoft\\windows\\currentversion\\run)";
    struct Pair {
        std::string_view first, second;
    };
    const Pair table[13] = {
        {"shl.reg", policies},  {"script", policies}, {winlogon, "shl.reg"},
        {winlogon, "script"},   {ie, "shl.reg"},      {ie, "script"},
        {lanman, "shl.reg"},    {lanman, "script"},   {run, "shl.reg"},
        {run, "script"},        {"www.whg.test", {}}, {"worm.whb.test/worm.htm", {}},
        {"autotest", "format"},
    };
    std::vector<int> hits;
    for (int i = 0; i < 13; ++i) {
        bool first = has(table[i].first);  // both searches always run
        bool second = table[i].second.empty() || has(table[i].second);
        if (first && second) hits.push_back(i + 1);
    }
    return hits;
}

}  // namespace skorvane::test
