"""velrun.plain: flat records (Unit(flat=...), to_flat), predicates and flat processors, the flat text of
units, the unit iterators and UnitDiff."""
import base64
import math

import pytest

import velrun
from conftest import chain_codes, error_of

p = velrun.plain
U = p.Unit
c = velrun.common


class Collect(p.FlatProcessor):
    def __init__(self, stop_after=None):
        super().__init__()
        self.records = []
        self.stop_after = stop_after

    def process(self, predicate, type, value):
        self.records.append((predicate, type, value))
        return self.stop_after is not None and len(self.records) >= self.stop_after


def records_of(unit):
    collect = Collect()
    assert unit.to_flat(collect) is None
    return collect.records


SUCCESS = c.Error.deserialize(b'')


def binary_form(error):
    try:
        error.throw()
    except velrun.Exception as raised:
        return raised.args[1]


GUID = c.Guid('8807AB5E-6BF3-78DC-DDF8-2278B708050A')


def sample_units():
    yield U({'a': (p.DWORD, 5), 'b': (p.BYTE, 255, [('t', 'x')]), 'd': 2.5, 's': "it's", 'n': None,
             'g': GUID, 'blob': c.Blob(b'\x00\x01\xff'), 'e': {}, 'l': [1, [2, {'q': True}]],
             'w': (p.WORD, 65535), 'sw': (p.SWORD, -5), 'sb': (p.SBYTE, -128), 'q': (p.QWORD, 2**64 - 1),
             'sd': (p.SDWORD, -2**31), 'err': SUCCESS})
    yield U([], traits=[('Searchable', None)])
    yield U([1, 'x', True], traits=[('Searchable', None), ('Is', 'Thing')])
    yield U(7, traits=[('k', {'nested': [1]}), ('k', 3)])
    yield U(math.pi)
    yield U(-0.0)


@pytest.mark.parametrize('unit', list(sample_units()))
def test_records_round_trip(unit):
    records = records_of(unit)
    assert records
    again = U(flat=records)
    assert again == unit
    assert bytes(again) == bytes(unit)


def test_units_without_a_flat_form_are_refused():
    # A name that no predicate can hold: the tuple producer refuses the unit before any record.
    for unit in (U({'': 1}), U({'a&dot;b': 1}), U(1, traits=[('', 2)])):
        assert chain_codes(error_of(unit.to_flat, Collect()))[0] == 0xFA0001
        assert chain_codes(error_of(str, unit))[0] == 0xFA0001


def test_record_values_by_type():
    records = dict((pr, (str(t), v)) for pr, t, v in records_of(U({'b': c.Blob(b'\x00\x01'), 'd': 3.14159265,
                                                                     'i': 5, 'n': None, 'g': GUID})))
    assert records['.b'] == ('blob', 'AAE=')
    assert records['.d'] == ('double', 3.14159265)  # stored exactly, not as six digits
    assert records['.i'] == ('sqword', 5)
    assert records['.n'] == ('nil', None)
    assert records['.g'][0] == 'guid' and records['.g'][1] == GUID


def test_records_in_and_out():
    # Type by constant or by lower-case name; BLOB from base64 text.
    assert U(flat=[('', 'dword', 5)]) == U(flat=[('', p.DWORD, 5)]) == U(p.DWORD, 5)
    assert bytes(U(flat=[('', 'blob', 'AAE=')]).ref) == b'\x00\x01'
    assert records_of(U(flat=[('', 'blob', 'AAE=')])) == [('', p.BLOB, 'AAE=')]
    # Six-digit double texts written by older peers still read.
    assert U(flat=[('', 'double', 3.14159)]).ref == 3.14159
    error = U(flat=[('', 'error', None)])
    assert records_of(error)[0][2].code == 0
    assert records_of(U(flat=[('', 'item_array', 'ignored')]))[0] == ('', p.ITEM_ARRAY, [])
    # An ARRAY of Units comes back as new Units with equal contents.
    u1, u2 = U({'a': 1}), U([2])
    (predicate, kind, units), = records_of(U(flat=[('.l', 'array', [u1, u2])]))
    assert (predicate, kind) == ('.l', p.ARRAY) and units == [u1, u2]
    assert all(isinstance(u, U) for u in units)
    # Nested record lists for ARRAY elements and COMPLEX_TRAIT values.
    nested = U(flat=[('', 'array', [[('', 'string', 'x')]]), ('^t', 'complex_trait', [('.a', 'bool', True)])])
    assert nested == U(['x'], traits=[('t', {'a': True})])


