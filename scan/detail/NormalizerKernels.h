// The byte loops behind TextNormalizer: a portable one and, on x86, a 32-byte AVX2 one and a
// 64-byte AVX-512 one. Private to the normaliser and its tests.
#pragma once

#include <array>
#include <cstddef>

#include "scan/TextNormalizer.h"

namespace skorvane::scan::detail {

// Where a page's byte stream stands between two blocks.
struct LineState {
    int last = -1;            // the last byte fed; -1 at the start of the page
    bool runRemoved = false;  // whether the run of line ends that `last` is in goes
};

// Which line ends may stay. keepAfter[b]: a line end right after byte b may. `lo` and `hi` mark
// the other bytes sixteen at a time, one table lookup per nibble: byte b is one of them when
// lo[b & 15] & hi[b >> 4] is not 0.
struct KeepRule {
    std::array<bool, 256> keepAfter{};
    alignas(16) std::array<unsigned char, 16> lo{};
    alignas(16) std::array<unsigned char, 16> hi{};
};

// Removes line ends (all of them when `keep` is null) and lowers A-Z from `size` bytes of `in`
// into `out` (`size` + 32 bytes of room); returns the bytes written.
using FeedFn = std::size_t (*)(const unsigned char* in, std::size_t size, char* out,
                               LineState& state, const KeepRule* keep);

std::size_t feedPlain(const unsigned char* in, std::size_t size, char* out, LineState& state,
                      const KeepRule* keep);
// The widest loop this processor runs; feedPlain where there is no other.
FeedFn bestFeed();
// The loop of `kernel`; null when this processor cannot run it.
FeedFn kernelFeed(NormalizerKernel kernel);

}  // namespace skorvane::scan::detail
