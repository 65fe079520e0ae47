// Compressed data for tests: gzip, zlib and brotli made with the libraries themselves, and a
// decompression bomb written as a stream so that making it costs no memory either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skorvane::test {

// `plain` as one gzip member (or, with `zlib`, as a zlib stream).
std::string gzipOf(std::string_view plain, bool zlib = false);
// `plain` as a brotli stream.
std::string brotliOf(std::string_view plain);

// Writes to `path` a gzip file (or, with `brotli`, a brotli one) whose plain text is `zeros`
// zero bytes followed by `tail`. Returns the file's size.
std::uint64_t writeBomb(const std::string& path, std::uint64_t zeros, std::string_view tail,
                        bool brotli = false);

}  // namespace skorvane::test
