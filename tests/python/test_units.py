"""velrun.plain.Unit: construction from Python values, the flat types and int modes, the assembled form,
navigation, comparison, merge and consolidate."""
import gc

import pytest

import velrun
from conftest import error_of

p = velrun.plain
U = p.Unit
c = velrun.common

TYPE_NAMES = ['nil', 'bool', 'byte', 'sbyte', 'word', 'sword', 'dword', 'sdword', 'qword', 'sqword', 'double',
              'blob', 'guid', 'string', 'error', 'array', 'empty_composite', 'complex_trait']
TYPE_NAMES += ['item_' + n for n in TYPE_NAMES[:15]] + ['item_array']
GUID_TEXT = '8807AB5E-6BF3-78DC-DDF8-2278B708050A'


def codes(error):
    """The codes of an error chain, outermost first."""
    out = []
    while error is not None:
        out.append(error.module << 16 | error.code)
        error = error.suberror
    return out


def typed(unit):
    """(type name, value) of a data unit."""
    return str(unit.type), unit.ref


def test_flat_type_constants():
    for name in TYPE_NAMES:
        info = getattr(p, name.upper())
        assert str(info) == name
    with pytest.raises(Exception, match='cannot be instantiated'):
        p.FlatTypeInfo()
    # The type objects given for values are the constants themselves.
    assert U(5).assemble()[0] is p.SQWORD
    assert U(p.DWORD, 5).type is p.DWORD


@pytest.mark.parametrize('mode, type_name', [(None, 'sqword'), (p.DWORD, 'dword'), ('dword', 'dword'),
                                             (p.ITEM_DWORD, 'dword'), ('item_dword', 'dword'),
                                             (p.BYTE, 'byte'), ('sbyte', 'sbyte'), ('qword', 'qword')])
def test_int_modes_select_the_integer_type(mode, type_name):
    unit = U([7], intmode=mode)
    assert typed(unit[0]) == (type_name, 7)


@pytest.mark.parametrize('mode, chain, text', [
    (p.DOUBLE, [0x01FA0023, 0x01FA0022], "Type 'double' is not supported for integer unit construction."),
    ('DWORD', [0x01FA0023, 0x01FA0019], "Unsupported flat type info 'DWORD'."),
    (5, [0x01FA0023, 0x01FA0002], None),
])
def test_bad_int_modes(mode, chain, text):
    error = error_of(U, 1, intmode=mode)
    assert codes(error)[:2] == [0x01FA000A, 0x01FA0023]
    mode_error = error.find_suberror(0x01FA0023)
    assert codes(mode_error) == chain
    assert codes(error_of(U, binary=bytes(U(1)), intmode=mode).find_suberror(0x01FA0023)) == chain
    assert mode_error.text == 'Invalid mode has been specified for integer unit construction.'
    if text is not None:
        assert mode_error.suberror.text == text


@pytest.mark.parametrize('value, mode, expected', [
    (255, 'byte', ('byte', 255)), (-128, 'sbyte', ('sbyte', -128)), (2**64 - 1, 'qword', ('qword', 2**64 - 1)),
    (2**63, 'qword', ('qword', 2**63)), (-2**63, None, ('sqword', -2**63)),
    (256, 'byte', None), (-1, 'byte', None), (2**63, None, None), (2**32, 'dword', None), (True, 'byte', ('bool', True)),
])
def test_integer_ranges(value, mode, expected):
    if expected is None:
        assert codes(error_of(U, value, intmode=mode))[-1] == 0x01FA0002
    else:
        assert typed(U(value, intmode=mode)) == expected


def test_traits_taken_from_another_unit():
    source = U({'a': 1}, traits=[('Is', 'x'), ('k', 1), ('k', [2])])
    copy = U(value=(p.WORD, 5), traits=source.traits)
    assert copy.assemble() == (p.WORD, 5, source.assemble()[1])
    assert U(7, traits=U(1).traits).assemble() == (p.SQWORD, 7)