def test_error_records():
    assert U(flat=[('', 'error', (None, 'AQ=='))]).ref.code == 0
    # A real error travels through its base64 binary form.
    caught = error_of(U, flat=[])
    encoded = base64.b64encode(binary_form(caught)).decode()
    back = U(flat=[('', 'error', (0, encoded))]).ref
    assert chain_codes(back) == chain_codes(caught)


@pytest.mark.parametrize('flat, causes', [
    ([], [0x01FA001A, 0x01FA0003]),
    ([('', 'dword')], [0x01FA001A, 0x01FA0003]),
    ([('', 'DWORD', 1)], [0x01FA001A, 0x01FA0019]),
    ((('', 'dword', 1),), [0x01FA001A]),
    ([('', 'dword', -1)], [0x01FA001A]),
    ([('', 'error', (1, 2, 3))], [0x01FA001A, 0x01FA0003]),
    ([('x', 'dword', 1)], [0x01FA001A]),
    ([('', 'array', [[]])], [0x01FA001A, 0x01FA001A, 0x01FA0003]),
])
def test_malformed_records(flat, causes):
    error = error_of(U, flat=flat)
    assert chain_codes(error)[:len(causes) + 1] == [0x01FA000A] + causes


def test_record_list_holding_itself_fails_cleanly():
    records = [('', 'complex_trait', None)]
    records[0] = ('^t', 'complex_trait', records)
    assert 0x01FA0004 in chain_codes(error_of(U, flat=records))


def test_processor_contract():
    unit = U({'a': 1, 'b': 2, 'c': 3})
    stopper = Collect(stop_after=1)
    unit.to_flat(stopper)
    assert len(stopper.records) == 1

    class Failing(p.FlatProcessor):
        def process(self, *record):
            raise KeyError('boom')

    with pytest.raises(KeyError):
        unit.to_flat(Failing())
    with pytest.raises(NotImplementedError):
        unit.to_flat(p.FlatProcessor())
    with pytest.raises(TypeError):
        unit.to_flat(object())


def test_predicates():
    root = p.Predicate()
    assert str(root) == ''
    ab = root.create_property_predicate('a').create_property_predicate(b'b')
    assert str(ab) == '.a.b'
    assert str(ab.create_trait_predicate('t')) == '.a.b^t'
    assert p.make_predicate_from_properties(['a', 'b']) == str(ab)
    assert p.make_predicate_from_properties('no.prefix') == 'no.prefix'
    assert p.make_predicate_from_properties(['x.y']) == '.x&dot;y'
    # An argument a call cannot take: 0x01FA000A over what refused it.
    assert chain_codes(error_of(root.create_property_predicate, '')) == [0x01FA000A, 0x01FA001F]
    assert chain_codes(error_of(root.create_trait_predicate, '')) == [0x01FA000A, 0x01FA0020]
    assert str(root.create_property_predicate('still')) == '.still'
    assert chain_codes(error_of(p.make_predicate_from_properties, [])) == [0x01FA000A, 0x01FA0004]
    assert chain_codes(error_of(p.make_predicate_from_properties, b'ab'))[:2] == [0x01FA000A, 0x01FA0002]
    assert chain_codes(error_of(p.make_predicate_from_properties, 5))[:2] == [0x01FA000A, 0x01FA0002]
    deep = root
    for _ in range(20000):
        deep = deep.create_property_predicate('x')
    assert str(deep) == '.x' * 20000


EXAMPLE = """[
    ('.a', 'dword', 5),
    ('.l', 'array', [
    #0
    [
        ('', 'dword', 7),
    ],
    ###
    ]),
    ('.s', 'string', 'it\\'s'),
]"""


def test_flat_text():
    unit = U({'a': (p.DWORD, 5), 's': "it's", 'l': [(p.DWORD, 7)]})
    assert str(unit) == EXAMPLE
    assert unit.to_string_ex() == EXAMPLE
    assert str(U('a\\b\'c')) == "[\n    ('', 'string', 'a\\\\b\\'c'),\n]"
    assert str(U([])) == "[\n    ('', 'array', []),\n]"
    assert str(U({})) == "[\n    ('', 'empty_composite', None),\n]"
    assert str(U(SUCCESS)) == "[\n    ('', 'error', ('Success', 'AQ==')),\n]"


def test_flat_text_of_an_error_of_two_lines():
    error = c.make_script_error(2, 'x\ny')
    lines = str(U(error)).split('\n')
    assert lines[1] == "    ('', 'error', ('''"
    assert lines[2] == '        Error 0x1fa0402: x' and lines[3] == '        | y'
    assert all(line.startswith('        | ') or line == '        |' for line in lines[3:-3])
    assert lines[-3] == "    ''',"
    assert lines[-2] == "    '" + base64.b64encode(binary_form(error)).decode() + "')),"


