// The mail message parser beside GMime 3: both parse the same 100 MB of
// generated messages (fixed seed; plain notes, alternative text and HTML,
// messages with base64 attachments, forwarded messages), each building its
// section tree and decoding every leaf, in one run.
//   BENCH mime ours_mb_per_s <x>
//   BENCH mime gmime_mb_per_s <y>
//   BENCH mime ratio_to_gmime <our time over GMime's>
// and two hostile shapes that must stay linear:
//   BENCH mime unclosed_words_1mb_ms <a 1 MB folded subject of unclosed encoded words>
//   BENCH mime nesting_40k_ms <40,000 nested multiparts, then 40,000 stray "--" lines>
#include <gmime/gmime.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/best_of.h"
#include "core/buf.h"
#include "mime/inbound_message.h"

namespace {

// A Buf over bytes that live elsewhere, so no copy is timed.
class BorrowedBuf : public Buf {
public:
    // Keeps a reference, not a copy, so the string must outlive the Buf and stay at the same
    // address for as long as the Buf is in use.
    explicit BorrowedBuf(const std::string &bytes) : bytes_(bytes) {}
    const char *Data() const override { return bytes_.data(); }
    uint32_t Length() const override { return static_cast<uint32_t>(bytes_.size()); }

private:
    const std::string &bytes_;
};

// Writes well-formed messages from one random stream and one counter. A draw moves the stream on,
// so adding, dropping or reordering draws changes the messages that follow, and results from
// before and after such a change no longer compare.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    std::string Message() {
        // The limits below are cumulative shares of 100: 0-39 plain (40%), 40-64 alternative
        // (25%), 65-89 mixed (25%) and 90-99 forwarded (10%).
        const int kind = Pick(100);
        if (kind < 40)
            return Plain();
        if (kind < 65) {
            const std::string boundary = Boundary();
            std::string message = Header("multipart/alternative; boundary=\"" + boundary + "\"");
            return message + Alternative(boundary);
        }
        if (kind < 90)
            return Mixed();
        return Forward();
    }

