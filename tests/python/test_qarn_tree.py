"""velrun.qarn over a host connection: the global tree (root, types, session id, resolution, children,
descriptions) and its reports and subscriptions into a queue. Browsing, reports and subscriptions run on
the roads of the same seed: the host connection, and a `Connection("zoq")` to the test host serving its
core, over its pipes and over TCP through its agent."""
import threading
import uuid

import pytest

import velrun
from conftest import chain_codes, error_of, key_digest, until_completion
import host_process

cap = pytest.importorskip('velrun_capsule_test')
c = velrun.common
p = velrun.plain
q = velrun.qarn
con = velrun.connectivity

ROOT = ('.', 'engine::virtual_root')
PROJECTION = '4B2A7A93-A44F-4155-BDE3-A023C57C9431'
SIGNATURE = 0x01FA000A


def guid_of(raw):
    return c.Guid(str(uuid.UUID(bytes_le=raw)).upper())


def xor(a, b):
    return c.Guid(str(uuid.UUID(bytes_le=bytes(x ^ y for x, y in zip(uuid.UUID(str(a)).bytes_le,
                                                                      uuid.UUID(str(b)).bytes_le)))).upper())


def item_unit(key, name, parents=(), **more):
    unit = q.Item(value={'key': key, 'name': name, 'display_name': name.upper(), 'parents': list(parents)}).to_unit()
    if not more:
        return unit
    names = ('ID', 'DisplayedName', 'PathElement', 'Parents', 'FullPath')
    return p.Unit({**{n: unit[n] for n in names}, **more}, traits=[('Is', 'Qarn::Qlm::Item')])


def seed(dml, root=ROOT, **root_more):
    for type_id, parents in [('engine::virtual_root', []), ('machine', []), ('disk', ['machine'])]:
        dml.create(q.ItemType(value={'type_id': type_id, 'parents': parents}).to_unit())
    dml.create(item_unit(root, '', **root_more))
    dml.create(item_unit(('m1', 'machine'), 'm1', [root]))
    dml.create(item_unit(('m2', 'machine'), 'm2', [root]))
    dml.create(item_unit(('d1', 'disk'), 'd1', [('m1', 'machine')]))


class Host:
    """A host connection over a new in-memory database (the pair), registered for a protocol."""

    def __init__(self, protocol=con.PROTO_ZOQ, user_data='connection data', pair=None):
        self.pair = pair or con._test_local_pair('in-memory://')
        self.raw_id = uuid.uuid4().bytes_le
        self.service, error = cap.register_pair(self.raw_id, protocol, self.pair, user_data)
        assert error is None

    def close(self):
        cap.unregister(self.raw_id)


# The roads a connection's tree is browsed on: "host" (a host connection over the pair), "zoq" (a
# Connection to the test host serving an in-memory core, over its pipes) and "zoq-tcp" (the same over TCP
# through the host's agent).
ROADS = ['host', 'zoq', 'zoq-tcp']


@pytest.fixture
def road():
    return 'host'


def connect(road, folder, monkeypatch):
    """The test host serving an in-memory core, and a Connection to it on `road`."""
    env, extra = {}, ['--core', 'in-memory://', '--update-wait', '100']
    if road == 'zoq-tcp':
        extra += host_process.tcp_road(folder, env)
    serving = host_process.Host(folder, extra=extra, env=env)
    serving.guard_against_hangs(120)
    monkeypatch.setenv('VELRUN_PIPE_DIR', serving.pipes)
    try:
        if road == 'zoq':
            return serving, con.Connection('zoq', user_data='connection data')
        monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        monkeypatch.setenv('VELRUN_REGISTRY_DIR',
                           host_process.client_registry(folder, serving, monkeypatch, ports=False))
        return serving, con.Connection('zoq', host_process.tcp_target(serving),
                                       (host_process.TCP_USER, host_process.TCP_PASSWORD), user_data='connection data')
    except BaseException:
        serving.stop()
        raise


