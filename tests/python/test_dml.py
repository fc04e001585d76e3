"""velrun.dml over local databases: ViewSpec, the queries, the edits, the object id functions, and
velrun.connectivity.DmlDatabase."""
import inspect
import os
import subprocess
import sys
import textwrap
import tempfile
import threading

import pytest

import velrun
from conftest import chain_codes, error_of

c = velrun.common
p = velrun.plain
dml = velrun.dml
con = velrun.connectivity
U = p.Unit

DATABASES = ['in-memory://', 'sqlite-v2']


def guid(n):
    return c.Guid('%08X-0000-0000-0000-000000000000' % n)


def key(n):
    return U(guid(n), [('PrimaryKey', None)])


def item(n, color='red', source=False, **more):
    traits = [('Is', 'Test::Item')] + ([('Source', 'here')] if source else [])
    return U({'ID': key(n), 'Color': color, 'N': (p.DWORD, n), **more}, traits=traits)


ITEMS = U({}, traits=[('Is', 'Test::Item')])


def numbers(units):
    return sorted(u['N'].assemble()[1] for u in units)


@pytest.fixture(params=DATABASES)
def config(request):
    """The configuration text of a new database; a file store lives in a folder of its own."""
    if '://' in request.param:
        yield request.param
        return
    with tempfile.TemporaryDirectory(prefix='velrun-dml-') as folder:
        yield '%s://%s' % (request.param, os.path.join(folder, 'store.db'))


@pytest.fixture
def service(config):
    database = con.DmlDatabase(config)
    yield database.dml
    database.close()


def test_view_spec_reads_back_what_it_was_given():
    for spec in (dml.ViewSpec(ITEMS), dml.ViewSpec(ITEMS, None), dml.ViewSpec(pattern=ITEMS, syncsite=None)):
        assert spec.pattern == ITEMS and spec.options is None and spec.syncsite is None
    assert dml.ViewSpec({'a': 1}, {'LimitOptions': 3}, syncsite=True).syncsite is True
    spec = dml.ViewSpec(ITEMS, syncsite=False)
    assert spec.syncsite is False
    assert spec.options is None
    assert dml.ViewSpec(ITEMS, {'o': 1}).options == U({'o': 1})


@pytest.mark.parametrize('args, kwargs, codes', [
    ((None,), {}, [0x01FA001B, 0x01FA000A, 0x01FA0027]),
    ((), {}, [0x01FA001B, 0x01FA000A, 0x01FA0024]),
    ((ITEMS,), {'syncsite': object()}, [0x01FA001B, 0x01FA000A]),
    ((ITEMS,), {'other': 1}, [0x01FA001B, 0x01FA000A, 0x01FA0024]),
])
def test_view_spec_errors(args, kwargs, codes):
    error = error_of(dml.ViewSpec, *args, **kwargs)
    assert chain_codes(error)[:len(codes)] == codes


@pytest.mark.parametrize('count', [0, 1, 2])
def test_select_select0_select1_by_count(service, count):
    for n in range(count):
        service.create(item(n + 1))
    query = dml.ViewSpec(ITEMS)
    assert numbers(service.select(query)) == list(range(1, count + 1))
    if count < 2:
        one = service.select0(query)
        assert (one is None) if count == 0 else (one['N'] == (p.DWORD, 1))
    else:
        error = error_of(service.select0, query)
        assert chain_codes(error)[:2] == [0x01FA000A, 0x01FA002C]
        assert error.text == 'DML report does not match the expectation about selected objects count.'
        cause = error.suberror
        assert cause.text.endswith('Expected count is 0 or 1 but actual count is 2.')
        assert cause.fields['pattern'].value == str(ITEMS)
        assert cause.fields['options'].value == '<NULL>'
    if count == 1:
        assert service.select1(query)['N'] == (p.DWORD, 1)
    else:
        error = error_of(service.select1, dml.ViewSpec(ITEMS, {'o': 1}))
        assert chain_codes(error)[:2] == [0x01FA000A, 0x01FA002D]
        assert error.suberror.text.endswith('Expected count is 1 but actual count is %d.' % count)
        assert error.suberror.fields['options'].value == str(U({'o': 1}))


def test_the_queries_take_exactly_one_view_spec(service):
    for method in (service.select, service.select0, service.select1):
        with pytest.raises(TypeError):
            method(ITEMS)
        with pytest.raises(TypeError):
            method()


