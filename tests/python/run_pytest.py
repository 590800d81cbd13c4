#!/usr/bin/env python3
"""Runs the Python module's tests for ctest. pytest's status 5 (no tests
collected) means the setup is broken, so it fails here like any other."""
import sys

try:
    import pytest
except ImportError:
    sys.exit("run_pytest: pytest is missing (Debian: python3-pytest)")

status = pytest.main([sys.argv[1], "-q", "-p", "no:cacheprovider"] + sys.argv[2:])
if status == pytest.ExitCode.NO_TESTS_COLLECTED:
    sys.exit("run_pytest: no tests were collected from " + sys.argv[1] + ": the test setup is broken")
sys.exit(int(status))
