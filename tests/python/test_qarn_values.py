"""velrun.qarn value classes: ItemKey (forms, hash, order, text and unit forms), ItemType, Item and
ItemUrl (dict forms, text forms, units, error items)."""
import inspect
import uuid

import pytest

import velrun
from conftest import chain_codes, error_of

c = velrun.common
p = velrun.plain
q = velrun.qarn
K = q.ItemKey

PROJECTION = '4B2A7A93-A44F-4155-BDE3-A023C57C9431'
OTHER = '0B781614-5AED-4A10-9B79-0A607CB7EEAE'


def flat_records(unit):
    class Collect(p.FlatProcessor):
        records = []

        def process(self, predicate, type, value):
            self.records.append((predicate, type, value))
            return False
    collect = Collect()
    unit.to_flat(collect)
    return collect.records


AB = K('a', 'b')


@pytest.mark.parametrize('make', [
    lambda: K("('a','b')"),
    lambda: K('a', 'b'),
    lambda: K('a', 'b', None),
    lambda: K(b'a', b'b'),
    lambda: K(b"('a','b')"),
    lambda: K(value=('a', 'b')),
    lambda: K(value=("('a','b')",)),
    lambda: K(value="('a','b')"),
    lambda: K(value=b" ( 'a' , 'b' , { } ) "),
    lambda: K(value=AB),
    lambda: K(unit=AB.to_unit()),
    lambda: K(unit={'ItemType': 'b', 'LocalID': 'a'}),
    lambda: K('ignored', 'too', flat=flat_records(AB.to_unit())),
])
def test_key_forms_are_equal_with_equal_hashes(make):
    key = make()
    assert key == AB and not key != AB
    assert hash(key) == hash(AB) == hash("('a','b')")
    assert (key.local_id, key.type_id, dict(key.tags)) == ('a', 'b', {})


def test_hash_of_tags_and_of_characters_outside_the_bmp():
    tags = {PROJECTION: 'web', OTHER: 'x{#}'}
    key = K('\U0001F600 \u00e9\u20ac', 'type::t', tags)
    assert hash(key) == hash(str(key))
    assert key.local_id == '\U0001F600 \u00e9\u20ac'
    assert dict(key.tags) == {c.Guid(PROJECTION): 'web', c.Guid(OTHER): 'x{#}'}
    assert K(str(key)) == key and hash(K(str(key))) == hash(key)
    assert hash(K('', '')) == hash("('','')")
    # Tags are hashed by id and value only: any way of giving them gives one hash.
    same = K(value=('\U0001F600 \u00e9\u20ac', 'type::t', {c.Guid(OTHER): 'x{#}', PROJECTION.lower(): 'web'}))
    assert same == key and hash(same) == hash(key)
    assert len({key, same, K('a', 'b'), AB}) == 2


def test_dict_tags_keep_the_first_value_and_an_empty_one_text_keeps_the_last():
    # (A Guid and its upper-case text are one dict key: the lower-case text is another.)
    assert dict(K('a', 'b', {PROJECTION.lower(): 'one', c.Guid(PROJECTION): 'two'}).tags) == {c.Guid(PROJECTION): 'one'}
    assert dict(K('a', 'b', {PROJECTION: ''}).tags) == {c.Guid(PROJECTION): ''}
    text = "('a','b',{'%s':'one','%s':'two'})" % (PROJECTION, PROJECTION.lower())
    assert dict(K(text).tags) == {c.Guid(PROJECTION): 'two'}
    assert dict(K("('a','b',{'%s':''})" % PROJECTION).tags) == {}


SIGNATURE = 0x01FA000A
INVALID = 0x01FA0004