def test_python_values_convert_by_kind():
    blob, guid, err = c.Blob(b'\x00\x01'), c.Guid(GUID_TEXT), c.make_logic_error('x')
    cases = [(5, ('sqword', 5)), (True, ('bool', True)), (False, ('bool', False)), (1.5, ('double', 1.5)),
             ('x', ('string', 'x')), (b'x', ('string', 'x')), (None, ('nil', None))]
    for value, expected in cases:
        assert typed(U(value)) == expected
    assert bytes(U(blob).ref) == b'\x00\x01' and str(U(blob).type) == 'blob'
    assert U(guid).ref == guid and str(U(guid).type) == 'guid'
    assert bytes(U(err).ref) == bytes(err) and str(U(err).type) == 'error'
    array = U([1, 'a'])
    assert array.is_array() and len(array) == 2 and typed(array[1]) == ('string', 'a')
    composite = U({'b': 2, 'a': 1})
    assert list(composite.assemble()[0]) == ['a', 'b']
    assert U().is_composite() and len(U()) == 0 and U() == () and U() == {}


def test_tuple_forms():
    assert typed(U(p.DWORD, 5)) == ('dword', 5) == typed(U('dword', 5)) == typed(U(value=(p.DWORD, 5)))
    unit = U(5, [('Is', 'x')])
    assert unit.is_instance('x') and not unit.is_instance('y') and typed(unit) == ('sqword', 5)
    assert unit.assemble() == (p.SQWORD, 5, [('Is', (p.STRING, 'x'))])
    assert U(p.WORD, 5, [('t', 1)]).assemble() == (p.WORD, 5, [('t', (p.SQWORD, 1))])
    assert U([1], [('t', None)]).assemble() == ([(p.SQWORD, 1)], [('t', (p.NIL, None))])
    # A list or dict in the first place wins over the typed reading.
    assert U({}, 'ignored').assemble() == ({},) and U([], 7).assemble() == ([],)
    # Typed values ignore the int mode.
    assert typed(U(p.SQWORD, 300, intmode='byte')) == ('sqword', 300)
    assert bytes(U(p.BLOB, b'ab').ref) == b'ab' and bytes(U(p.BLOB, c.Blob(b'c')).ref) == b'c'
    assert typed(U(p.GUID, GUID_TEXT)) == ('guid', c.Guid(GUID_TEXT))
    assert typed(U(p.NIL, None)) == ('nil', None) and typed(U(p.BOOL, False)) == ('bool', False)


class Coercible:
    def __init__(self, result):
        self.result = result

    def to_unit(self):
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


