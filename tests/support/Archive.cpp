/*
 * Compresses strings in memory and joins HTTP and WARC text by plain concatenation, so results can
 * be nested: compress a body, wrap it in a response, put that in a record. The three zlib-based
 * formats share one helper and differ in the window bits they pass. Bodies, fields and blocks go
 * in as given, without parsing, so malformed input stays malformed. A codec failure throws.
 */
#include "support/Archive.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace skorvane::test {

namespace {

// The window bits also pick the wrapper: 15 gives a zlib header and trailer, 15 + 16 = 31 gives
// gzip, and -15 gives neither.
std::string deflateWith(std::string_view data, int windowBits, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // With room for the worst case, a single Z_FINISH call can end the stream, so there is no
    // output loop.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string gzipBytes(std::string_view data, int level) { return deflateWith(data, 31, level); }
std::string zlibBytes(std::string_view data) { return deflateWith(data, 15, 6); }
std::string rawDeflateBytes(std::string_view data) { return deflateWith(data, -15, 6); }

std::string brotliBytes(std::string_view data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    // Holds the buffer's capacity going in and the compressed length coming out.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress");
    out.resize(size);
    return out;
}

std::string httpResponse(std::string_view body, std::string_view fields, std::string_view status) {
    std::string out(status);
    out += "\r\n";
    out += fields;
    // Ends the header block, so `fields` must bring its own line end after its last field.
    out += "\r\n";
    out += body;
    return out;
}

// `size` must be above zero, since the loop advances by it. An empty body gives just the last
// chunk.
std::string chunkedBody(std::string_view body, std::size_t size) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += size) {
        std::string_view chunk = body.substr(at, size);
        std::string hex;
        // Digits come out lowest first, so each goes in front: 16 gives "0", then "10".
        for (std::size_t n = chunk.size(); n > 0; n /= 16) hex.insert(hex.begin(), kHex[n % 16]);
        out += hex + "\r\n";
        out += chunk;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string warcRecord(const WarcRecord& r) {
    std::string out = r.version + "\r\n";
    out += "WARC-Type: " + r.type + "\r\n";
    out += "WARC-Record-ID: <urn:uuid:00000000-0000-4000-8000-000000000000>\r\n";
    if (!r.date.empty()) out += "WARC-Date: " + r.date + "\r\n";
    if (!r.uri.empty()) out += "WARC-Target-URI: " + r.uri + "\r\n";
    if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
    for (const auto& [name, value] : r.fields) out += name + ": " + value + "\r\n";
    out += "Content-Length: " +
           (r.contentLength.empty() ? std::to_string(r.block.size()) : r.contentLength) + "\r\n";
    out += "\r\n";
    out += r.block;
    out += "\r\n\r\n";
    return out;
}

std::string responseRecord(std::string_view uri, std::string_view http) {
    WarcRecord r;
    r.uri = uri;
    r.block = http;
    return warcRecord(r);
}

}  // namespace skorvane::test
