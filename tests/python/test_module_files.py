"""Where the module finds its catalogue: the archive beside it, a zip appended to it, the setting."""
import os
import shutil

import velrun

from conftest import run_python

MODULE = velrun.__file__
ARCHIVE = os.path.splitext(MODULE)[0] + '.dat'


def import_from(folder, **env):
    code = 'import sys; sys.path.insert(0, %r); import velrun; print(velrun.__file__)' % str(folder)
    saved = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    try:
        return run_python(code)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def test_the_module_reads_its_archive():
    assert os.path.exists(ARCHIVE)
    assert '\n| line info: 0x' in str(velrun.common.make_logic_error('x'))  # a catalogue word


def test_archive_appended_to_the_module(tmp_path):
    copy = tmp_path / os.path.basename(MODULE)
    with open(copy, 'wb') as out:
        for part in (MODULE, ARCHIVE):
            with open(part, 'rb') as f:
                shutil.copyfileobj(f, out)
    done = import_from(tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(copy)


def test_a_module_without_its_catalogue_cannot_be_imported(tmp_path):
    shutil.copy(MODULE, tmp_path)
    done = import_from(tmp_path)
    assert done.returncode != 0
    assert 'ImportError: velrun: cannot load the message catalogue: "pybind_velrun3_bundle.msg" was found' in done.stderr


def test_the_setting_names_a_directory_looked_up_first(tmp_path):
    (tmp_path / 'pybind_velrun3_bundle.msg').write_bytes(b'\x01\x00\x00\x00\x00\x00\x00\x00')
    done = import_from(os.path.dirname(MODULE), VELRUN_RESOURCE_DIR=str(tmp_path))
    assert done.returncode != 0
    assert 'holds 1 entries where the module expects' in done.stderr
    # A catalogue planted in the current directory is not read.
    done = run_python('import os; os.chdir(%r); import velrun' % str(tmp_path))
    assert done.returncode == 0, done.stderr