@pytest.mark.parametrize('args, kwargs, codes', [
    ((), {}, [SIGNATURE, INVALID, 0x01FA0003]),
    (('a', 'b', 'c', 'd'), {}, [SIGNATURE, INVALID, 0x01FA0003]),
    (('a', 'b', AB.tags), {}, [SIGNATURE, INVALID, 0x01FA002E]),
    (('a', 'b', {'not a guid': 'v'}), {}, [SIGNATURE, INVALID, 0x01FA0018]),
    (('a', 'b', {PROJECTION: 5}), {}, [SIGNATURE, INVALID]),
    (('a', '\u00e9'), {}, [SIGNATURE, INVALID]),
    # Key text and units keep a character's low byte: one above 127 is refused as in the tuple form.
    (("('a','\u00e9')",), {}, [SIGNATURE, INVALID]),
    (("('a','\u20ac')",), {}, [SIGNATURE, INVALID]),
    (("('a','b',{'%s':'\u00e9'})" % PROJECTION,), {}, [SIGNATURE, INVALID]),
    ((), {'unit': {'ItemType': '\u00e9', 'LocalID': 'a'}}, [SIGNATURE]),
    ((AB,), {}, [SIGNATURE, INVALID]),
    (('a',), {'value': ('a', 'b')}, [SIGNATURE, 0x01FA0024]),
    ((), {'value': AB, 'unit': AB.to_unit()}, [SIGNATURE, 0x01FA0024]),
    ((), {'other': 1}, [SIGNATURE, 0x01FA0024]),
    ((), {'value': 5}, [SIGNATURE, INVALID, 0x01FA002E]),
    ((), {'value': ['a', 'b']}, [SIGNATURE, INVALID, 0x01FA002E]),
    ((), {'unit': {'LocalID': 'a'}}, [SIGNATURE, 0xFA000D]),
    ((), {'unit': None}, [SIGNATURE, 0x01FA0027]),
    ((), {'flat': []}, [SIGNATURE, 0x01FA001A]),
])
def test_key_construction_errors(args, kwargs, codes):
    assert chain_codes(error_of(K, *args, **kwargs))[:len(codes)] == codes


BEYOND_ASCII = ['\u00e9', '\u0141', '\u4e2d', '\U0001F600', 'x\u0100', '\u2700']


@pytest.mark.parametrize('char', BEYOND_ASCII)
@pytest.mark.parametrize('form', [
    lambda ch: K('a', ch),
    lambda ch: K("('a','%s')" % ch),
    lambda ch: K(value=("('a','%s')" % ch,)),
    lambda ch: K(("('a','%s')" % ch).encode('utf-8')),
    lambda ch: K(unit={'ItemType': ch, 'LocalID': 'a'}),
    lambda ch: K('a', 'b', {PROJECTION: ch}),
    lambda ch: K("('a','b',{'%s':'%s'})" % (PROJECTION, ch)),
    lambda ch: K(unit={'ItemType': 'b', 'LocalID': 'a', PROJECTION: ch}),
], ids=['tuple', 'text', 'text-in-tuple', 'bytes', 'unit', 'tuple-tag', 'text-tag', 'unit-tag'])
def test_type_ids_and_tag_values_beyond_ascii_fail_in_every_form_before_narrowing(form, char):
    # The low byte of U+0141 is "A", of U+4E2D "-", of U+2700 a zero: each was read as a narrowed key.
    error = error_of(form, char)
    assert chain_codes(error)[0] == SIGNATURE
    assert any("'ascii' codec" in e.text for e in walk(error))
    # The local id takes any character.
    assert K(char, 'b').local_id == char and K(str(K(char, 'b'))) == K(char, 'b')


def walk(error):
    while error is not None:
        yield error
        error = error.suberror


def test_a_tag_id_beyond_ascii_is_no_guid_text():
    # U+0141 narrowed is "A": the id would have read as a GUID.
    text = "('a','b',{'%s':'v'})" % PROJECTION.replace('A', '\u0141')
    assert 0x014B002D in chain_codes(error_of(K, text))


def test_a_delivered_key_beyond_ascii_raises_the_conversion_error():
    unit = q.Item(value={'key': ('k', 't'), 'name': 'n', 'parents': []}).to_unit()
    fields = {n: unit[n] for n in ('DisplayedName', 'PathElement', 'Parents')}
    fields['ID'] = p.Unit({'ItemType': '\u00e9', 'LocalID': 'k'})
    key = q.Item(unit=p.Unit(fields, traits=[('Is', 'Qarn::Qlm::Item')])).key  # as a service would deliver it
    assert key.local_id == 'k'
    for read in (lambda: key.type_id, key.assemble):
        with pytest.raises(velrun.Exception):
            read()
        assert "'ascii' codec" in error_of(read).text


