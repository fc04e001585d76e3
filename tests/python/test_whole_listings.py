"""Listings of any size over a Connection to the test host's core: the item tree and activity listens
state their limit, so the 2000 objects a remote read gets by default cut none of them. The thousands
of objects each test needs are stored in batches: one request and one commit of many creates."""
import time
import uuid
import warnings

import pytest

import velrun
from conftest import until_completion
import host_process
from test_qarn_tree import ROOT, connect, item_unit, seed, take
from test_tol import activities
from test_tol_remote import COMMAND, SCHEMA

c = velrun.common
p = velrun.plain
q = velrun.qarn
t = velrun.tol
con = velrun.connectivity

MANY = 2100  # past the remote default of 2000
PARENT = ('m1', 'machine')
BATCH = 500


def definition(kind, **arguments):
    """A Dml operation definition: a write described as data, carried out where it is registered."""
    return p.Unit({'ID': p.Unit(c.Guid(), [('PrimaryKey', None)]), **arguments},
                  traits=[('Is', 'Dml::Operation::Definition'), ('Is', 'Dml::Operation::' + kind)])


def create_all(dml, objects):
    """Stores new objects BATCH at a time, each batch one BatchOperation of CreateObject definitions."""
    for start in range(0, len(objects), BATCH):
        creates = [definition('CreateObject', Object=o) for o in objects[start:start + BATCH]]
        dml.create(definition('BatchOperation', Operations=creates))


def test_the_tree_lists_every_child_and_type(tmp_path, monkeypatch):
    host_process.skip_without_host()
    serving, connection = connect('zoq', str(tmp_path), monkeypatch)
    try:
        dml = connection.dml
        seed(dml)
        create_all(dml, [q.ItemType(value={'type_id': 't%d' % n, 'parents': ['machine']}).to_unit()
                         for n in range(MANY)])
        create_all(dml, [item_unit(('c%d' % n, 'disk'), 'c%d' % n, [PARENT]) for n in range(MANY)])
        tree = connection.qarn.open_global_tree()
        assert len(tree.types) == MANY + 3
        assert len(tree.select_children(key=PARENT)) == MANY + 1  # and d1

        queue = c.Queue(size_limit=None)
        tree.report_children(key=PARENT, queue=queue)
        messages = until_completion(queue)
        assert [m.type_id for m in messages[-2:]] == [20, 3] and messages[-1].result.is_success()
        assert len([m for m in messages if m.type_id == 19]) == MANY + 1

        action = tree.subscribe_to_children(key=PARENT, queue=queue, report=True)
        assert len([m for m in take(queue, MANY + 2) if m.type_id == 19]) == MANY + 1
        last = ('c%d' % (MANY - 1), 'disk')
        key = velrun.dml.get_object_key(item_unit(last, 'c%d' % (MANY - 1), [PARENT]))
        dml.update(key=key, diff={'DisplayedName': 'Last'})
        dml.delete(key=key)
        updated, deleted = take(queue, 2)
        assert (updated.type_id, updated.item.display_name) == (22, 'Last')
        assert (deleted.type_id, deleted.key) == (23, last)
        c.cancel_action(action)
        until_completion(queue)

        # The root protocol walks display names to the child past the old cut.
        found = tree.resolve_item(url=q.ItemUrl(protocol='root', path='M1/C%d' % (MANY - 2)))
        assert found.key == ('c%d' % (MANY - 2), 'disk')
    finally:
        connection.close()
        serving.stop()