def test_syncsite_filters_select(service):
    service.create(item(1, source=True))
    service.create(item(2))
    service.create(item(3, source=True))
    assert numbers(service.select(dml.ViewSpec(ITEMS, syncsite=True))) == [1, 3]
    assert service.select1(dml.ViewSpec(ITEMS, syncsite=False))['N'] == (p.DWORD, 2)
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == [1, 2, 3]


def test_results_outlive_the_query_the_service_and_the_database(config):
    database = con.DmlDatabase(config)
    service = database.dml
    service.create(item(1))
    query = dml.ViewSpec({'Color': 'red'})
    results = service.select(query)
    del query, service
    database.close()
    del database
    assert results[0]['Color'] == 'red'


def test_object_id_functions():
    obj = item(7)
    object_key = dml.get_object_key(obj)
    assert object_key == key(7)
    assert dml.get_object_id(obj) == dml.get_id_by_key(object_key)
    assert isinstance(dml.get_object_id(obj), c.Guid)
    # A plain GUID key is its own id; a key with traits is digested.
    assert dml.get_id_by_key(U(guid(9))) == guid(9)
    assert dml.get_id_by_key(key(9)) != guid(9)
    assert chain_codes(error_of(dml.get_object_key, U({'a': 1})))[0] == 0x00FC000A
    with pytest.raises(TypeError):
        dml.get_object_id({'ID': 1})
    assert (dml.CREATE_NEW, dml.CREATE_IF_NOT_EXIST, dml.CREATE_OR_REPLACE) == (0, 1, 2)


def test_create_modes(service):
    service.create(item(1, 'red'))
    assert chain_codes(error_of(service.create, item(1, 'blue')))  # the registry refuses a second key
    service.create(item(1, 'blue'), mode=dml.CREATE_IF_NOT_EXIST)
    assert service.select1(dml.ViewSpec(ITEMS))['Color'] == 'red'
    service.create(item(1, 'blue', Size=5), mode=dml.CREATE_OR_REPLACE)
    stored = service.select1(dml.ViewSpec(ITEMS))
    assert stored['Color'] == 'blue' and stored['Size'] == 5
    service.create(item(2), mode=dml.CREATE_OR_REPLACE)
    service.create(item(3), mode=dml.CREATE_IF_NOT_EXIST)
    service.create(item(4), mode=None)
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == [1, 2, 3, 4]
    for mode in (dml.CREATE_IF_NOT_EXIST, dml.CREATE_OR_REPLACE):
        assert chain_codes(error_of(service.create, U({'N': 5}), mode=mode))[0] == 0x00FC000A


@pytest.mark.parametrize('args, kwargs, codes', [
    ((item(1),), {'mode': 3}, [0x01FA000A, 0x01FA0004]),
    ((item(1),), {'mode': -1}, [0x01FA000A]),
    ((None,), {}, [0x01FA000A, 0x01FA0027]),
    ((), {}, [0x01FA000A, 0x01FA0024]),
])
def test_create_argument_errors(service, args, kwargs, codes):
    assert chain_codes(error_of(service.create, *args, **kwargs))[:len(codes)] == codes
    assert service.select(dml.ViewSpec(ITEMS)) == []


def test_update_by_key_with_a_nested_dict(service):
    service.create(item(1, Dims={'w': 1, 'h': 2}))
    service.update(key=key(1), diff={'Dims': {'w': 3}, 'a.b': 'dotted', 'c^d': 'caret', 'Color': 'blue'})
    stored = service.select1(dml.ViewSpec(ITEMS))
    assert stored['Dims'] == U({'w': 3, 'h': 2})
    assert stored['a.b'] == 'dotted' and stored['c^d'] == 'caret' and stored['Color'] == 'blue'
    assert 'a' not in stored


def test_update_by_key_with_a_raw_diff_and_an_empty_dict(service):
    service.create(item(1))
    before = service.select1(dml.ViewSpec(ITEMS))
    service.update(key=key(1), diff={})  # an "EmptyDiff" Nil: nothing changes
    assert service.select1(dml.ViewSpec(ITEMS)) == before
    service.update(key=key(1), raw_diff=p.UnitDiff([('.Color', 'green')]).to_unit())
    assert service.select1(dml.ViewSpec(ITEMS))['Color'] == 'green'


