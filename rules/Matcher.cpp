// Vectorscan database, scratch and stream handling.
#include "rules/Matcher.h"

#include <hs.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace skorvane::rules {

namespace {

void check(hs_error_t err, const char* what) {
    if (err != HS_SUCCESS) throw std::runtime_error(std::string(what) + " failed (" +
                                                    std::to_string(err) + ")");
}

}  // namespace

SignatureDatabase::SignatureDatabase() {
    std::vector<const char*> expressions;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> flags;
    std::vector<unsigned> ids;
    for (unsigned id = 0; id < ModConst::kPatternCount; ++id) {
        expressions.push_back(ModConst::kPatterns[id].data());
        lengths.push_back(ModConst::kPatterns[id].size());
        flags.push_back(HS_FLAG_SINGLEMATCH);  // a rule needs to know "occurs", not how often
        ids.push_back(id);
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(expressions.size()), HS_MODE_STREAM, nullptr,
                             &database_, &error) != HS_SUCCESS) {
        std::string message = error && error->message ? error->message : "unknown error";
        hs_free_compile_error(error);
        throw std::runtime_error("cannot compile the signatures: " + message);
    }
    check(hs_alloc_scratch(database_, &scratch_), "hs_alloc_scratch");
}

SignatureDatabase::~SignatureDatabase() {
    hs_free_scratch(scratch_);
    hs_free_database(database_);
}

const SignatureDatabase& SignatureDatabase::shared() {
    static const SignatureDatabase db;
    return db;
}

PageMatcher::PageMatcher(const SignatureDatabase& db) {
    check(hs_clone_scratch(db.prototypeScratch(), &scratch_), "hs_clone_scratch");
    if (hs_open_stream(db.database(), 0, &stream_) != HS_SUCCESS) {
        hs_free_scratch(scratch_);
        throw std::runtime_error("hs_open_stream failed");
    }
}

PageMatcher::~PageMatcher() {
    hs_close_stream(stream_, scratch_, nullptr, nullptr);
    hs_free_scratch(scratch_);
}

int PageMatcher::onMatch(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
    auto* self = static_cast<PageMatcher*>(ctx);
    self->found_ |= PatternSet(1u << id);
    // Once every pattern is found, the rest of the page cannot change the result.
    return self->complete() ? 1 : 0;
}

void PageMatcher::feed(const char* text, std::size_t size) {
    if (complete() || size == 0) return;
    hs_error_t err = hs_scan_stream(stream_, text, static_cast<unsigned>(size), 0, scratch_,
                                    &PageMatcher::onMatch, this);
    if (err != HS_SUCCESS && err != HS_SCAN_TERMINATED) check(err, "hs_scan_stream");
}

PatternSet PageMatcher::finish() {
    // Resetting reports what only the end of the data can complete, then reuses the stream's
    // memory for the next page.
    check(hs_reset_stream(stream_, 0, scratch_, &PageMatcher::onMatch, this), "hs_reset_stream");
    PatternSet found = found_;
    found_ = 0;
    return found;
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