@pytest.mark.parametrize('args, kwargs, chain', [
    (((p.DWORD, 5),), {}, [0x01FA000A, 0x01FA0025]),
    (((1, 2),), {}, [0x01FA000A, 0x01FA0025]),
    ((1, 2), {}, [0x01FA000A, 0x01FA0002]),
    (('DWORD', 2), {}, [0x01FA000A, 0x01FA0019]),
    ((1, 2, 3), {}, [0x01FA000A, 0x01FA0003]),
    ((1, 2, 3, []), {}, [0x01FA000A, 0x01FA0003]),
    ((object(),), {}, [0x01FA000A, 0x01FA0025]),
    ((300,), {'intmode': 'byte'}, [0x01FA000A, 0x01FA0002]),
    ((Coercible(5),), {}, [0x01FA000A, 0x01FA0026, 0x01FA002E]),
    ((Coercible(None),), {}, [0x01FA000A, 0x01FA0026, 0x01FA002E]),
    ((Coercible(ValueError('no')),), {}, [0x01FA000A, 0x01FA0026, 0x01FA0002]),
    ((), {'binary': b''}, [0x01FA000A, 0x01FA0004]),
    ((), {'binary': b'U\x00'}, [0x01FA000A, 0xFA0001]),
    ((), {'binary': b'U\x00E', 'flat': []}, [0x01FA000A, 0x01FA0024]),
    ((1,), {'value': 1}, [0x01FA000A, 0x01FA0024]),
    ((), {'value': 1, 'binary': b'U\x00E'}, [0x01FA000A, 0x01FA0024]),
    ((), {'k%02d' % i: 1 for i in range(20)}, [0x01FA000A, 0x01FA0024]),
    ((p.NIL, 0), {}, [0x01FA000A, 0x01FA0004]),
    ((p.BOOL, 1), {}, [0x01FA000A, 0x01FA0004]),
    ((p.ERROR, None), {}, [0x01FA000A, 0x01FA0004]),
    ((p.ARRAY, 5), {}, [0x01FA000A, 0x01FA0004]),
    ((p.ARRAY, []), {}, [0x01FA000A, 0x01FA0025]),
    ((p.ERROR, 'x'), {}, [0x01FA000A, 0x01FA002E]),
    ((1,), {'traits': [('a', 1, 2)]}, [0x01FA000A, 0x01FA0003]),
    ((1,), {'traits': ['ab']}, [0x01FA000A, 0x01FA0002]),
    (({'\u0100': 1},), {}, [0x01FA000A, 0x01FA0004]),
    ((1,), {'traits': [('\u20ac', 1)]}, [0x01FA000A, 0x01FA0004]),
])
def test_construction_refuses_wrong_forms(args, kwargs, chain):
    assert codes(error_of(U, *args, **kwargs))[:len(chain)] == chain


def test_unexpected_keywords_are_named_in_order():
    for count in (2, 20):  # within and beyond the keywords parsed without allocation
        error = error_of(U, binary=bytes(U(1)), **{'k%02d' % i: 1 for i in reversed(range(count))})
        while error.suberror is not None:
            error = error.suberror
        assert error.text.endswith("Unexpected keyword argument 'k00' is given."), error.text


def test_coercion_and_type_names_in_errors():
    assert typed(U(Coercible(U(p.WORD, 3)))) == ('word', 3)
    error = error_of(U, (p.DWORD, 5)).suberror
    assert error.text == "There is no coercion to 'Unit' for an object of type 'tuple'."
    error = error_of(U, Coercible(5)).suberror
    assert error.text == "Malformed coercion to 'Unit' for an object of type 'Coercible'."
    # ObjectToUnit (here through a comparison) casts; None is refused outright.
    error = error_of(U(1).__lt__, None)
    assert codes(error) == [0x01FA0027] and error.text == "Cannot cast an object of type 'NoneType' to 'Unit'."
    assert codes(error_of(U(1).__lt__, (1, 2, 3, 4))) == [0x01FA0027, 0x01FA0003]


def test_deep_nesting_fails_cleanly():
    deep = 1
    for _ in range(600):
        deep = [deep]
    assert codes(error_of(U, deep))[:2] == [0x01FA000A, 0x01FA0004]
    loop = []
    loop.append(loop)
    assert codes(error_of(U, loop))[:2] == [0x01FA000A, 0x01FA0004]
    shallow = 1
    for _ in range(400):
        shallow = {'a': shallow}
    assert U(shallow).get_branch(['a'] * 400).ref == 1


def test_nesting_limit_holds_for_plain_property_values():
    # Dict values are built in the dict's arena: the limit is the one of every other road, for the
    # top-level call and for an argument parsed with keywords.
    for leaf in (1, None, True, 1.5, 'x', {}):
        value, levels = leaf, 1
        while levels < 512:
            value, levels = {'a': value}, levels + 1
        for unit in (U(value), U(value=value), U(value, intmode='dword')):
            assert unit.get_branch(['a'] * 511).assemble()[-1] == U(leaf, intmode='dword').assemble()[-1]
        for call in (lambda: U({'a': value}), lambda: U(value={'a': value})):
            with pytest.raises(velrun.Exception) as info:
                call()
            assert 0x01FA0004 in codes(info.value.to_error())


