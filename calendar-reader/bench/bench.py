#!/usr/bin/env python3
"""Benchmark of tovrin-calendar on a large calendar (not a test).

Writes a calendar of about 50 MB (148,292 events: single, all-day and
repeating events with exclusions and overrides, in Europe/Berlin) into a
temporary folder, then times and measures, in the same run:
  - tovrin-calendar calendars
  - tovrin-calendar events for one month
  - the same month through Debian's python3-recurring-ical-events
and prints the wall time and peak memory (maximum resident set) of each.

  python3 calendar-reader/bench/bench.py [path/to/tovrin-calendar]

The reader's figures are the best of three runs; the Python query runs once
(it takes minutes). Both answers are compared occurrence by occurrence.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

EVENTS = 148_292
MONTH = ("2025-03-01", "2025-04-01")
TZ = "Europe/Berlin"
ROUNDS = 3

VTIMEZONE = """BEGIN:VTIMEZONE\r
TZID:Europe/Berlin\r
BEGIN:DAYLIGHT\r
TZOFFSETFROM:+0100\r
TZOFFSETTO:+0200\r
TZNAME:CEST\r
DTSTART:19700329T020000\r
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r
END:DAYLIGHT\r
BEGIN:STANDARD\r
TZOFFSETFROM:+0200\r
TZOFFSETTO:+0100\r
TZNAME:CET\r
DTSTART:19701025T030000\r
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r
END:STANDARD\r
END:VTIMEZONE\r
"""

WORDS = ("team meeting review dentist school football swimming piano dinner lunch call "
         "project budget garden doctor birthday holiday train flight visit market").split()


def fold(line):
    """Folds a content line at 75 octets."""
    data = line.encode()
    if len(data) <= 75:
        return line + "\r\n"
    parts, start = [], 0
    while start < len(data):
        size = 75 if start == 0 else 74
        end = min(start + size, len(data))
        while end < len(data) and (data[end] & 0xC0) == 0x80:
            end -= 1
        parts.append(data[start:end].decode())
        start = end
    return "\r\n ".join(parts) + "\r\n"


def stamp(days, minutes):
    t = time.gmtime(946684800 + days * 86400 + minutes * 60)  # from 2000-01-01
    return time.strftime("%Y%m%dT%H%M%S", t)


def date(days):
    return time.strftime("%Y%m%d", time.gmtime(946684800 + days * 86400))


def write_calendar(path):
    rng = random.Random(18)
    span = 30 * 365  # 2000 to 2030
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovrin//Benchmark//EN\r\n"
                  "X-WR-CALNAME:Big\r\nX-WR-RELCALID:big\r\n" + VTIMEZONE)
        overrides = []
        for n in range(EVENTS):
            uid = f"{n:08d}-{rng.getrandbits(64):016x}@bench.tovrin"
            title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 5))).capitalize()
            lines = ["BEGIN:VEVENT", f"UID:{uid}", f"DTSTAMP:{stamp(9000, 0)}Z",
                     f"SUMMARY:{title}"]
            if rng.random() < 0.4:
                lines.append(f"LOCATION:{rng.choice(WORDS).capitalize()} room {rng.randint(1, 99)}")
            day = rng.randrange(span)
            kind = rng.random()
            if kind < 0.10:
                lines += [f"DTSTART;VALUE=DATE:{date(day)}",
                          f"DTEND;VALUE=DATE:{date(day + rng.randint(1, 3))}"]
            else:
                minute = rng.randrange(7 * 60, 21 * 60, 15)
                lines += [f"DTSTART;TZID={TZ}:{stamp(day, minute)}",
                          f"DTEND;TZID={TZ}:{stamp(day, minute + rng.choice((30, 60, 90)))}"]
                if kind > 0.97:
                    rule = rng.choice(("FREQ=WEEKLY", "FREQ=DAILY;INTERVAL=2",
                                       "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY;BYDAY=2TU",
                                       "FREQ=YEARLY"))
                    limit = rng.random()
                    if limit < 0.4:
                        rule += f";COUNT={rng.randint(5, 400)}"
                    elif limit < 0.85:
                        rule += f";UNTIL={stamp(day + rng.randint(30, 4000), 0)}Z"
                    lines.append(f"RRULE:{rule}")
                    if rng.random() < 0.3 and "FREQ=WEEKLY" == rule.split(";")[0] and ";" not in rule:
                        lines.append(f"EXDATE;TZID={TZ}:{stamp(day + 7 * rng.randint(1, 50), minute)}")
                        if rng.random() < 0.5:
                            overrides.append((uid, day + 7 * rng.randint(51, 600), minute, title))
            lines.append("DESCRIPTION:" + " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 16)))
                         + "\\nBring the papers\\, please.")
            lines.append("END:VEVENT")
            out.write("".join(fold(line) for line in lines))
        for uid, day, minute, title in overrides:
            out.write("".join(fold(line) for line in [
                "BEGIN:VEVENT", f"UID:{uid}", f"RECURRENCE-ID;TZID={TZ}:{stamp(day, minute)}",
                f"DTSTART;TZID={TZ}:{stamp(day, minute + 60)}",
                f"DTEND;TZID={TZ}:{stamp(day, minute + 120)}", f"SUMMARY:{title} (moved)",
                "END:VEVENT"]))
        out.write("END:VCALENDAR\r\n")


def run(argv, env, rounds=ROUNDS):
    """Best wall time and peak memory over a few runs."""
    best, peak, out = None, 0, b""
    for _ in range(rounds):
        begin = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, OUT, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)])
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - begin
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(argv)} failed")
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, usage.ru_maxrss * 1024)
    with open(OUT, "rb") as f:
        out = f.read()
    return best, peak, out


PYTHON_QUERY = r"""
import datetime, json, sys, zoneinfo
import icalendar, recurring_ical_events
zone = zoneinfo.ZoneInfo(sys.argv[2])
with open(sys.argv[1], "rb") as f:
    calendar = icalendar.Calendar.from_ical(f.read())
