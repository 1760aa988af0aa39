# SPDX-License-Identifier: MIT
"""Seeking to a frame, a time and a row, and how the song ends with a repeat count: the
frames after each are those of a player that rendered its way there."""

import os

import numpy
import pytest

import modplayer
from conftest import FIFTEEN_SAMPLES, STRANGE, run


@pytest.mark.parametrize("module, options", [
    (STRANGE, {}),
    (STRANGE, {"rate": 44100, "interpolation": True}),
    (FIFTEEN_SAMPLES, {"rate": 22050, "mono": True, "stereo_separation": 150}),
])
def test_seek_to_a_frame_gives_the_frames_from_there(module, options, corpus):
    path = os.path.join(corpus, module)
    rate = options.get("rate", 48000)
    with modplayer.open(path, **options) as straight:
        played = straight.render(40 * rate)
    with modplayer.open(path, **options) as player:
        # Forward, back, within a step of 960 frames and across many.
        for frame in (5 * rate + 17, 959, 960, 35 * rate - 1, 0, 20 * rate + 481):
            player.seek(frame)
            assert player.frame == frame
            assert numpy.array_equal(player.render(4000), played[frame:frame + 4000]), f"after a seek to {frame}"
            assert player.frame == frame + 4000


def test_seek_gives_the_libraries_frames_and_position(corpus, reference):
    path = os.path.join(corpus, FIFTEEN_SAMPLES)
    expected = reference(path, 30000, rate=44100, seek=3_000_017)
    with modplayer.open(path, rate=44100) as player:
        player.seek(3_000_017)
        assert player.render(30000).tobytes() == expected.frames
        assert player.frame == expected.frame == 3_030_017
        assert player.position == expected.position
        assert player.song_ended == expected.ended


@pytest.mark.parametrize("rate", [48000, 44100])
def test_seek_seconds_is_the_nearest_frame(rate, corpus):
    path = os.path.join(corpus, STRANGE)
    with modplayer.open(path, rate=rate) as by_time, modplayer.open(path, rate=rate) as by_frame:
        by_time.seek_seconds(7.25)
        by_frame.seek(round(7.25 * rate))
        assert by_time.frame == round(7.25 * rate)
        assert by_time.seconds == pytest.approx(7.25, abs=0.5 / rate)
        assert numpy.array_equal(by_time.render(2000), by_frame.render(2000))


def timeline(renderer, module, work):
    """The renderer's row starts of one pass: [(frame, order, row), ...]."""
    path = work / "timeline.txt"
    run([renderer, "-q", "-f", "raw", "-t", str(path), module, os.devnull])
    return [tuple(int(word) for word in line.split()) for line in path.read_text().splitlines()
            if not line.startswith("#")]


@pytest.mark.parametrize("module", ["builtin", FIFTEEN_SAMPLES])
def test_seek_order_goes_to_the_rows_first_start(module, programs, corpus, tmp_path):
    path = programs.builtin if module == "builtin" else os.path.join(corpus, module)
    starts = timeline(programs.renderers[48000], path, tmp_path)
    first = {}
    for frame, order, row in starts:
        first.setdefault((order, row), frame)
    with modplayer.open(path) as player:
        for frame, order, row in (starts[0], starts[len(starts) // 3], starts[-1]):
            player.seek_order(order, row)
            assert player.frame == first[order, row]
            assert player.position == (order, row)
            with modplayer.open(path) as straight:
                straight.seek(frame)
                assert numpy.array_equal(player.render(2000), straight.render(2000))
        # Rows that the first pass never starts (the 15-sample song breaks patterns early)
        # and rows that no song has.
        never = [(order, row) for order in range(player.info.song_length) for row in range(64)
                 if (order, row) not in first]
        assert bool(never) == (module == FIFTEEN_SAMPLES)
        for order, row in never[:1] + never[-1:] + [(player.info.song_length, 0), (0, 64), (-1, 0)]:
            player.seek(123)
            with pytest.raises(modplayer.Error) as raised:
                player.seek_order(order, row)
            assert raised.value.code == modplayer.ErrorCode.ARGUMENT
            assert raised.value.subject == f"order {order}, row {row}"
            assert player.frame == 123


@pytest.mark.parametrize("repeat_count", [0, 1, 2])
def test_the_song_ends_after_its_repeats(repeat_count, corpus):
    # This song's loop goes back to order 9 with the timing of its first time there: each
    # repeat plays from loop_frame to pass_frames again.
    path = os.path.join(corpus, FIFTEEN_SAMPLES)
    with modplayer.open(path, rate=24000, repeat_count=repeat_count) as player:
        info = player.info
        end = info.pass_frames + repeat_count * (info.pass_frames - info.loop_frame)
        assert (info.loop_order, info.loop_row) == (9, 0)
        frames = numpy.concatenate(list(player.blocks(65536)))
        assert len(frames) == end
        assert player.song_ended and player.frame == end
        assert len(player.render(960)) == 0
        # A seek beyond the end stands at the end; back at the start the song plays again.
        player.seek(end + 100000)
        assert player.frame == end and len(player.render(1)) == 0
        player.seek(0)
        assert not player.song_ended
        again = player.render(48000)
    with modplayer.open(path, rate=24000) as endless:
        assert numpy.array_equal(endless.render(end), frames)
        assert numpy.array_equal(again, frames[:48000])


def test_a_repeat_count_set_while_playing_ends_the_song(corpus):
    path = os.path.join(corpus, STRANGE)
    with modplayer.open(path) as player:
        pass_frames = player.info.pass_frames
        player.render(pass_frames + 5000)
        # Already beyond the first pass: one more pass ends it.
        player.repeat_count = 1
        assert player.repeat_count == 1
        rest = numpy.concatenate(list(player.blocks(7000)))
        assert player.frame == 2 * pass_frames - player.info.loop_frame
        assert len(rest) == player.frame - pass_frames - 5000
        player.repeat_count = -1
        assert len(player.render(960)) == 960


def test_bad_seeks_leave_the_stream_where_it_was(corpus):
    with modplayer.open(os.path.join(corpus, STRANGE)) as player:
        player.render(1000)
        for frame in (-1, -(2**63), 2**63):
            with pytest.raises(modplayer.Error) as raised:
                player.seek(frame)
            assert raised.value.code == modplayer.ErrorCode.ARGUMENT
            assert player.frame == 1000
        with pytest.raises(TypeError):
            player.seek(1.5)
