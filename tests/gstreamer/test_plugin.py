#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The GStreamer plugin of the build tree, used as GStreamer's own tools and applications
use it, against the renderer's frames.

  inspect     gst-inspect-1.0 finds modplayerdec in the build tree: its pads, properties,
              rank and description
  render      filesrc ! modplayerdec ! filesink gives the renderer's bytes: the built-in
              module and a corpus module, both rule sets, 48,000 and 44,100 frames/s, the
              float samples, interpolation, muted channels, no stereo separation
  playbin     playbin through decodebin picks the element with the rank override and plays
              to a fakesink to the end of one pass (num-loops=0), or of a loop more in both
              output modes
  discoverer  gst-discoverer-1.0 tells the duration of one pass, the title and the tags
  seek        a seek to 30 s in a playing pipeline: the frames after it are the
              renderer's from 30 s
  errors      a text file and a truncated module: an error on the bus with the library's
              reason, and the pipeline ends by itself

Every program runs under a time limit; one that exceeds it is killed, and the test fails.
"""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys

# The players' rate, which a downstream without a preference gets.
RATE = 48000
FRAME_BYTES = 4  # 16-bit stereo
# A corpus module of the 31-sample form with a loop and more than 30 s of song: its
# composer placed it in the public domain.
CORPUS_MODULE = os.path.join("megazeuxtests", "CV_BOSS.MOD")
# Far more than any of these runs needs on a loaded machine; past it a run has hung.
TIME_LIMIT = 120
SKIPPED = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Tools:
    """GStreamer's programs, the probe and the renderer, each run with the build tree's
    plugin and a registry of the test's own."""

    def __init__(self, args, area):
        self.args = args
        self.work = os.path.join(args.work, area)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.env = dict(os.environ, GST_PLUGIN_PATH=args.plugin_folder,
                        GST_REGISTRY=os.path.join(self.work, "registry.bin"), GST_DEBUG_NO_COLOR="1")
        self.env.pop("GST_PLUGIN_FEATURE_RANK", None)
        # The programs of the build as they are; GStreamer's own load a sanitized build's
        # plugin with the sanitizer's run time, which they lack.
        self.build_env = dict(self.env)
        if args.preload:
            self.env.update(LD_PRELOAD=args.preload, ASAN_OPTIONS="fast_unwind_on_malloc=0")
        # The registry, from GStreamer's scanner with that run time: the probe, a program
        # of the build, then finds the plugin there.
        self.run(["gst-inspect-1.0", "modplayerdec"])

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, command, expect=0, env=None):
        try:
            result = subprocess.run(command, capture_output=True, env=env or self.env, timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"{' '.join(command)} did not end within {TIME_LIMIT} s:\n"
                          f"{(expired.stdout or b'').decode(errors='replace')}"
                          f"{(expired.stderr or b'').decode(errors='replace')}")
        output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        check(expect is None or result.returncode == expect,
              f"{' '.join(command)} exited {result.returncode}, not {expect}:\n{output}")
        # GLib's complaints about misuse of its objects are faults, whatever the status.
        check(not re.search(r"-(CRITICAL|WARNING) \*\*", output), f"{' '.join(command)} warns:\n{output}")
        return result

    def launch(self, pipeline, expect=0):
        """gst-launch-1.0 with the pipeline given as its words."""
        return self.run(["gst-launch-1.0", "-q"] + pipeline, expect=expect)

    def probe(self, options, description, expect=0, env=None):
        """The probe's lines as (event, value) pairs."""
        result = self.run([self.args.probe, "--timeout", str(TIME_LIMIT - 10)] + options + [description],
                          expect=expect, env=env or self.build_env)
        lines = result.stdout.decode(errors="replace").splitlines()
        return [tuple(line.split(" ", 1)) if " " in line else (line, "") for line in lines]

    def render(self, module, options, name):
        """The frames of module that the element must give: the renderer's, one pass, with
        its options (-r for another rate, --rules, -i, -m, --seek)."""
        out = self.path(name)
        self.run([self.args.renderer, "-f", "raw"] + options + [module, out], env=self.build_env)
        with open(out, "rb") as f:
            return f.read()

    def info(self, module, rules="player"):
        """The renderer's description of module by `rules`, as a dict of its "name: value" lines."""
        text = self.run([self.args.renderer, "--rules", rules, "--info", module], env=self.build_env).stdout.decode()
        return dict(re.findall(r"^  ?(\w[\w ]*): (.*)$", text, re.MULTILINE))


def pass_frames(info):
    return int(re.search(r"\((\d+) frames at", info["playing time"]).group(1))


