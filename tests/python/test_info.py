# SPDX-License-Identifier: MIT
"""What the package tells about a module: the info as the renderer's --info describes it,
the sample lines as the renderer prints them, the pattern cells and the order table as
the file holds them, and the channels' states as the C interface gives them."""

import os
import re

import pytest

import modplayer
from conftest import EIGHT_CHANNELS, FIFTEEN_SAMPLES, STRANGE, run


FIELDS = {"title", "rules", "format", "sample_count", "signature", "channel_count", "song_length", "pattern_count",
          "pass_frames", "loop_order", "loop_row", "loop_frame", "samples"}


def described(renderer, module, rules):
    """The renderer's --info of a module as a dict of the info's fields; each sample with
    data as (number, name, length, finetune, volume, loop start and length or None)."""
    text = run([renderer, "--rules", rules.name.lower(), "--info", module]).stdout.decode("latin-1")
    fields = {"samples": []}
    for line in text.splitlines()[1:]:
        if found := re.fullmatch(r"  title: (.*)", line):
            fields["title"] = found.group(1)
        elif found := re.fullmatch(r"  rules: (player|tracker)", line):
            fields["rules"] = modplayer.Rules[found.group(1).upper()]
        elif found := re.fullmatch(r"  format: (.*)", line):
            fields["format"] = found.group(1)
        elif found := re.fullmatch(r'  form: (\d+) samples, (?:signature "(.*)"|no signature)', line):
            fields["sample_count"], fields["signature"] = int(found.group(1)), found.group(2) or ""
        elif found := re.fullmatch(r"  channels: (\d+)", line):
            fields["channel_count"] = int(found.group(1))
        elif found := re.fullmatch(r"  song: (\d+) positions, (\d+) patterns", line):
            fields["song_length"], fields["pattern_count"] = int(found.group(1)), int(found.group(2))
        elif found := re.fullmatch(r"  end: frame (\d+)", line):
            fields["pass_frames"] = int(found.group(1))
        elif found := re.fullmatch(r"  loop: order (\d+), row (\d+), frame (\d+)", line):
            fields["loop_order"], fields["loop_row"], fields["loop_frame"] = map(int, found.groups())
        elif re.fullmatch(r" +\d+  .*", line):
            # The name in a column of 22 characters, then the numbers.
            number, name, rest = int(line[:6]), line[8:30].rstrip(), line[30:].split()
            loop = None if rest[3] == "-" else (int(rest[3]), int(rest[4]))
            fields["samples"].append((number, name, int(rest[0]), int(rest[1]), int(rest[2]), loop))
    assert set(fields) == FIELDS, text
    return fields


PLAYER, TRACKER = modplayer.Rules.PLAYER, modplayer.Rules.TRACKER


@pytest.mark.parametrize("module, rate, rules", [
    ("builtin", 24000, PLAYER), (STRANGE, 48000, PLAYER), (STRANGE, 24000, TRACKER), (FIFTEEN_SAMPLES, 24000, PLAYER),
    (FIFTEEN_SAMPLES, 48000, TRACKER), (EIGHT_CHANNELS, 48000, PLAYER), (EIGHT_CHANNELS, 24000, TRACKER),
])
def test_info_is_the_renderers_description(module, rate, rules, programs, corpus):
    path = programs.builtin if module == "builtin" else os.path.join(corpus, module)
    expected = described(programs.renderers[rate], path, rules)
    with modplayer.open(path, rate=rate, rules=rules) as player:
        info = player.info
    assert info.rate == rate and not info.pass_limited
    for name, value in expected.items():
        if name != "samples":
            assert getattr(info, name) == value, name
    assert len(info.samples) == info.sample_count
    with_data = [(number, sample.name.rstrip(), sample.length, sample.finetune, sample.volume,
                  (sample.loop_start, sample.loop_length) if sample.loop_length > 2 else None)
                 for number, sample in enumerate(info.samples, 1) if sample.length > 0]
    assert with_data == expected["samples"]


@pytest.mark.parametrize("module", ["builtin", FIFTEEN_SAMPLES])
def test_sample_lines_are_the_renderers(module, programs, corpus, tmp_path):
    path = programs.builtin if module == "builtin" else os.path.join(corpus, module)
    printed = run([programs.renderers[48000], "-v", "-f", "raw", "-n", "1", path, str(tmp_path / "out.raw")])
    lines = printed.stdout.decode("latin-1").splitlines()
    with modplayer.open(path) as player:
        # A line for each sample, numbered in hexadecimal.
        assert [player.sample_line(number) for number in range(1, player.info.sample_count + 1)] == lines
        for number in (0, player.info.sample_count + 1):
            with pytest.raises(modplayer.Error):
                player.sample_line(number)


@pytest.mark.parametrize("module, header, channels", [
    ("builtin", 1084, 8), (STRANGE, 1084, 4), (FIFTEEN_SAMPLES, 600, 4),
])
def test_cells_and_orders_are_the_files(module, header, channels, programs, corpus):
    path = programs.builtin if module == "builtin" else os.path.join(corpus, module)
    with open(path, "rb") as f:
        data = f.read()
    # The song length and the order table end the header, before the signature of the
    # 31-sample form; each cell is four bytes, read as the players read them.
    orders_at = header - (4 if header == 1084 else 0) - 128
    with modplayer.open(path) as player:
        song_length = data[orders_at - 2]
        assert player.orders == tuple(data[orders_at:orders_at + song_length])
        for pattern in range(player.info.pattern_count):
            cells = player.pattern(pattern)
            assert len(cells) == 64 and all(len(row) == channels for row in cells)
            for row in range(64):
                for channel in range(channels):
                    at = header + ((pattern * 64 + row) * channels + channel) * 4
                    b = data[at:at + 4]
                    expected = modplayer.Cell(period=(b[0] & 0x0F) << 8 | b[1], sample=(b[0] & 0x10) | b[2] >> 4,
                                              effect=b[2] & 0x0F, param=b[3])
                    assert cells[row][channel] == expected, (pattern, row, channel)
        for pattern, row, channel in ((player.info.pattern_count, 0, 0), (0, 64, 0), (0, 0, channels), (-1, 0, 0)):
            with pytest.raises(modplayer.Error) as raised:
                player.cell(pattern, row, channel)
            assert raised.value.code == modplayer.ErrorCode.ARGUMENT


@pytest.mark.parametrize("seek, frames, mute_mask", [(0, 3 * 44100 + 17, 0b100), (5_000_000, 1000, 0b10000001)])
def test_channel_states_are_the_libraries(seek, frames, mute_mask, corpus, reference):
    path = os.path.join(corpus, EIGHT_CHANNELS)
    expected = reference(path, frames, rate=44100, seek=seek, mute=mute_mask)
    with modplayer.open(path, rate=44100, mute_mask=mute_mask) as player:
        player.seek(seek)
        player.render(frames)
        states = player.channel_states()
    assert [(int(s.active), s.sample, s.period, s.note, s.volume, s.pan, s.level) for s in states] == expected.states
    assert len(states) == 8
    # The muted channels are silent.
    assert all(states[n].level == 0 for n in range(8) if mute_mask >> n & 1)
    assert any(s.level > 0 for s in states)