private:
    // Gives 0 to n - 1; n must be above zero. The remainder is taken unsigned, since a draw above
    // 2^31 read as an int would be negative.
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

    // The counter keeps boundaries distinct even when a random number repeats, which nested
    // multiparts rely on. "=_" cannot occur in quoted-printable output, where "=" is followed by a
    // hex digit or a line end. Because of the "=", the boundary parameter has to be quoted in the
    // header.
    std::string Boundary() { return "=_b" + std::to_string(random_()) + "_" + std::to_string(counter_++); }

    // Reads counter_ without moving it, so the subject number is the count of boundaries made so
    // far and plain messages in a row share it. With 5 the subject decodes to "Report n° 5": "_"
    // stands for a space and C2 B0 is the degree sign in UTF-8.
    std::string Header(const std::string &type) {
        std::string h = "Return-Path: <sender@example.org>\r\n"
                        "Received: from mx.example.org (mx.example.org [192.0.2.1])\r\n"
                        "\tby mail.example.com with ESMTPS id " + std::to_string(random_()) + "\r\n"
                        "\tfor <user@example.com>; Sat, 26 Dec 2026 10:00:00 +0000\r\n"
                        "From: Sender Name <sender@example.org>\r\n"
                        "To: User <user@example.com>\r\n"
                        "Subject: =?utf-8?Q?Report_n=C2=B0_" + std::to_string(counter_) + "?=\r\n"
                        "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\n"
                        "Message-ID: <" + std::to_string(random_()) + "@example.org>\r\n"
                        "MIME-Version: 1.0\r\n";
        if (!type.empty())
            h += "Content-Type: " + type + "\r\n";
        // The empty line ends the header block; the caller appends the body directly after it.
        return h + "\r\n";
    }

    // Returns at least the bytes asked for, overshooting by no more than the last word, its
    // separator and the closing line end. That line end matters: callers put a boundary line
    // straight after the text.
    std::string Words(size_t bytes) {
        static const char *words[] = {"the", "report", "of", "quarterly", "figures", "shows", "growth", "in",
                                      "every", "region", "and", "a", "small", "loss", "abroad", "café", "über"};
        std::string text;
        size_t line = 0;
        while (text.size() < bytes) {
            // 17 is the number of entries in the table above; the two must change together.
            const std::string w = words[Pick(17)];
            text += w;
            line += w.size() + 1;
            // The count includes the separator, so a line at 70 that takes "quarterly" reaches 80
            // and breaks after 79 bytes of text.
            if (line > 70) {
                text += "\r\n";
                line = 0;
            } else {
                text += ' ';
            }
        }
        return text + "\r\n";
    }

    static std::string QuotedPrintable(const std::string &text) {
        static const char *hex = "0123456789ABCDEF";
        std::string out;
        size_t line = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            // As a plain signed char, a byte of "é" would be negative: it would miss the test for
            // 128 and index the hex table out of range.
            const auto c = static_cast<unsigned char>(text[i]);
            // A CR LF pair is a real line break and passes through unencoded, which also restarts
            // the line count.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                out += "\r\n";
                ++i;
                line = 0;
                continue;
            }
            std::string piece;
            if (c >= 128 || c == '=') {
                // "é" is C3 A9 in UTF-8 and comes out as two pieces, "=C3=A9".
                piece = {'=', hex[c >> 4], hex[c & 15]};
            } else {
                piece = std::string(1, static_cast<char>(c));
            }
            // Stopping at 75 leaves room for the "=" of the soft break within the format's 76
            // characters. The test takes the piece as a whole, so an escape is not split across
            // lines.
            if (line + piece.size() > 75) {
                out += "=\r\n";
                line = 0;
            }
            out += piece;
            line += piece.size();
        }
        return out;
    }

    // Draws the encoded characters directly instead of encoding random bytes. The size rounds up
    // to whole groups of three, so no padding is needed: 5000 gives 1667 groups, which decode to
    // 5001 bytes.
    std::string Base64(size_t bytes) {
        static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Room for the characters, the line breaks and the rounding: for 5000 bytes this reserves
        // 6666 + 174 + 8 = 6848, and 6844 are used.
        out.reserve(bytes * 4 / 3 + bytes / 57 * 2 + 8);
        size_t line = 0;
        for (size_t i = 0; i < bytes; i += 3) {
            const uint32_t v = random_() & 0xFFFFFF;
            out += alphabet[v >> 18];
            out += alphabet[(v >> 12) & 63];
            out += alphabet[(v >> 6) & 63];
            out += alphabet[v & 63];
            line += 4;
            // 76 characters are 19 groups, or 57 decoded bytes.
            if (line == 76) {
                out += "\r\n";
                line = 0;
            }
        }
        return out + "\r\n";
    }

    std::string Plain() { return Header("text/plain; charset=utf-8") + Words(1000 + Pick(7000)); }

    // Gives only the body; the caller's header must name the same boundary. Both encoded texts end
    // in CR LF, without which the boundary after them would not start a line and would be read as
    // text.
    std::string Alternative(const std::string &boundary) {
        const std::string text = Words(1000 + Pick(9000));
        return "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(text) +
               "--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
               QuotedPrintable("<html><body><p>" + text + "</p></body></html>\r\n") + "--" + boundary + "--\r\n";
    }

    std::string Mixed() {
        const std::string outer = Boundary();
        const std::string inner = Boundary();
        std::string m = Header("multipart/mixed; boundary=\"" + outer + "\"");
        m += "--" + outer + "\r\nContent-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n" +
             Alternative(inner);
        const int attachments = 1 + Pick(3);
        for (int i = 0; i < attachments; ++i) {
            // Sizes from 5 KB to 600 KB, most of them small.
            const double exponent = std::uniform_real_distribution<double>(std::log(5e3), std::log(6e5))(random_);
            // The draw is uniform in the logarithm, so about half the sizes fall below the
            // geometric mean of the limits, roughly 55 KB.
            const auto size = static_cast<size_t>(std::exp(exponent));
            m += "--" + outer + "\r\nContent-Type: application/pdf; name=\"file" + std::to_string(i) +
                 ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: attachment; filename=\"file" + std::to_string(i) + ".pdf\"\r\n\r\n" +
                 Base64(size);
        }
        return m + "--" + outer + "--\r\n";
    }

    // The forwarded message carries a full header of its own, so a parser has to start over on a
    // nested message to reach the two leaves inside it.
    std::string Forward() {
        const std::string outer = Boundary();
        const std::string inner = Boundary();
        std::string message = Header("multipart/mixed; boundary=\"" + outer + "\"");
        return message + "--" + outer +
               "\r\nContent-Type: text/plain\r\n\r\n" + Words(300) + "--" + outer +
               "\r\nContent-Type: message/rfc822\r\n\r\n" +
               Header("multipart/alternative; boundary=\"" + inner + "\"") + Alternative(inner) + "--" + outer +
               "--\r\n";
    }

    std::mt19937 random_;
    uint64_t counter_ = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Decoding is part of the timed work, and the summed length lets main print how much was decoded
// beside GMime's figure.
size_t RunOurs(const std::vector<Ptr<Buf>> &messages) {
    size_t decoded = 0;
    for (const Ptr<Buf> &bytes : messages) {
        InboundMimeMessage message(bytes);
        for (size_t i = 0; i < message.SectionCount(); ++i)
            if (message.GetSection(static_cast<int64_t>(i)).IsLeaf())
                decoded += message.DecodeSection(static_cast<int64_t>(i))->Length();
    }
    return decoded;
}

// Walks the tree depth first, going through an embedded message to its root part. The parts and
// contents fetched here are borrowed from their parents; only the memory stream is ours to
// release.
void VisitGMime(GMimeObject *object, size_t &decoded) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            VisitGMime(g_mime_multipart_get_part(multipart, i), decoded);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner && g_mime_message_get_mime_part(inner))
            VisitGMime(g_mime_message_get_mime_part(inner), decoded);
    } else if (GMIME_IS_PART(object)) {
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
        if (content) {
            GMimeStream *out = g_mime_stream_mem_new();
            // Writing the wrapper out undoes the transfer encoding, so the stream's length counts
            // decoded bytes.
            g_mime_data_wrapper_write_to_stream(content, out);
            decoded += static_cast<size_t>(g_mime_stream_length(out));
            g_object_unref(out);
        }
    }
}

