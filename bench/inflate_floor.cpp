// inflate-floor: decompresses a multi-member gzip file with zlib and throws the bytes away; what
// reading a .warc.gz costs at least, with the same decoder the scanner uses.
//
//   inflate-floor FILE
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inflate-floor FILE\n");
        return 2;
    }
    int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> in(256 * 1024), out(64 * 1024);
    z_stream z{};
    inflateInit2(&z, 16 + MAX_WBITS);
    unsigned long long total = 0;
    for (;;) {
        ssize_t got = ::read(fd, in.data(), in.size());
        if (got < 0) {
            std::perror(argv[1]);
            return 1;
        }
        if (got == 0) break;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            total += out.size() - z.avail_out;
            if (rc == Z_STREAM_END) {
                inflateReset(&z);  // the next member
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                std::fprintf(stderr, "inflate-floor: corrupt data\n");
                return 1;
            }
        }
        // Output still held by the decoder.
        for (int rc = Z_OK; rc == Z_OK && z.avail_out == 0;) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            total += out.size() - z.avail_out;
            if (rc == Z_STREAM_END) inflateReset(&z);
        }
    }
    inflateEnd(&z);
    std::printf("%llu\n", total);
    return 0;
}
