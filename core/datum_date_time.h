// The date-time script value: a DateTime with operators, no methods.
//
// A date-time plus a number of hours is a date-time; a date-time minus a
// date-time is the hours between them; date-times compare with date-times
// only (any other class raises std::bad_cast).
#pragma once

#include "core/date_time.h"
#include "core/datum.h"

// Which part of the value its bytes carry when it is posted: a value read
// from a DATE or TIME column goes back as a date or a time of day, so a
// copied row stores what it read (a date-time text would turn the date
// '2024-02-29' into '2024-02-29 00:00:00' where the driver keeps what it is
// given).
enum class DateTimePart { Both, Date, Time };

class DatumDateTime : public DatumDefault {
public:
    explicit DatumDateTime(const DateTime &value, DateTimePart part = DateTimePart::Both)
        : value_(value), part_(part) {}
    // From the platform's local-time record (SetSystemTime).
    explicit DatumDateTime(const SystemTime &time);

    const DateTime &Value() const noexcept { return value_; }

    Datum Plus(const Datum &other) const override;   // moved by other hours
    Datum Minus(const Datum &other) const override;  // hours between, or moved back
    Datum Less(const Datum &other) const override;
    Datum Equal(const Datum &other) const override;
    std::string Text() const override;  // under kDisplayPicture
    std::string FormatText(const char *picture) const override;
    std::string BufText() const override;  // DateTime::StorageText, or its date or time part
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumDateTime(value_, part_); }
    DateTimePart Part() const noexcept { return part_; }
    static const char *StaticTypeName() noexcept;

    static constexpr const char *kDisplayPicture = "yyyy-MM-dd HH:mm:ss";

private:
    DateTime value_;
    DateTimePart part_ = DateTimePart::Both;
};

// The letter as a date-time; std::bad_cast for another class.
const DatumDateTime &AsDatumDateTimeRef(const Datum &value);
inline Datum MakeDateTime(const DateTime &value) { return MakeDatum<DatumDateTime>(value); }
