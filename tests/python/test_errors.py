# SPDX-License-Identifier: MIT
"""Errors: a file that is no module refused with the renderer's reason, options out of
range refused with the library's words (never cut to fit a C integer), settings that
stay as they were after a refusal, and a closed player."""

import os
import subprocess

import pytest

import modplayer
from conftest import STRANGE


def corpus_files(corpus):
    return sorted(os.path.join(folder, name) for folder, _, names in os.walk(corpus) for name in names
                  if not name.endswith((".md", ".tsv", ".txt")))


@pytest.mark.parametrize("rules", list(modplayer.Rules))
def test_a_file_is_refused_as_the_renderer_refuses_it(rules, programs, corpus, tmp_path):
    # Every file of the corpus: opened where the renderer renders it, else refused with
    # the reason that the renderer prints after the file's name.
    refused = 0
    for path in corpus_files(corpus):
        result = subprocess.run([programs.renderers[48000], "--rules", rules.name.lower(), "-q", "-f", "raw", "-n", "1",
                                 path, str(tmp_path / "out.raw")], capture_output=True, timeout=60)
        if result.returncode == 0:
            modplayer.check(path, rules=rules)
            modplayer.Player(path, rules=rules).close()
            continue
        refused += 1
        reason = result.stderr.decode("latin-1").strip().split(f"{path}: ", 1)[1]
        for attempt in (modplayer.check, modplayer.Player):
            with pytest.raises(modplayer.Error) as raised:
                attempt(path, rules=rules)
            assert (raised.value.text, raised.value.subject) == (reason, path)
            assert str(raised.value) == f"{path}: {reason}"
            assert isinstance(raised.value.code, modplayer.ErrorCode)
    assert refused > 0


@pytest.mark.parametrize("data, code, text", [
    (b"", modplayer.ErrorCode.TOO_SHORT, "not a module but an empty file (too short for a module header)"),
    (bytes(599), modplayer.ErrorCode.TOO_SHORT, "too short for a module header"),
    # 15 samples (no signature), a song length of 0.
    (bytes(600 + 1024), modplayer.ErrorCode.NO_SONG, "not a module (song length is 0)"),
])
def test_bytes_are_refused_with_the_reason(data, code, text):
    for source in (data, bytearray(data), memoryview(data)):
        with pytest.raises(modplayer.Error) as raised:
            modplayer.Player(source)
        assert (raised.value.code, raised.value.text, str(raised.value)) == (code, text, f"module: {text}")


RATE_TEXT = "the rate is outside 8000 to 192000 frames/s"
ARGUMENT_TEXT = "invalid argument"


@pytest.mark.parametrize("name, value, code", [
    ("rate", 7999, modplayer.ErrorCode.RATE),
    ("rate", 192001, modplayer.ErrorCode.RATE),
    # Beyond a C int: refused, not cut to 48000 or to a negative number.
    ("rate", 2**32 + 48000, modplayer.ErrorCode.ARGUMENT),
    ("rate", -(2**32) + 48000, modplayer.ErrorCode.ARGUMENT),
    ("rules", 2, modplayer.ErrorCode.ARGUMENT),
    ("repeat_count", -2, modplayer.ErrorCode.ARGUMENT),
    ("stereo_separation", -1, modplayer.ErrorCode.ARGUMENT),
    ("stereo_separation", 201, modplayer.ErrorCode.ARGUMENT),
    ("stereo_separation", 2**32 + 100, modplayer.ErrorCode.ARGUMENT),
    ("gain_millibels", -4801, modplayer.ErrorCode.ARGUMENT),
    ("gain_millibels", 2401, modplayer.ErrorCode.ARGUMENT),
    ("mute_mask", -1, modplayer.ErrorCode.ARGUMENT),
    ("mute_mask", 2**32, modplayer.ErrorCode.ARGUMENT),
])
def test_an_option_out_of_range_is_refused(name, value, code, corpus):
    path = os.path.join(corpus, STRANGE)
    text = RATE_TEXT if code == modplayer.ErrorCode.RATE else ARGUMENT_TEXT
    with pytest.raises(modplayer.Error) as raised:
        modplayer.Player(path, **{name: value})
    assert (raised.value.code, raised.value.text, str(raised.value)) == (code, text, f"{name} {value}: {text}")
    if name not in ("rate", "rules"):
        # The same value set on an open player: refused, and the setting stays.
        with modplayer.open(path) as player:
            before = getattr(player, name)
            with pytest.raises(modplayer.Error) as raised:
                setattr(player, name, value)
            assert (raised.value.code, str(raised.value)) == (modplayer.ErrorCode.ARGUMENT, f"{name} {value}: {text}")
            assert getattr(player, name) == before


@pytest.mark.parametrize("rate", [modplayer.LOWEST_RATE, modplayer.HIGHEST_RATE])
def test_the_rates_at_the_ends_open(rate, corpus):
    with modplayer.open(os.path.join(corpus, STRANGE), rate=rate) as player:
        assert player.rate == player.info.rate == rate
        assert player.render(rate).shape == (rate, 2)


def test_arguments_of_the_wrong_type_are_refused(corpus):
    path = os.path.join(corpus, STRANGE)
    with pytest.raises(TypeError):
        modplayer.Player(path, rate=44100.0)
    # Not a file descriptor either.
    with pytest.raises(TypeError):
        modplayer.Player(0)
    with modplayer.open(path) as player:
        with pytest.raises(TypeError):
            player.render("960")
        for count in (-1, 2**64):
            with pytest.raises(modplayer.Error):
                player.render(count)
        with pytest.raises(modplayer.Error):
            next(player.blocks(0))
        assert player.frame == 0


def test_the_rules_are_also_the_converters_words(corpus):
    path = os.path.join(corpus, STRANGE)
    for word, rules in (("player", modplayer.Rules.PLAYER), ("Tracker", modplayer.Rules.TRACKER)):
        with modplayer.open(path, rules=word) as player:
            assert player.rules == player.info.rules == rules
        assert modplayer.check(path, rules=word) == modplayer.check(path, rules=rules)
    with pytest.raises(ValueError, match="rules 'amiga': not 'player' or 'tracker'"):
        modplayer.Player(path, rules="amiga")


def test_a_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        modplayer.Player(tmp_path / "missing.mod")
    with pytest.raises(IsADirectoryError):
        modplayer.check(tmp_path)


def test_a_closed_player_refuses_everything_but_close(corpus):
    with modplayer.open(os.path.join(corpus, STRANGE)) as player:
        player.render(10)
    assert player.closed
    player.close()
    assert repr(player) == "<modplayer.Player, closed>"
    for use in (lambda: player.render(1), lambda: player.render_float(1), lambda: next(player.blocks()),
                lambda: player.seek(0), lambda: player.frame, lambda: player.position, lambda: player.info,
                lambda: player.channel_states(), lambda: player.cell(0, 0, 0), lambda: player.song_ended,
                lambda: setattr(player, "gain_millibels", 0)):
        with pytest.raises(ValueError, match="closed"):
            use()