def test_a_cyclic_or_stacked_tree_resolves_at_once(tmp_path, monkeypatch):
    """Groups that list each other as parents, and 16 stacked diamonds: a URL that searches them by
    type is resolved by descending into each item once."""
    host_process.skip_without_host()
    serving, connection = connect('zoq', str(tmp_path), monkeypatch)
    try:
        dml = connection.dml
        types = [('engine::virtual_root', []), ('group', ['engine::virtual_root', 'group']), ('machine', ['group'])]
        for type_id, parents in types:
            dml.create(q.ItemType(value={'type_id': type_id, 'parents': parents}).to_unit())
        dml.create(q.ItemType(value={'type_id': 'disk', 'parents': ['machine'],
                                     'extensions': {'ResolveRoots': ['machine'], 'AlternativeNames': ['disk']}}).to_unit())
        dml.create(item_unit(ROOT, ''))
        groups = [('g%d' % n, 'group') for n in range(10)]
        for g in groups:
            dml.create(item_unit(g, g[0], [ROOT] + [o for o in groups if o != g]))
        above = [ROOT]
        for level in range(16):
            here = [('s%d%s' % (level, side), 'group') for side in 'ab']
            for key in here:
                dml.create(item_unit(key, key[0], above))
            above = here
        dml.create(item_unit(('nohost', 'machine'), 'nohost', above))
        dml.create(item_unit(('C:', 'disk'), 'C:', [('nohost', 'machine')]))
        tree = connection.qarn.open_global_tree()
        started = time.monotonic()
        assert tree.resolve_item(url=q.ItemUrl(protocol='disk', path='nohost/C:')).key == ('C:', 'disk')
        assert time.monotonic() - started < 30  # hours before each item was descended into once
    finally:
        connection.close()
        serving.stop()


def test_a_deep_path_resolves_in_a_few_requests_and_a_crowded_level_sends_its_matches(tmp_path, monkeypatch):
    """A 3,000-deep chain resolves by URL in a few requests; one element among 5,000 siblings brings
    only the children that can match it over the pipe."""
    host_process.skip_without_host()
    serving, connection = connect('zoq', str(tmp_path), monkeypatch)
    try:
        dml = connection.dml
        seed(dml)
        depth, crowd = 3000, 5000
        chain = [item_unit(('n%d' % n, 'disk'), 'n%d' % n, [('n%d' % (n - 1), 'disk') if n else PARENT])
                 for n in range(depth)]
        siblings = [item_unit(('s%d' % n, 'disk'), 's%d' % n, [('m2', 'machine')]) for n in range(crowd)]
        create_all(dml, chain + siblings)
        tree = connection.qarn.open_global_tree()
        reports = lambda: serving.calls('OpenStaticView')  # one per Dml report the service answers
        before = reports()
        path = 'M1/' + '/'.join('N%d' % n for n in range(depth))
        assert tree.resolve_item(url=q.ItemUrl(protocol='root', path=path)).key == ('n%d' % (depth - 1), 'disk')
        asked = reports() - before
        print('a %d-deep path resolved in %d requests' % (depth, asked))
        assert asked <= 5
        # A short path asks level by level, each time for the children that can match.
        before = reports()
        assert tree.resolve_item(url=q.ItemUrl(protocol='root', path='M2/S4321')).key == ('s4321', 'disk')
        assert reports() - before <= 4
        # The last level's request names what can match: the service tests the 5,000 siblings.
        last = [line for line in serving.recorded() if line.startswith('call OpenStaticView')][-1]
        assert 'S4321' in last and 'Or' in last
    finally:
        connection.close()
        serving.stop()


@pytest.fixture
def core_host(tmp_path, monkeypatch):
    host_process.skip_without_host()
    running = host_process.Host(str(tmp_path), settings=SCHEMA,
                                extra=('--core', 'in-memory://', '--update-wait', '100'))
    running.guard_against_hangs(120)
    monkeypatch.setenv('VELRUN_PIPE_DIR', running.pipes)
    yield running
    running.stop()


def activity_record(ident):
    """A running activity's record as the core keeps it: its id and state, the rest at their defaults."""
    return p.Unit({'ID': p.Unit(ident, [('PrimaryKey', None)]), 'State': (p.DWORD, 1), 'Progress': (p.DWORD, 0)},
                  traits=[('Is', 'Tol::History::Plain::Activity')])