def test_key_error_texts():
    error = error_of(K)
    assert error.text == ("ItemKey(): argument 'value' takes key text, or a (local_id, type_id[, tags]) tuple, "
                          "or an ItemKey, not a tuple object.")
    assert error.suberror.suberror.text == \
        "Incorrect object length: Expected length range is '1-3' but actual length is '0'."
    assert "'mappingproxy'" in error_of(K, 'a', 'b', AB.tags).suberror.suberror.text
    bad = "('a','b'\r)"
    parse = error_of(K, bad).suberror.suberror
    assert (parse.module << 16 | parse.code) == 0x014B002D
    assert parse.text == 'QLM: The item key format is invalid.'
    assert parse.fields['token'].value == bad


def test_key_members():
    key = K('O\'Neil\\docs', 'file', {PROJECTION: 'web'})
    assert str(key) == "('O\\'Neil\\\\docs','file',{'%s':'web'})" % PROJECTION
    assert repr(key) == 'velrun.qarn.ItemKey(%r)' % str(key)
    local_id, type_id, tags = key.assemble()
    assert (local_id, type_id, dict(tags)) == ("O'Neil\\docs", 'file', {c.Guid(PROJECTION): 'web'})
    assert type(key.tags).__name__ == 'mappingproxy' and key.tags is not key.tags
    with pytest.raises(TypeError):
        key.tags[c.Guid(OTHER)] = 'x'
    assert dict(AB.tags) == {}
    unit = key.to_unit()
    assert (unit['ItemType'], unit['LocalID'], unit[PROJECTION]) == (p.Unit('file'), p.Unit("O'Neil\\docs"),
                                                                     p.Unit('web'))
    assert K(unit=unit) == key and unit is not key.to_unit()
    for name in ('local_id', 'type_id', 'tags'):
        with pytest.raises(AttributeError):
            setattr(key, name, None)


@pytest.mark.parametrize('other, equal', [
    (AB, True), ("('a','b')", True), (b"('a','b')", True), (" ( 'a' , 'b' ) ", True), (('a', 'b'), True),
    (("('a','b')",), True), (K('a', 'c'), False), ("('a','c')", False), (('b', 'b'), False), (None, False),
    (5, INVALID), (('a',), INVALID), (['a', 'b'], INVALID), ('not key text', INVALID),
])
def test_key_equality_answers_and_raises_by_operand(other, equal):
    if isinstance(equal, bool):
        assert (AB == other) is equal and (AB != other) is (not equal)
    else:
        assert chain_codes(error_of(lambda: AB == other))[0] == equal
        assert chain_codes(error_of(lambda: AB != other))[0] == equal


def test_a_key_and_its_text_are_one_key_of_a_dict_or_set():
    key = K('\U0001F600 x', 'type::t', {PROJECTION: 'web'})
    text = str(key)
    assert hash(key) == hash(text) == hash(K(text)) == hash(K(unit=key.to_unit()))
    assert {text: 1}[key] == 1 and {key: 1}[text] == 1 and {text: 1}.get(key) == 1
    assert len({key, text, K(text)}) == 1
    # Other forms compare equal but are other texts or tuples: a dict finds them through the key.
    assert {K(b" ( 'a' , 'b' ) "): 1}["('a','b')"] == 1


def test_key_comparisons():
    assert (AB == None, AB != None) == (False, True)  # noqa: E711
    assert AB == "('a','b')" and AB != "('a','c')" and AB == ('a', 'b')
    assert chain_codes(error_of(lambda: AB == 5)) == [INVALID, 0x01FA002E]
    assert chain_codes(error_of(lambda: AB != 5.0))[:2] == [INVALID, 0x01FA002E]
    assert chain_codes(error_of(lambda: AB < None))[0] == INVALID
    with pytest.raises(velrun.Exception):
        AB in [5, AB]  # noqa: B015
    # Type id first, then the local id by UTF-16 unit, then the tags (a key without tags first).
    assert K('z', 'a') < K('a', 'b')
    assert K('\U0001F600', 't') < K('\uFF61', 't')
    assert AB < K('a', 'b', {PROJECTION: 'p'})
    assert AB <= AB and AB >= AB and not AB < AB and not AB > AB
    assert K('b', 'b') > "('a','b')" and K('b', 'b') >= AB
    keys = [K('b', 'b'), K('a', 'b', {PROJECTION: 'p'}), K('a', 'b'), K('c', 'a')]
    assert [str(k) for k in sorted(keys)] == [str(K('c', 'a')), str(AB), str(keys[1]), str(keys[0])]


