/*
 * Keeps name=value entries whose holders are URLArgValue objects, on top of the storage and
 * parsing of NamedArgList. Set, Add and the decode overrides create such holders, and the readers
 * get back to the Datum through AsURLArgValue, which turns a holder of another kind into an
 * exception.
 */
#include "script/url_arg_list.h"

#include <typeinfo>

#include "core/url_codec.h"

URLArgValue::URLArgValue(const char *first, const char *end)
    : value_(MakeString(UrlDecode(first, end))) {}

URLArgValue &AsURLArgValue(const Ptr<NamedArgValue> &holder) {
    // A null holder and a holder of another kind both end in the same std::bad_cast.
    URLArgValue *value = holder ? holder->AsURLArgValue() : nullptr;
    if (!value)
        throw std::bad_cast();
    return *value;
}

const ArgDelimiters URLArgList::kDelimiters{"&", "", "", "", ""};

URLArgList::URLArgList() : NamedArgList(kDelimiters) {}

URLArgList::URLArgList(const char *text) : NamedArgList(kDelimiters) {
    // Run in this body, not in the base constructor, so that virtual calls reach this class's
    // decoding; overrides of a further derived class are not yet active.
    Parse(text);
}

URLArgList::URLArgList(const char *text, const ArgDelimiters &delimiters) : NamedArgList(delimiters) {
    Parse(text);
}

URLArgList::URLArgList(const URLArgList &other) : NamedArgList(other.Delimiters()) {
    for (const auto &[name, holder] : other.Entries())
        Set(name, AsURLArgValue(holder).GetValue());
}

void URLArgList::Set(std::string_view name, const Datum &value) {
    auto it = Find(name);
    // A present holder stays in place and only its value changes.
    if (it != End())
        AsURLArgValue(it->second).SetValue(value);
    else
        Entries().emplace(std::string(name), Ptr<NamedArgValue>(new URLArgValue(value)));
}

void URLArgList::Add(std::string_view name, const Datum &value, bool strict) {
    if (Find(name) != End()) {
        if (strict)
            VTHROW(xmsg(std::string(name) + " is defined twice"));
        return;
    }
    Entries().emplace(std::string(name), Ptr<NamedArgValue>(new URLArgValue(value)));
}

Datum URLArgList::Lookup(std::string_view name) const {
    auto it = FindConst(name);
    return it == End() ? Datum() : AsURLArgValue(it->second).GetValue();
}

std::string URLArgList::ToQueryText() const {
    std::string text;
    for (const auto &[name, holder] : Entries()) {
        // Each pair writes at least '=', so text is non-empty after the first one even when name
        // and value are empty.
        if (!text.empty())
            text += '&';
        text += UrlEncode(name);
        text += '=';
        text += UrlEncode(AsURLArgValue(holder).GetValue().Text());
    }
    return text;
}

std::string URLArgList::DecodeName(std::string_view chars) const {
    return UrlDecode(chars.data(), chars.data() + chars.size());
}

Ptr<NamedArgValue> URLArgList::DecodeValue(std::string_view chars) const {
    return Ptr<NamedArgValue>(new URLArgValue(chars.data(), chars.data() + chars.size()));
}

Ptr<NamedArgValue> URLArgList::EmptyValue() const {
    return Ptr<NamedArgValue>(new URLArgValue(MakeNull()));
}