def test_a_listen_hears_every_activity(core_host):
    count = 2100
    with con.Connection('zoq') as connection:
        tol = connection.tol
        # One launched activity, and the records of as many more running ones.
        others = [c.Guid(str(uuid.uuid4())) for _ in range(count - 1)]
        create_all(connection.dml, [activity_record(ident) for ident in others])
        launched = {tol.launch_command(command=COMMAND), *others}
        queue = c.Queue(size_limit=None)
        action = tol.listen(activities(), queue, options=t.LISTEN_SCOPE | t.LISTEN_PROGRESS)
        first = take(queue, 2 * count)
        assert {m.activity_id for m in first if m.type_id == 10} == launched
        assert len([m for m in first if m.type_id == 17]) == count
        # The activities a read cut at the default would have left out change, and a few others.
        with warnings.catch_warnings():
            warnings.simplefilter('ignore', velrun.dml.LimitWarning)
            records = connection.dml.select(activities())
        assert len(records) == 2000
        seen = [r['ID'].ref for r in records]
        changed = sorted(launched - set(seen), key=str) + seen[:10]
        for activity in changed:
            connection.dml.update(pattern=p.Unit({'ID': activity}, traits=[('Is', 'Tol::History::Plain::Activity')]),
                                  diff={'Progress': (p.DWORD, 50)})
        progress = take(queue, len(changed))
        assert sorted((m.type_id, str(m.activity_id)) for m in progress) == sorted((17, str(a)) for a in changed)
        c.cancel_action(action)
        until_completion(queue)


def test_a_whole_path_request_answers_alike_over_a_connection_and_on_every_store(tmp_path, monkeypatch):
    """The "Or" of the names a path may match (its elements as names, the holders of alternative names,
    the case-insensitive items, the shadow-layer types), which the service serves from its indexes,
    gives over a Connection and on local "in-memory://" and "sqlite-v2://" stores the objects, in the
    same order, that a first-schema file ("sqlite://", which tests every item) gives."""
    host_process.skip_without_host()
    serving, connection = connect('zoq', str(tmp_path), monkeypatch)
    locals_ = [con.DmlDatabase(s) for s in ('sqlite://%s' % (tmp_path / 'v1.db3'), 'in-memory://',
                                            'sqlite-v2://%s' % (tmp_path / 'v2.db3'))]
    try:
        items = [item_unit(('n%d' % n, 'disk' if n % 4 else 'machine'), 'n%d' % (n % 50), [PARENT])
                 for n in range(300)]
        items += [item_unit(('alt%d' % n, 'disk'), 'x', [PARENT], Attributes={'AlternativeNames': ['n1', 'q']})
                  for n in range(3)]
        items += [item_unit(('ci', 'disk'), 'N7', [PARENT], Attributes={'CaseSensitiveResolveFlag': False})]
        items += [item_unit(('odd', 'disk'), 'n3', [PARENT], Attributes={'AlternativeNames': {'a': 'b'}})]
        for service in [connection.dml] + [database.dml for database in locals_]:
            create_all(service, items)

        def names(*alternatives):
            return p.Unit({}, traits=[('Is', 'Qarn::Qlm::Item'), ('Or', list(alternatives))])
        value_in = lambda *values: p.Unit('', [('ValueIn', list(values))])
        patterns = [
            names({'PathElement': value_in('n1', 'n7', 'nowhere')}),
            names({'PathElement': value_in('n1', 'n2')}, {'Attributes': {'AlternativeNames': None}},
                  {'Attributes': {'CaseSensitiveResolveFlag': False}}),
            names({'DisplayedName': value_in('N3')}, {'ID': {'ItemType': value_in('machine')}}),
            names({'PathElement': value_in()}),
        ]
        services = [database.dml for database in locals_] + [connection.dml]
        for n, pattern in enumerate(patterns):
            answers = [[str(velrun.dml.get_object_id(u)) for u in service.select(velrun.dml.ViewSpec(pattern))]
                       for service in services]
            assert len(answers[0]) == [12, 17, 82, 0][n], pattern
            for answer in answers[1:]:
                assert answer == answers[0], pattern
    finally:
        for database in locals_:
            database.close()
        connection.close()
        serving.stop()