@pytest.fixture
def host(road, tmp_path, monkeypatch, request):
    """A connection of the road (host connection or `Connection`) over a seeded database; the tests
    read its `id`, `dml` and `qarn` alike."""
    if road == 'host':
        h = Host()
        seed(h.service.dml)
        yield h.service
        h.close()
        return
    host_process.skip_without_host()
    serving, connection = connect(road, str(tmp_path), monkeypatch)
    try:
        seed(connection.dml)
        yield connection
    finally:
        connection.close()
        if getattr(request.node, 'rep_call', None) is not None and request.node.rep_call.failed:
            print('the host\'s folder is kept in %s\n%s' % (serving.keep(request.node.name),
                                                            serving.log_text()[-4000:]))
        serving.stop()


@pytest.fixture
def tree(host):
    return host.qarn.open_global_tree()


def names(items):
    return sorted(i.name for i in items)


@pytest.mark.parametrize('road', ROADS)
def test_open_and_browse(host, tree):
    assert isinstance(host.qarn, q.QarnService) and isinstance(tree, q.GlobalTree)
    assert tree.root.key == ROOT and tree.session_id == host.id
    assert sorted(t.type_id for t in tree.types) == ['disk', 'engine::virtual_root', 'machine']
    assert [t.parents for t in tree.types if t.type_id == 'disk'] == [['machine']]
    assert names(tree.select_children(key=ROOT)) == ['m1', 'm2']
    assert names(tree.select_children(key=q.ItemKey('m1', 'machine'))) == ['d1']
    assert tree.select_children(key="('d1','disk')") == []
    found = tree.resolve_item(key=('m1', 'machine'))
    assert (found.name, found.display_name, found.parents) == ('m1', 'M1', [q.ItemKey(*ROOT)])
    same = host.qarn.open_global_tree(projection=None, session=None, options=None, target_machine=None)
    assert same.session_id == host.id and same.root.key == ROOT
    session = c.create_guid()
    assert host.qarn.open_global_tree(session=str(session)).session_id == session
    assert host.qarn is not host.qarn


@pytest.mark.parametrize('road', ROADS)
def test_resolve_and_argument_errors(tree):
    missing = error_of(tree.resolve_item, key=('nope', 'machine'))
    assert chain_codes(missing) == [0x014B000F]
    assert missing.text == "QLM: The item provider has skipped the report of an item with key '('nope','machine')'."
    by_url = error_of(tree.resolve_item, url=q.ItemUrl(protocol='nope', path='x/y'))
    assert chain_codes(by_url)[0] == 0x014B001C
    assert by_url.text == "QLM: Failed to find an item by QARN URL 'nope,x/y'."
    wrong_url = error_of(tree.resolve_item, url=('root', 'm1'))
    assert chain_codes(wrong_url) == [SIGNATURE, 0x01FA002E] and "'tuple'" in wrong_url.suberror.text
    for args, kwargs in [((), {}), ((), {'key': ROOT, 'url': q.ItemUrl(protocol='a', path='b')}), ((ROOT,), {}),
                         ((), {'key': ROOT, 'other': 1})]:
        assert chain_codes(error_of(tree.resolve_item, *args, **kwargs)) == [SIGNATURE, 0x01FA0024]
    assert chain_codes(error_of(tree.select_children, ROOT)) == [SIGNATURE, 0x01FA0024]
    assert chain_codes(error_of(tree.select_children, key=5))[:3] == [SIGNATURE, 0x01FA0004, 0x01FA002E]
    assert chain_codes(error_of(tree.describe_item, key=ROOT, options=object()))[:2] == [SIGNATURE, 0x01FA0027]
    with pytest.raises(RuntimeError):
        q.GlobalTree()
    with pytest.raises(RuntimeError):
        q.QarnService()


@pytest.mark.parametrize('road', ROADS)
def test_urls_describe_and_resolve_items(tree):
    urls = tree.describe_item(key=('d1', 'disk'))
    assert urls and all(isinstance(u, q.ItemUrl) for u in urls)
    assert 'root' in [u.protocol for u in urls]
    for url in urls:
        assert tree.resolve_item(url=url).key == ('d1', 'disk')
    # The root protocol walks display names.
    assert tree.resolve_item(url=q.ItemUrl(protocol='root', path='M1/D1')).name == 'd1'


