// URL name=value lists: the variable store of a script scope, the field
// values a trigger hands to its script, and the base of script field maps.
//
// Pairs are separated by '&' and never quoted or bracketed; names and values
// are URL-decoded ('+' a blank, %XX a byte), and every value is a Datum.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/datum.h"
#include "script/named_arg_list.h"

class URLArgValue : public NamedArgValue {
public:
    explicit URLArgValue(const Datum &value) : value_(value) {}
    explicit URLArgValue(Datum &&value) : value_(std::move(value)) {}
    // A DatumString of the URL-decoded characters [first, end).
    URLArgValue(const char *first, const char *end);

    URLArgValue *AsURLArgValue() noexcept override { return this; }
    const Datum &GetValue() const noexcept { return value_; }
    Datum &Value() noexcept { return value_; }
    void SetValue(const Datum &value) { value_ = value; }
    void SetNumber(double value) { value_.SetNumber(value); }

private:
    Datum value_;
};

// The holder as a URLArgValue; std::bad_cast for any other holder.
URLArgValue &AsURLArgValue(const Ptr<NamedArgValue> &holder);

class URLArgList : public NamedArgList {
public:
    // '&' between pairs, no quotes, no nesting.
    static const ArgDelimiters kDelimiters;

    URLArgList();
    // Parses text (non-strict: a repeated name keeps its first value).
    explicit URLArgList(const char *text);
    // Parses text with other delimiters, names and values still URL-decoded.
    URLArgList(const char *text, const ArgDelimiters &delimiters);
    // Same delimiters, every entry copied: new holders sharing the values.
    URLArgList(const URLArgList &other);

    // Replaces the value of a present name, or enters the name.
    void Set(std::string_view name, const Datum &value);
    // Enters a new name. A present name keeps its value; with strict it is
    // an error (xmsg naming it) instead.
    void Add(std::string_view name, const Datum &value, bool strict);
    // The value of the name, or the undefined value when it is absent.
    Datum Lookup(std::string_view name) const;

    // "name=value&..." in case-insensitive name order, both URL-encoded;
    // reading it back gives the same names with each value's text.
    std::string ToQueryText() const;

    std::string DecodeName(std::string_view chars) const override;
    Ptr<NamedArgValue> DecodeValue(std::string_view chars) const override;

protected:
    // A new name holds the null value.
    Ptr<NamedArgValue> EmptyValue() const override;
};