def test_properties_are_ordered_by_name_bytes():
    keys = ['b', '', 'ab', '\xff', 'a', 'a\x80', 'B', 'a\x7f']
    unit = U({k: i for i, k in enumerate(keys)})
    assert list(unit.assemble()[0]) == sorted(keys, key=lambda k: k.encode('latin-1'))
    assert U(binary=bytes(unit)) == unit


LEAVES = [None, True, False, 0, -2**63, 2**63, 2**64 - 1, 2**64, 255, 256, -1, 1.5, float('inf'), '', 'x' * 40,
          'a\x00b', '\ud800', 'caf\u00e9 \U0001f600', b'bytes', b'\xff', c.Blob(b'\x00'), (), [], {}]


@pytest.mark.parametrize('mode', [None, 'byte', 'sword', 'qword'])
def test_property_values_build_as_elements_do(mode):
    # The same units and the same errors as for list elements, whichever the int mode; a record of
    # every leaf that builds reads back from its bytes and its assembled form (byte forms tell types).
    built = {}
    for i, leaf in enumerate(LEAVES):
        try:
            expected = bytes(U([leaf], intmode=mode)[0])
        except velrun.Exception as e:
            error = codes(e.to_error())
            assert codes(error_of(U, {'k': leaf}, intmode=mode)) == error, leaf
            assert codes(error_of(U, {'k': {'j': leaf}}, intmode=mode)) == error, leaf
            continue
        assert bytes(U({'k': leaf}, intmode=mode).k) == expected, leaf
        assert bytes(U({'k': {'j': leaf}}, intmode=mode).k.j) == expected, leaf
        built['k%02d' % i] = (leaf, expected)
    unit = U({name: leaf for name, (leaf, _) in built.items()}, intmode=mode)
    assert U(binary=bytes(unit)) == unit and U(*unit.assemble()) == unit
    assert {name: bytes(unit[name]) for name in built} == {name: expected for name, (_, expected) in built.items()}


@pytest.mark.parametrize('wrap', [lambda u: ([u],), lambda u: ({'k': u},), lambda u: (1, [('t', u)]),
                                  lambda u: (U([u]),)])
def test_wrapping_units_keeps_the_nesting_limit(wrap):
    # Each Unit placed inside a value counts with its own depth: the limit holds, and whatever was
    # accepted reads back from its own bytes.
    unit, depth = U(1), 1
    while True:
        try:
            unit = U(*wrap(unit))
        except velrun.Exception as e:
            assert 0x01FA0004 in codes(e.to_error())
            break
        depth += 1
        assert depth <= 512
    assert depth == 512
    assert U(binary=bytes(unit)) == unit


def every_kind():
    """A composite of every value type, nested, with traits."""
    leaves = [None, True, (p.BYTE, 255), (p.SBYTE, -1), (p.WORD, 65535), (p.SWORD, -32768), (p.DWORD, 2**32 - 1),
              (p.SDWORD, -2**31), (p.QWORD, 2**64 - 1), -2**63, 0.1, float('inf'), c.Blob(b'\x00\xff'),
              c.Guid(GUID_TEXT), 'caf\u00e9 \U0001f600', c.make_script_error(3, 'e'), c.SUCCESS]
    array = U([U(*leaf) if isinstance(leaf, tuple) else leaf for leaf in leaves])
    return U({'array': array, 'nested': {'x': U(1, [('t', [1, 2]), ('t', 'b'), ('u', {'k': None})])}, 'empty': {},
              'none': []}, traits=[('Is', 'thing'), ('t', U(p.DWORD, 1, [('deep', True)]))])


def test_assembled_form_converts_back_to_an_equal_unit():
    unit = every_kind()
    form = unit.assemble()
    for rebuilt in (U(*form), U(value=form)):
        assert rebuilt == unit and bytes(rebuilt) == bytes(unit)
    # Given as one positional argument, the form is no tuple form.
    assert codes(error_of(U, form))[:2] == [0x01FA000A, 0x01FA0025]
    assert bytes(U(binary=bytes(unit))) == bytes(unit)
    assert U(unit) == unit and U(unit.nested) == unit.nested


