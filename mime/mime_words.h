// Values of MIME header fields: encoded words, parameters, quoting, and the
// small codes of media types, subtypes, transfer encodings and dispositions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text with its encoded words (=?charset?B|Q?text?=) decoded. White
// space between two adjacent words goes; white space between a word and
// plain text stays. The charset is not applied; a malformed word stays as
// it is.
std::string DecodeEncodedWords(std::string_view text);

// A structured field value: the main value and its parameters in order.
class MsgFieldValues {
public:
    struct Param {
        std::string name;
        std::string value;
    };

    std::string main;
    std::vector<Param> params;

    // The value of the first parameter of the name, ignoring case; empty
    // when there is none.
    const std::string &GetParam(std::string_view name) const;
    bool HasParam(std::string_view name) const;
};

// Splits "main; name=value; name="quoted value"". With backslash set, a
// backslash inside quotes escapes a following quote or backslash (any
// other backslash stays, so Windows paths keep theirs). A parameter
// without a name ends the list. RFC 2231 parameters are joined and decoded
// (JoinExtendedParams).
MsgFieldValues ParseFieldParams(std::string_view text, bool backslash);

// Joins the RFC 2231 pieces of a parameter (name*=charset'lang'%XX...,
// name*0*=, name*1=, ...) into one parameter of the plain name, its %XX
// escapes decoded and its charset turned into UTF-8. The joined value
// replaces a plain parameter of the same name.
void JoinExtendedParams(std::vector<MsgFieldValues::Param> &params);

// Codes of the media type (0 text, 1 image, 2 audio, 3 video, 4
// application, 5 message, 6 multipart; 7 for others).
enum class MediaCode : int32_t { kText = 0, kMessage = 5, kMultipart = 6, kOther = 7 };
// Subtype codes the parser tests (8 for others and for a type without a slash).
enum class SubtypeCode : int32_t {
    kAlternative = 2,
    kDigest = 3,
    kDeliveryStatus = 4,
    kAppleDouble = 5,
    kOther = 8
};
// Disposition codes: 0 attachment, 1 inline (also for unknown names), 2 form data.
enum class DispositionCodeValue : int32_t { kAttachment = 0, kInline = 1, kFormData = 2 };

int32_t MimeTypeCode(std::string_view contentType);
int32_t MimeSubtypeCode(std::string_view contentType);
int32_t TransferEncodingCode(std::string_view name);
int32_t DispositionCode(std::string_view name);
// The name written for a transfer-encoding code.
const char *TransferEncodingName(int32_t code);

// Which special characters make QuoteParamValue quote a value.
enum class QuoteRules : int32_t { kNone = 0, kAddress = 1, kParameter = 2 };

// The value in double quotes (with backslashes before quotes and
// backslashes) when it holds a special character of the rules, or, unless
// the rules are kNone, a byte of 128 or more; otherwise unchanged.
std::string QuoteParamValue(std::string_view value, QuoteRules which);
// A value in double quotes without them, backslash escapes resolved.
std::string UnquoteParamValue(std::string_view value);