def test_flat_text_options():
    unit = U({'l': [1], 'x': 2}, traits=[('t', {'n': 3})])
    text = unit.to_string_ex(align='A', indent='I')
    lines = text.split('\n')
    assert lines[0] == 'A[' and lines[-1] == 'A]'
    assert "AI('.x', 'sqword', 2)," in lines
    assert "AII('', 'sqword', 1)," in lines
    assert "AII('.n', 'sqword', 3)," in lines
    assert "AI('^t', 'complex_trait'," in lines and 'AI]),' in lines
    seen = []
    assert unit.to_string_ex(filter=lambda predicate, level: seen.append((predicate, level))) == '[\n]'
    assert ('.l', 0) in seen and ('^t', 0) in seen and all(level == 0 for _, level in seen)
    seen.clear()
    unit.to_string_ex(filter=lambda predicate, level: seen.append((predicate, level)) or True)
    assert ('', 1) in seen and ('.n', 1) in seen
    with pytest.raises(ZeroDivisionError):
        unit.to_string_ex(filter=lambda predicate, level: 1 / 0)
    assert chain_codes(error_of(unit.to_string_ex, 'positional'))[:2] == [0x01FA000A, 0x01FA0024]


def test_iterators():
    composite = U({'b': 1, 'a': 2, 'B': 3})
    assert [(name, child.ref) for name, child in composite] == [('B', 3), ('a', 2), ('b', 1)]
    assert [(i, child.ref) for i, child in U(['x', 'y'])] == [(0, 'x'), (1, 'y')]
    assert list(U({})) == [] and list(U([])) == []
    assert list(U(None)) == [(p.NIL, None)]
    assert list(U(p.DWORD, 4)) == [(p.DWORD, 4)]
    it = iter(U([1]))
    next(it)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    with pytest.raises(TypeError):
        iter(it)


def test_traits():
    unit = U(1, traits=[('k', 1), ('k', 2), ('z', None)])
    assert 'k' in unit.traits and 'y' not in unit.traits
    assert unit.traits and not U(1).traits
    pairs = [(name, value.ref) for name, value in unit.traits]
    assert pairs == [('k', 1), ('k', 2), ('z', None)]
    first, second = [value for name, value in unit.traits if name == 'k']
    assert first != second
    for cls in (p.UnitIterator, p.UnitTraits, p.UnitTraitIterator):
        with pytest.raises(Exception):
            cls()


def test_unit_diff():
    empty = p.UnitDiff().to_unit()
    assert 'EmptyDiff' in empty.traits and empty.is_data()
    base = U({'a': 1, 'b': {'c': 2}})
    assert base.merge(empty) == base
    pairs = [('.a', 10), ('.b.c', 'x')]
    by_list = p.UnitDiff(pairs).to_unit()
    one_by_one = p.UnitDiff()
    for path, value in pairs:
        assert one_by_one.add_patch(path, value) is None
    assert by_list == one_by_one.to_unit()
    merged = base.merge(by_list)
    assert merged.a.ref == 10 and merged.b.c.ref == 'x' and base.a.ref == 1
    diff = p.UnitDiff(pairs)
    assert diff.to_unit() == diff.to_unit() and diff.to_unit() is not diff.to_unit()
    assert chain_codes(error_of(p.UnitDiff, None))[0] == 0x01FA000A
    bad = error_of(p.UnitDiff, [('a', 1, 2)])
    assert chain_codes(bad)[:2] == [0x01FA000A, 0x01FA0003]
    assert bad.suberror.text == "Incorrect object length: Expected length is '2' but actual length is '3'."
    assert chain_codes(error_of(one_by_one.add_patch, 'x', None))[:2] == [0x01FA000A, 0x01FA0027]


def test_plain_scope():
    for name in ('FlatProcessor', 'Predicate', 'UnitIterator', 'UnitTraits', 'UnitTraitIterator', 'Unit', 'UnitDiff',
                 'make_predicate_from_properties', 'size_in_bytes', 'mem_stat', 'mem_get', 'NULL_OBJECT'):
        assert hasattr(p, name), name
    null = p.NULL_OBJECT
    assert null.is_data() and 'IsEmpty' in null.traits
    for unit in sample_units():
        assert p.size_in_bytes(unit) == len(bytes(unit))
    assert chain_codes(error_of(p.size_in_bytes, None)) == [0x01FA000A, 0x01FA0004]
