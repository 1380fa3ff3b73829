#!/usr/bin/env python3
"""Prints reference day counts (day 0 = 1899-12-30) computed with Python's own calendar.

Each line: count year month day weekday(0 = Sunday) day-of-year(1-based).
Covers a stride through years 1900..9999 and the days around every year's end and
February, where calendar faults show.
"""
import datetime

EPOCH = datetime.date(1899, 12, 30).toordinal()
LAST = datetime.date(9999, 12, 31).toordinal() - EPOCH

counts = set(range(1, LAST + 1, 37))
for year in range(1900, 10000):
    for month, day in ((1, 1), (2, 28), (3, 1), (12, 31)):
        counts.add(datetime.date(year, month, day).toordinal() - EPOCH)
    if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0):
        counts.add(datetime.date(year, 2, 29).toordinal() - EPOCH)
counts.add(LAST)

lines = []
for count in sorted(counts):
    d = datetime.date.fromordinal(count + EPOCH)
    lines.append(f"{count} {d.year} {d.month} {d.day} {d.isoweekday() % 7} {d.timetuple().tm_yday}")
print("\n".join(lines))
