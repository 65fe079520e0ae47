// Vectorscan databases, scratch and stream handling.
#include "rules/Matcher.h"

#include <hs.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace skorvane::rules {

namespace {

void check(hs_error_t err, const char* what) {
    if (err != HS_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed (" + std::to_string(err) + ")");
}

hs_database* compileGroup(PatternSet group) {
    std::vector<const char*> expressions;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> flags;
    std::vector<unsigned> ids;
    for (unsigned id = 0; id < ModConst::kPatternCount; ++id) {
        if (!(group & (1u << id))) continue;
        expressions.push_back(ModConst::kPatterns[id].data());
        lengths.push_back(ModConst::kPatterns[id].size());
        flags.push_back(HS_FLAG_SINGLEMATCH);  // a rule needs to know "occurs", not how often
        ids.push_back(id);
    }
    hs_database* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(expressions.size()), HS_MODE_STREAM, nullptr,
                             &db, &error) != HS_SUCCESS) {
        std::string message = error && error->message ? error->message : "unknown error";
        hs_free_compile_error(error);
        throw std::runtime_error("cannot compile the signatures: " + message);
    }
    return db;
}

}  // namespace

SignatureDatabase::SignatureDatabase() {
    for (std::size_t g = 0; g < kPatternGroups.size(); ++g) {
        databases_[g] = compileGroup(kPatternGroups[g]);
        check(hs_alloc_scratch(databases_[g], &scratch_), "hs_alloc_scratch");
    }
}

SignatureDatabase::~SignatureDatabase() {
    hs_free_scratch(scratch_);
    for (auto* db : databases_) hs_free_database(db);
}

const SignatureDatabase& SignatureDatabase::shared() {
    static const SignatureDatabase db;
    return db;
}

PageMatcher::PageMatcher(const SignatureDatabase& db) {
    check(hs_clone_scratch(db.prototypeScratch(), &scratch_), "hs_clone_scratch");
    for (std::size_t g = 0; g < kPatternGroups.size(); ++g) {
        if (hs_open_stream(db.database(g), 0, &streams_[g]) != HS_SUCCESS) {
            for (std::size_t k = 0; k < g; ++k)
                hs_close_stream(streams_[k], scratch_, nullptr, nullptr);
            hs_free_scratch(scratch_);
            throw std::runtime_error("hs_open_stream failed");
        }
    }
}

PageMatcher::~PageMatcher() {
    for (auto* stream : streams_) hs_close_stream(stream, scratch_, nullptr, nullptr);
    hs_free_scratch(scratch_);
}

int PageMatcher::onMatch(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
    auto* self = static_cast<PageMatcher*>(ctx);
    self->found_ |= PatternSet(1u << id);
    return 0;
}

void PageMatcher::feed(const char* text, std::size_t size) {
    if (size == 0) return;
    for (std::size_t g = 0; g < kPatternGroups.size(); ++g) {
        // A group whose patterns are all found has nothing left to tell about this page.
        if ((found_ & kPatternGroups[g]) == kPatternGroups[g]) continue;
        check(hs_scan_stream(streams_[g], text, static_cast<unsigned>(size), 0, scratch_,
                             &PageMatcher::onMatch, this),
              "hs_scan_stream");
    }
}

PatternSet PageMatcher::finish() {
    // Resetting reports what only the end of the data can complete, then reuses each stream's
    // memory for the next page.
    for (auto* stream : streams_)
        check(hs_reset_stream(stream, 0, scratch_, &PageMatcher::onMatch, this), "hs_reset_stream");
    PatternSet found = found_;
    found_ = 0;
    return found;
}

std::string signatureBytes() {
    std::string bytes;
    for (auto pattern : ModConst::kPatterns) bytes.append(pattern);
    return bytes;
}

PatternSet matchText(std::string_view text) {
    PageMatcher matcher;
    constexpr std::size_t kMax = 1u << 30;  // hs_scan_stream takes an unsigned length
    while (text.size() > kMax) {
        matcher.feed(text.data(), kMax);
        text.remove_prefix(kMax);
    }
    matcher.feed(text);
    return matcher.finish();
}

}  // namespace skorvane::rules