def loop_frame(info):
    return int(re.search(r"frame (\d+)$", info["loop"]).group(1))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expect_bytes(found, expected, what):
    """found == expected, or where they part and by how much."""
    if found == expected:
        return
    first = next((n for n, (a, b) in enumerate(zip(found, expected)) if a != b), min(len(found), len(expected)))
    raise Failure(f"{what}: {len(found)} bytes where {len(expected)} were expected, apart from byte {first} "
                  f"(frame {first // FRAME_BYTES})")


def modules(args):
    """The built-in module, and the corpus module when the corpus is there (under CI it
    must be). Returns (modules, whether the corpus was missing)."""
    found = [("builtin", args.builtin)]
    corpus = os.path.join(args.corpus, CORPUS_MODULE)
    if os.path.isfile(corpus):
        found.append(("corpus", corpus))
        return found, False
    check(not os.environ.get("CI"), f"the corpus module {corpus} is missing")
    print(f"SKIP the corpus module: {corpus} is missing")
    return found, True


def check_inspect(args):
    tools = Tools(args, "inspect")
    text = tools.run(["gst-inspect-1.0", "modplayerdec"]).stdout.decode()
    print(text)
    plugin = os.path.join(args.plugin_folder, "libgstmodplayer.so")
    check(re.search(rf"^\s+Filename\s+{re.escape(plugin)}$", text, re.MULTILINE),
          f"gst-inspect-1.0 found modplayerdec elsewhere than {plugin}")
    # Below the primary rank: decodebin takes the decoders that a user already has first.
    check(re.search(r"^\s+Rank\s+secondary \(128\)$", text, re.MULTILINE), "modplayerdec's rank is not secondary")
    check(re.search(r"Description\s+.*by default as the trackers .*\(rules=tracker\)", text),
          "the description does not say that the trackers' rules are the default")
    check(re.search(r"GstNonstreamAudioDecoder\n\s+\+----GstModplayerDec", text),
          "modplayerdec is not a GstNonstreamAudioDecoder")
    sink = text[text.index("SINK template: 'sink'"):text.index("SRC template: 'src'")]
    source = text[text.index("SRC template: 'src'"):text.index("Element has")]
    check(re.search(r"audio/x-mod\s+type: mod", sink), f"the sink pad takes:\n{sink}")
    for pattern in (r"audio/x-raw", r"format: \{ \(string\)S16LE, \(string\)F32LE \}", r"layout: interleaved",
                    r"rate: \[ 8000, 192000 \]", r"channels: 2"):
        check(re.search(pattern, source), f"the source pad lacks {pattern}:\n{source}")
    properties = text[text.index("Element Properties:"):]
    expected = {
        "rules": [r"changeable only in NULL or READY state", r'Enum "GstModplayerDecRules" Default: 1, "tracker"',
                  r"\(0\): player", r"\(1\): tracker"],
        "interpolation": [r"Boolean\. Default: false"],
        "stereo-separation": [r"Integer\. Range: 0 - 200 Default: 100"],
        "mute-mask": [r"Unsigned Integer\. Range: 0 - 4294967295 Default: 0"],
        "num-loops": [r"Integer\. Range: -1 - 2147483647 Default: 0"],
        "output-mode": [r'Default: 1, "steady"'],
    }
    for name, patterns in expected.items():
        found = re.search(rf"^  {name}\s+:(.*?)(?=^  \S|\Z)", properties, re.MULTILINE | re.DOTALL)
        check(found, f"modplayerdec has no property {name}")
        for pattern in patterns:
            check(re.search(pattern, found.group(1)), f"property {name} lacks {pattern}:\n{found.group(1)}")
    plugin_text = tools.run(["gst-inspect-1.0", "modplayer"]).stdout.decode()
    check(re.search(r"^\s+modplayerdec: ", plugin_text, re.MULTILINE) and "1 features:" in plugin_text,
          f"the plugin's features:\n{plugin_text}")


def float_as_16_bit(data):
    """Float frames as the 16-bit frames they are before the clip; each must be a whole
    number of 1/32768."""
    values = array.array("f", data)
    samples = array.array("h")
    for value in values:
        scaled = value * 32768
        check(scaled == int(scaled), f"the float sample {value!r} is no 16-bit sample before the clip")
        samples.append(max(-32768, min(32767, int(scaled))))
    return samples.tobytes()


