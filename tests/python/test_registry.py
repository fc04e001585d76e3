"""The registry scope against a temporary emulated registry: hives, keys, values and their types."""
import pytest

import velrun
from conftest import chain_codes, error_of

registry = velrun.registry
needs_hooks = pytest.mark.skipif(not hasattr(registry, '_test_write_raw'), reason='test entries not built')

SIGNATURE, PYERR, PARSE = 0x01FA000A, 0x01FA0002, 0x01FA0024
DEDUCE, TYPE_NAME, MISMATCH, HIVE = 0x01FA0030, 0x01FA0031, 0x01FA0032, 0x01FA0033
SUBKEY_NOT_FOUND, VALUE_NOT_FOUND = 0x00BE0081, 0x00BE0082
REG_NONE, REG_EXPAND_SZ = 0, 2


@pytest.fixture(autouse=True)
def temporary_registry(tmp_path, monkeypatch):
    monkeypatch.setenv('VELRUN_REGISTRY_DIR', str(tmp_path))


@pytest.fixture
def key():
    """A fresh writable key HKCU\\Software\\Test."""
    return registry.open_system_hive(hive='HKCU', readonly=False).subkeys.create('Software\\Test')


def test_constants():
    assert registry.HIVES == frozenset({'HKLM', 'HKCR', 'HKCU', 'HKU'})
    assert (registry.HIVE_HKLM, registry.HIVE_HKCR, registry.HIVE_HKCU, registry.HIVE_HKU) == \
        ('HKLM', 'HKCR', 'HKCU', 'HKU')
    assert not hasattr(registry, 'HIVE_HKLM32')
    assert registry.TYPES == frozenset({'sz', 'msz', 'dword', 'qword', 'bin'})
    assert (registry.TYPE_SZ, registry.TYPE_MSZ, registry.TYPE_DWORD, registry.TYPE_QWORD, registry.TYPE_BINARY) == \
        ('sz', 'msz', 'dword', 'qword', 'bin')
    for cls in (registry.Branch, registry.Key, registry.Value, registry.SubkeysView, registry.ValuesView):
        with pytest.raises(RuntimeError):
            cls()


def test_open_system_hive():
    hive = registry.open_system_hive()
    assert isinstance(hive, registry.Branch) and hive.name == 'HKLM'
    assert registry.open_system_hive(hive='HKU').name == 'HKU'
    for name in ('hklm', 'HKLM32', 'HKEY_LOCAL_MACHINE'):
        error = error_of(registry.open_system_hive, hive=name)
        assert chain_codes(error)[:2] == [SIGNATURE, HIVE]
        assert error.suberror.text == ("Unknown registry hive '%s' is given. Supported hives are the following: "
                                       "HKCR,HKCU,HKLM,HKU." % name)
    for args, kwargs, cause in [(('HKLM',), {}, PARSE), ((), {'hive': 5}, PYERR), ((), {'readonly': 'yes'}, 0x01FA002E)]:
        assert chain_codes(error_of(registry.open_system_hive, *args, **kwargs))[:2] == [SIGNATURE, cause]


def test_keys_are_created_got_opened_iterated_and_deleted():
    subkeys = registry.open_system_hive(hive='HKCU', readonly=False).subkeys
    assert not subkeys and list(subkeys) == []
    assert subkeys.get('Software') is None
    assert chain_codes(error_of(subkeys.open, key_name='Software')) == [SUBKEY_NOT_FOUND]
    software = subkeys.create('Software')
    assert isinstance(software, registry.Key) and isinstance(software, registry.Branch)
    assert software.name == 'Software'
    for name in ('b', 'A', 'c\\deep'):
        software.subkeys.create(key_name=name)
    assert subkeys and 'software' in subkeys and 'Other' not in subkeys
    assert subkeys.open('SOFTWARE').name == 'SOFTWARE'  # the name as opened
    assert [k.name for k in software.subkeys] == ['A', 'b', 'c']
    assert subkeys.get('Software\\c\\deep').name == 'deep'
    assert software.subkeys.create('b').name == 'b'  # an existing key is opened

    assert software.subkeys.delete(('c',), {}) is True  # with everything below it
    assert software.subkeys.delete((), {'key_name': 'c'}) is False
    with pytest.raises(TypeError):
        software.subkeys.delete('b')
    assert [k.name for k in software.subkeys] == ['A', 'b']
    assert chain_codes(error_of(subkeys.get))[:2] == [SIGNATURE, PARSE]
    assert chain_codes(error_of(subkeys.get, 5))[:2] == [SIGNATURE, PYERR]