def test_update_by_pattern_changes_every_object_of_the_pattern(service):
    for n in range(1, 6):
        service.create(item(n, 'red' if n % 2 else 'blue'))
    service.update(pattern={'Color': 'red'}, diff={'Size': 9})
    sized = service.select(dml.ViewSpec({'Size': 9}))
    assert numbers(sized) == [1, 3, 5]


@pytest.mark.parametrize('kwargs, codes', [
    ({'key': key(1), 'diff': [1]}, [0x01FA000A, 0x01FA002E]),
    ({'key': key(1), 'pattern': {}, 'diff': {}}, [0x01FA000A, 0x01FA0024]),
    ({'diff': {}}, [0x01FA000A, 0x01FA0024]),
    ({'key': key(1)}, [0x01FA000A, 0x01FA0024]),
    ({'key': key(1), 'diff': {}, 'raw_diff': U(None)}, [0x01FA000A, 0x01FA0024]),
    ({'key': key(1), 'diff': {1: 2}}, [0x01FA000A]),
    ({'key': None, 'diff': {}}, [0x01FA000A, 0x01FA0027]),
])
def test_update_argument_errors(service, kwargs, codes):
    error = error_of(service.update, **kwargs)
    assert chain_codes(error)[:len(codes)] == codes
    if codes[-1] == 0x01FA002E:
        assert "'list'" in error.suberror.text


def test_a_diff_deeper_than_the_nesting_limit_fails_in_the_arguments(service):
    service.create(item(1))
    deep = leaf = {}
    for _ in range(600):
        leaf['x'] = {}
        leaf = leaf['x']
    leaf['y'] = 1
    assert chain_codes(error_of(service.update, key=key(1), diff=deep))[:2] == [0x01FA000A, 0x01FA0004]
    looped = {}
    looped['self'] = looped
    assert chain_codes(error_of(service.update, key=key(1), diff=looped))[:2] == [0x01FA000A, 0x01FA0004]
    # A value nested within the limit passes.
    service.update(key=key(1), diff={'Deep': {'x': {'y': [[1]]}}})


def test_delete_by_key_pattern_and_query(service):
    for n in range(1, 7):
        service.create(item(n, 'red' if n <= 3 else 'blue', source=n == 6))
    service.delete(key=key(1))
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == [2, 3, 4, 5, 6]
    service.delete(pattern={'Color': 'red'})
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == [4, 5, 6]
    synced = dml.ViewSpec({'Color': 'blue'}, syncsite=True)
    assert chain_codes(error_of(service.delete, query=synced))[:3] == [0x01FA000A, 0x01FA001B, 0x01FA0004]
    assert numbers(service.select(synced)) == [6]
    service.delete(query=dml.ViewSpec({'Color': 'blue'}))
    assert service.select(dml.ViewSpec(ITEMS)) == []


@pytest.mark.parametrize('config', ['in-memory://', 'sqlite', 'filteredv1', 'sqlite-v2'], indirect=True)
def test_a_key_pattern_finds_its_one_object_on_every_store(service):
    for n in range(1, 5):
        service.create(item(n, **({'Note': None} if n == 3 else {})))
    obj = service.select1(dml.ViewSpec({'ID': key(2)}))
    assert obj['N'] == (p.DWORD, 2)
    assert service.select1(dml.ViewSpec({'ID': dml.get_object_key(obj)}))['N'] == (p.DWORD, 2)
    marked = U(guid(2), [('PrimaryKey', None), ('ObjectID', None)])
    assert service.select1(dml.ViewSpec(marked))['N'] == (p.DWORD, 2)
    assert numbers(service.select(dml.ViewSpec({'Note': None}))) == [3]
    everything = service.select(dml.ViewSpec({}))
    assert numbers(u for u in everything if 'N' in u) == [1, 2, 3, 4]
    service.delete(pattern={'ID': key(2)})
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == [1, 3, 4]
    service.delete(pattern={'ID': key(9)})
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == [1, 3, 4]


def test_a_sort_key_the_store_cannot_read_fails_a_delete_as_it_fails_a_select(service):
    for n in range(3):
        service.create(item(n))
    bad = dml.ViewSpec(ITEMS, {'SortingOptions': [5]})
    for call in (service.select, lambda query: service.delete(query=query)):
        error = error_of(call, bad)
        assert chain_codes(error) == [0xFC0023]
        assert error.text == "DML: In sorting spec within array '', composite items are expected."
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == [0, 1, 2]


