#!/usr/bin/env python3
"""Makes a wheel of the module that carries libcnet and the driver beside it:
make_wheel.py LIBCNET LIBCNETDRV OUT_DIR. Offline: setuptools from the
machine (Debian's python3-setuptools), no build isolation, no index."""
import os
import shutil
import subprocess
import sys
import tempfile


def main(libcnet, driver, out_dir):
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as scratch:
        stage = os.path.join(scratch, "python")
        shutil.copytree(here, stage, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        shutil.copy(libcnet, os.path.join(stage, "cnet", "libcnet.so.1"))
        shutil.copy(driver, os.path.join(stage, "cnet", "libcnetdrv.so.1"))
        os.makedirs(out_dir, exist_ok=True)
        subprocess.run([sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation", "--no-deps",
                        "--no-index", "-w", out_dir, stage], check=True)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: make_wheel.py LIBCNET LIBCNETDRV OUT_DIR")
    main(*sys.argv[1:])