def test_hostile_key_sizes():
    deep = '(' * 100000 + ')' * 100000
    assert chain_codes(error_of(K, deep))[-1] == 0x014B002D
    long_id = 'x' * 1000000
    key = K(long_id, 't')
    assert K(str(key)) == key and key.local_id == long_id
    tags = {str(uuid.UUID(int=i)).upper(): str(i) for i in range(20000)}
    many = K('a', 'b', tags)
    assert len(many.tags) == 20000 and K(str(many)) == many
    assert hash(many) == hash(str(many))
    assert K(unit=many.to_unit()) == many


def test_help_shows_the_parameters():
    assert str(inspect.signature(K)) == '(*value, flat=None, unit=None)'
    assert str(inspect.signature(q.ItemUrl)) == '(*, protocol, path)'
    assert 'key' in K.__doc__ and 'mapping' in inspect.getdoc(K.tags)
    for name in ('ItemKey', 'ItemType', 'Item', 'ItemUrl'):
        assert repr(getattr(q, name)) == "<class 'velrun.qarn.%s'>" % name


# ---- ItemType, Item, ItemUrl ----

def label(name):
    """A field's label: four blanks, the quoted name and a colon, padded to 22 characters."""
    return ("    '%s':" % name).ljust(22)


def test_item_type_forms_and_text():
    bare = q.ItemType(value={'type_id': 't'})
    assert (bare.type_id, bare.parents, bare.extensions) == ('t', [], None)
    assert str(bare) == "{\n%s't',\n%s[],\n%sNone\n}" % (label('type_id'), label('parents'), label('extensions'))
    assert label('extensions') == "    'extensions':" + ' ' * 5
    full = q.ItemType(value={'type_id': "a\\b'c", 'parents': iter(['p', 'q', 'p']), 'extensions': {'x': 1},
                             'ignored': object()})
    assert full.parents == ['p', 'q', 'p']
    assert full.extensions == p.Unit({'x': 1}) and full.extensions is not full.extensions
    text = str(full)
    assert text.startswith("{\n%s'a\\\\b\\'c',\n%s['p', 'q', 'p'],\n%s" % (label('type_id'), label('parents'),
                                                                           label('extensions')))
    assert text.endswith('}') and str(p.Unit({'x': 1})) in text
    assembled = full.assemble()
    assert (assembled['type_id'], assembled['parents'], assembled['extensions']) == ("a\\b'c", ['p', 'q', 'p'],
                                                                                      p.Unit({'x': 1}))
    # The unit form drops repeated parents.
    again = q.ItemType(unit=full.to_unit())
    assert (again.type_id, again.parents, again.extensions) == ("a\\b'c", ['p', 'q'], p.Unit({'x': 1}))
    assert q.ItemType(value=full).parents == full.parents
    assert q.ItemType(flat=flat_records(full.to_unit())).type_id == full.type_id


def test_item_forms_and_text():
    bare = q.Item(value={'key': ('a', 'b')})
    assert (bare.key, bare.name, bare.display_name, bare.parents, bare.attributes) == (AB, '', '', [], None)
    assert str(bare) == "{\n%s('a','b'),\n%s'',\n%s'',\n%s[],\n%sNone\n}" % (
        label('key'), label('name'), label('display_name'), label('parents'), label('attributes'))
    assert (label('key'), label('display_name')) == ("    'key':" + ' ' * 12, "    'display_name':" + ' ' * 3)
    parents = [K('p', 't'), "('q','t')", ('p', 't')]
    item = q.Item(value={'key': "('k','t')", 'name': "a\\b'c", 'display_name': b'Disp', 'parents': parents,
                         'attributes': {'Size': 5}})
    assert [str(k) for k in item.parents] == ["('p','t')", "('q','t')", "('p','t')"]
    assert item.attributes == p.Unit({'Size': 5}) and item.attributes is not item.attributes
    assert label('name') + "'a\\\\b\\'c',\n" in str(item)
    assert label('parents') + "[('p','t'), ('q','t'), ('p','t')],\n" in str(item)
    assert set(item.assemble()) == {'key', 'name', 'display_name', 'parents', 'attributes'}
    unit = item.to_unit()
    assert unit['DisplayedName'] == p.Unit('Disp') and unit['PathElement'] == p.Unit("a\\b'c")
    again = q.Item(unit=unit)
    assert (again.key, again.name, again.display_name, again.attributes) == (item.key, item.name, 'Disp',
                                                                             item.attributes)
    assert [str(k) for k in again.parents] == ["('p','t')", "('q','t')"]
    assert q.Item(value=item).key == item.key


