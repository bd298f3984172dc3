# Date arithmetic without a date library: leap years, day numbers, weekdays, a month calendar.

MONTHS = ["January", "February", "March", "April", "May", "June", "July",
          "August", "September", "October", "November", "December"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def is_leap(year):
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def days_in_month(year, month):
    if month == 2:
        return 29 if is_leap(year) else 28
    return 30 if month in (4, 6, 9, 11) else 31


def to_ordinal(year, month, day):
    """Days since 0001-01-01 (which is day 1, a Monday)."""
    y = year - 1
    days = y * 365 + y // 4 - y // 100 + y // 400
    for m in range(1, month):
        days += days_in_month(year, m)
    return days + day


def from_ordinal(n):
    year = 1
    while True:
        length = 366 if is_leap(year) else 365
        # Jump whole 400-year cycles first.
        if n > 146097:
            cycles = (n - 1) // 146097
            year += 400 * cycles
            n -= 146097 * cycles
            continue
        if n <= length:
            break
        n -= length
        year += 1
    month = 1
    while n > days_in_month(year, month):
        n -= days_in_month(year, month)
        month += 1
    return year, month, n


def weekday(year, month, day):
    return (to_ordinal(year, month, day) - 1) % 7


class Date:
    def __init__(self, year, month, day):
        if not 1 <= month <= 12 or not 1 <= day <= days_in_month(year, month):
            raise ValueError("invalid date %04d-%02d-%02d" % (year, month, day))
        self.year, self.month, self.day = year, month, day

    @classmethod
    def parse(cls, text):
        y, m, d = (int(part) for part in text.split("-"))
        return cls(y, m, d)

    def ordinal(self):
        return to_ordinal(self.year, self.month, self.day)

    def __add__(self, days):
        return Date(*from_ordinal(self.ordinal() + days))

    def __sub__(self, other):
        if isinstance(other, Date):
            return self.ordinal() - other.ordinal()
        return self + (-other)

    def __eq__(self, other):
        return (self.year, self.month, self.day) == (other.year, other.month, other.day)

    def __lt__(self, other):
        return self.ordinal() < other.ordinal()

    def weekday_name(self):
        return DAYS[weekday(self.year, self.month, self.day)]

    def __str__(self):
        return "%04d-%02d-%02d" % (self.year, self.month, self.day)

    __repr__ = __str__


def month_calendar(year, month):
    lines = ["{:^20}".format("%s %d" % (MONTHS[month - 1], year)).rstrip(), " ".join(d[:2] for d in DAYS)]
    first = weekday(year, month, 1)
    cells = ["  "] * first + ["%2d" % d for d in range(1, days_in_month(year, month) + 1)]
    for i in range(0, len(cells), 7):
        lines.append(" ".join(cells[i:i + 7]))
    return "\n".join(lines)


print([y for y in (1900, 2000, 2023, 2024, 2100, 2400) if is_leap(y)])
for text in ["1969-07-20", "2000-01-01", "2024-02-29", "1999-12-31", "0001-01-01"]:
    d = Date.parse(text)
    print(d, d.weekday_name(), d.ordinal(), from_ordinal(d.ordinal()) == (d.year, d.month, d.day))

start = Date(2024, 1, 31)
print(start + 1, start + 29, start + 30, start + 366, start - 31, start - Date(2023, 1, 31))
print(Date(2024, 3, 1) - Date(2024, 2, 1), Date(2023, 3, 1) - Date(2023, 2, 1))
print(sorted([Date(2020, 5, 17), Date(1999, 1, 1), Date(2020, 5, 3)]))
print(Date(2000, 2, 29) == Date.parse("2000-02-29"), Date(2000, 2, 28) + 1 == Date(2000, 2, 29))
for bad in [(2023, 2, 29), (2024, 13, 1), (2024, 4, 31)]:
    try:
        Date(*bad)
    except ValueError as e:
        print("ValueError:", e)

print(month_calendar(2024, 2))
print()
print(month_calendar(2023, 10))

fridays = []
for year in range(2023, 2026):
    for month in range(1, 13):
        if weekday(year, month, 13) == 4:
            fridays.append("%d-%02d" % (year, month))
print("Friday the 13th:", fridays)
print("round trips:", all(to_ordinal(*from_ordinal(n)) == n for n in range(730000, 740000, 97)))
counts = [0] * 7
for year in range(1, 401):
    counts[weekday(year, 1, 1)] += 1
print("new year weekdays over 400 years:", list(zip(DAYS, counts)))
