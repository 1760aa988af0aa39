# SPDX-License-Identifier: MIT
"""Measures on captured sound and on running processes, for the tests of sound on
devices of other formats and of a device lost while playing."""

import os
import struct

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def mono_samples(raw, channels, sample_bytes):
    """The sum of each frame's channels, from signed little-endian 16- or 32-bit
    samples; 32-bit ones are scaled to 16 bits."""
    code = {2: "h", 4: "i"}[sample_bytes]
    count = len(raw) // sample_bytes // channels * channels
    values = struct.unpack(f"<{count}{code}", raw[:count * sample_bytes])
    shift = 16 if sample_bytes == 4 else 0
    return [sum(values[i:i + channels]) >> shift for i in range(0, count, channels)]


def to_16_bit_frames(raw, channels, sample_bytes):
    """The capture as 16-bit samples (the top half of 32-bit ones), for comparing
    with a render."""
    if sample_bytes == 2:
        return raw
    count = len(raw) // 4
    values = struct.unpack(f"<{count}i", raw[:count * 4])
    return struct.pack(f"<{count}h", *(value >> 16 for value in values))


def tone_frequency(samples, rate):
    """The frequency of a steady tone from its upward zero crossings. A crossing
    counts only after the wave has been below a quarter of its peak, so that the
    ripple a converter's filter leaves around the steps does not."""
    peak = max((abs(value) for value in samples), default=0)
    low = -peak / 4
    crossings, first, last, was_low = 0, 0, 0, False
    for i in range(1, len(samples)):
        was_low = was_low or samples[i] < low
        if was_low and samples[i - 1] < 0 <= samples[i]:
            if crossings == 0:
                first = i
            last = i
            crossings += 1
            was_low = False
    return 0.0 if crossings < 2 else (crossings - 1) * rate / (last - first)


def longest_silence(samples):
    """The longest run of zero samples: a gap in the sound, where a tone has none
    longer than the few frames a zero of its wave is held."""
    longest = run = 0
    for value in samples:
        run = run + 1 if value == 0 else 0
        longest = max(longest, run)
    return longest


def cpu_seconds(pid):
    """User and system time of a process and all its threads so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command: state is field 3, utime and stime are fields 14 and 15.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def thread_cpu_seconds(pid):
    """User and system time of each thread of a process so far, by thread id and name."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue  # the thread has just ended
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        threads[f"{tid} {name}"] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return threads


def describe_thread_cpu(before, after, seconds):
    """Each thread's share of a core between two thread_cpu_seconds readings."""
    return ", ".join(f"{thread} {100 * (used - before.get(thread, 0.0)) / seconds:.1f} %"
                     for thread, used in sorted(after.items()))


def read_outage_log(path):
    """The capture device's outage log: (event, monotonic seconds) in order."""
    try:
        with open(path) as f:
            return [(event, float(at)) for event, at in (line.split() for line in f if line.strip())]
    except FileNotFoundError:
        return []