@pytest.mark.parametrize('cls, args, kwargs, codes, text', [
    (q.ItemType, (), {'value': {}}, [SIGNATURE, INVALID, 0x01FA0024], "'type_id'"),
    (q.ItemType, ({'type_id': 't'},), {}, [SIGNATURE, INVALID, 0x01FA002E], "'tuple'"),
    (q.ItemType, (), {'value': {'type_id': 't', 'parents': 5}}, [SIGNATURE, INVALID], None),
    (q.ItemType, (), {'value': {'type_id': 't', 'parents': ['\u00e9']}}, [SIGNATURE, INVALID], None),
    (q.ItemType, (), {'value': {'type_id': 't', 'extensions': object()}}, [SIGNATURE, INVALID, 0x01FA0027], None),
    (q.ItemType, (), {'unit': {'ParentTypes': []}}, [SIGNATURE, 0x014B000B, 0xFA000D], None),
    (q.Item, (), {'value': {}}, [SIGNATURE, INVALID, 0x01FA0024], "'key'"),
    (q.Item, ({'key': ('a', 'b')},), {}, [SIGNATURE, INVALID, 0x01FA002E], "'tuple'"),
    (q.Item, (), {'value': {'key': 5}}, [SIGNATURE, INVALID, INVALID, 0x01FA002E], None),
    (q.Item, (), {'value': {'key': AB, 'parents': [AB, 5]}}, [SIGNATURE, INVALID, INVALID], None),
    (q.Item, (), {'unit': {'ID': {'ItemType': 'b', 'LocalID': 'a'}, 'PathElement': 'x'}},
     [SIGNATURE, 0x014B000B], None),
    (q.ItemUrl, ('machine', 'host'), {}, [SIGNATURE, 0x01FA0024], None),
    (q.ItemUrl, (), {'protocol': 'machine'}, [SIGNATURE, 0x01FA0024], None),
    (q.ItemUrl, (), {'protocol': 5, 'path': 'x'}, [SIGNATURE], None),
])
def test_value_class_errors(cls, args, kwargs, codes, text):
    error = error_of(cls, *args, **kwargs)
    assert chain_codes(error)[:len(codes)] == codes
    if text is not None:
        assert text in error.suberror.suberror.text


def test_error_items():
    plain = q.Item(value={'key': AB})
    assert (plain.is_error_item(), plain.get_error(), plain.throw_if_error_item()) == (False, None, None)
    cause = c.make_script_error(9, 'disk gone')
    broken = q.Item(value={'key': AB, 'attributes': {'ErrorItemInfo': cause}})
    assert broken.is_error_item() and chain_codes(broken.get_error()) == chain_codes(cause)
    assert chain_codes(error_of(broken.throw_if_error_item)) == [0x014B002C] + chain_codes(cause)
    denied = q.Item(value={'key': ('x', 'zoq::smb::data_required')})
    assert denied.is_error_item() and chain_codes(denied.get_error()) == [0x00040014]


def test_item_url():
    url = q.ItemUrl(protocol='machine', path=b'host1/C:')
    assert (url.protocol, url.path) == ('machine', 'host1/C:')
    assert repr(url) == "velrun.qarn.ItemUrl(protocol='machine', path='host1/C:')"
    with pytest.raises(AttributeError):
        url.path = 'x'


def test_handed_out_units_are_tracked(python):
    done = python("""
        import ast, velrun
        q = velrun.qarn
        key = q.ItemKey('a', 'b')
        held = [key.to_unit(), q.ItemType(value={'type_id': 't', 'extensions': 1}).extensions,
                q.Item(value={'key': key, 'attributes': {'a': 1}}).attributes]
        print(sum(f['objects_count'] for f in ast.literal_eval(velrun.plain.mem_stat())['frames']))
        held = None
        print(ast.literal_eval(velrun.plain.mem_stat())['frames'])
    """)
    assert done.returncode == 0, done.stderr
    # The extensions given to the type and the attributes given to the item are made untracked.
    assert done.stdout.split('\n')[:2] == ['3', '[]']
