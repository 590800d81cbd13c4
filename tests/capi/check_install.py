#!/usr/bin/env python3
"""Installs the build tree into a scratch prefix, moves the prefix (the
packages must not depend on where they were installed), builds the C and
C++ consumers against it through the CMake package and pkg-config, and runs
each, the installed cnet tool and the installed Python module against the
installed cnet-sim over TCP loopback.

usage: check_install.py BUILD_DIR CONSUMER_SOURCE_DIR WORK_DIR [CMAKE]
"""
import os
import shutil
import subprocess
import sys


def run(argv, **kwargs):
    print("+", " ".join(argv), flush=True)
    subprocess.run(argv, check=True, timeout=300, **kwargs)


class InstalledSim:
    """The installed cnet-sim on a free loopback port, stations 1 and 2,
    station 2 refusing every request with 7132."""

    def __init__(self, prefix):
        argv = [os.path.join(prefix, "bin", "cnet-sim"), "--tcp", "127.0.0.1:0", "--station", "1,2",
                "--fault", "nak:7132,for=2", "--quiet"]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.endpoint = self.process.stdout.readline().strip()
        if not self.endpoint:
            self.close()
            raise RuntimeError("cnet-sim printed no endpoint")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def main():
    build, source, work = sys.argv[1:4]
    cmake = sys.argv[4] if len(sys.argv) > 4 else "cmake"
    shutil.rmtree(work, ignore_errors=True)
    installed = os.path.join(work, "installed")
    prefix = os.path.join(work, "moved")
    try:
        run([cmake, "--install", build, "--prefix", installed], stdout=subprocess.DEVNULL)
        os.rename(installed, prefix)
        consumers = os.path.join(work, "consumers")
        run([cmake, "-S", source, "-B", consumers, "-DCMAKE_PREFIX_PATH=" + prefix,
             "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror -pedantic", "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"],
            stdout=subprocess.DEVNULL)
        run([cmake, "--build", consumers])
        sim = InstalledSim(prefix)
        try:
            for program in ("c_consumer", "cpp_consumer", "c_consumer_pc"):
                run([os.path.join(consumers, program), sim.endpoint])
            # The installed tool finds the installed driver, and reads what
            # the consumers wrote.
            tool = [os.path.join(prefix, "bin", "cnet"), "--tcp", sim.endpoint, "--format", "csv", "read", "D10", "2"]
            print("+", " ".join(tool), flush=True)
            shown = subprocess.run(tool, check=True, timeout=60, capture_output=True, text=True).stdout
            if "D10,0x1234,4660" not in shown:
                raise RuntimeError("the installed cnet read: " + shown)
            # The installed Python module finds the installed libcnet.
            python = [sys.executable, "-c", "import cnet, sys\n"
                      "with cnet.open_tcp(sys.argv[1]) as plc: print(plc.read('D100:f32'), cnet._library.lib._name)",
                      sim.endpoint]
            env = {k: v for k, v in os.environ.items() if k not in ("CNET_LIBRARY", "PYTHONPATH")}
            env["PYTHONPATH"] = os.path.join(prefix, "lib", "python3", "dist-packages")
            env["PYTHONDONTWRITEBYTECODE"] = "1"
            print("+", " ".join(python), flush=True)
            shown = subprocess.run(python, check=True, timeout=60, capture_output=True, text=True, env=env).stdout
            if shown.split() != ["[3.5]", os.path.join(prefix, "lib", "libcnet.so.1")]:
                raise RuntimeError("the installed Python module read: " + shown)
        finally:
            sim.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
