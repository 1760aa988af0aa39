# SPDX-License-Identifier: MIT
"""The package's frames: one pass equal to the renderer's, every option equal to the C
interface's frames with that option, the arrays' shapes and types, the blocks, the
settings changed on an open player, and bytes when NumPy is not there."""

import itertools
import os
import subprocess
import sys

import numpy
import pytest

import modplayer
from conftest import EIGHT_CHANNELS, FIFTEEN_SAMPLES, STRANGE

SECOND = 48000


def one_pass(player, frames_per_block):
    return numpy.concatenate(list(player.blocks(frames_per_block)))


@pytest.mark.parametrize("module, rate, flags, options", [
    ("builtin", 48000, [], {}),
    ("builtin", 24000, [], {}),
    (STRANGE, 48000, ["-i"], {"interpolation": True}),
    (FIFTEEN_SAMPLES, 24000, [], {}),
    (EIGHT_CHANNELS, 48000, ["-m", "0xa5"], {"mute_mask": 0xA5}),
    (EIGHT_CHANNELS, 24000, ["-i", "-m", "2"], {"interpolation": True, "mute_mask": 2}),
    ("builtin", 48000, ["--rules", "tracker"], {"rules": modplayer.Rules.TRACKER}),
    (FIFTEEN_SAMPLES, 24000, ["--rules", "tracker", "-i"], {"rules": modplayer.Rules.TRACKER, "interpolation": True}),
])
def test_one_pass_is_the_renderers(module, rate, flags, options, programs, corpus, rendered):
    # A repeat count of 0 ends the song where the renderer's default render ends.
    path = programs.builtin if module == "builtin" else os.path.join(corpus, module)
    with modplayer.open(path, rate=rate, repeat_count=0, **options) as player:
        frames = one_pass(player, 4801)
        assert len(frames) == player.info.pass_frames
        assert player.song_ended
    assert frames.tobytes() == rendered(path, rate, *flags)


# Options that reference_render takes by other names.
REFERENCE_NAMES = {"repeat_count": "repeat", "stereo_separation": "separation", "gain_millibels": "gain",
                   "mute_mask": "mute"}


@pytest.mark.parametrize("options", [
    {"rate": 44100}, {"rate": 22050}, {"rate": 8000}, {"rate": 96000}, {"rate": 192000},
    {"rules": modplayer.Rules.TRACKER},
    {"stereo_separation": 0}, {"stereo_separation": 37}, {"stereo_separation": 200},
    {"gain_millibels": -4800}, {"gain_millibels": -600}, {"gain_millibels": 1250}, {"gain_millibels": 2400},
    {"mono": True}, {"mono": True, "rate": 44100, "gain_millibels": 600},
    {"interpolation": True, "rate": 32000},
    {"mute_mask": 0b0110},
    {"stereo_separation": 150, "gain_millibels": -300, "interpolation": True, "rate": 11025, "mute_mask": 1},
], ids=lambda options: ",".join(f"{name}={int(value)}" for name, value in options.items()))
@pytest.mark.parametrize("floats", [False, True], ids=["int16", "float"])
def test_options_give_the_libraries_frames(options, floats, corpus, reference):
    path = os.path.join(corpus, STRANGE)
    frames = 2 * options.get("rate", SECOND) + 17
    expected = reference(path, frames, float=floats,
                         **{REFERENCE_NAMES.get(name, name): value for name, value in options.items()})
    with modplayer.Player(path, **options) as player:
        got = player.render_float(frames) if floats else player.render(frames)
    channels = 1 if options.get("mono") else 2
    assert got.shape == (frames, channels)
    assert got.dtype == (numpy.float32 if floats else numpy.int16)
    assert got.tobytes() == expected.frames


@pytest.mark.parametrize("name, value", [
    ("stereo_separation", 37), ("gain_millibels", -600), ("interpolation", True), ("mute_mask", 0b1001),
])
def test_a_setting_changed_before_the_first_frames_is_the_option(name, value, corpus):
    # Each setter reaches the library's own function for it: set before any frame, the
    # frames are those of a player opened with it.
    path = os.path.join(corpus, STRANGE)
    with modplayer.open(path, **{name: value}) as opened, modplayer.open(path) as changed:
        setattr(changed, name, value)
        assert getattr(changed, name) == value
        assert numpy.array_equal(changed.render(3 * SECOND), opened.render(3 * SECOND))


def test_mute_changes_the_mask_a_channel_at_a_time(corpus):
    path = os.path.join(corpus, STRANGE)
    with modplayer.open(path, mute_mask=0b0101) as masked, modplayer.open(path) as player:
        player.mute(0)
        player.mute(2)
        player.mute(3)
        player.mute(3, False)
        assert player.mute_mask == 0b0101
        assert numpy.array_equal(player.render(SECOND), masked.render(SECOND))
        with pytest.raises(modplayer.Error) as raised:
            player.mute(4)
        assert raised.value.code == modplayer.ErrorCode.ARGUMENT
        assert player.mute_mask == 0b0101


def test_blocks_end_with_the_song_or_go_on(corpus):
    path = os.path.join(corpus, STRANGE)
    with modplayer.open(path, repeat_count=0) as player:
        sizes = [len(block) for block in player.blocks(100000)]
        pass_frames = player.info.pass_frames
        assert sizes == [100000] * (pass_frames // 100000) + [pass_frames % 100000]
        # At the end: no more frames, and no more blocks.
        assert player.render(960).shape == (0, 2)
        assert list(player.blocks()) == []
    with modplayer.open(path) as endless:
        # Past the end of the pass the song plays on: the blocks never end.
        beyond = pass_frames // 480000 + 2
        blocks = list(itertools.islice(endless.blocks(480000, floats=True), beyond))
        assert [block.shape for block in blocks] == [(480000, 2)] * beyond
        assert blocks[0].dtype == numpy.float32
        assert endless.frame == 480000 * beyond


def test_without_numpy_the_frames_are_bytes(corpus, reference):
    # A Python without NumPy: the same samples, as bytes in the machine's order.
    path = os.path.join(corpus, STRANGE)
    program = f"""
import sys
sys.modules["numpy"] = None  # import numpy fails
import modplayer
out = sys.stdout.buffer
with modplayer.open({path!r}, rate=44100) as player:
    out.write(player.render(44117))
    out.write(player.render_float(1000))
with modplayer.open({path!r}, mono=True, repeat_count=0) as player:
    blocks = list(player.blocks(48000))
    assert all(isinstance(block, bytes) for block in blocks)
    assert len(b"".join(blocks)) == 2 * player.info.pass_frames, len(b"".join(blocks))
    out.write(b"".join(blocks))
"""
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    stereo = reference(path, 45117, rate=44100).frames
    floats = reference(path, 45117, rate=44100, float=True).frames
    with modplayer.open(path, repeat_count=0) as player:
        pass_frames = player.info.pass_frames
    mono = reference(path, pass_frames, mono=True, repeat=0).frames
    assert len(result.stdout) == 44117 * 4 + 1000 * 8 + pass_frames * 2
    assert result.stdout[:44117 * 4] == stereo[:44117 * 4]
    assert result.stdout[44117 * 4:44117 * 4 + 8000] == floats[44117 * 8:]
    assert result.stdout[44117 * 4 + 8000:] == mono
