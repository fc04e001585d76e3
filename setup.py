"""Builds the extension module with the project's CMake build and installs it with its archive.

`pip install --no-build-isolation .` runs this (no package index is needed): CMake configures a
release build of the module for the interpreter that runs pip, builds the module and its archive
(the message catalogue and resources), and both are installed side by side. VELRUN_JOBS caps the
parallel build jobs (default: every core).
"""
import os
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build_dir, exist_ok=True)
        env = dict(os.environ)
        env.setdefault("CCACHE_BASEDIR", ROOT)
        env.setdefault("CCACHE_NOHASHDIR", "true")
        env.setdefault("CCACHE_SLOPPINESS", "pch_defines,time_macros,include_file_mtime,include_file_ctime")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, *generator, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELRUN_TESTS=OFF", "-DVELRUN_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True, env=env)
        jobs = os.environ.get("VELRUN_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", build_dir, "--target", "velrun", "velrun_archive", "--parallel", jobs],
                       check=True, env=env)

        # The module and its archive keep their names side by side: the module finds the archive by
        # its own file name.
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        module = os.path.join(build_dir, "velrun" + suffix)
        archive = os.path.join(build_dir, "velrun" + suffix[: -len(".so")] + ".dat")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(module, target)
        shutil.copyfile(archive, os.path.join(os.path.dirname(target), os.path.basename(archive)))


setup(ext_modules=[Extension("velrun", sources=[])], cmdclass={"build_ext": CMakeBuild})