def test_names_shared_between_records_stay_right():
    # Far more names than the tables of recent names hold: slots are taken over, names never mixed.
    records = [{'k%d' % i: i, 'name': 'n%d' % i, 'shared': {'k%d' % (i * 7 % 2000): i}} for i in range(2000)]
    units = [U(record) for record in records]
    for record, unit in zip(records, units):
        assert unit.assemble() == U(record).assemble()
        assert {name: form[1] for name, form in unit.assemble()[0].items() if name != 'shared'} == \
            {name: value for name, value in record.items() if name != 'shared'}
        assert list(unit.assemble()[0]['shared'][0]) == list(record['shared'])
    # Records of one shape give their dicts the same key objects.
    first, second = (list(u.assemble()[0]) for u in (U({'alpha': 1, 'beta': 2}), U({'alpha': 3, 'beta': 4})))
    assert all(a is b for a, b in zip(first, second))


@pytest.mark.parametrize('value', [b'', 'text', None, 3, bytearray(b'UE'), b'UX', bytes(U(1))[:-1], bytes(U(1)) + b'E'])
def test_bytes_alone_fail_as_with_other_arguments(value):
    # Unit(binary=...) alone takes a shorter road than with traits: the same errors on both.
    alone = codes(error_of(U, binary=value))
    assert alone[0] == 0x01FA000A and len(alone) >= 2
    assert alone == codes(error_of(U, binary=value, traits=None))


@pytest.mark.parametrize('text', ['', 'ascii', 'caf\u00e9', '\u00ff\x01\x7f', '\u0100', 'caf\u00e9 \U0001f600'])
def test_texts_read_back_as_given(text):
    # One-byte texts are read back by a shorter road than wider ones.
    unit = U({'k': text, 'l': [text]})
    for read in (unit.k.ref, unit.l[0].ref, unit.assemble()[0]['k'][1], U(binary=bytes(unit)).k.ref):
        assert read == text and read.isascii() == text.isascii() and hash(read) == hash(text)


def test_data_values_to_python():
    assert typed(U(p.BYTE, 255)) == ('byte', 255) and typed(U(p.SBYTE, -1)) == ('sbyte', -1)
    assert typed(U(p.QWORD, 2**64 - 1)) == ('qword', 2**64 - 1)
    assert U().assemble() == ({},) and U([]).assemble() == ([],)
    for kind in (U(), U([])):
        with pytest.raises(velrun.Exception):
            kind.ensure_is_data()
    error = error_of(U(5).ensure_is_array)
    assert codes(error) == [0xFA000A]
    assert error.text == "POR: There is a mismatch in object internal structure. Actual object of type 'sqword' is " \
                         "not expected."
    U(5).ensure_is_data()
    U([]).ensure_is_array()
    U().ensure_is_composite()
    assert codes(error_of(U().ensure_is_array)) == [0xFA000A]


def test_composite_access():
    unit = U({'a': 1, 'b': {'c': 2}})
    assert unit['a'] == unit[b'a'] == unit.a == unit.get('a') == U(1)
    assert unit.b.c.ref == 2 and 'a' in unit and b'b' in unit and 'x' not in unit
    with pytest.raises(KeyError) as info:
        unit['x']
    assert info.value.args == ('x',)
    with pytest.raises(TypeError, match='^access to composite unit: key should be convertable to string$'):
        unit[1]
    with pytest.raises(AttributeError):
        unit.x
    assert unit.get('x') is None and unit.get('x', 7) == 7 and unit.get('x', None) is None
    assert codes(error_of(unit.get)) == [0x01FA000A, 0x01FA0024]
    assert codes(error_of(unit.get, 'a', 1, 2)) == [0x01FA000A, 0x01FA0024]
    assert bool(unit) and len(unit) == 2 and not U() and len(U()) == 0


