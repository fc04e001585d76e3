"""One request, one answer on the four stores: the same objects in the same order, values of every
type under one name, Doubles at their edges, Strings beyond U+FFFF and sorted pages included; a
first-schema file under two names; the key change of the "SplitHistory" composite."""
import math
import os
import subprocess
import sys
import textwrap

import pytest

import velrun
from conftest import chain_codes, error_of

c = velrun.common
p = velrun.plain
dml = velrun.dml
con = velrun.connectivity
U = p.Unit

NAN = float('nan')
INF = float('inf')
STORES = ['in-memory://', 'sqlite', 'filteredv1', 'sqlite-v2']


def guid(n):
    return c.Guid('%08X-0000-0000-0000-000000000000' % n)


def key(n):
    return U(guid(n), [('PrimaryKey', None)])


# x: a String, Nil, a DWord, a Double, a Boolean, an array, a composite; d: the Doubles at their
# edges; s: Strings about U+FFFF; n: DWords, with ties; some objects lack each.
XS = ['b', None, (p.DWORD, 7), 1.5, True, [1], {}]
DS = [NAN, INF, -INF, -0.0, 0.0, 5e-324, 1.0, -2.5, 1.0000001]
SS = ['a', '\ufffd', '\U0001F600', '\ue000', '\uffff', 'b\U00010000']
NS = [100, 3, 20, 3, 1]


