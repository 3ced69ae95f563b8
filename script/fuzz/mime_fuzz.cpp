// libFuzzer target of the mail message code: every input is parsed as a
// message (each section decoded, its index written, read back, its
// attachments composed onto it and each section removed from a copy), scanned as a header block, decoded by every
// transfer decoder and read as a saved index over itself. Each must answer
// with its own errors, never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/buf.h"
#include "mime/inbound_message.h"
#include "mime/mime_decoder.h"
#include "mime/mime_words.h"
#include "mime/msg_fields.h"
#include "platform/xmsg.h"

namespace {

void ParseAndEdit(const std::string &text) {
    const Ptr<Buf> bytes(new BufString(text));
    InboundMimeMessage message(bytes);
    for (size_t i = 0; i < message.SectionCount(); ++i)
        message.DecodeSection(static_cast<int64_t>(i));
    const std::string index = message.Index().WriteText();
    InboundMimeMessage again(bytes, index);
    // Its attachments composed onto itself: the index given back fits the image.
    std::string composedText;
    Ptr<Buf> composedImage;
    message.Compose(index, bytes, composedText, composedImage);
    InboundMimeMessage composed(composedImage, composedText);
    for (size_t i = 0; i < composed.SectionCount(); ++i)
        composed.DecodeSection(static_cast<int64_t>(i));
    for (size_t i = 0; i < message.SectionCount() && i < 8; ++i) {
        std::string image = text;
        uint32_t length = static_cast<uint32_t>(image.size());
        std::string edited = index;
        try {
            RemoveMimeSection(edited, image.data(), length, static_cast<int64_t>(i));
        } catch (const xmsg &) {
        }
    }
}

void ScanHeader(const std::string &text) {
    MsgFields fields;
    MSGScanner scanner(text);
    scanner.ReadFields(fields);
    DecodeEncodedWords(text);
    ParseFieldParams(text, true);
}

void DecodeAll(const std::string &text) {
    std::vector<char> out(text.size() + 1);
    for (int32_t code = 0; code <= 6; ++code) {
        size_t n = 0;
        DecodeBuffer(code, CharsetMap::Get(), text.data(), text.size(), out.data(), n);
    }
}

void ReadIndex(const std::string &text) {
    try {
        InboundMimeMessage message(Ptr<Buf>(new BufString(text)), text);
        for (size_t i = 0; i < message.SectionCount(); ++i)
            message.DecodeSection(static_cast<int64_t>(i));
    } catch (const xmsg &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    ParseAndEdit(text);
    ScanHeader(text);
    DecodeAll(text);
    ReadIndex(text);
    return 0;
}
