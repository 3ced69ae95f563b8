// MD5 and base64 throughput beside coreutils md5sum and base64 over the same
// 256 MB file of random bytes, in the same run. Both sides read the file
// from the page cache and write their output to /dev/null; the best of a
// few rounds counts on each side.
//
//   BENCH codecs md5_mb_per_s <n>             BENCH codecs md5sum_mb_per_s <n>
//   BENCH codecs base64_encode_mb_per_s <n>   BENCH codecs coreutils_base64_encode_mb_per_s <n>
//   BENCH codecs base64_decode_mb_per_s <n>   BENCH codecs coreutils_base64_decode_mb_per_s <n>
//   BENCH codecs md5_ratio <r>  base64_encode_ratio <r>  base64_decode_ratio <r>   (ours over theirs)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/md5.h"

namespace {

constexpr size_t kFileBytes = size_t{256} << 20;
constexpr int kRounds = 3;
// Chunks of whole base64 groups: 3 bytes in, 4 characters out.
constexpr size_t kChunk = 3 * 4 * 16384;

double Seconds(const std::function<void()> &work) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void RunCommand(const std::string &cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "codecs bench: command failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// Reads the whole file in chunks and hands each to the sink.
void ReadChunks(const std::string &path, size_t chunk, const std::function<void(const char *, size_t)> &sink) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<char> buffer(chunk);
    for (;;) {
        size_t filled = 0;
        while (filled < chunk) {
            const ssize_t n = ::read(fd, buffer.data() + filled, chunk - filled);
            if (n <= 0)
                break;
            filled += static_cast<size_t>(n);
        }
        if (filled == 0)
            break;
        sink(buffer.data(), filled);
        if (filled < chunk)
            break;
    }
    ::close(fd);
}

void Report(const char *ours, const char *theirs, const char *ratio, double ourSeconds, double theirSeconds,
            size_t bytes) {
    const double mb = static_cast<double>(bytes) / (1 << 20);
    std::printf("BENCH codecs %s %.0f\n", ours, mb / ourSeconds);
    std::printf("BENCH codecs %s %.0f\n", theirs, mb / theirSeconds);
    std::printf("BENCH codecs %s %.2f\n", ratio, theirSeconds / ourSeconds);
}

}  // namespace

int main() {
    const std::string dir = (std::filesystem::temp_directory_path() / ("velmor_codecs_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string plain = dir + "/plain.bin";
    const std::string encoded = dir + "/encoded.b64";
    {
        std::mt19937_64 rng(1321);
        std::vector<uint64_t> block(1 << 17);
        FILE *f = std::fopen(plain.c_str(), "wb");
        for (size_t done = 0; done < kFileBytes; done += block.size() * 8) {
            for (auto &w : block)
                w = rng();
            std::fwrite(block.data(), 8, block.size(), f);
        }
        std::fclose(f);
    }
    RunCommand("base64 -w0 '" + plain + "' > '" + encoded + "'");
    FILE *null = std::fopen("/dev/null", "wb");

    // MD5.
    std::string digest;
    const double ourMd5 = Seconds([&] {
        Md5Context context;
        Md5Init(context);
        ReadChunks(plain, kChunk, [&](const char *p, size_t n) { Md5Update(context, p, n); });
        digest = Md5HexDigest(context);
    });
    const double theirMd5 = Seconds([&] { RunCommand("md5sum '" + plain + "' > /dev/null"); });
    Report("md5_mb_per_s", "md5sum_mb_per_s", "md5_ratio", ourMd5, theirMd5, kFileBytes);

    // Base64 encoding.
    std::vector<char> out(kChunk / 3 * 4);
    const double ourEncode = Seconds([&] {
        ReadChunks(plain, kChunk, [&](const char *p, size_t n) {
            EncodeBase64Block(out.data(), p, n);
            std::fwrite(out.data(), 1, (n + 2) / 3 * 4, null);
        });
    });
    const double theirEncode = Seconds([&] { RunCommand("base64 -w0 '" + plain + "' > /dev/null"); });
    Report("base64_encode_mb_per_s", "coreutils_base64_encode_mb_per_s", "base64_encode_ratio", ourEncode,
           theirEncode, kFileBytes);

    // Base64 decoding.
    std::vector<unsigned char> bytes(kChunk);
    const double ourDecode = Seconds([&] {
        ReadChunks(encoded, kChunk / 3 * 4, [&](const char *p, size_t n) {
            const ptrdiff_t got = DecodeBase64(bytes.data(), bytes.size(), p, n);
            if (got < 0) {
                std::fprintf(stderr, "codecs bench: our decoder refused the encoded file\n");
                std::exit(1);
            }
            std::fwrite(bytes.data(), 1, static_cast<size_t>(got), null);
        });
    });
    const double theirDecode = Seconds([&] { RunCommand("base64 -d '" + encoded + "' > /dev/null"); });
    Report("base64_decode_mb_per_s", "coreutils_base64_decode_mb_per_s", "base64_decode_ratio", ourDecode,
           theirDecode, kFileBytes);

    std::fclose(null);
    std::filesystem::remove_all(dir);
    return 0;
}
