# SPDX-License-Identifier: MIT
"""What the Python package's tests compare with: the renderer of this build, a program
that renders through the C interface directly (reference_render), the built-in module
and the corpus of real modules. ctest passes their paths; the package and the library
come from PYTHONPATH and MODPLAYER_LIBRARY."""

import os
import subprocess
from dataclasses import dataclass

import pytest

# Modules of the corpus that the tests play: a 31-sample module of 4 channels whose song
# loops to its start, a 15-sample module that loops to order 9, and one of 8 channels.
STRANGE = os.path.join("micromod", "Strange.mod")
FIFTEEN_SAMPLES = os.path.join("libxmp", "dammed_illusion.mod")
EIGHT_CHANNELS = os.path.join("micromod", "Origin.mod")


def pytest_addoption(parser):
    for name, what in (("renderer48", "modrender48"), ("renderer24", "modrender24"),
                       ("reference", "reference_render"), ("builtin", "data/builtin.mod"),
                       ("corpus", "the folder of real modules"), ("cmake", "cmake"), ("build", "the build folder"),
                       ("source", "the top of the source tree")):
        parser.addoption(f"--{name}", help=what)


@dataclass(frozen=True)
class Programs:
    renderers: dict  # rate: path
    reference: str
    builtin: str
    cmake: str
    build: str
    source: str


@pytest.fixture(scope="session")
def programs(request):
    option = request.config.getoption
    return Programs({48000: option("renderer48"), 24000: option("renderer24")}, option("reference"),
                    option("builtin"), option("cmake"), option("build"), option("source"))


@pytest.fixture(scope="session")
def corpus(request):
    """The corpus folder; missing, the test is skipped, except under CI."""
    folder = request.config.getoption("corpus")
    if not folder or not os.path.isfile(os.path.join(folder, STRANGE)):
        message = f"no corpus of modules at {folder}"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    return folder


def run(command, **keywords):
    result = subprocess.run(command, capture_output=True, timeout=300, **keywords)
    assert result.returncode == 0, (f"{' '.join(map(str, command))} exited {result.returncode}:\n"
                                    f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
    return result


def read_and_remove(path):
    # The frames are many: the test keeps them in memory alone.
    data = path.read_bytes()
    path.unlink()
    return data


@pytest.fixture(scope="session")
def rendered(programs, tmp_path_factory):
    """rendered(module, rate, *flags): the renderer's frames of its default render (one
    pass of the song) as raw bytes."""
    def render(module, rate, *flags):
        out = tmp_path_factory.mktemp("render") / "out.raw"
        run([programs.renderers[rate], "-q", "-f", "raw", *flags, module, str(out)])
        return read_and_remove(out)
    return render


@dataclass(frozen=True)
class Reference:
    frames: bytes
    delivered: int
    frame: int
    position: tuple
    ended: bool
    states: list  # per channel: (active, sample, period, note, volume, pan, level)


@pytest.fixture(scope="session")
def reference(programs, tmp_path_factory):
    """reference(module, frames, name=value, ...): what the C interface gives with those
    options (reference_render's names)."""
    def render(module, frames, **options):
        out = tmp_path_factory.mktemp("reference") / "out.raw"
        arguments = [f"{name}={int(value)}" for name, value in options.items()]
        lines = run([programs.reference, module, str(frames), str(out), *arguments]).stdout.decode().splitlines()
        words = lines[0].split()
        assert words[0::2][:3] == ["delivered", "frame", "position"], lines[0]
        states = [tuple(int(word) for word in line.split()) for line in lines[1:]]
        return Reference(read_and_remove(out), int(words[1]), int(words[3]), (int(words[5]), int(words[6])),
                         words[8] == "1", states)
    return render