start = datetime.datetime.fromisoformat(sys.argv[3]).replace(tzinfo=zone)
end = datetime.datetime.fromisoformat(sys.argv[4]).replace(tzinfo=zone)
found = []
for event in recurring_ical_events.of(calendar).between(start, end):
    begins = event["DTSTART"].dt
    if isinstance(begins, datetime.datetime):
        begins = begins.astimezone(zone).strftime("%Y-%m-%dT%H:%M")
    else:
        begins = begins.strftime("%Y-%m-%dT00:00")
    found.append([begins, str(event.get("SUMMARY", ""))])
print(json.dumps(found))
"""


def main():
    global OUT
    here = os.path.dirname(os.path.abspath(__file__))
    reader = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build", "tovrin-calendar")
    reader = os.path.abspath(reader)
    work = tempfile.mkdtemp(prefix="tovrin-calendar-bench-")
    OUT = os.path.join(work, "out")
    try:
        folder = os.path.join(work, "data", "tovrin-calendar")
        os.makedirs(folder)
        with open(os.path.join(folder, "access"), "w") as f:
            f.write("fullAccess\n")
        path = os.path.join(folder, "big.ics")
        write_calendar(path)
        size = os.path.getsize(path)
        env = {"XDG_DATA_HOME": os.path.join(work, "data"), "HOME": work, "TZ": TZ,
               "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        print(f"calendar: {size / 1e6:.1f} MB, {EVENTS:,} events; month {MONTH[0]} to {MONTH[1]}, TZ={TZ}")

        t, m, out = run([reader, "calendars"], env)
        print(f"tovrin-calendar calendars: {t:.3f} s, {m / 2**20:.1f} MiB")
        t_ours, m_ours, out = run([reader, "events", MONTH[0], MONTH[1], "big"], env)
        ours = sorted((e["start"], e["title"]) for e in json.loads(out))
        print(f"tovrin-calendar events:    {t_ours:.3f} s, {m_ours / 2**20:.1f} MiB, "
              f"{len(ours)} occurrences")

        script = os.path.join(work, "query.py")
        with open(script, "w") as f:
            f.write(PYTHON_QUERY)
        # Debian's own interpreter, which has the Debian package.
        # One run: it takes minutes.
        t_py, m_py, out = run(["/usr/bin/python3", script, path, TZ, MONTH[0], MONTH[1]], env, 1)
        theirs = sorted(tuple(e) for e in json.loads(out))
        print(f"recurring-ical-events:     {t_py:.3f} s, {m_py / 2**20:.1f} MiB, "
              f"{len(theirs)} occurrences")
        print("same occurrences (start minute and title)" if ours == theirs
              else f"occurrences differ: {len(set(ours) ^ set(theirs))} not in both")
        print(f"events: {t_py / t_ours:.1f} times faster (target 5), "
              f"peak memory {m_ours / size:.2f} times the file (target at most 3)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