def test_values_of_the_five_types(key):
    values = key.values
    assert not values
    cases = [('text', 'caf\u00e9', None, 'sz'), ('number', 5, None, 'dword'), ('flag', True, None, 'dword'),
             ('bytes as text', b'abc', 'sz', 'sz'), ('list', ['a', 'b'], 'msz', 'msz'), ('empty list', (), 'msz', 'msz'),
             ('big', 2 ** 40, 'qword', 'qword'), ('blob', b'\x00\xff', 'bin', 'bin'),
             ('blob object', velrun.common.Blob(b'\x01'), 'bin', 'bin'), ('max', 2 ** 32 - 1, 'dword', 'dword'),
             # Without a type the data chooses one that reads back as it was written.
             ('from bytes', b'abc', None, 'bin'), ('binary', b'\x00\x01', None, 'bin'),
             ('from a blob', velrun.common.Blob(b'\x02'), None, 'bin'), ('from a list', ['a', 'b'], None, 'msz'),
             ('from a tuple', ('c',), None, 'msz'), ('from an empty list', [], None, 'msz'),
             ('from 2**32', 2 ** 32, None, 'qword'), ('from 2**40', 2 ** 40, None, 'qword'),
             ('from 2**64-1', 2 ** 64 - 1, None, 'qword')]
    expected = {'text': 'caf\u00e9', 'number': 5, 'flag': 1, 'bytes as text': 'abc', 'list': ['a', 'b'],
                'empty list': [], 'big': 2 ** 40, 'blob': b'\x00\xff', 'blob object': b'\x01', 'max': 2 ** 32 - 1,
                'from bytes': b'abc', 'binary': b'\x00\x01', 'from a blob': b'\x02', 'from a list': ['a', 'b'],
                'from a tuple': ['c'], 'from an empty list': [], 'from 2**32': 2 ** 32, 'from 2**40': 2 ** 40,
                'from 2**64-1': 2 ** 64 - 1}
    for name, data, data_type, _ in cases:
        created = values.create(name, data) if data_type is None else values.create(name, data, data_type)
        assert isinstance(created, registry.Value) and created.name == name
    for name, _, _, data_type in cases:
        value = values.get(value_name=name)
        assert (value.data_type, value.data, value.get()) == (data_type, expected[name], expected[name])
    assert [v.name for v in values] == [case[0] for case in cases]
    assert values and 'TEXT' in values and 'nothing' not in values

    value = values.open('number')
    value.set('now a text')
    assert (value.data_type, value.data) == ('sz', 'now a text')
    value.set(7, 'qword')
    assert value.get('qword') == 7
    values.create(value_name='number', value_data=[], value_type='msz')
    assert value.data == []

    assert repr(values.get('big')) == "<velrun.registry.Value 'big' qword %d>" % 2 ** 40
    assert values.get('nothing') is None
    assert chain_codes(error_of(values.open, 'nothing')) == [VALUE_NOT_FOUND]
    missing = values.create('gone', 1)
    assert values.delete(('gone',), {}) is True and values.delete(('gone',), {}) is False
    assert chain_codes(error_of(lambda: missing.data)) == [VALUE_NOT_FOUND]


