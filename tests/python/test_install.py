# SPDX-License-Identifier: MIT
"""The package as a user installs it: `pip install ./python` into a new virtual
environment that sees the system's packages (NumPy among them), without any package
index, the library installed by cmake into the same prefix, a program rendering a
module there with NumPy; then uninstalled, and installed for development (-e)."""

import json
import os
import subprocess
import sys

import modplayer
from conftest import STRANGE, run

PROGRAM = """
import json, sys
import numpy
import modplayer
with modplayer.open(sys.argv[1], rate=44100, repeat_count=0) as player:
    frames = numpy.concatenate(list(player.blocks(4096)))
    assert frames.dtype == numpy.int16 and frames.shape[1] == 2
    frames.tofile(sys.argv[2])
    print(json.dumps({"package": modplayer.__file__, "library": modplayer.library_path(),
                      "frames": len(frames), "pass_frames": player.info.pass_frames}))
"""


def environment(work):
    """The user's environment: nothing of the tests' (no package or library named), no
    package index, pip's cache of its own."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("MODPLAYER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH", "PYTHONHOME")}
    env.update(PIP_NO_INDEX="1", PIP_CACHE_DIR=str(work / "pip-cache"), PIP_DISABLE_PIP_VERSION_CHECK="1",
               PYTHONDONTWRITEBYTECODE="1")
    return env


def test_pip_installs_the_package_offline_beside_the_library(programs, corpus, reference, tmp_path):
    venv = tmp_path / "venv"
    env = environment(tmp_path)
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=env)
    python = str(venv / "bin" / "python")
    source = os.path.join(programs.source, "python")
    installed = run([python, "-m", "pip", "install", source], env=env, cwd=tmp_path).stdout.decode()
    assert f"Successfully installed modplayer-{modplayer.__version__}" in installed, installed
    # The shared library alone, into the environment's prefix.
    run([programs.cmake, "--install", programs.build, "--prefix", str(venv), "--component", "libraries"])

    module = os.path.join(corpus, STRANGE)
    out = tmp_path / "frames.raw"
    result = json.loads(run([python, "-c", PROGRAM, module, str(out)], env=env, cwd=tmp_path).stdout)
    site = next((venv / "lib").glob("python3*/site-packages"))
    assert result["package"] == str(site / "modplayer" / "__init__.py")
    multiarch = run([python, "-c", "import sysconfig; print(sysconfig.get_config_var('MULTIARCH'))"],
                    env=env).stdout.decode().strip()
    assert result["library"] == str(venv / "lib" / multiarch / "libmodplayer.so.1")
    assert result["frames"] == result["pass_frames"] > 0
    assert out.read_bytes() == reference(module, result["pass_frames"], rate=44100, repeat=0).frames

    shown = run([python, "-m", "pip", "show", "-f", "modplayer"], env=env).stdout.decode()
    assert f"Version: {modplayer.__version__}" in shown and "modplayer/py.typed" in shown, shown
    run([python, "-m", "pip", "uninstall", "-y", "modplayer"], env=env)
    assert not (site / "modplayer").exists()
    gone = subprocess.run([python, "-c", "import modplayer"], env=env, cwd=tmp_path, capture_output=True)
    assert gone.returncode != 0

    # For development: the package imported from the source tree.
    run([python, "-m", "pip", "install", "-e", source], env=env, cwd=tmp_path)
    result = json.loads(run([python, "-c", PROGRAM, module, str(out)], env=env, cwd=tmp_path).stdout)
    assert result["package"] == os.path.join(source, "modplayer", "__init__.py")
    # The library of the environment that runs it.
    assert result["library"] == str(venv / "lib" / multiarch / "libmodplayer.so.1")
    run([python, "-m", "pip", "uninstall", "-y", "modplayer"], env=env)