def objects():
    for n in range(12):
        properties = {'ID': key(n + 1)}
        if n < len(XS):
            properties['x'] = XS[n]
        if n < len(DS):
            properties['d'] = DS[n]
        if n % 2 == 0 and n // 2 < len(SS):
            properties['s'] = SS[n // 2]
        if n % 3 != 2 and n // 2 < len(NS):
            properties['n'] = (p.DWORD, NS[n // 2])
        yield U(properties, traits=[('Is', 'Test::Item')])


def typed(value, traits):
    """A unit of `value` (a plain value, or a (type, value) pair) with `traits`."""
    return U(value[0], value[1], traits) if isinstance(value, tuple) else U(value, traits)


def patterns():
    for value in ['a', (p.DWORD, 7), (p.SQWORD, 7), False, 1.5, NAN]:
        yield {'x': typed(value, [('Not', value)])}
    yield {'x': U('', [('Not', U('', [('Like', 'a%')]))])}
    yield {'x': U(p.DWORD, 0, [('Not', U(p.DWORD, 0, [('Greater', (p.DWORD, 3))]))])}
    for bound in [NAN, INF, -INF, -0.0, 0.0, 5e-324, 1.0]:
        yield {'d': bound}
        for op in ['Greater', 'GreaterEqual', 'Less', 'LessEqual', 'Not']:
            yield {'d': U(0.0, [(op, bound)])}
        yield {'d': U(0.0, [('Between', {'From': -1.0, 'To': bound})])}
        yield {'d': U(0.0, [('ValueIn', [bound, 1.0])])}
    for bound in ['\U0001F600', '\ufffd', '\ue000']:
        for op in ['Greater', 'Less']:
            yield {'s': U('', [(op, bound)])}


def sorted_reads():
    for name, leaf in [('n', (p.DWORD, 0)), ('d', 0.0), ('s', '')]:
        for descending in (False, True):
            sort_leaf = typed(leaf, [('Descending', None)]) if descending else leaf
            options = {'SortingOptions': [{name: sort_leaf}], 'LimitOptions': (p.DWORD, 3),
                       'OffsetOptions': (p.DWORD, 2)}
            yield name, descending, dml.ViewSpec(U({}, traits=[('Is', 'Test::Item')]), options)


def ids(units):
    return [str(dml.get_object_id(u)) for u in units]


@pytest.fixture
def stores(tmp_path):
    databases = [con.DmlDatabase(s if '://' in s else '%s://%s' % (s, tmp_path / (s + '.db3'))) for s in STORES]
    for database in databases:
        for obj in objects():
            database.dml.create(obj)
    yield [d.dml for d in databases]
    for database in databases:
        database.close()


def test_every_store_answers_alike(stores):
    memory = stores[0]
    for pattern in patterns():
        expected = sorted(ids(memory.select(dml.ViewSpec(pattern))))
        for name, service in zip(STORES[1:], stores[1:]):
            assert sorted(ids(service.select(dml.ViewSpec(pattern)))) == expected, (name, pattern)
    for key_name, descending, view in sorted_reads():
        expected = ids(memory.select(view))
        assert len(expected) == 3
        for name, service in zip(STORES[1:], stores[1:]):
            assert ids(service.select(view)) == expected, (name, key_name, descending)


def test_the_answers_themselves(stores):
    for service in stores:
        # "Not" keeps the type: the one other String.
        assert [u['x'].assemble()[1] for u in service.select(dml.ViewSpec({'x': U('', [('Not', 'a')])}))] == ['b']
        # NaN after every number; equality stays IEEE; -0.0 equals 0.0.
        greater = [u['d'].assemble()[1] for u in service.select(dml.ViewSpec({'d': U(0.0, [('Greater', 1.0)])}))]
        assert len(greater) == 3 and any(math.isnan(v) for v in greater)
        assert service.select(dml.ViewSpec({'d': NAN})) == []
        assert len(service.select(dml.ViewSpec({'d': 0.0}))) == 2
        # Strings by code point: U+1F600 after U+FFFF.
        assert sorted(u['s'].assemble()[1] for u in service.select(dml.ViewSpec({'s': U('', [('Greater', '\uffff')])}))) \
            == ['\U0001F600']
        # Sorted by n with a page: objects lacking n first, then by value.
        options = {'SortingOptions': [{'n': (p.DWORD, 0)}], 'LimitOptions': (p.DWORD, 3), 'OffsetOptions': (p.DWORD, 2)}
        page = service.select(dml.ViewSpec(U({}, traits=[('Is', 'Test::Item')]), options))
        assert len(page) == 3


def test_a_split_history_key_change_onto_a_taken_id_names_the_cause():
    with con.DmlDatabase('in-memory://#Feature=SplitHistory') as database:
        for n in (1, 2):
            database.dml.create(U({'ID': key(n)}, traits=[('Is', 'Test::Item')]))
        error = error_of(database.dml.update, key=key(1), diff={'ID': key(2)})
        codes = [code & 0xFFFFFF for code in chain_codes(error)]
        assert codes[0] == 0xFC0032 and 0xFC0020 in codes, [hex(code) for code in codes]


WRITER = """
import sys, velrun
c, p, U = velrun.common, velrun.plain, velrun.plain.Unit
scheme, path, first = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    database = velrun.connectivity.DmlDatabase('%s://%s' % (scheme, path))
    database.dml.select(velrun.dml.ViewSpec({'N': (p.DWORD, 0)}))
except velrun.Exception as e:
    error, codes = e.to_error(), []
    while error is not None:
        codes.append('%x' % (((error.module << 16) | error.code) & 0xFFFFFF))
        error = error.suberror
    print('refused', ' '.join(codes), e)
    sys.exit(0)
print('open', flush=True)
sys.stdin.readline()
for n in range(first, first + 400):
    key = U(c.Guid('%08X-0000-0000-0000-000000000000' % n), [('PrimaryKey', None)])
    database.dml.create(U({'ID': key, 'N': (p.DWORD, n)}, traits=[('Is', 'Test::Item')]))
print('wrote', flush=True)
database.close()
"""


@pytest.mark.parametrize('scheme', ['sqlite', 'filteredv1'])
def test_a_first_schema_file_under_two_names(tmp_path, scheme):
    path = tmp_path / 'store.db3'
    link = tmp_path / 'link.db3'

    def open_and_read(name):
        database = con.DmlDatabase('%s://%s' % (scheme, name))
        try:
            database.dml.select(dml.ViewSpec({'N': (p.DWORD, 0)}))
        finally:
            database.close()

    open_and_read(path)
    os.link(path, link)

    def start(name, first):
        return subprocess.Popen([sys.executable, '-c', textwrap.dedent(WRITER), scheme, str(name), str(first)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=dict(os.environ))

    # Another name of a file open in another process: refused before SQLite touches the file.
    holder = start(path, 0)
    try:
        assert holder.stdout.readline().strip() == 'open'
        other = start(link, 1000)
        out, _ = other.communicate(timeout=60)
        assert out.startswith('refused') and 'fc0001' in out.split(), out
        assert not os.path.exists(str(link) + '-wal')
        # Its own name opens at once, in any number of processes, and both write everything.
        same = start(path, 2000)
        assert same.stdout.readline().strip() == 'open'
        for writer in (holder, same):
            writer.stdin.write('go\n')
            writer.stdin.flush()
        for writer in (holder, same):
            assert writer.communicate(timeout=120)[0].strip() == 'wrote'
    finally:
        for proc in (holder,):
            if proc.poll() is None:
                proc.kill()
    # And in this process too.
    with con.DmlDatabase('%s://%s' % (scheme, path)) as database:
        assert len(database.dml.select(dml.ViewSpec(U({}, traits=[('Is', 'Test::Item')])))) == 800
        codes = chain_codes(error_of(open_and_read, link))
        assert 0xFC0001 in [code & 0xFFFFFF for code in codes]
