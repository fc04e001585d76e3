"""Shared helpers of the module's Python tests: they import velrun as a script would."""
import os
import subprocess
import sys
import textwrap

import pytest


def run_python(code, *flags, timeout=60):
    """Runs `code` in a fresh interpreter (same environment) and returns the finished process."""
    return subprocess.run([sys.executable, *flags, '-c', textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ))


@pytest.fixture
def python():
    return run_python


def error_of(call, *args, **kwargs):
    """The velrun.common.Error that `call` raises as velrun.Exception."""
    import velrun
    with pytest.raises(velrun.Exception) as info:
        call(*args, **kwargs)
    return info.value.to_error()


def chain_codes(error):
    """The full codes of an error and its causes, top first."""
    codes = []
    while error is not None:
        codes.append((error.module << 16) | error.code)
        error = error.suberror
    return codes