def test_data_conversion_errors(key):
    values = key.values
    error = error_of(values.create, 'v', 5.0)
    assert chain_codes(error) [:3] == [SIGNATURE, DEDUCE, 0x01FA002E]
    assert error.suberror.text == 'Cannot deduce registry data type.'
    assert error.suberror.suberror.text == "Object of unexpected type 'float' is given."
    error = error_of(values.create, 'v', 5, 'DWORD')
    assert chain_codes(error)[:2] == [SIGNATURE, TYPE_NAME]
    assert error.suberror.text == "Specified registry type should be one of 'sz,msz,dword,qword,bin' but 'DWORD' is given."
    for data, data_type in [(-1, None), (2 ** 64, None), (-1, 'dword'), ('5', 'qword'), ([1], 'msz'), ([1], None),
                            (5, 'sz'), ('text', 'bin'), (5, 'msz')]:
        assert chain_codes(error_of(values.create, 'v', data, data_type))[:2] == [SIGNATURE, PYERR], (data, data_type)
    for args in [(), ('v',)]:
        assert chain_codes(error_of(values.create, *args))[:2] == [SIGNATURE, PARSE]
    assert 'v' not in values

    value = values.create('text', 'x')
    error = error_of(value.get, 'dword', 'qword')
    assert chain_codes(error) == [MISMATCH]
    assert error.text == "Registry data type mismatch: Expected type is 'dword,qword' but actual type is 'sz'."
    assert value.get('qword', 'sz') == value.get(expected_types=['sz']) == 'x'
    error = error_of(value.get, expected_types='sz')  # a text is iterated: 's' is no type
    assert chain_codes(error)[:2] == [SIGNATURE, TYPE_NAME]
    assert "but 's' is given" in error.suberror.text
    assert chain_codes(error_of(value.get, 5))[:2] == [SIGNATURE, PYERR]
    assert chain_codes(error_of(value.set, data='y'))[:2] == [SIGNATURE, PARSE]
    assert chain_codes(error_of(value.set, 'y', 'text'))[:2] == [SIGNATURE, TYPE_NAME]


@needs_hooks
def test_types_written_from_outside_and_the_default_value(key):
    registry._test_write_raw('HKCU', 'Software\\Test', 'expand', REG_EXPAND_SZ, '%HOME%\0'.encode('utf-16-le'))
    registry._test_write_raw('HKCU', 'Software\\Test', 'none', REG_NONE, b'\x01\x02')
    expand, none = key.values.get('expand'), key.values.get('none')
    assert (expand.data_type, expand.data) == ('sz', '%HOME%')
    assert (none.data_type, none.data) == ('bin', b'\x01\x02')

    # The default value (empty name) hides no named value from an iteration.
    key.values.create('', 'default')
    key.values.create('after', 1)
    assert [v.name for v in key.values] == ['expand', 'none', 'after']
    assert key.values.get('').data == 'default'


def test_writes_through_a_deleted_key_fail_as_for_a_missing_key(key):
    value = key.values.create('v', 1)
    registry.open_system_hive(hive='HKCU', readonly=False).subkeys.open('Software').subkeys.delete(('Test',), {})
    for write in (lambda: key.values.create('w', 2), lambda: value.set(3), lambda: key.subkeys.create('child')):
        error = error_of(write)
        assert chain_codes(error)[0] == SUBKEY_NOT_FOUND
    assert 'Test' not in registry.open_system_hive(hive='HKCU').subkeys.open('Software').subkeys


def test_read_only_hive(key):
    key.subkeys.create('child')
    key.values.create('v', 1)
    hive = registry.open_system_hive(hive='HKCU')
    reading = hive.subkeys.open('Software').subkeys.create('Test')  # an existing key opens
    assert reading.name == 'Test'
    refused = error_of(reading.subkeys.create, 'new')
    assert chain_codes(refused) == [SUBKEY_NOT_FOUND] and 'readonly=False' in refused.text
    assert error_of(reading.subkeys.open, 'new').text == 'The subkey cannot be found.'
    value = reading.values.get('v')
    assert value.data == 1
    for call, code in [(lambda: value.set(2), 0x00BE000A), (lambda: reading.values.create('w', 'x'), 0x00BE0008),
                       (lambda: reading.values.delete(('v',), {}), 0x00BE000F),
                       (lambda: reading.subkeys.delete(('child',), {}), 0x00BE0011)]:
        assert chain_codes(error_of(call))[0] == code
    assert [v.name for v in reading.values] == ['v'] and value.data == 1
    assert [k.name for k in next(iter(hive.subkeys)).subkeys] == ['Test']
    assert 'child' in reading.subkeys