def test_delete_by_pattern_removes_more_than_a_page(service):
    for n in range(250):
        service.create(item(n))
    service.delete(pattern=ITEMS)
    assert service.select(dml.ViewSpec(ITEMS)) == []


@pytest.mark.parametrize('config', ['in-memory://', 'sqlite', 'filteredv1', 'sqlite-v2'], indirect=True)
def test_pages_of_a_delete_pass_the_objects_it_keeps(service):
    """Each page starts after the last one read: objects that do not match, stamped between and
    after the pages, stay; an object rewritten after the others (the latest stamp) goes too."""
    for n in range(330):
        service.create(item(n, color='blue' if n % 3 == 0 else 'red'))
    service.update(key=key(1), diff={'Note': 'late'})
    service.delete(pattern={'Color': 'red'})
    assert service.select(dml.ViewSpec({'Color': 'red'})) == []
    assert numbers(service.select(dml.ViewSpec(ITEMS))) == list(range(0, 330, 3))


def test_other_threads_run_while_a_delete_by_pattern_works():
    database = con.DmlDatabase('in-memory://')
    service = database.dml
    for n in range(20000):
        service.create(item(n))
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    while not ticks:
        stop.wait(0.001)
    ticks.clear()
    service.delete(pattern=ITEMS)
    during = len(ticks)
    stop.set()
    ticker.join()
    assert during >= 5  # a delete holding the interpreter lock leaves one tick at most
    assert service.select(dml.ViewSpec(ITEMS)) == []
    database.close()


def test_ctrl_c_interrupts_a_delete_by_pattern(python):
    done = python("""
        import os, signal, threading, time, velrun
        signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started in the background
        c, p, U = velrun.common, velrun.plain, velrun.plain.Unit
        db = velrun.connectivity.DmlDatabase('in-memory://')
        items = U({}, traits=[('Is', 'Test::Item')])
        for n in range(20000):
            key = U(c.Guid('%08X-0000-0000-0000-000000000000' % n), [('PrimaryKey', None)])
            db.dml.create(U({'ID': key, 'Color': 'red', 'N': (p.DWORD, n)}, traits=[('Is', 'Test::Item')]))
        news = c.Queue(size_limit=None)
        db.dml.subscribe(velrun.dml.ViewSpec(items), news, report=False)
        def interrupt():  # once the first deletion is seen
            while news.get(timeout=60).type_id != 9:
                pass
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt, daemon=True).start()
        try:
            db.dml.delete(pattern=items)
            print('completed')
        except velrun.Exception as e:  # the cancelled action, with the interrupt among its causes
            print('interrupted' if e.to_error().to_exit_code() == 124 else 'failed')
        left = db.dml.select(velrun.dml.ViewSpec(items))
        assert all(u['Color'] == 'red' and u['ID'] is not None for u in left)
        db.dml.create(U({'ID': U(c.Guid(), [('PrimaryKey', None)]), 'Color': 'blue'}))
        print(len(left))
        db.close()
    """, timeout=300)
    assert done.returncode == 0, done.stderr
    state, left = done.stdout.split()
    assert state == 'interrupted'
    assert 0 < int(left) < 20000, left  # stopped between pages, after the first one