def test_array_access():
    unit = U(['x', 'y'])
    assert unit[True].ref == 'y' and unit[0].ref == 'x'
    # Indexes as a list takes them: -len..len-1.
    assert unit[-1].ref == 'y' and unit[-2].ref == 'x' and unit[1].ref == 'y'
    for index in (2, -3, 2**32, 2**32 + 1, 2**70, -2**70):
        with pytest.raises(IndexError, match='^array unit index out of range$'):
            unit[index]
    with pytest.raises(TypeError, match='^access to array unit: key should be convertable to integer$'):
        unit['0']
    with pytest.raises(AttributeError):
        unit.x
    assert unit.get('x', 3) == 3 and 'x' not in unit and bool(unit) and len(unit) == 2 and not U([])


def test_data_unit_access():
    unit = U(True)
    assert not unit and len(unit) == 0 and unit.ref is True and unit.type is p.BOOL
    with pytest.raises(AttributeError):
        unit.other
    with pytest.raises(TypeError, match='^unsupported access to data unit by index$'):
        unit[0]
    assert 'ref' not in unit and unit.get('ref') is None


def test_get_branch():
    unit = U({'a': {'b': {'c': 1}}, 'x.y': 2})
    node = unit.get_branch('.a.b')
    assert node == U({'c': 1}) and unit.get_branch(['a', 'b']) == node
    assert unit.get_branch('.x&dot;y').ref == 2 and unit.get_branch(['x.y']).ref == 2
    for path in ('.a.q', ['a', 'q'], '.a^Is', '^Is', '', 'a'):
        assert unit.get_branch(path, None) is None and unit.get_branch(path, 5) == 5
    error = error_of(unit.get_branch, '.a.q')
    assert codes(error) == [0x01FA0004, 0x01FA002A]
    assert error.fields['pyerr'].value == 2 and 'stack' in error.fields
    assert error.suberror.text == "Cannot get access to property with name '.a.q' in composite unit."
    assert codes(error_of(unit.get_branch, '')) == [0x01FA0004, 0x01FA002A]
    assert codes(error_of(unit.get_branch, [])) == [0x01FA000A, 0x01FA0004]
    assert codes(error_of(unit.get_branch, [''])) == [0x01FA000A, 0x01FA001F]
    assert codes(error_of(unit.get_branch, 5)) == [0x01FA000A, 0x01FA0002]


def test_comparisons():
    assert U(1) < U(2) and U(1) <= 1 and U(2) > 1 and U(2) >= U(2) and U(1) == 1 and U(1) != 2
    assert U(1) != U(1, [('t', None)]) and U(p.DWORD, 1) != U(1)
    assert (U(1) == None) is False and (U(1) != None) is True  # noqa: E711
    for op in ('__lt__', '__le__', '__gt__', '__ge__'):
        assert codes(error_of(getattr(U(1), op), None)) == [0x01FA0027]


def flag(name):
    return name, None


def test_merge():
    base = U({'a': 1, 'b': 2})
    diff = U({'b': (None, [flag('Removed')]), 'c': (3, [flag('Added')])}, [flag('PackedDiff')])
    merged = base.merge(diff)
    assert merged == U({'a': 1, 'c': 3}) and base == U({'a': 1, 'b': 2})
    empty = U(None, [flag('EmptyDiff')])
    assert base.merge(empty) == base and base.merge(U(None, [flag('EmptyDiff'), flag('PackedDiff')])) == base
    error = error_of(base.merge, U({'b': 5}))
    assert codes(error) == [0xFA000C, 0xFA000C]
    assert error.text == "POR: Failed to merge object update.\nObject is '%s'.\nDiff is '%s'." % (
        base.to_compact_string() + '\n', U({'b': 5}).to_compact_string() + '\n')
    assert base == U({'a': 1, 'b': 2})
    assert codes(error_of(base.merge, None)) == [0x01FA000A, 0x01FA0027]
    assert U({'n': U(p.DWORD, 5)}).merge(
        U({'n': (p.DWORD, 0, [('IncrementState', U(p.DWORD, 2))])}, [flag('PackedDiff')])).n.ref == 7


