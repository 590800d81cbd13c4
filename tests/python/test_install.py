"""The module installed the Python way, offline, into fresh virtual
environments: from the source tree with pip, and as the wheel that carries
libcnet and the driver; then the CSV logger of docs/python.md runs from there."""
import os
import shutil
import subprocess
import pathlib
import sys
import tempfile

import pytest

from test_readme_script import readme_script

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")


@pytest.fixture
def tmp_path():
    """A folder of the test's own, removed with everything in it afterwards
    (pytest's own tmp_path keeps the last runs' folders)."""
    with tempfile.TemporaryDirectory(prefix="cnet-python-install-") as folder:
        yield pathlib.Path(folder)


def make_venv(folder, *options):
    subprocess.run([sys.executable, "-m", "venv", *options, folder], check=True, timeout=120)
    return os.path.join(folder, "bin", "python")


def clean_environment(**extra):
    """The environment of a user who has only the virtual environment."""
    env = {k: v for k, v in os.environ.items() if k not in ("CNET_LIBRARY", "PYTHONPATH")}
    env.update(extra)
    return env


def pip_install(python, *what):
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation", *what],
                   check=True, timeout=300, env=clean_environment())


def test_pip_installs_the_source_tree_offline_and_finds_libcnet_through_cnet_library(tmp_path):
    source = tmp_path / "python"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    # The build backend is the machine's setuptools (Debian's python3-setuptools), seen from the venv.
    python = make_venv(str(tmp_path / "venv"), "--system-site-packages")
    pip_install(python, str(source))
    probe = "import cnet, os; c = cnet.open_sim(); c.write('D3', 77); print(c.read('D3', 1)); print(cnet.__file__)"
    out = subprocess.run([python, "-c", probe], cwd=tmp_path, check=True, capture_output=True, text=True, timeout=60,
                         env=clean_environment(CNET_LIBRARY=os.environ["CNET_LIBRARY"])).stdout.splitlines()
    assert out[0] == "[77]"
    assert str(tmp_path / "venv") in out[1]
    assert os.path.exists(os.path.join(os.path.dirname(out[1]), "py.typed"))


def test_the_wheel_carries_its_libraries_and_runs_the_readme_script(tmp_path, tcp_sim):
    wheels = tmp_path / "wheels"
    subprocess.run([sys.executable, os.path.join(SOURCE, "make_wheel.py"), os.environ["CNET_LIBRARY"],
                    os.environ["CNET_DRIVER_LIBRARY"], str(wheels)], check=True, timeout=300)
    [wheel] = os.listdir(wheels)
    assert "linux" in wheel, "a wheel with machine code in it is tagged for its platform"
    python = make_venv(str(tmp_path / "venv"))
    pip_install(python, str(wheels / wheel))
    (tmp_path / "log_tags.py").write_text(readme_script())
    subprocess.run([python, "log_tags.py", tcp_sim.address], cwd=tmp_path, check=True, timeout=60,
                   env=clean_environment())
    rows = (tmp_path / "tags.csv").read_text().splitlines()
    assert rows[0] == "time,D100,D101:i16,D200:f32,M37"
    assert len(rows) == 4