def test_ctrl_c_interrupts_a_select_of_a_local_database(python):
    """The select runs on the script's thread; Ctrl-C still ends it between pages."""
    done = python("""
        import os, signal, threading, time, velrun
        signal.signal(signal.SIGINT, signal.default_int_handler)
        c, p, U = velrun.common, velrun.plain, velrun.plain.Unit
        db = velrun.connectivity.DmlDatabase('in-memory://')
        items = U({}, traits=[('Is', 'Test::Item')])
        for n in range(20000):
            key = U(c.Guid('%08X-0000-0000-0000-000000000000' % n), [('PrimaryKey', None)])
            db.dml.create(U({'ID': key, 'Color': 'red', 'N': (p.DWORD, n)}, traits=[('Is', 'Test::Item')]))
        armed = threading.Event()
        def interrupt():
            while True:
                armed.wait()
                armed.clear()
                time.sleep(0.05)
                os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt, daemon=True).start()
        state = 'completed'
        for attempt in range(5):  # a signal that lands between two selects is sent again
            armed.set()
            started = time.monotonic()
            try:
                while time.monotonic() - started < 60:
                    db.dml.select(velrun.dml.ViewSpec(items))
                break
            except velrun.Exception as e:  # the cancelled select, with the interrupt among its causes
                state = 'interrupted' if e.to_error().to_exit_code() == 124 else 'failed'
                break
            except KeyboardInterrupt:
                state = 'between'
        print(state)
        assert len(db.dml.select(velrun.dml.ViewSpec(items))) == 20000
        db.close()
    """, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ['interrupted']


@pytest.mark.parametrize('scheme', ['sqlite', 'sqlite-v2'])
def test_ctrl_c_ends_a_request_waiting_for_the_store_files_lock(python, tmp_path, scheme):
    """Another connection holds the store file's lock (as the write-back of a mass of creates does):
    every call that runs a request waits for it. SIGINT 0.1 s into each call raises the one answer to
    Ctrl-C within 0.2 s, led by the request's own error, its cancel (0xF90002 over 0x01FA0014); once
    the lock is let go, the next call works and nothing of the database was lost or changed."""
    done = python("""
        import os, signal, sqlite3, sys, threading, time, velrun
        sys.path.insert(0, sys.argv[3])
        from conftest import chain_codes, raise_at_the_first_sigint
        c, d, p, U = velrun.common, velrun.dml, velrun.plain, velrun.plain.Unit
        path = sys.argv[2]
        db = velrun.connectivity.DmlDatabase(sys.argv[1] + '://' + path)
        items = U({}, traits=[('Is', 'Test::Item')])
        def key(n):
            return U(c.Guid('%08X-0000-0000-0000-000000000000' % n), [('PrimaryKey', None)])
        for n in range(200):
            db.dml.create(U({'ID': key(n), 'Color': 'red', 'N': (p.DWORD, n)}, traits=[('Is', 'Test::Item')]))
        fired = []
        raise_at_the_first_sigint(fired)
        queue = c.Queue(size_limit=None)
        calls = {
            'select': lambda: db.dml.select(d.ViewSpec(items)),
            'select1': lambda: db.dml.select1(d.ViewSpec({'N': (p.DWORD, 3)})),
            'create': lambda: db.dml.create(U({'ID': key(500), 'Color': 'red'}, traits=[('Is', 'Test::Item')])),
            'update': lambda: db.dml.update(key=key(3), diff={'Color': 'blue'}),
            'delete': lambda: db.dml.delete(key=key(3)),
            'update-by-pattern': lambda: db.dml.update(pattern=items, diff={'Color': 'blue'}),
            'delete-by-pattern': lambda: db.dml.delete(pattern=items),
            'subscribe': lambda: db.dml.subscribe(d.ViewSpec(items), queue, report=True),
        }
        for name, call in calls.items():
            holder = sqlite3.connect(path, timeout=0, isolation_level=None)
            holder.execute('BEGIN EXCLUSIVE')
            fired.clear()
            ended = threading.Event()
            def interrupt():
                time.sleep(0.1)
                while not ended.is_set():
                    os.kill(os.getpid(), signal.SIGINT)
                    time.sleep(0.01)
            interrupter = threading.Thread(target=interrupt)
            interrupter.start()
            started = time.monotonic()
            try:
                call()
                outcome = 'completed'
            except velrun.Exception as e:
                error = e.to_error()
                outcome = ','.join('%X' % code for code in chain_codes(error))
                if error.to_exit_code() != 124:
                    outcome += '-exit-%d' % error.to_exit_code()
            except KeyboardInterrupt:
                outcome = 'KeyboardInterrupt'
            ended.set()
            after = time.monotonic() - (fired[0] if fired else started)
            interrupter.join()
            holder.rollback()
            holder.close()
            there = db.dml.select(d.ViewSpec(items))
            print(name, outcome, '%.3f' % after, len(there), sum(u['Color'] == 'red' for u in there))
        db.close()
    """, timeout=240, args=(scheme, str(tmp_path / 'store.db'), os.path.dirname(__file__)))
    assert done.returncode == 0, done.stderr
    lines = [line.split() for line in done.stdout.splitlines()]
    assert [line[0] for line in lines] == ['select', 'select1', 'create', 'update', 'delete', 'update-by-pattern',
                                           'delete-by-pattern', 'subscribe'], done.stdout
    for name, outcome, after, count, red in lines:
        assert outcome == 'F90002,1FA0014', (name, done.stdout)
        assert float(after) < 0.2, (name, after)
        assert (count, red) == ('200', '200'), name  # every object stored, none changed by the cancelled edits


@pytest.mark.parametrize('kwargs, codes', [
    ({}, [0x01FA000A, 0x01FA0024]),
    ({'key': key(1), 'pattern': ITEMS}, [0x01FA000A, 0x01FA0024]),
    ({'query': ITEMS}, [0x01FA000A]),
])
def test_delete_argument_errors(service, kwargs, codes):
    assert chain_codes(error_of(service.delete, **kwargs))[:len(codes)] == codes


def test_argument_errors_name_the_callable(service):
    cases = [(service.delete, (1,), {}, 'DmlService.delete', 'No positional arguments are expected, 1 given.'),
             (dml.ViewSpec, (ITEMS, None, 3), {}, 'ViewSpec', None),
             (con.DmlDatabase, ('in-memory://',), {'other': 1}, 'DmlDatabase',
              "Unexpected keyword argument 'other' is given."),
             (U, (1,), {'unknown': 2}, 'Unit', None)]
    for call, args, kwargs, name, line in cases:
        error = error_of(call, *args, **kwargs)
        while error is not None and (error.module << 16 | error.code) != 0x01FA0024:
            error = error.suberror
        assert error is not None, name
        assert error.text.startswith("Argument model '%s': Failed to parse arguments.\n" % name), error.text
        if line is not None:
            assert error.text.endswith(line)


def test_dml_database_life(config):
    database = con.DmlDatabase(config, user_data={'u': 1})
    ident = database.id
    assert isinstance(ident, c.Guid) and database.user_data == {'u': 1}
    assert chain_codes(error_of(con.DmlDatabase, 'in-memory://', id=ident)) == [0x01FA0011]
    service = database.dml
    service.create(item(1))
    database.close()
    database.close()
    assert chain_codes(error_of(lambda: database.dml)) == [0x01FA0012]
    error = error_of(service.select, dml.ViewSpec(ITEMS))
    assert chain_codes(error)[0] == 0x01FA0013 and str(ident) in error.text
    again = con.DmlDatabase(config.encode(), id=str(ident))
    assert again.id == ident and again.user_data is None
    # A new database in memory; the file store keeps what was written.
    assert len(again.dml.select(dml.ViewSpec(ITEMS))) == (0 if config == 'in-memory://' else 1)
    again.close()


def test_dml_database_as_a_context_manager():
    with con.DmlDatabase('in-memory://') as database:
        service = database.dml
        service.create(item(1))
    assert chain_codes(error_of(lambda: database.dml)) == [0x01FA0012]
    with pytest.raises(ValueError):
        with con.DmlDatabase('in-memory://') as database:
            raise ValueError('the block fails')
    assert chain_codes(error_of(lambda: database.dml)) == [0x01FA0012]


@pytest.mark.parametrize('args, kwargs, codes', [
    ((), {}, [0x01FA000A, 0x01FA0024]),
    ((1,), {}, [0x01FA000A]),
    (('in-memory://',), {'id': 'not a guid'}, [0x01FA000A, 0x01FA0018]),
    ((), {'config_text': 'in-memory://'}, [0x01FA000A, 0x01FA0024]),
])
def test_dml_database_argument_errors(args, kwargs, codes):
    assert chain_codes(error_of(con.DmlDatabase, *args, **kwargs))[:len(codes)] == codes


def test_a_dropped_database_is_unregistered(config):
    database = con.DmlDatabase(config)
    ident = database.id
    service = database.dml
    del database
    assert chain_codes(error_of(service.select, dml.ViewSpec(ITEMS)))[0] == 0x01FA0013
    con.DmlDatabase(config, id=ident).close()


def test_threads_create_and_select_on_one_service(service):
    errors = []

    def work(base):
        try:
            for n in range(base, base + 25):
                service.create(item(n))
                assert service.select1(dml.ViewSpec({'N': (p.DWORD, n)}))['Color'] == 'red'
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(1 + 100 * t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(service.select(dml.ViewSpec(ITEMS))) == 100


def test_close_while_other_threads_query(config):
    database = con.DmlDatabase(config)
    service = database.dml
    for n in range(50):
        service.create(item(n))
    outcomes = []
    started = threading.Barrier(4)

    def query():
        started.wait()
        try:
            while True:
                assert len(service.select(dml.ViewSpec(ITEMS))) == 50
        except velrun.Exception as e:
            outcomes.append(chain_codes(e.to_error())[0])

    threads = [threading.Thread(target=query) for _ in range(3)]
    for t in threads:
        t.start()
    started.wait()
    database.close()
    for t in threads:
        t.join(30)
    assert outcomes == [0x01FA0013] * 3


def test_racing_creates_of_one_key_store_one_object(service):
    """CREATE_IF_NOT_EXIST looks the key up, then writes: racing writers may see the store refuse the
    second registration, but one object is stored."""
    outcomes = []

    def create(color):
        try:
            service.create(item(1, color), mode=dml.CREATE_IF_NOT_EXIST)
            outcomes.append('ok')
        except velrun.Exception as e:
            outcomes.append(chain_codes(e.to_error())[0])

    threads = [threading.Thread(target=create, args=(color,)) for color in ('red', 'blue', 'green', 'white')]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert 'ok' in outcomes and len(outcomes) == 4
    assert len(service.select(dml.ViewSpec(ITEMS))) == 1


def test_exit_with_an_open_database_and_a_service(python):
    done = python('''
        import velrun
        database = velrun.connectivity.DmlDatabase('in-memory://')
        service = database.dml
        key = velrun.plain.Unit(velrun.common.Guid('00000001-0000-0000-0000-000000000000'), [('PrimaryKey', None)])
        service.create({'ID': key, 'Name': 'one'})
        print(len(service.select(velrun.dml.ViewSpec({'Name': 'one'}))))
    ''')
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == '1'


def test_help_shows_the_parameters():
    signature = lambda f: str(inspect.signature(f))
    assert signature(con.DmlDatabase.__init__) == '(self, config_text, /, *, id=None, user_data=None)'
    assert signature(dml.ViewSpec.__init__) == '(self, /, pattern, options=None, *, syncsite=None)'
    assert signature(dml.DmlService.create) == '(self, /, object, *, mode=None)'
    assert signature(dml.DmlService.select) == '(self, query, /)'



def test_a_database_text_without_a_scheme_is_refused_and_makes_no_file(tmp_path):
    # In an interpreter of its own started in an empty folder: the module reads a relative path
    # against the folder its process started in.
    code = """
        import os, sys, warnings
        import velrun
        from conftest import chain_codes
        con = velrun.connectivity
        for text in ('in-memory', 'garbage', 'x.db3#SplitHistory', '', 'in-memory:/'):
            try:
                con.DmlDatabase(text)
                sys.exit('accepted %r' % text)
            except ValueError as error:
                assert isinstance(error, velrun.Exception)
                assert str(error).startswith(
                    "Error 0x1fa000a: DmlDatabase(): argument 'config_text' takes a store descriptor"), str(error)
                assert chain_codes(error.to_error())[:2] == [0x01FA000A, 0x01FA0004]
        assert os.listdir('.') == [], os.listdir('.')
        # Any other scheme still opens its path as a first-schema file, warning of it; a filter that
        # makes the warning an error refuses the text before anything is opened.
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter('always')
            con.DmlDatabase('sqlite-v3://x.db').close()
        assert [str(w.message) for w in warned] == [
            'the scheme "sqlite-v3://" names no store type: "x.db" opens as a first-schema SQLite file (known '
            'schemes: in-memory://, sqlite-v2://, large-sqlite-v2://, sqlite://, filteredv1://, config://)']
        assert warned[0].category is UserWarning and os.listdir('.') == ['x.db']
        with warnings.catch_warnings():
            warnings.simplefilter('error')
            try:
                con.DmlDatabase('sqlite-v3://y.db')
                sys.exit('no warning')
            except UserWarning:
                pass
            assert not os.path.exists('y.db')
            # The known schemes warn of nothing, and a missing folder of the path is made.
            for text in ('in-memory://', 'sqlite-v2://new/folder/z.db3', 'sqlite://v1.db'):
                con.DmlDatabase(text).close()
        assert os.path.exists('new/folder/z.db3') and os.path.exists('v1.db')
        print('ok')
    """
    done = subprocess.run([sys.executable, '-c', textwrap.dedent(code)], capture_output=True, text=True, timeout=120,
                          cwd=str(tmp_path), env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                              [os.environ.get('PYTHONPATH', ''), os.path.dirname(os.path.abspath(__file__))])))
    assert done.returncode == 0 and done.stdout == 'ok\n', done.stdout + done.stderr
