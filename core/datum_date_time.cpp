#include "core/datum_date_time.h"

const char *DatumDateTime::StaticTypeName() noexcept { return "datetime"; }

DatumDateTime::DatumDateTime(const SystemTime &time) { value_.SetSystemTime(time); }

const DatumDateTime &AsDatumDateTimeRef(const Datum &value) {
    return dynamic_cast<const DatumDateTime &>(value.Letter());
}

Datum DatumDateTime::Plus(const Datum &other) const {
    DateTime moved = value_;
    moved.AddHours(AsDatumFloat(other).Value());
    return MakeDateTime(moved);
}

Datum DatumDateTime::Minus(const Datum &other) const {
    if (const auto *d = dynamic_cast<const DatumDateTime *>(&other.Letter())) {
        CheckValidDate(value_, "the difference of two dates");
        CheckValidDate(d->value_, "the difference of two dates");
        return MakeNumber(value_.HoursBetween(d->value_));
    }
    // A number moves the value back; another class fails in its own
    // negation or in Plus's cast.
    return Plus(other.Negate());
}

Datum DatumDateTime::Less(const Datum &other) const {
    return MakeBool(value_.Compare(AsDatumDateTimeRef(other).value_) < 0);
}

Datum DatumDateTime::Equal(const Datum &other) const {
    return MakeBool(value_.Compare(AsDatumDateTimeRef(other).value_) == 0);
}

std::string DatumDateTime::Text() const { return value_.Format(kDisplayPicture); }

// The display text shows an invalid value's fields as they are; a picture
// would print a weekday and names no day has.
std::string DatumDateTime::FormatText(const char *picture) const {
    if (!picture)
        return Text();
    CheckValidDate(value_, "a date picture");
    return value_.Format(picture);
}

std::string DatumDateTime::BufText() const {
    std::string text = value_.StorageText();
    const size_t blank = text.find(' ');
    if (part_ == DateTimePart::Date)
        text.resize(blank);
    else if (part_ == DateTimePart::Time)
        text.erase(0, blank + 1);
    return text;
}