def test_session_target_and_missing_root():
    target, session = c.create_guid(), c.create_guid()
    zoq = Host()
    seed(zoq.service.dml, __source_machine=target)
    error = error_of(zoq.service.qarn.open_global_tree, target_machine=target)
    assert chain_codes(error) == [0x01FA0039] and str(zoq.service.id) in error.text
    qof = Host(con.PROTO_QOF, pair=zoq.pair)
    tree = qof.service.qarn.open_global_tree(target_machine=target)
    assert tree.session_id == xor(qof.service.id, target)
    assert qof.service.qarn.open_global_tree(target_machine=str(target), session=session).session_id == \
        xor(session, target)
    assert chain_codes(error_of(qof.service.qarn.open_global_tree, target_machine='not a guid')) == \
        [SIGNATURE, 0x01FA0018]
    # Another machine's tree has no root here.
    assert chain_codes(error_of(qof.service.qarn.open_global_tree, target_machine=session)) == [0x014B0017]
    empty = Host()
    assert chain_codes(error_of(empty.service.qarn.open_global_tree)) == [0x014B0017]
    for h in (zoq, qof, empty):
        h.close()


def test_projection():
    h = Host()
    seed(h.service.dml, root=ROOT + ({PROJECTION: 'web'},))
    h.service.dml.create(item_unit(('a', 'machine', {PROJECTION: 'web'}), 'a'))
    tree = h.service.qarn.open_global_tree(projection='web')
    assert dict(tree.root.key.tags) == {c.Guid(PROJECTION): 'web'}
    assert tree.resolve_item(key=('a', 'machine')).key == ('a', 'machine', {PROJECTION: 'web'})
    assert tree.resolve_item(key=('a', 'machine', {PROJECTION: 'web'})).name == 'a'
    error = error_of(tree.resolve_item, key=('a', 'machine', {PROJECTION: 'other'}))
    assert chain_codes(error) == [0x01FA0034]
    assert error.text == "QArN projection violation. Current projection is 'web' but requested projection is set " \
                         "to 'other'."
    assert chain_codes(error_of(tree.report_children, key=('a', 'machine', {PROJECTION: 'x'}), queue=c.Queue())) == \
        [0x01FA0034]
    # Without a projection the tagged root is not the tree's root.
    assert chain_codes(error_of(h.service.qarn.open_global_tree)) == [0x014B0017]
    h.close()


def test_qarn_needs_the_item_tree_flag_and_a_registered_connection():
    h = Host(con.PROTO_DML)
    error = error_of(lambda: h.service.qarn)
    assert chain_codes(error) == [0x01FA0037] and str(h.service.id) in error.text
    h.close()
    z = Host()
    z.close()
    assert chain_codes(error_of(lambda: z.service.qarn)) == [0x01FA0012]


def test_a_tree_outlives_its_connection_and_fails_cleanly():
    h = Host()
    seed(h.service.dml)
    tree = h.service.qarn.open_global_tree()
    h.close()
    assert tree.root.key == ROOT
    assert chain_codes(error_of(tree.select_children, key=ROOT))[0] == 0x01FA0013


# ---- Queue calls ----

def take(queue, count, timeout=10):
    messages = []
    while len(messages) < count:
        message = queue.get(timeout=timeout)
        assert message is not None, f'only {[m.type_id for m in messages]} arrived'
        messages.append(message)
    return messages


@pytest.mark.parametrize('road', ROADS)
def test_report_children(host, tree):
    queue = c.Queue()
    action = tree.report_children(key=ROOT, queue=queue)
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [19, 19, 20, 3]
    assert all(m.action_id == action and m.connection_id == host.id and m.user_data == 'connection data'
               for m in messages)
    first = messages[0]
    assert first.item.name in ('m1', 'm2')
    assert first.key == first.item.key and first.id == key_digest(first.key)
    assert str(first) == "<item-report id='%s' action='%d'>\n%s\n</item-report>" % (first.id, action, first.item)
    assert str(messages[2]) == "<qarn-report-completion action='%d'/>" % action
    assert messages[3].result.is_success()
    again = tree.report_children(key=ROOT, queue=queue, user_data=None)
    assert again != action and all(m.user_data is None for m in until_completion(queue))
    tree.report_children(key=ROOT, queue=queue, user_data=[1])
    assert all(m.user_data == [1] for m in until_completion(queue))