size_t RunGMime(const std::vector<GByteArray *> &messages) {
    size_t decoded = 0;
    for (GByteArray *bytes : messages) {
        GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(bytes);
        // The array is parsed again in the next round and freed by main, so the stream must not
        // free it.
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
        GMimeParser *parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
        if (message) {
            if (GMimeObject *root = g_mime_message_get_mime_part(message))
                VisitGMime(root, decoded);
            // Releases the whole tree, including the borrowed root, so this has to follow the
            // visit.
            g_object_unref(message);
        }
        g_object_unref(parser);
        g_object_unref(stream);
    }
    return decoded;
}

// Milliseconds of the best of three parses of message.
double ParseMs(const std::string &message) {
    // Times building the section tree only; no leaf is decoded here.
    return 1000 * BestSeconds(3, [&] {
        const Ptr<Buf> bytes(new BorrowedBuf(message));
        InboundMimeMessage parsed(bytes);
    });
}

void RunHostileShapes() {
    std::string words = "Subject: ";
    // The repeated piece is 26 bytes, giving about 40,000 openings with no "?=" to end them. A
    // decoder that searched the rest of the subject at each opening would take quadratic time. The
    // space after the line break makes the next line a continuation of the header.
    while (words.size() < (1u << 20))
        words += "=?utf-8?Q?unclosed word\r\n ";
    words += "x\r\n\r\nbody\r\n";
    std::printf("BENCH mime unclosed_words_1mb_ms %.1f\n", ParseMs(words));

    constexpr int kLevels = 40000;
    std::string nested = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Each part opens the next multipart and none is closed, so b0 to b40000 are all still open
    // when the stray lines arrive.
    for (int i = 1; i <= kLevels; ++i)
        nested += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                  std::to_string(i) + "\r\n\r\n";
    // "--stray" looks like a delimiter but matches no open boundary. Comparing each such line with
    // every open level would take about 1.6 billion comparisons.
    for (int i = 0; i < kLevels; ++i)
        nested += "--stray\r\n";
    std::printf("BENCH mime nesting_40k_ms %.1f\n", ParseMs(nested));
}

}  // namespace

int main() {
    constexpr size_t kTotal = 100u << 20;
    Generator generator(20261226);
    std::vector<std::string> texts;
    size_t total = 0;
    while (total < kTotal) {
        texts.push_back(generator.Message());
        total += texts.back().size();
    }
    std::vector<Ptr<Buf>> ours;
    std::vector<GByteArray *> theirs;
    for (const std::string &t : texts) {
        // Made only once texts is complete: a later push_back could move the strings and leave the
        // references dangling. GMime's copies are also made here, outside the timed rounds.
        ours.push_back(Ptr<Buf>(new BorrowedBuf(t)));
        GByteArray *array = g_byte_array_sized_new(static_cast<guint>(t.size()));
        g_byte_array_append(array, reinterpret_cast<const guint8 *>(t.data()), static_cast<guint>(t.size()));
        theirs.push_back(array);
    }
    g_mime_init();

    // Alternating rounds; each side's best round counts.
    double bestOurs = 1e9, bestTheirs = 1e9;
    size_t decodedOurs = 0, decodedTheirs = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        decodedOurs = RunOurs(ours);
        bestOurs = std::min(bestOurs, Seconds(start));
        start = std::chrono::steady_clock::now();
        decodedTheirs = RunGMime(theirs);
        bestTheirs = std::min(bestTheirs, Seconds(start));
    }
    const double mb = static_cast<double>(total) / (1 << 20);
    std::printf("BENCH mime messages %zu\n", texts.size());
    std::printf("BENCH mime input_mb %.1f\n", mb);
    // The two decoded sizes are printed, not compared by the program; a large gap between them
    // would mean the sides did different work and the ratio says little.
    std::printf("BENCH mime decoded_mb_ours %.1f\n", static_cast<double>(decodedOurs) / (1 << 20));
    std::printf("BENCH mime decoded_mb_gmime %.1f\n", static_cast<double>(decodedTheirs) / (1 << 20));
    std::printf("BENCH mime ours_mb_per_s %.0f\n", mb / bestOurs);
    std::printf("BENCH mime gmime_mb_per_s %.0f\n", mb / bestTheirs);
    // A ratio of times, so below 1 means our parser is faster: 0.5 s against 1.0 s prints 0.50.
    std::printf("BENCH mime ratio_to_gmime %.2f\n", bestOurs / bestTheirs);
    for (GByteArray *array : theirs)
        g_byte_array_free(array, TRUE);
    g_mime_shutdown();
    RunHostileShapes();
    return 0;
}
