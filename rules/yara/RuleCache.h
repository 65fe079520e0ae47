// Compiled rule databases kept between runs, so that a run with the same rules starts at once.
// Each entry is one file named by a digest of what it was made from (the rule files' bytes, the
// processor, Vectorscan), so that it can be read while the rules are still being parsed; it holds
// the digest of its key (everything its database is made of), the payload's size and checksum,
// then the payload. An entry
// that does not hold exactly that is ignored, and replaced once the database is compiled again.
#pragma once

#include <string>
#include <string_view>

namespace skorvane::rules::yara {

// $XDG_CACHE_HOME/skorvane (else ~/.cache/skorvane); /var/cache/skorvane for root.
std::string defaultCacheFolder();

// Fills `payload` with the entry named `name` in `folder`, and `keyDigest` with the digest of the
// key it was made for (the caller compares it with its own); false when there is none that is
// whole.
bool loadCachedDatabase(const std::string& folder, const std::string& name, std::string& keyDigest,
                        std::string& payload);

// Writes the entry named `name` for the key of digest `keyDigest` atomically (a temporary file
// renamed over it). Returns an empty text, or a warning saying why the entry could not be kept
// (the run goes on without it).
std::string storeCachedDatabase(const std::string& folder, const std::string& name,
                                const std::string& keyDigest, std::string_view payload);

// A 128-bit digest of `bytes` as 32 hex digits (not for security: names entries and checks them).
std::string digest(std::string_view bytes);

}  // namespace skorvane::rules::yara