def test_consolidate():
    unit = U({'a': 1})
    assert unit.consolidate({'b': 2}) == U({'a': 1, 'b': 2}) and unit.consolidate({'a': 5}) == U({'a': 5})
    same = unit.a.consolidate(None)
    assert same == U(1) and bytes(same) == bytes(unit.a)
    assert unit == U({'a': 1})


@pytest.mark.parametrize('base, overlay', [([1], [2]), ([1, 2, 3], [7]), ([], [1]), (5, {'a': 1}), ({'a': 1}, [1]),
                                           ({'a': [1]}, {'a': {'b': 2}}), (U(p.DWORD, 1), 'text')])
def test_consolidation_never_gives_a_unit_over_nothing(base, overlay):
    try:
        unit = U(base).consolidate(overlay)
    except velrun.Exception:
        return  # refused at the call
    assert U(binary=bytes(unit)) == unit
    unit.assemble()


def test_hash_agrees_with_equality():
    equal_pairs = [
        (U(5), U(5)),
        (U({'a': 1, 'b': [1, 'x']}), U({'b': [1, 'x'], 'a': 1})),
        (U(1, [('t', 'x'), ('u', 2)]), U(1, [('u', 2), ('t', 'x')])),
        (U(0.0), U(-0.0)),
        (U(float('nan')), U(float('nan'))),
        (U(c.make_logic_error('one')), U(c.make_logic_error('two'))),  # errors compare by code
    ]
    for a, b in equal_pairs:
        assert a == b and hash(a) == hash(b)
    assert len({U(5), U(5), U(p.DWORD, 5), U('5')}) == 3
    table = {U({'k': [1, 2]}): 'value'}
    assert table[U({'k': [1, 2]})] == 'value'
    assert hash(U({'a': {'b': 1}}).a) == hash(U({'b': 1}))
    for plain in (5, -1, 2**40, 1.5, -0.0, 'text', '\U0001f600', True, False):
        assert U(plain) == plain and hash(U(plain)) == hash(plain), plain
    assert 5 in {U(5)} and {'x': 1}[U('x')] == 1


@pytest.mark.parametrize('name', ['caf\u00e9', '\u00ff', 'a\u0080b'])
def test_latin_1_names_are_found_again(name):
    unit = U({name: 1}, traits=[(name, 2)])
    assert unit.get(name).ref == 1 and unit[name].ref == 1 and getattr(unit, name).ref == 1
    assert name in unit
    assert unit.get_branch('.' + name).ref == 1 and unit.get_branch([name]).ref == 1
    assert list(unit.assemble()[0]) == [name]
    assert unit.assemble()[1] == [(name, (p.SQWORD, 2))]
    assert U(*unit.assemble()) == unit
    assert codes(error_of(unit.get, '\u0100'))[-1] == 0x01FA0004


def test_children_outlive_their_parent():
    child = U({'a': {'b': [1, 2]}}).a.b
    gc.collect()
    assert child[1].ref == 2 and bytes(child) == bytes(U([1, 2]))


def test_flat_types_fail_after_shutdown(python):
    result = python('''
        import atexit
        def after():
            try:
                str(velrun.plain.NIL)
            except velrun.Exception as e:
                print(hex(e.to_error().module << 16 | e.to_error().code))
        atexit.register(after)
        import velrun
        print(str(velrun.plain.NIL))
    ''')
    assert result.stdout.split() == ['nil', '0x1fa0005'], result.stderr


def test_compact_string():
    text = U({'a': (5, [('Is', 'x')])}).to_compact_string()
    assert text.lstrip().startswith('Root (Composite)') and not text.endswith('\n') and '\n' in text
    assert U(None).to_compact_string() == U(None).to_compact_string().rstrip('\n')
