// Builds web archives for tests: compressed bytes in each codec, HTTP responses, WARC records.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skorvane::test {

// `data` compressed as one gzip member, a zlib stream, a raw deflate stream, a brotli stream.
std::string gzipBytes(std::string_view data, int level = 6);
std::string zlibBytes(std::string_view data);
std::string rawDeflateBytes(std::string_view data);
std::string brotliBytes(std::string_view data);

// An HTTP/1.1 response: `status` line, `fields` (each "Name: value\r\n"), a blank line, `body`.
std::string httpResponse(std::string_view body,
                         std::string_view fields = "Content-Type: text/html\r\n",
                         std::string_view status = "HTTP/1.1 200 OK");

// `body` in chunks of `size` bytes (the last one shorter), then the last chunk and no trailer.
std::string chunkedBody(std::string_view body, std::size_t size);

// One record: its header, block and the two line ends after it.
struct WarcRecord {
    std::string type = "response";
    std::string uri;  // no WARC-Target-URI field when empty
    std::string contentType = "application/http; msgtype=response";  // none when empty
    std::string block;
    std::vector<std::pair<std::string, std::string>> fields;  // more named fields
    std::string version = "WARC/1.0";
    std::string contentLength;  // as written; empty: the block's true length
    std::string date = "2024-05-01T12:00:00Z";
};
std::string warcRecord(const WarcRecord& record);

// A response record of `uri` holding `http`.
std::string responseRecord(std::string_view uri, std::string_view http);

}  // namespace skorvane::test
