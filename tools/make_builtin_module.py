#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the built-in module, data/builtin.mod: "lantern run", an original
8-channel tune in A minor, 160 BPM, six order positions over four patterns.

Everything in it is made here: the samples are synthesised with integer
arithmetic only (our own sine table, xorshift noise, fixed-point envelopes and
filters), and the patterns are written below in tracker notation. The output is
the same byte for byte on every run, machine and Python 3 version.

Usage: make_builtin_module.py [OUTPUT]   (default: data/builtin.mod of this tree)
"""

import os
import sys

# ---------------------------------------------------------------------------
# Integer math. No floating-point value ever reaches the file.

FRAC_BITS = 64
FRAC = 1 << FRAC_BITS


def arctan_of_inverse(n):
    """atan(1/n) in FRAC units, by its series, with guard bits."""
    guard = 16
    unit = FRAC << guard
    power = unit // n
    total = power
    k = 1
    while power:
        power //= n * n
        term = power // (2 * k + 1)
        total += -term if k % 2 else term
        k += 1
    return total >> guard


# Machin's formula.
PI = 16 * arctan_of_inverse(5) - 4 * arctan_of_inverse(239)
TWO_PI = 2 * PI


def rdiv(a, b):
    """a / b rounded to the nearest integer, halves away from zero; b > 0."""
    if a >= 0:
        return (a + b // 2) // b
    return -((-a + b // 2) // b)


def sine_of_angle(x):
    """sin(x) in FRAC units for 0 <= x <= pi/2 given in FRAC units (Taylor series)."""
    term = x
    total = x
    n = 1
    while term:
        term = term * x // FRAC * x // FRAC // ((2 * n) * (2 * n + 1))
        total += -term if n % 2 else term
        n += 1
    return total


# One whole period. Every single-cycle length used below (32, 64, 128, 320
# bytes) divides it, so harmonics land exactly on table entries.
SINE_SIZE = 20480
SINE_PEAK = 32767


def make_sine_table():
    quarter = SINE_SIZE // 4
    first = [rdiv(sine_of_angle(TWO_PI * k // SINE_SIZE) * SINE_PEAK, FRAC) for k in range(quarter + 1)]
    table = []
    for k in range(SINE_SIZE):
        if k <= quarter:
            table.append(first[k])
        elif k <= 2 * quarter:
            table.append(first[2 * quarter - k])
        elif k <= 3 * quarter:
            table.append(-first[k - 2 * quarter])
        else:
            table.append(-first[SINE_SIZE - k])
    return table


SINE = make_sine_table()


class Noise:
    """xorshift32: our own generator, so the noise never depends on a library."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        """A value from -32768 to 32767."""
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return (x >> 16) - 32768


class Decay:
    """An exponential envelope in Q16, falling by 1/e over `tau_ms` milliseconds."""

    def __init__(self, tau_ms, rate):
        tau_samples = max(1, tau_ms * rate // 1000)
        self.factor = 65536 - rdiv(65536, tau_samples)
        self.level = 65536

    def next(self):
        level = self.level
        self.level = self.level * self.factor >> 16
        return level


class OnePole:
    """One-pole low-pass filter on Q15 values; `high` returns the complement."""

    def __init__(self, cutoff_hz, rate):
        omega = TWO_PI * cutoff_hz // FRAC  # radians per second
        self.coefficient = 65536 * omega // (omega + rate)
        self.state = 0

    def low(self, x):
        self.state += (x - self.state) * self.coefficient >> 16
        return self.state

    def high(self, x):
        return x - self.low(x)


def soft_clip(x):
    """Cubic saturation of a Q15 value: gentle up to full scale, flat beyond it."""
    limit = 32768
    t = max(-limit, min(limit, x))
    return (3 * t * limit * limit - t * t * t) // (2 * limit * limit)


def sine_at(phase):
    """The table value at a phase given in SINE_SIZE << 16 units."""
    return SINE[(phase >> 16) % SINE_SIZE]


def phase_step(frequency_q8, rate):
    """Phase increment per sample for a frequency in Hz << 8."""
    return (frequency_q8 * SINE_SIZE << 8) // rate


def note_rate(period):
    """Bytes per second at which the player plays a sample at `period`."""
    return 14318181 // (4 * period)


# ---------------------------------------------------------------------------
# Turning Q15 waveforms into 8-bit sample data.

def normalized(values, peak_byte):
    """Q15 values scaled so that the largest magnitude becomes `peak_byte` << 8."""
    loudest = max(abs(v) for v in values)
    target = peak_byte << 8
    return [rdiv(v * target, loudest) for v in values]


def faded_out(values, count):
    """The last `count` values ramped down to silence, so a one-shot ends without a click."""
    out = list(values)
    for i in range(count):
        index = len(out) - count + i
        out[index] = out[index] * (count - 1 - i) // count
    return out


def to_bytes(values):
    return [max(-128, min(127, (v + 128) >> 8)) for v in values]


class Sample:
    def __init__(self, name, data, volume, loop_start=0, loop_length=0):
        assert len(name) <= 21, name  # leaves room for the terminating zero
        assert len(data) % 2 == 0 and all(-128 <= v <= 127 for v in data), name
        self.name = name
        self.data = data
        self.volume = volume
        self.loop_start = loop_start  # bytes
        self.loop_length = loop_length  # bytes; 0: one-shot


def one_shot(name, values, volume, fade=32):
    return Sample(name, to_bytes(faded_out(normalized(values, 127), fade)), volume)


def looped(name, cycles, volume):
    """Attack cycles followed by the last cycle as the loop. Two copies of the loop's
    first bytes follow it, so interpolation past the loop's last byte reads the
    wave's own continuation."""
    values = normalized([v for cycle in cycles for v in cycle], 127)
    data = to_bytes(values)
    loop_length = len(cycles[-1])
    loop_start = len(data) - loop_length
    data += data[loop_start:loop_start + 2]
    return Sample(name, data, volume, loop_start, loop_length)