@pytest.mark.parametrize('road', ROADS)
def test_report_children_returns_while_its_report_is_held(tree):
    # A queue of one holds the report back after its first message; the call has returned already.
    queue = c.Queue(size_limit=1)
    action = tree.report_children(key=ROOT, queue=queue)
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [19, 19, 20, 3] and {m.action_id for m in messages} == {action}


@pytest.mark.parametrize('kwargs, codes', [
    ({'queue': None}, [SIGNATURE, 0x01FA0004]),
    ({'queue': 5}, [SIGNATURE]),
    ({'queue': c.Queue(), 'report': True}, [SIGNATURE, 0x01FA0024]),
    ({}, [SIGNATURE, 0x01FA0024]),
    ({'queue': c.Queue(), 'options': object()}, [SIGNATURE, 0x01FA0027]),
])
def test_queue_call_errors(tree, kwargs, codes):
    assert chain_codes(error_of(tree.report_children, key=ROOT, **kwargs))[:len(codes)] == codes


def change_children(dml):
    dml.create(item_unit(('m3', 'machine'), 'm3', [ROOT]))
    unit = item_unit(('m3', 'machine'), 'm3', [ROOT])
    key = velrun.dml.get_object_key(unit)
    dml.update(key=key, diff={'DisplayedName': 'Third'})
    dml.delete(key=key)


@pytest.mark.parametrize('road', ROADS)
@pytest.mark.parametrize('report, initial', [(None, [21, 21]), (True, [19, 19, 20]), (False, [])])
def test_subscribe_to_children(host, tree, report, initial):
    queue = c.Queue()
    action = tree.subscribe_to_children(key=ROOT, queue=queue, report=report, user_data='sub')
    change_children(host.dml)
    messages = take(queue, len(initial) + 3)
    assert [m.type_id for m in messages] == initial + [21, 22, 23]
    assert all(m.action_id == action and m.user_data == 'sub' for m in messages)
    created, updated, deleted = messages[-3:]
    assert created.item.display_name == 'M3' and updated.item.display_name == 'Third'
    assert deleted.item is None and deleted.key == ('m3', 'machine')
    assert created.id == updated.id == deleted.id
    assert str(deleted) == "<item-delete id='%s' action='%d'>\n    ('m3','machine')\n</item-delete>" % (
        deleted.id, action)
    assert str(updated).startswith("<item-update id='%s' action='%d'>\n{\n    'key':" % (updated.id, action))
    c.cancel_action(action)
    end = until_completion(queue)
    assert [m.type_id for m in end] == [3] and not end[0].result.is_success()


@pytest.mark.parametrize('road', ROADS)
def test_subscribe_to_item(host, tree):
    queue = c.Queue()
    action = tree.subscribe_to_item(key=('m1', 'machine'), queue=queue, report=True)
    key = velrun.dml.get_object_key(item_unit(('m1', 'machine'), 'm1', [ROOT]))
    host.dml.update(key=key, diff={'DisplayedName': 'First'})
    messages = take(queue, 3)
    assert [m.type_id for m in messages] == [19, 20, 22]
    assert messages[0].item.display_name == 'M1' and messages[2].item.display_name == 'First'
    assert messages[0].user_data == 'connection data'
    c.cancel_action(action)
    assert [m.type_id for m in until_completion(queue)] == [3]


@pytest.mark.parametrize('road', ROADS)
def test_subscriptions_see_every_change_of_concurrent_writers(host, tree):
    queues = [c.Queue(size_limit=None) for _ in range(3)]
    actions = [tree.subscribe_to_children(key=ROOT, queue=queue, report=False) for queue in queues]

    def write(w):
        for n in range(10):
            host.dml.create(item_unit(('w%d-%d' % (w, n), 'machine'), 'w%d-%d' % (w, n), [ROOT]))
    writers = [threading.Thread(target=write, args=(w,)) for w in range(4)]
    for t in writers:
        t.start()
    for t in writers:
        t.join()
    for queue, action in zip(queues, actions):
        messages = take(queue, 40)
        assert sorted(m.item.name for m in messages) == sorted('w%d-%d' % (w, n) for w in range(4) for n in range(10))
        assert {m.type_id for m in messages} == {21}
        c.cancel_action(action)
        until_completion(queue)
        assert queue.get(timeout=0) is None
