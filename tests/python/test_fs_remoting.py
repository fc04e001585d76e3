"""The fs scope's special folders and the remoting scope's command ids and CommandContext."""
import os
import stat

import pytest

import velrun
from conftest import chain_codes, error_of

fs = velrun.fs
remoting = velrun.remoting


def test_folders_follow_the_environment(tmp_path, monkeypatch):
    monkeypatch.setenv('XDG_DATA_DIRS', '%s:/usr/share' % (tmp_path / 'common'))
    (tmp_path / 'common').mkdir()
    monkeypatch.setenv('TMPDIR', str(tmp_path))
    monkeypatch.setenv('XDG_CONFIG_HOME', str(tmp_path / 'config'))
    monkeypatch.setenv('XDG_DATA_HOME', str(tmp_path / 'data' / 'local'))
    assert fs.APPDATA_COMMON() == '%s/common/' % tmp_path
    assert fs.TEMP_DIRECTORY() == '%s/' % tmp_path
    assert fs.TEMP_DIRECTORY(5, 'x', flag=True) == fs.TEMP_DIRECTORY()
    # The user's folders are created when missing, for this user only.
    assert fs.APPDATA_USER() == '%s/config/' % tmp_path
    assert fs.APPDATA_USER_LOCAL() == '%s/data/local/' % tmp_path
    for made in ('config', 'data', 'data/local'):
        assert stat.S_IMODE(os.stat(tmp_path / made).st_mode) == 0o700
    # A changed environment is seen at the next call.
    monkeypatch.setenv('TMPDIR', str(tmp_path / 'config'))
    assert fs.TEMP_DIRECTORY() == '%s/config/' % tmp_path


@pytest.mark.parametrize('name, variable, folder_id', [('TEMP_DIRECTORY', 'TMPDIR', 149),
                                                       ('APPDATA_USER', 'XDG_CONFIG_HOME', 144),
                                                       ('APPDATA_USER_LOCAL', 'XDG_DATA_HOME', 145)])
def test_a_folder_that_cannot_be_had(tmp_path, monkeypatch, name, variable, folder_id):
    call = getattr(fs, name)
    (tmp_path / 'file').write_text('in the way')
    monkeypatch.setenv(variable, str(tmp_path / 'file'))
    error = error_of(call)
    assert chain_codes(error)[0] == 0x023D0018
    assert error.text == "Cannot stat special directory %s: '%s'." % (name, tmp_path / 'file')
    assert chain_codes(error)[1] >> 16 == 4  # the file-object layer's error
    monkeypatch.setenv(variable, str(tmp_path / 'missing'))
    if folder_id == 149:  # the temporary folder is not created
        assert chain_codes(error_of(call))[0] == 0x023D0018
    else:
        assert call() == '%s/missing/' % tmp_path


def test_run_script_command_ids():
    ids = {remoting.RUN_SCRIPT_COMMAND_ID_BUSINESS: '007665E9-FC5B-4BDB-8516-CE9C1029C545',
           remoting.RUN_SCRIPT_COMMAND_ID_INFRA: 'D77E80BD-410A-468E-B593-FC8467A0D91B'}
    for guid, text in ids.items():
        assert isinstance(guid, velrun.common.Guid)
        assert str(guid) == text and guid == text


def test_command_context():
    argument, connection = object(), None
    for context in (remoting.CommandContext(argument=argument, connection=connection),
                    remoting.CommandContext(connection=connection, argument=argument)):
        assert context.argument is argument and context.connection is connection
    with pytest.raises(AttributeError):
        context.argument = 1
    for args, kwargs in [((), {'argument': 1}), ((), {'connection': 1}), ((1, 2), {}),
                         ((1,), {'argument': 1, 'connection': 2}), ((), {'argument': 1, 'connection': 2, 'x': 3})]:
        assert chain_codes(error_of(remoting.CommandContext, *args, **kwargs))[:2] == [0x01FA000A, 0x01FA0024]
