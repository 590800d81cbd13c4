"""A wheel that carries libcnet and the driver holds machine code, so it is
tagged for this platform; without them the package is pure Python."""
import os

from setuptools import setup
from setuptools.dist import Distribution


class _Distribution(Distribution):
    def has_ext_modules(self):
        return os.path.exists(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cnet", "libcnet.so.1"))


setup(distclass=_Distribution)