def check_render(args):
    tools = Tools(args, "render")
    found, skipped = modules(args)
    # (decoder properties, caps after it, the renderer's options), for each module.
    cases = [
        (["rules=player"], None, []),
        (["rules=player"], "audio/x-raw,rate=44100", ["-r", "44100"]),
        (["rules=tracker"], None, ["--rules", "tracker"]),
        ([], "audio/x-raw,rate=44100", ["-r", "44100", "--rules", "tracker"]),
        (["rules=player", "interpolation=true", "mute-mask=5"], None, ["-i", "-m", "5"]),
    ]
    for name, module in found:
        for properties, caps, options in cases:
            out = tools.path(f"{name}.raw")
            filters = ["!", caps] if caps else []
            tools.launch(["filesrc", f"location={module}", "!", "modplayerdec"] + properties + filters +
                         ["!", "filesink", f"location={out}"])
            expected = tools.render(module, options, f"{name}-rendered.raw")
            expect_bytes(read(out), expected, f"{name} with {' '.join(properties + [caps or ''])}")
            print(f"{name}: modplayerdec {' '.join(properties)} {caps or ''} = modrender48 -f raw {' '.join(options)}"
                  f" ({len(expected) // FRAME_BYTES} frames)")

    # The float samples are the 16-bit ones before the clip.
    out = tools.path("float.raw")
    tools.launch(["filesrc", f"location={args.builtin}", "!", "modplayerdec", "rules=player", "!",
                  "audio/x-raw,format=F32LE", "!", "filesink", f"location={out}"])
    expect_bytes(float_as_16_bit(read(out)), tools.render(args.builtin, [], "rendered.raw"), "F32LE")
    print("builtin: F32LE = modrender48 -f raw")

    # No separation: both sides the same in every frame, and not silent.
    out = tools.path("mono.raw")
    tools.launch(["filesrc", f"location={args.builtin}", "!", "modplayerdec", "stereo-separation=0", "!",
                  "filesink", f"location={out}"])
    samples = array.array("h", read(out))
    check(samples[0::2] == samples[1::2] and any(samples), "stereo-separation=0 gives the sides unlike frames")
    print("builtin: stereo-separation=0, left = right")
    return SKIPPED if skipped else 0