# ---------------------------------------------------------------------------
# Drums. Each is synthesised at the byte rate of the note the patterns play it
# at, so it sounds as designed there.

KICK_RATE = note_rate(428)  # C-2
HIGH_RATE = note_rate(214)  # C-3: snare and hats


def kick():
    length = 1600
    pitch = Decay(20, KICK_RATE)
    body = Decay(90, KICK_RATE)
    click = Decay(2, KICK_RATE)
    noise = Noise(0x1D872B41)
    click_filter = OnePole(2500, KICK_RATE)
    phase = 0
    values = []
    for _ in range(length):
        frequency_q8 = (44 << 8) + (176 << 8) * pitch.next() // 65536
        tone = sine_at(phase) * body.next() >> 16
        tap = click_filter.low(noise.next()) * click.next() >> 17
        values.append(soft_clip((tone + tap) * 3 // 2))
        phase += phase_step(frequency_q8, KICK_RATE)
    return one_shot("lantern kick", values, 64, fade=64)


def snare():
    length = 1700
    tone_pitch = Decay(15, HIGH_RATE)
    tone_level = Decay(30, HIGH_RATE)
    noise_level = Decay(48, HIGH_RATE)
    noise = Noise(0x5EED0002)
    low_cut = OnePole(900, HIGH_RATE)
    high_cut = OnePole(6500, HIGH_RATE)
    phase = 0
    values = []
    for _ in range(length):
        frequency_q8 = (165 << 8) + (70 << 8) * tone_pitch.next() // 65536
        tone = sine_at(phase) * tone_level.next() >> 16
        hiss = high_cut.low(low_cut.high(noise.next())) * noise_level.next() >> 16
        values.append(soft_clip(tone * 5 // 8 + hiss * 3 // 2))
        phase += phase_step(frequency_q8, HIGH_RATE)
    return one_shot("paper snare", values, 64, fade=64)


def closed_hat():
    length = 320
    level = Decay(7, HIGH_RATE)
    noise = Noise(0x000CA7E5)
    first = OnePole(4000, HIGH_RATE)
    second = OnePole(3000, HIGH_RATE)
    values = [second.high(first.high(noise.next())) * level.next() >> 16 for _ in range(length)]
    return one_shot("closed hat", values, 52, fade=16)


def open_hat():
    """A noise burst settling onto a looped noise tail; the patterns end it with
    a note cut or a volume slide."""
    attack = 384
    tail = 512
    settle = Decay(9, HIGH_RATE)
    noise = Noise(0x0BE11A75)
    first = OnePole(4500, HIGH_RATE)
    second = OnePole(3500, HIGH_RATE)
    floor = 65536 * 3 // 8
    values = []
    for i in range(attack + tail):
        level = floor + (65536 - floor) * settle.next() // 65536 if i < attack else floor
        values.append(second.high(first.high(noise.next())) * level >> 16)
    data = to_bytes(normalized(values, 127))
    return Sample("open hat", data, 44, loop_start=attack, loop_length=tail)


def tom():
    length = 1000
    pitch = Decay(45, KICK_RATE)
    body = Decay(95, KICK_RATE)
    thump = Decay(4, KICK_RATE)
    noise = Noise(0x70770707)
    noise_filter = OnePole(1800, KICK_RATE)
    phase = 0
    values = []
    for _ in range(length):
        frequency_q8 = (96 << 8) + (60 << 8) * pitch.next() // 65536
        tone = sine_at(phase) * body.next() >> 16
        tap = noise_filter.low(noise.next()) * thump.next() >> 17
        values.append(soft_clip((tone + tap) * 3 // 2))
        phase += phase_step(frequency_q8, KICK_RATE)
    return one_shot("floor tom", values, 52, fade=64)


# ---------------------------------------------------------------------------
# Tonal samples: single-cycle waves. A 32-byte cycle sounds the note's name
# two octaves up (A-2 = 440 Hz); a 64-byte cycle one octave lower than that.

def harmonic_cycle(length, partials):
    """One cycle of `length` bytes from (harmonic, amplitude) pairs, unscaled."""
    step = SINE_SIZE // length
    return [sum(amplitude * SINE[harmonic * i * step % SINE_SIZE] for harmonic, amplitude in partials)
            for i in range(length)]


def pulse_cycle(length, high_count, smoothing=True):
    """A zero-mean pulse whose first `high_count` bytes are high, edges softened."""
    high = 24000 * (length - high_count) // length
    low = -24000 * high_count // length
    raw = [high if i < high_count else low for i in range(length)]
    if not smoothing:
        return raw
    return [(raw[i - 1] + 2 * raw[i] + raw[(i + 1) % length]) // 4 for i in range(length)]


def fm_cycle(length, ratio, index_q8):
    """One cycle of a sine phase-modulated by its `ratio`-th harmonic, index in radians << 8."""
    step = SINE_SIZE // length
    out = []
    for i in range(length):
        carrier = i * step
        modulator = SINE[ratio * carrier % SINE_SIZE]
        offset = index_q8 * modulator * SINE_SIZE * FRAC // (256 * SINE_PEAK * TWO_PI)
        out.append(SINE[(carrier + offset) % SINE_SIZE])
    return out


def saw_partials(count, brightness_q8=256):
    """1/h partials, each further one scaled down by brightness/256 once more."""
    partials = []
    amplitude = 1 << 20
    for harmonic in range(1, count + 1):
        partials.append((harmonic, amplitude // harmonic))
        amplitude = amplitude * brightness_q8 >> 8
    return partials


def pluck_bass():
    # Bright on the attack, duller cycle by cycle, then the loop.
    brightness = [240, 226, 212, 200, 190, 182, 174]
    cycles = [harmonic_cycle(64, saw_partials(16, b)) for b in brightness]
    return looped("pluck bass", cycles, 64)


def sub_bass():
    return looped("round sub", [harmonic_cycle(64, [(1, 100), (2, 30), (3, 12)])], 60)


def pulse_lead():
    # The pulse narrows from square to a quarter over the attack.
    cycles = [pulse_cycle(32, width) for width in (16, 15, 14, 13, 12, 11, 10, 9, 8)]
    return looped("pulse lead", cycles, 58)


def square_lead():
    return looped("hollow square", [pulse_cycle(32, 16)], 46)


def saw_lead():
    return looped("bright saw", [harmonic_cycle(32, saw_partials(12))], 56)


def arp_pulse():
    return looped("thin pulse", [pulse_cycle(32, 4, smoothing=False)], 42)


def chord_cycle(length, voices):
    """Several soft voices, `voices` whole cycles each within one loop: a chord."""
    partials = []
    for cycles in voices:
        partials += [(cycles, 100), (2 * cycles, 36), (3 * cycles, 14)]
    return harmonic_cycle(length, partials)


def major_pad():
    # 4 : 5 : 6 within 128 bytes: the root repeats every 32 bytes.
    return looped("major pad", [chord_cycle(128, (4, 5, 6))], 32)


def minor_pad():
    # 10 : 12 : 15 within 320 bytes: the root again every 32 bytes.
    return looped("minor pad", [chord_cycle(320, (10, 12, 15))], 32)


def glass_bell():
    # The modulation index dies away over the attack; the patterns fade the tail.
    indexes = [640, 560, 480, 410, 350, 300, 250, 210, 170]
    return looped("glass bell", [fm_cycle(32, 3, index) for index in indexes], 46)


def soft_flute():
    return looped("soft flute", [harmonic_cycle(32, [(1, 100), (2, 16), (3, 6)])], 36)


def warm_strings():
    return looped("warm strings", [harmonic_cycle(64, saw_partials(10, 200))], 36)


def reed_organ():
    partials = [(1, 100), (2, 58), (3, 30), (4, 40), (6, 18), (8, 22)]
    return looped("reed organ", [harmonic_cycle(32, partials)], 36)


# Sample numbers as the patterns name them (two hex digits in the notation).
SAMPLES = [
    kick,          # 01
    snare,         # 02
    closed_hat,    # 03
    open_hat,      # 04
    tom,           # 05
    pluck_bass,    # 06
    sub_bass,      # 07
    pulse_lead,    # 08
    square_lead,   # 09
    saw_lead,      # 0A
    arp_pulse,     # 0B
    major_pad,     # 0C
    minor_pad,     # 0D
    glass_bell,    # 0E
    soft_flute,    # 0F
    warm_strings,  # 10
    reed_organ,    # 11
]

# ---------------------------------------------------------------------------
# Notation. A cell is "NOTE SS EEE": a note such as C-2 or G#1 (--- for none),
# the sample number in hex (.. for none) and the effect in hex (... for none),
# exactly as a tracker shows it. Octaves 1 to 4 only: the player's table rows
# below octave 1 are not a plain scale.

NOTE_NAMES = ("C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-")

# The finetune-0 periods of octaves 1 to 4 in the player's period table.
PERIODS = (
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    107, 101, 95, 90, 85, 80, 75, 71, 67, 63, 60, 56,
)

EMPTY = "--- .. ..."


def parse_cell(text):
    """(period, sample number, effect, parameter) of one cell in notation."""
    note, sample, effect = text.split()
    period = 0
    if note != "---":
        octave = int(note[2])
        assert 1 <= octave <= 4, text
        period = PERIODS[12 * (octave - 1) + NOTE_NAMES.index(note[:2])]
    sample_number = 0 if sample == ".." else int(sample, 16)
    assert sample_number <= len(SAMPLES), text
    command, param = (0, 0) if effect == "..." else (int(effect[0], 16), int(effect[1:], 16))
    return period, sample_number, command, param


def encode_cell(text):
    period, sample_number, effect, param = parse_cell(text)
    return bytes((
        (sample_number & 0xF0) | (period >> 8),
        period & 0xFF,
        (sample_number & 0x0F) << 4 | effect,
        param,
    ))


def dense(text):
    """Rows written out one per line; columns (channels) separated by '|'."""
    rows = []
    for line in text.strip().splitlines():
        rows.append([cell.strip() for cell in line.split("|")])
    return rows


def sparse(text, rows=64):
    """A one-channel track of `rows` rows given as "RR cell" or "RR-RR cell"
    lines (decimal row numbers); rows not named are empty."""
    track = [EMPTY] * rows
    for line in text.strip().splitlines():
        where, cell = line.split(None, 1)
        first, _, last = where.partition("-")
        for row in range(int(first), int(last or first) + 1):
            track[row] = cell.strip()
    return track


ROWS_PER_BAR = 16


def bars(*parts):
    """Dense bars of 16 rows each, joined into one run of rows."""
    rows = []
    for part in parts:
        bar = dense(part)
        assert len(bar) == ROWS_PER_BAR, part
        rows += bar
    return rows


def column(rows, index):
    return [row[index] for row in rows]


def echo(track, delay, sample):
    """The track again `delay` rows later on the given sample: a tracker echo.
    What would fall past the pattern's end is left out."""
    out = [EMPTY] * delay + track[:len(track) - delay]
    result = []
    for cell in out:
        note, number, effect = cell.split()
        result.append(f"{note} {sample if number != '..' else '..'} {effect}")
    return result


# ---------------------------------------------------------------------------
# The score. 16 rows to a bar (a row is a sixteenth), 4 bars to a pattern.
# Channels: 0 kick and toms, 1 snare, 2 hats, 3 bass, 4 arpeggio chords,
# 5 pad, 6 lead, 7 bells or the lead's echo.

# Drums: kick | snare | hats. 9xx plays the snare's tail alone as a ghost note,
# 8xx swings the hats between the sides, E9y rolls, ECy and Axy choke the open hat.
GROOVE = """
C-2 01 ... | --- .. ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | --- .. ... | C-3 03 803
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | C-3 02 ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
C-2 01 ... | --- .. ... | C-3 04 803
--- .. ... | C-3 02 903 | --- .. EC3
--- .. ... | --- .. ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
C-2 01 ... | --- .. ... | C-3 03 803
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | C-3 02 ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | --- .. ... | C-3 04 803
--- .. ... | C-3 02 903 | --- .. A06
"""

GROOVE_TURN = """
C-2 01 ... | --- .. ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | --- .. ... | C-3 03 803
C-2 01 C30 | --- .. ... | C-3 03 C1C
--- .. ... | C-3 02 ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
C-2 01 ... | --- .. ... | C-3 03 803
--- .. ... | C-3 02 903 | C-3 03 C1C
C-2 01 ... | --- .. ... | C-3 03 E93
--- .. ... | --- .. ... | C-3 03 E93
--- .. ... | --- .. ... | C-3 03 E93
C-2 01 ... | --- .. ... | C-3 03 E93
--- .. ... | C-3 02 ... | C-3 03 E92
--- .. ... | --- .. ... | C-3 03 E92
--- .. ... | C-3 02 903 | C-3 04 806
--- .. ... | C-3 02 E93 | --- .. EC3
"""

GROOVE_PUSH = """
C-2 01 ... | --- .. ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | --- .. ... | C-3 03 803
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | C-3 02 ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
C-2 01 ... | --- .. ... | C-3 04 803
--- .. ... | C-3 02 903 | --- .. EC3
--- .. ... | --- .. ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
C-2 01 ... | --- .. ... | C-3 03 803
--- .. ... | C-3 02 903 | C-3 03 C1C
C-2 01 ... | C-3 02 ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | C-3 02 E93 | C-3 03 E93
--- .. ... | C-3 02 E92 | C-3 03 E93
"""

# The bridge: half time, snare on the third beat.
HALF_TIME = """
C-2 01 ... | --- .. ... | C-3 03 806
--- .. ... | --- .. ... | --- .. ...
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | --- .. ... | --- .. ...
--- .. ... | --- .. ... | C-3 03 803
--- .. ... | --- .. ... | --- .. ...
--- .. ... | --- .. ... | C-3 03 C1C
C-2 01 C30 | --- .. ... | --- .. ...
--- .. ... | C-3 02 ... | C-3 03 806
--- .. ... | --- .. ... | --- .. ...
C-2 01 ... | --- .. ... | C-3 03 C1C
--- .. ... | --- .. ... | --- .. ...
--- .. ... | --- .. ... | C-3 04 803
--- .. ... | --- .. ... | --- .. A06
--- .. ... | C-3 02 903 | C-3 03 E93
--- .. ... | --- .. ... | C-3 03 C1C
"""

# The last bar of the song: toms down and a snare roll that speeds up into the
# downbeat of order 0.
FILL = """
C-2 01 ... | --- .. ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | --- .. ... | C-3 03 803
--- .. ... | --- .. ... | C-3 03 C1C
--- .. ... | C-3 02 ... | C-3 03 806
--- .. ... | --- .. ... | C-3 03 C1C
C-2 01 ... | --- .. ... | C-3 03 803
--- .. ... | C-3 02 903 | C-3 03 C1C
A-2 05 ... | C-3 02 E93 | C-3 04 806
--- .. ... | C-3 02 E93 | --- .. A04
F-2 05 ... | C-3 02 E93 | --- .. A04
--- .. ... | C-3 02 E93 | --- .. A04
D-2 05 ... | C-3 02 E92 | --- .. ...
--- .. ... | C-3 02 E92 | --- .. ...
A-1 05 ... | C-3 02 E91 | --- .. ...
--- .. ... | C-3 02 E91 | --- .. ...
"""

# Bass: a driving line on the chord's root, octave jumps cut short by ECy.
BASS_DRIVE = """
{r}-1 06 ...
--- .. ...
{r}-1 06 EC3
--- .. ...
{r}-2 06 EC4
--- .. ...
{r}-1 06 ...
--- .. ...
{r}-1 06 EC3
--- .. ...
{r}-2 06 ...
{r}-1 06 EC3
--- .. ...
{r}-1 06 ...
{r}-2 06 EC3
--- .. ...
"""

# The dominant bar walks up to the tonic: E, then B and G# leading to A.
BASS_TURN = """
E-1 06 ...
--- .. ...
E-1 06 EC3
--- .. ...
E-2 06 EC4
--- .. ...
E-1 06 ...
--- .. ...
E-1 06 EC3
--- .. ...
E-2 06 ...
--- .. ...
B-1 06 EC4
--- .. ...
G#1 06 ...
--- .. ...
"""

# The bridge bass: a round sub with tone-portamento glides between chords.
SUB_BRIDGE = """
00 F-1 07 ...
06 F-1 07 ...
10 F-2 07 EC4
12 G-1 .. 306
13-15 --- .. 300
16 G-1 07 ...
22 G-1 07 ...
26 G-2 07 EC4
28 E-1 .. 308
29-31 --- .. 300
32 E-1 07 ...
38 E-1 07 ...
42 E-2 07 EC4
44 E-1 07 ...
46 E-2 07 EC3
48 E-1 07 ...
54 E-1 07 ...
56 E-2 07 EC3
58 E-1 07 ...
60 G#1 07 ...
62 B-1 07 ...
"""

# Chords as arpeggios (0xy: the note, x and y semitones up, tick by tick) in a
# 3-3-2 rhythm, the short third note cut. Every other row carries the effect so
# the arpeggio keeps running.
ARP = """
{n} 0B {a}
--- .. {a}
--- .. {a}
{n} 0B {a}
--- .. {a}
--- .. {a}
{n} 0B {a}
--- .. EC3
{n} 0B {a}
--- .. {a}
--- .. {a}
{n} 0B {a}
--- .. {a}
--- .. {a}
{n} 0B {a}
--- .. EC3
"""

MINOR = "037"
MAJOR = "047"

# A chord sample that swells in (Cxx, then Ax0) and eases off at the bar's end.
PAD = """
{n} {s} C20
--- .. A20
--- .. A20
--- .. ...
--- .. ...
--- .. ...
--- .. ...
--- .. ...
--- .. ...
--- .. ...
--- .. ...
--- .. ...
--- .. A01
--- .. A01
--- .. A01
--- .. A01
"""

# Strings for the bridge: the chord's third, swelling, then with vibrato.
STRINGS = """
{n} 10 C1C
--- .. A20
--- .. A20
--- .. ...
--- .. 442
--- .. 442
--- .. 442
--- .. 442
--- .. 442
--- .. 442
--- .. 442
--- .. 442
--- .. 442
--- .. 442
--- .. A01
--- .. A01
"""

# The intro's bells: chord tones that ring and fade (A0y), then make room for
# the lead's pickup.
BELLS = """
00 E-3 0E ...
01-02 --- .. A02
03 C-3 0E ...
04-05 --- .. A02
06 A-2 0E ...
07 --- .. A02
08 E-3 0E ...
09-10 --- .. A02
11 C-3 0E ...
12-13 --- .. A02
14 D-3 0E ...
15 --- .. A02
16 C-3 0E ...
17-18 --- .. A02
19 A-2 0E ...
20-21 --- .. A02
22 F-2 0E ...
23 --- .. A02
24 C-3 0E ...
25-26 --- .. A02
27 A-2 0E ...
28-29 --- .. A02
30 G-2 0E ...
31 --- .. A02
32 E-3 0E ...
33-34 --- .. A02
35 C-3 0E ...
36-37 --- .. A02
38 G-2 0E ...
39 --- .. A02
40 E-3 0E ...
41-42 --- .. A02
43 C-3 0E ...
44-45 --- .. A02
46 D-3 0E ...
47 --- .. A02
48 D-3 0E ...
49-50 --- .. A02
51 B-2 0E ...
52-53 --- .. A02
54 G-2 0E ...
55-63 --- .. A02
"""

# The lead's pickup at the end of the intro, into the theme.
LEAD_PICKUP = """
56 D-3 08 ...
58 E-3 08 ...
60 D-3 08 ...
62 B-2 08 ...
"""

# Theme A over Am F C G; 4xy gives the long notes their vibrato, 3xx glides,
# ECy makes the quick notes short and the phrases breathe.
LEAD_A = """
00 A-2 08 ...
03 C-3 08 ...
06 E-3 08 ...
08 D-3 08 EC4
10 C-3 08 EC4
12 D-3 08 ...
13-15 --- .. 452
16 C-3 08 ...
18-21 --- .. 452
22 A-2 08 EC4
24 C-3 08 ...
27 F-3 .. 30C
28-29 --- .. 452
30 --- .. EC3
32 E-3 08 ...
34-37 --- .. 452
38 D-3 08 EC4
40 C-3 08 EC4
42 D-3 08 EC4
44 E-3 08 ...
45-47 --- .. 452
48 D-3 08 ...
50-53 --- .. 452
54 B-2 08 EC4
56 G-2 08 ...
58-59 --- .. 452
60 B-2 08 EC4
62 D-3 08 ...
"""

# Theme B over Dm Am F E, ending on G# to lead back to A.
LEAD_B = """
00 F-3 09 ...
02-03 --- .. 452
04 E-3 09 EC4
06 D-3 09 EC4
08 A-2 09 ...
10-11 --- .. 452
12 D-3 09 EC4
14 E-3 09 ...
16 C-3 09 ...
18-19 --- .. 452
20 B-2 09 EC4
22 A-2 09 ...
24 E-3 .. 308
25-26 --- .. 300
27-29 --- .. 442
30 --- .. EC3
32 F-3 09 ...
35 E-3 09 ...
38 D-3 09 EC4
40 C-3 09 ...
42-43 --- .. 452
44 A-2 09 ...
46-47 --- .. 452
48 E-3 09 ...
50-53 --- .. 442
54 D-3 09 EC4
56 B-2 09 EC4
58 G#2 09 ...
60-63 --- .. 452
"""

# The bridge over F G Em E: long saw notes gliding up a third, then falling
# onto G#; cut at the very end so the loop starts clean.
LEAD_BRIDGE = """
00 A-2 0A ...
04-07 --- .. 442
08 C-3 .. 306
09 --- .. 300
10-15 --- .. 442
16 B-2 0A ...
20-23 --- .. 442
24 D-3 .. 306
25 --- .. 300
26-31 --- .. 442
32 E-3 0A ...
34-39 --- .. 442
40 D-3 0A ...
42 B-2 0A ...
44 G-2 0A ...
46 B-2 0A ...
48 G#2 0A ...
50-57 --- .. 442
58 B-2 0A ...
61-62 --- .. A08
63 --- .. EC2
"""


def arp(chords):
    return bars(*(ARP.format(n=note, a=shape) for note, shape in chords))


def pad(chords):
    return bars(*(PAD.format(n=note, s="0D" if shape == MINOR else "0C") for note, shape in chords))


def bass(roots):
    return bars(*(BASS_DRIVE.format(r=root) for root in roots))


def pattern(drums, bass_line, chords, pad_line, lead, top):
    channels = [column(drums, 0), column(drums, 1), column(drums, 2),
                column(bass_line, 0), column(chords, 0), column(pad_line, 0), lead, top]
    assert all(len(track) == 64 for track in channels)
    return [[channels[c][r] for c in range(8)] for r in range(64)]


def with_effect(rows, row, channel, effect):
    """Puts `effect` into a cell whose effect slot is free."""
    note, sample, current = rows[row][channel].split()
    assert current == "...", (row, channel)
    rows[row][channel] = f"{note} {sample} {effect}"


def score():
    verse = [("A-1", MINOR), ("F-1", MAJOR), ("C-2", MAJOR), ("G-1", MAJOR)]
    chorus = [("D-2", MINOR), ("A-1", MINOR), ("F-1", MAJOR), ("E-1", MAJOR)]
    bridge = [("F-1", MAJOR), ("G-1", MAJOR), ("E-1", MINOR), ("E-1", MAJOR)]

    intro = pattern(bars(GROOVE, GROOVE, GROOVE, GROOVE_TURN), bass("AFCG"), arp(verse), pad(verse),
                    sparse(LEAD_PICKUP), sparse(BELLS))
    # Everything the song sets once is set again here, where every loop starts:
    # speed and tempo, and the kick, the snare and the bass near the middle.
    with_effect(intro, 0, 0, "E87")
    with_effect(intro, 0, 1, "E88")
    with_effect(intro, 0, 3, "E88")
    with_effect(intro, 0, 6, "FA0")
    with_effect(intro, 0, 7, "F06")

    lead_a = sparse(LEAD_A)
    theme_a = pattern(bars(GROOVE, GROOVE, GROOVE, GROOVE_TURN), bass("AFCG"), arp(verse), pad(verse),
                      lead_a, echo(lead_a, 3, "0F"))

    lead_b = sparse(LEAD_B)
    theme_b = pattern(bars(GROOVE, GROOVE, GROOVE, GROOVE_PUSH), bass("DAF") + bars(BASS_TURN), arp(chorus),
                      pad(chorus), lead_b, echo(lead_b, 3, "0F"))

    lead_bridge = sparse(LEAD_BRIDGE)
    strings = bars(*(STRINGS.format(n=note) for note in ("A-2", "B-2", "G-2", "G#2")))
    bridge_rows = pattern(bars(HALF_TIME, HALF_TIME, HALF_TIME, FILL), [[cell] for cell in sparse(SUB_BRIDGE)],
                          arp(bridge), strings, lead_bridge, echo(lead_bridge, 3, "11"))
    with_effect(bridge_rows, 63, 7, "EC2")

    return [intro, theme_a, theme_b, bridge_rows]


# Intro, theme A, theme B, A and B again, the bridge; then back to the intro.
ORDER = [0, 1, 2, 1, 2, 3]

TITLE = "lantern run"

# ---------------------------------------------------------------------------
# The file: 31-sample form, "8CHN".

CHANNELS = 8
SAMPLE_SLOTS = 31
SAMPLE_BYTES = 7300
MODULE_BYTES = 1084 + 4 * 64 * CHANNELS * 4 + SAMPLE_BYTES  # 16,576


def big_endian_word(value):
    assert 0 <= value <= 0xFFFF
    return bytes((value >> 8, value & 0xFF))


def sample_header(sample):
    if sample is None:
        return bytes(30)
    name = sample.name.encode("ascii").ljust(22, b"\0")
    if sample.loop_length:
        loop_start, loop_length = sample.loop_start // 2, sample.loop_length // 2
    else:
        loop_start, loop_length = 0, 1  # one word: no loop
    return (name + big_endian_word(len(sample.data) // 2) + bytes((0, sample.volume))
            + big_endian_word(loop_start) + big_endian_word(loop_length))


def build_module():
    samples = [make() for make in SAMPLES]
    slots = samples + [None] * (SAMPLE_SLOTS - len(samples))
    patterns = score()
    assert sorted(set(ORDER)) == list(range(len(patterns)))

    assert len(TITLE) <= 19  # leaves room for the terminating zero
    out = bytearray(TITLE.encode("ascii").ljust(20, b"\0"))
    for sample in slots:
        out += sample_header(sample)
    out += bytes((len(ORDER), 0))
    out += bytes(ORDER).ljust(128, b"\0")
    out += b"8CHN"
    for rows in patterns:
        for row in rows:
            assert len(row) == CHANNELS
            for cell in row:
                out += encode_cell(cell)
    for sample in samples:
        out += bytes(v & 0xFF for v in sample.data)
    assert sum(len(sample.data) for sample in samples) == SAMPLE_BYTES
    assert len(out) == MODULE_BYTES
    return bytes(out)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make_builtin_module.py [OUTPUT]\n")
        return 2
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "builtin.mod")
    path = argv[1] if len(argv) == 2 else default
    module = build_module()
    with open(path, "wb") as f:
        f.write(module)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
