// Vectorscan databases, scratch and stream handling.
#include "rules/Matcher.h"

#include <hs.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "rules/SignatureBuild.h"

namespace skorvane::rules {

namespace {

void check(hs_error_t err, const char* what) {
    if (err != HS_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed (" + std::to_string(err) + ")");
}

// A byte that no pattern holds, to pad the rechecked bytes with.
char paddingByte() {
    for (int c = 1; c < 256; ++c) {
        bool used = false;
        for (auto pattern : ModConst::kPatterns)
            used = used || pattern.find(static_cast<char>(c)) != std::string_view::npos;
        if (!used) return static_cast<char>(c);
    }
    throw std::logic_error("the patterns hold every byte");
}

}  // namespace

SignatureDatabase::SignatureDatabase(Origin origin) {
    if (origin == Origin::Prebuilt &&
        loadDatabases(prebuiltImage(), streamDatabases_, blockDatabases_, ordered_)) {
        prebuilt_ = true;
    } else {
        ordered_ = reportedInOrder();
        for (std::size_t stage = 0; stage < kDatabaseCount; ++stage) {
            streamDatabases_[stage] = compileStage(stage, HS_MODE_STREAM);
            blockDatabases_[stage] = compileStage(stage, HS_MODE_BLOCK);
        }
    }
    for (std::size_t stage = 0; stage < kDatabaseCount; ++stage) {
        check(hs_alloc_scratch(streamDatabases_[stage], &scratch_), "hs_alloc_scratch");
        check(hs_alloc_scratch(blockDatabases_[stage], &scratch_), "hs_alloc_scratch");
    }
}

SignatureDatabase::~SignatureDatabase() {
    hs_free_scratch(scratch_);
    for (auto* db : streamDatabases_) hs_free_database(db);
    for (auto* db : blockDatabases_) hs_free_database(db);
}

const SignatureDatabase& SignatureDatabase::shared() {
    static const SignatureDatabase db(Origin::Prebuilt);
    return db;
}

PageMatcher::PageMatcher(const SignatureDatabase& db) : db_(db) {
    window_.fill(paddingByte());
    check(hs_clone_scratch(db.prototypeScratch(), &scratch_), "hs_clone_scratch");
    for (std::size_t stage = 0; stage <= kFirstLook; ++stage) {
        if (hs_open_stream(db.database(stage), 0, &streams_[stage]) != HS_SUCCESS) {
            for (std::size_t k = 0; k < stage; ++k)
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

int PageMatcher::onMatch(unsigned id, unsigned long long, unsigned long long to, unsigned,
                         void* ctx) {
    auto* self = static_cast<PageMatcher*>(ctx);
    if (self->firstLook_) {
        if (id != kGateId && !(kCallingPatterns & (1u << id))) {
            self->found_ |= PatternSet(1u << id);
            return 0;
        }
        if (id == kGateId) {
            // The gate ends in this call's data (its start may lie before it).
            const auto after = static_cast<std::size_t>(self->streamStart_ + to - self->callFrom_);
            if (!keyMayFollow(self->callText_ + after, self->callSize_ - after)) return 0;
        }
        // The rest of the page goes to the stage of what was found, from just before here.
        self->turnFirstLook();
        if (id == kGateId)
            self->gateOpen_ = true;
        else
            self->found_ |= PatternSet(1u << id);
        self->stageEnd_ = self->streamStart_ + to;
        return 1;
    }
    if (id == kGateId) {
        self->gateOpen_ = true;  // only stages with a closed gate look for it
    } else {
        const auto pattern = PatternSet(1u << id);
        if (self->found_ & pattern) return 0;
        self->found_ |= pattern;
        if (!(pattern & kFrequentPatterns)) return 0;
    }
    // Stop here: the rest of the text goes to the next stage.
    self->stageEnd_ = self->streamStart_ + to;
    return 1;
}

int PageMatcher::onOtherMatch(unsigned id, unsigned long long, unsigned long long, unsigned,
                              void* ctx) {
    auto* self = static_cast<PageMatcher*>(ctx);
    if (self->firstLook_ && (id == kGateId || (kCallingPatterns & (1u << id))))
        self->turnFirstLook();
    if (id == kGateId)
        self->gateOpen_ = true;
    else
        self->found_ |= PatternSet(1u << id);
    return 0;
}

int PageMatcher::onRecheckMatch(unsigned id, unsigned long long from, unsigned long long to,
                                unsigned flags, void* ctx) {
    auto* self = static_cast<PageMatcher*>(ctx);
    if (self->firstLook_ && id == kGateId) {
        // Offsets in the kept bytes; the padding after them is no part of the text.
        const std::size_t available = self->tailSize_ > to ? self->tailSize_ - to : 0;
        if (!keyMayFollow(self->tailEnd() - self->tailSize_ + to, available)) return 0;
    }
    return onOtherMatch(id, from, to, flags, ctx);
}

bool PageMatcher::keyMayFollow(const char* after, std::size_t available) {
    for (unsigned id = 0; id < ModConst::kPatternCount; ++id) {
        if (!(kGatedPatterns & (1u << id))) continue;
        const std::string_view rest = ModConst::kPatterns[id].substr(kGate.size());
        if (std::memcmp(after, rest.data(), std::min(rest.size(), available)) == 0) return true;
    }
    return false;
}

bool PageMatcher::scan(const char* text, std::size_t size, std::uint64_t from) {
    if (size == 0) return true;
    callText_ = text;
    callSize_ = size;
    callFrom_ = from;
    const hs_error_t err = hs_scan_stream(streams_[stage_], text, static_cast<unsigned>(size), 0,
                                          scratch_, &PageMatcher::onMatch, this);
    if (err == HS_SCAN_TERMINATED) return false;
    check(err, "hs_scan_stream");
    return true;
}

void PageMatcher::turnFirstLook() {
    firstLook_ = false;
    startUnseen_ = true;
}

void PageMatcher::enterStage(std::uint64_t from) {
    stage_ = stageOf(found_, gateOpen_);
    usedStages_ |= 1u << stage_;
    resumeAt_ = streamStart_ = from;
}

void PageMatcher::keepTail(const char* text, std::size_t size) {
    char* const end = window_.data() + kRecheckedBytes;
    if (size >= kRecheckedBytes) {
        std::memcpy(end - kRecheckedBytes, text + size - kRecheckedBytes, kRecheckedBytes);
        tailSize_ = kRecheckedBytes;
        return;
    }
    const std::size_t kept = std::min(tailSize_, kRecheckedBytes - size);
    std::memmove(end - size - kept, end - kept, kept);
    std::memcpy(end - size, text, size);
    tailSize_ = kept + size;
}

void PageMatcher::recheckTail() {
    for (;;) {
        const std::size_t stage = stage_;
        check(hs_scan(db_.blockDatabase(stage), tailEnd() - tailSize_,
                      static_cast<unsigned>(tailSize_ + kRecheckPadding), 0, scratch_,
                      &PageMatcher::onRecheckMatch, this),
              "hs_scan");
        if (complete() || firstLook_ || stageOf(found_, gateOpen_) == stage) return;
        // A frequent pattern or the gate only the second look found: the next block goes to the
        // next stage, its stream seeing the last bytes of this one again; and those bytes are
        // matched once more, by the next stage's database (the keys, once the gate is open).
        enterStage(fed_ - std::min<std::uint64_t>(tailSize_, kLongestPattern));
    }
}

void PageMatcher::feed(const char* text, std::size_t size) {
    if (size == 0 || complete()) return;
    const std::uint64_t blockStart = fed_;
    for (;;) {
        // The current stream goes on at resumeAt_: before the block, from the kept bytes.
        bool ended = false;
        if (resumeAt_ < blockStart) {
            const auto back = static_cast<std::size_t>(blockStart - resumeAt_);
            ended = !scan(tailEnd() - back, back, resumeAt_);
        }
        if (!ended) {
            const auto skip =
                static_cast<std::size_t>(resumeAt_ > blockStart ? resumeAt_ - blockStart : 0);
            ended = !scan(text + skip, size - skip, blockStart + skip);
        }
        if (!ended || complete()) break;
        // A frequent pattern or the gate ended the stage. The next one must see every occurrence
        // of its patterns that ends where that match ended or later (a key ends after its gate);
        // those ending earlier have been reported (in order), and everything before this block
        // was matched whole.
        const std::uint64_t back = db_.ordered() ? kLongestPattern : stageEnd_;
        const std::uint64_t kept = std::min<std::uint64_t>(tailSize_, kLongestPattern);
        enterStage(std::max(stageEnd_ > back ? stageEnd_ - back : 0, blockStart - kept));
    }
    keepTail(text, size);
    fed_ += size;
    resumeAt_ = fed_;
    if (!complete()) recheckTail();
}

PatternSet PageMatcher::finish() {
    // Resetting reports what only the end of the data can complete, then reuses each stream's
    // memory for the next page. The streams of ended stages have nothing more to report.
    for (std::size_t stage = 0; stage <= kFirstLook; ++stage) {
        if (!(usedStages_ & (1u << stage))) continue;
        check(hs_reset_stream(streams_[stage], 0, scratch_,
                              stage == stage_ ? &PageMatcher::onOtherMatch : nullptr, this),
              "hs_reset_stream");
    }
    PatternSet found = found_;
    found_ = 0;
    gateOpen_ = startUnseen_ = false;
    firstLook_ = firstLookWanted_;
    stage_ = firstLook_ ? kFirstLook : 0;
    usedStages_ = 1u << stage_;
    fed_ = resumeAt_ = streamStart_ = stageEnd_ = 0;
    tailSize_ = 0;
    return found;
}

void PageMatcher::setFirstLook(bool first) {
    firstLookWanted_ = firstLook_ = first;
    stage_ = firstLook_ ? kFirstLook : 0;
    usedStages_ = 1u << stage_;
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