def check_playbin(args):
    tools = Tools(args, "playbin")
    found, skipped = modules(args)
    env = dict(tools.build_env, GST_PLUGIN_FEATURE_RANK="modplayerdec:MAX")
    for name, module in found:
        uri = "file://" + os.path.abspath(module)
        player = tools.info(module)
        tracker = len(tools.render(module, ["--rules", "tracker"], f"{name}-tracker.raw")) // FRAME_BYTES
        one_loop = 2 * pass_frames(player) - loop_frame(player)
        # (decoder properties, the renderer's options, the frames to the end, the frame
        # that the position tells there)
        cases = [
            ([], ["--rules", "tracker"], tracker, tracker),
            (["rules=player", "num-loops=1"], [], one_loop, one_loop),
            (["rules=player", "num-loops=1", "output-mode=looping"], [], one_loop, pass_frames(player)),
        ]
        for properties, options, length, end in cases:
            out = tools.path(f"{name}.raw")
            lines = tools.probe([f"--set={p}" for p in properties] + ["--record", out],
                                f'playbin uri="{uri}" audio-sink="fakesink name=out sync=false"', env=env)
            elements = [value for event, value in lines if event == "element"]
            check("decodebin" in elements and "modplayerdec" in elements,
                  f"playbin of {name} took the elements {elements}")
            ends = [int(value) for event, value in lines if event == "eos"]
            check(len(ends) == 1 and abs(ends[0] - end * 10**9 // RATE) <= 10**9 // RATE,
                  f"{name} with {properties}: the stream ended at {ends} ns, not at frame {end}")
            expected = tools.render(module, options + (["-n", str(length)] if not options else []),
                                    f"{name}-rendered.raw")
            expect_bytes(read(out), expected, f"playbin of {name} with {properties}")
            print(f"{name}: playbin with {' '.join(properties) or 'the defaults'}: {length} frames, "
                  f"the end at {ends[0]} ns")
    return SKIPPED if skipped else 0


def padded_module(source, path):
    """source with its title and sample names padded with spaces, as trackers wrote them."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    for offset, size in [(0, 20)] + [(20 + 30 * n, 22) for n in range(31)]:
        data[offset:offset + size] = data[offset:offset + size].rstrip(b"\0").ljust(size, b" ")
    with open(path, "wb") as f:
        f.write(data)
    return path


def check_discoverer(args):
    tools = Tools(args, "discoverer")
    found, skipped = modules(args)
    found.append(("padded", padded_module(args.builtin, tools.path("padded.mod"))))
    for name, module in found:
        # The element plays by the trackers' rules unless told otherwise.
        info = tools.info(module, "tracker")
        text = tools.run(["gst-discoverer-1.0", "-v", module]).stdout.decode()
        print(text)
        nanoseconds = pass_frames(info) * 10**9 // RATE
        duration = (f"{nanoseconds // 3600 // 10**9}:{nanoseconds // 60 // 10**9 % 60:02}:"
                    f"{nanoseconds // 10**9 % 60:02}.{nanoseconds % 10**9:09}")
        check(re.search(rf"^\s+Duration: {re.escape(duration)}$", text, re.MULTILINE),
              f"{name}: the duration is not {duration}")
        # Without the spaces that pad it.
        title = info["title"].rstrip()
        check(re.search(rf"^\s+title: {re.escape(title)}$", text, re.MULTILINE), f"{name}: the title is not {title}")
        check(re.search(r"^\s+audio codec: .*MOD", text, re.MULTILINE), f"{name}: no codec name")
        check(re.search(rf"^\s+container format: {re.escape(info['format'])}$", text, re.MULTILINE),
              f"{name}: the form is not {info['format']}")
        # The sample names, one a line, as the comment.
        described = tools.run([args.renderer, "--info", module], env=tools.build_env).stdout.decode()
        names = re.findall(r"^\s+\d+  (\S.*?)\s{2,}\d+\s", described, re.MULTILINE)
        comment = re.search(r"^\s+comment: (.*?)\n\s+\w[\w ]*: ", text, re.MULTILINE | re.DOTALL)
        check(comment and names and all(sample in comment.group(1).splitlines() for sample in names),
              f"{name}: the comment does not hold the sample names {names}")
    return SKIPPED if skipped else 0


def check_seek(args):
    tools = Tools(args, "seek")
    found, skipped = modules(args)
    seconds = 30
    for name, module in found:
        for rate, caps in ((RATE, ""), (44100, " ! audio/x-raw,rate=44100")):
            out = tools.path(f"{name}-{rate}.raw")
            lines = tools.probe(["--seek", str(seconds), "--record", out],
                                f'filesrc location="{module}" ! modplayerdec rules=player{caps} '
                                f'! fakesink name=out sync=false')
            events = [event for event, _ in lines]
            check("seeked" in events and "eos" in events, f"{name} at {rate}: {lines}")
            seeked = int(dict(lines)["seeked"])
            check(seeked == seconds * 10**9, f"{name} at {rate}: the first buffer after the seek is at {seeked} ns")
            options = ["-r", str(rate), "--seek", str(seconds)]
            expected = tools.render(module, options, f"{name}-rendered.raw")
            expect_bytes(read(out), expected, f"{name} at {rate} after the seek to {seconds} s")
            print(f"{name} at {rate}: after the seek to {seconds} s, the renderer's {len(expected) // FRAME_BYTES} "
                  f"frames from frame {seconds * rate}")
    return SKIPPED if skipped else 0


def check_errors(args):
    tools = Tools(args, "errors")
    text = tools.path("notes.txt")
    with open(text, "w") as f:
        f.write("A text file is no module, however long it is.\n" * 100)
    truncated = tools.path("truncated.mod")
    with open(args.builtin, "rb") as f, open(truncated, "wb") as out:
        out.write(f.read(500))
    for name, path in (("a text file", text), ("a truncated module", truncated)):
        refusal = tools.run([args.renderer, path, tools.path("refused.wav")], expect=1,
                            env=tools.build_env).stderr.decode().strip()
        reason = refusal.split(f"{path}: ", 1)[1]
        # An application sees it on the bus, first, and its pipeline goes down to NULL. Not
        # gst-launch-1.0: it quits its main loop from the thread that posts an error, so an
        # error that comes before its loop runs, as a load's does on a busy machine, leaves it
        # waiting for ever (GStreamer's own wavparse with the same file does the same).
        lines = tools.probe([], f'filesrc location="{path}" ! modplayerdec ! fakesink name=out', expect=1)
        errors = [value for event, value in lines if event == "error"]
        check(errors and reason in errors[0].split(" | ")[0], f"the bus's first error for {name}: {errors}")
        print(f"{name}: {errors[0]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["inspect", "render", "playbin", "discoverer", "seek", "errors"])
    parser.add_argument("--plugin-folder", required=True, help="the folder of the build's libgstmodplayer.so")
    parser.add_argument("--probe", required=True, help="the tests' pipeline_probe")
    parser.add_argument("--renderer", required=True, help="the build's modrender48")
    parser.add_argument("--builtin", required=True, help="data/builtin.mod")
    parser.add_argument("--corpus", required=True, help="the corpus folder")
    parser.add_argument("--work", required=True, help="a folder for the test's files")
    parser.add_argument("--preload", help="the sanitizer's run time, for a sanitized build's library")
    args = parser.parse_args()
    for name in ("plugin_folder", "probe", "renderer", "builtin", "corpus", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    checks = {"inspect": check_inspect, "render": check_render, "playbin": check_playbin,
              "discoverer": check_discoverer, "seek": check_seek, "errors": check_errors}
    try:
        status = checks[args.what](args) or 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    print("SKIPPED in part" if status == SKIPPED else "PASS")
    return status


if __name__ == "__main__":
    sys.exit(main())
