"""Every public callable of the scopes, called with hostile values in place of each argument, an
extra positional argument and an unknown keyword: what it cannot take is error 0x01FA000A raised as a
velrun.Exception that is also a TypeError or a ValueError, whose first line names the call and the
argument; no error text names a C++ type or a job description. Python's own protocol errors of the
unit and registry classes (KeyError, IndexError, AttributeError, StopIteration) stay as they are."""
import base64
import inspect
import uuid

import pytest

import velrun
from conftest import chain_codes

cap = pytest.importorskip('velrun_capsule_test')
c = velrun.common
p = velrun.plain
con = velrun.connectivity
dml = velrun.dml
q = velrun.qarn
registry = velrun.registry
trace = velrun.trace

SIGNATURE = 0x01FA000A
# Conversion errors that reach a script on their own only from the comparisons, as their Parts say.
CONVERSION_CODES = {0x01FA0002, 0x01FA0003, 0x01FA0004, 0x01FA0018, 0x01FA0024, 0x01FA0027, 0x01FA002E}
COMPARISONS = {'__eq__', '__ne__', '__lt__', '__le__', '__gt__', '__ge__'}
# Python's protocol errors, which the unit and registry classes raise as they are.
PROTOCOL_ERRORS = (KeyError, IndexError, AttributeError, StopIteration, NotImplementedError)
PROTOCOL_METHODS = {'__getitem__', '__getattr__', '__contains__', '__next__', 'process'}

HOSTILE = [None, True, -1, 2**64, 1.5, float('nan'), '', 'x', 'a\0b', '\ud800', b'\xff\xfe', [], {},
           (1, 2, 3, 4), object()]

ROOT = ('.', 'engine::virtual_root')
KEY = p.Unit(c.Guid('00000001-0000-4000-8000-000000000000'), [('PrimaryKey', None)])


def guid_bytes(guid):
    return uuid.UUID(str(guid)).bytes_le


@pytest.fixture(scope='module')
def world(tmp_path_factory):
    """One instance of every class a script is handed, and the valid arguments of every callable."""
    folder = tmp_path_factory.mktemp('sweep')
    patch = pytest.MonkeyPatch()
    patch.setenv('VELRUN_REGISTRY_DIR', str(folder / 'registry'))
    patch.setenv('VELRUN_PIPE_DIR', str(folder / 'pipes'))  # empty: a local connection fails at once
    (folder / 'pipes').mkdir(mode=0o700)
    for name in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'TMPDIR'):
        patch.setenv(name, str(folder / name))
    if hasattr(trace, '_test_capture_system_log'):
        trace._test_capture_system_log(True)
    pair = con._test_local_pair('in-memory://')
    raw_id = uuid.uuid4().bytes_le
    service, error = cap.register_pair(raw_id, con.PROTO_ZOQ, pair, 'data', guid_bytes(c.create_guid()), None)
    assert error is None
    for type_id in ('engine::virtual_root', 'machine'):
        service.dml.create(q.ItemType(value={'type_id': type_id, 'parents': []}).to_unit())
    service.dml.create(q.Item(value={'key': ROOT, 'name': '', 'display_name': '', 'parents': []}).to_unit())
    database = con.DmlDatabase('in-memory://')
    full = c.Queue(size_limit=None)
    for i in range(2000):
        full.put(i)
    signalled = c.Event(manual=True, signalling=True)
    hive = registry.open_system_hive(hive='HKCU', readonly=False)
    key = hive.subkeys.create('Software\\Sweep')
    value = key.values.create('v', 1)
    unit = p.Unit({'a': 1, 'l': [1, 2]}, traits=[('t', 1)])
    error_value = c.make_script_error(5, 'script error')
    full.put(c.Queue())  # a generic message
    message = full.pop()
    tree = service.qarn.open_global_tree()
    pem = folder / 'made.pem'
    c.create_ssl_certificate(certfile=str(pem), hostname='h', days=1)
    text = pem.read_text()
    certificate = base64.b64decode(text.split('-----BEGIN CERTIFICATE-----')[1].split('-----END')[0])
    instances = {
        c.Blob: c.Blob(b'x'), c.Credentials: c.Credentials('u', 'p'), c.Error: error_value,
        c.ErrorField: error_value.fields['pyerr'], c.Event: signalled, c.EventBase: signalled,
        c.EventSentinel: full.sentinel, c.Guid: c.create_guid(), c.Message: message, c.Queue: full,
        p.FlatProcessor: p.FlatProcessor(), p.Predicate: p.Predicate(), p.Unit: unit, p.UnitDiff: p.UnitDiff(),
        p.UnitIterator: iter(unit), p.UnitTraits: unit.traits, p.UnitTraitIterator: iter(unit.traits),
        p.FlatTypeInfo: p.DWORD, con.DmlDatabase: database, con.Service: service,
        dml.DmlService: database.dml, dml.ViewSpec: dml.ViewSpec({'a': 1}),
        q.GlobalTree: tree, q.QarnService: service.qarn, q.ItemKey: q.ItemKey('a', 'b'),
        q.ItemUrl: q.ItemUrl(protocol='p', path='x'), velrun.tol.TolService: service.tol,
        q.ItemType: q.ItemType(value={'type_id': 'machine', 'parents': []}),
        q.Item: q.Item(value={'key': ROOT, 'name': '', 'display_name': '', 'parents': []}),
        con.ProtectedStorage: service.protected_storage, registry.KeyIterator: iter(key.subkeys),
        registry.ValueIterator: iter(key.values),
        trace.TraceLogic: trace.SystemLog(), velrun.remoting.CommandContext:
            velrun.remoting.CommandContext(argument=1, connection=None),
        registry.Branch: hive, registry.Key: key, registry.SubkeysView: key.subkeys,
        registry.ValuesView: key.values, registry.Value: value,
    }
    valid = {
        'Credentials': {'user_name': 'u', 'password': 'p'},
        'Error.find_suberror': {'code': 1}, 'Error.deserialize': {'data': b''}, 'Error.join': {'cause': error_value},
        'Event': {'manual': True}, 'Queue.put': {'object': 1},
        'create_ssl_certificate': {'certfile': str(folder / 'cert.pem'), 'hostname': 'h', 'days': 1},
        'dump_ssl_certificate': {'certificate': certificate}, 'make_logic_error': {'text': 't'}, 'make_logic_error_with_suberror': {'text': 't', 'suberror': error_value},
        'make_script_error': {'code': 1, 'text': 't'},
        'make_script_error_with_suberror': {'code': 1, 'text': 't', 'suberror': error_value},
        'obscure': {'text': 't'}, 'wait': {'objects': signalled}, 'cancel_action': {'id': 0},
        'Predicate.create_property_predicate': {'name': 'n'}, 'Predicate.create_trait_predicate': {'name': 'n'},
        'Unit.to_flat': {'processor': p.FlatProcessor()}, 'Unit.merge': {'diff': p.UnitDiff().to_unit()},
        'Unit.consolidate': {'value': 1}, 'Unit.get_branch': {'name': '.a'}, 'Unit.get': {'name': 'a'},
        'Unit.is_instance': {'type_name': 't'}, 'UnitDiff.add_patch': {'path': '.a', 'value': 1},
        'make_predicate_from_properties': {'value': ['a']}, 'mem_get': {'id': 1}, 'size_in_bytes': {'unit': unit},
        'Connection': {'service': 'dml'}, 'DmlDatabase': {'config_text': 'in-memory://'},
        'ProtectedStorage.resolve_user_name': {'token': 't'},
        'DmlService.select1': {'query': dml.ViewSpec({'a': 1})}, 'DmlService.select0': {'query': dml.ViewSpec({'a': 1})},
        'DmlService.select': {'query': dml.ViewSpec({'a': 1})},
        'DmlService.report': {'query': dml.ViewSpec({'a': 1}), 'queue': c.Queue(size_limit=None)},
        'DmlService.subscribe': {'query': dml.ViewSpec({'a': 1}), 'queue': c.Queue(size_limit=None)},
        'DmlService.create': {'object': {'ID': KEY, 'a': 1}, 'mode': dml.CREATE_OR_REPLACE},
        'DmlService.update': {'key': KEY, 'diff': {'a': 2}}, 'DmlService.delete': {'key': KEY},
        'ViewSpec': {'pattern': {'a': 1}}, 'get_id_by_key': {'key': KEY},
        'get_object_id': {'object': {'ID': KEY}}, 'get_object_key': {'object': {'ID': KEY}},
        'GlobalTree.resolve_item': {'key': ROOT}, 'GlobalTree.describe_item': {'key': ROOT},
        'GlobalTree.select_children': {'key': ROOT},
        'GlobalTree.report_children': {'key': ROOT, 'queue': c.Queue(size_limit=None)},
        'GlobalTree.subscribe_to_item': {'key': ROOT, 'queue': c.Queue(size_limit=None)},
        'GlobalTree.subscribe_to_children': {'key': ROOT, 'queue': c.Queue(size_limit=None)},
        'ItemUrl': {'protocol': 'p', 'path': 'x'},
        'TolService.listen': {'query': dml.ViewSpec({}), 'queue': c.Queue(size_limit=None)},
        'TolService.launch_command': {'command': c.create_guid()},
        'TolService.resume_activity': {'activity_id': c.create_guid()},
        'TolService.cancel_activity': {'activity_id': c.create_guid()},
        'TraceLogic.trace': {'level': 1, 'message': 'm', 'module': 1, 'code': 1},
        'CommandContext': {'argument': 1, 'connection': None},
        'SubkeysView.get': {'key_name': 'k'}, 'SubkeysView.open': {'key_name': 'k'},
        'SubkeysView.create': {'key_name': 'k'}, 'SubkeysView.delete': {'args': ('gone',), 'kwargs': {}},
        'ValuesView.get': {'value_name': 'v'}, 'ValuesView.open': {'value_name': 'v'},
        'ValuesView.create': {'value_name': 'w', 'value_data': 1}, 'ValuesView.delete': {'args': ('gone',), 'kwargs': {}},
        'Value.set': {'data': 1},
    }
    yield instances, valid
    tree = None
    database.close()
    cap.unregister(raw_id)
    if hasattr(trace, '_test_capture_system_log'):
        trace._test_capture_system_log(False)
    patch.undo()


# Callables a sweep must leave alone: they signal the process, end the objects the sweep uses, or wait
# for what never comes with a valid value (an activity's result).
LEFT_ALONE = {'send_interrupt', 'translate_interrupt', 'TolService.get_result', 'close', '__exit__', '__enter__',
              '__reduce__', 'throw', 'throw_if_error'}
# Calls that take another call's arguments as a tuple and a dict: their errors name that call's.
EMULATED = {'SubkeysView.delete', 'ValuesView.delete'}
# A path that names no property of a unit is no argument of another type or value: get_branch raises
# 0x01FA0004 over 0x01FA002A, as its Part says.
PROPERTY_ACCESS = 0x01FA002A
# What the callables answer to values of the right type that their services or the sweep's setting
# refuse, as their Parts say (an argument error disguised as anything else fails the sweep).
ANSWERS = {
    'Connection': {0x01FA000C,  # a service number of no protocol (True is 1)
                   0x00AD0003},  # no service serves the sweep's empty pipe folder
    'DmlService.create': {0xFC000A},  # a unit that is no object: it has no key
    'DmlService.update': {0xFC001B}, 'DmlService.delete': {0xFC001B},  # a key of no stored object
    'Unit.merge': {0x00FA000C},  # a unit that is no diff
    'ViewSpec': {0x01FA001B},  # "Invalid view spec." over the call's 0x01FA000A
    'ProtectedStorage.resolve_user_name': {0x01FA0013},  # the sweep's service resolves no user names
    'QarnService.open_global_tree': {0x014B0017},  # a projection of no root item
    'TEMP_DIRECTORY': {0x023D0018},  # the sweep's TMPDIR does not exist
    'ValuesView.open': {0x00BE0082}, 'SubkeysView.open': {0x00BE0081},  # a name of no value or subkey
}
# Values of an argument that are valid and reach a remote computer or a user's folder.
SKIPPED = {('Connection', 'computer'): ('', 'x', 'a\0b', '\ud800', b'\xff\xfe'),
           ('create_ssl_certificate', 'certfile'): ('x', b'\xff\xfe'),  # a file in the current folder
           # True is the flag "user name obscured": the user name's error, not the flags'.
           ('Credentials', 'options'): (True,)}


def public_callables():
    """(name as its errors give it, scope, class or None, attribute name) of every public callable."""
    found = []
    for scope_name in ('common', 'plain', 'connectivity', 'dml', 'qarn', 'tol', 'trace', 'fs', 'remoting',
                       'registry'):
        scope = getattr(velrun, scope_name)
        for name, member in sorted(vars(scope).items()):
            if name.startswith('_') or name in LEFT_ALONE:
                continue
            if isinstance(member, type) and not issubclass(member, BaseException):
                if 'Not made by scripts' not in (member.__init__.__doc__ or ''):
                    found.append((name, scope_name, member, None))
                for attribute, method in sorted(vars(member).items()):
                    if attribute in LEFT_ALONE or isinstance(method, property) or not callable(method):
                        continue
                    if attribute.startswith('_') and attribute not in COMPARISONS | PROTOCOL_METHODS:
                        continue
                    found.append(('%s.%s' % (name, attribute), scope_name, member, attribute))
            elif callable(member) and not isinstance(member, type):
                found.append((name, scope_name, None, name))
    return found


CALLABLES = public_callables()


def target_of(world, cls, attribute, scope):
    """The callable to call: a function, a class, or a method bound to the class's instance."""
    instances, _ = world
    if cls is None:
        return getattr(getattr(velrun, scope), attribute)
    if attribute is None:
        return cls
    instance = instances.get(cls)
    if instance is None:
        pytest.skip('no instance of %s' % cls.__name__)
    return getattr(instance, attribute)


def calls(name, target, valid):
    """(argument swept, args, kwargs, value) of the calls of one callable: each parameter given each
    hostile value with the others valid, then an extra positional argument and an unknown keyword."""
    try:
        parameters = list(inspect.signature(target).parameters.values())
    except (TypeError, ValueError):
        return
    good = valid.get(name, {})
    positional = [x for x in parameters if x.kind in (x.POSITIONAL_ONLY, x.POSITIONAL_OR_KEYWORD)]

    def build(swept, value):
        args, kwargs = [], {}
        for x in parameters:
            given = x is swept
            if not given and x.name not in good:
                if x.default is x.empty and x.kind not in (x.VAR_POSITIONAL, x.VAR_KEYWORD):
                    return None  # a required argument without a valid value: the sweep cannot reach swept
                continue
            v = value if given else good[x.name]
            if x.kind == x.VAR_POSITIONAL:
                args.append(v)
            elif x.kind == x.POSITIONAL_ONLY or (x.kind == x.POSITIONAL_OR_KEYWORD and all(
                    y.kind != y.VAR_POSITIONAL for y in parameters)):
                # positions in order: fill earlier optional ones with their valid or default values
                while len(args) < positional.index(x):
                    earlier = positional[len(args)]
                    args.append(good.get(earlier.name, None if earlier.default is earlier.empty else earlier.default))
                args.append(v)
            else:
                kwargs[x.name] = v
        return args, kwargs

    for x in parameters:
        if x.kind == x.VAR_KEYWORD:
            continue
        for value in HOSTILE:
            if any(value is skipped for skipped in SKIPPED.get((name, x.name), ())):
                continue
            built = build(x, value)
            if built is not None:
                yield x.name, built[0], built[1], value
    base = build(None, None) or ([], {})
    if all(x.kind != x.VAR_POSITIONAL for x in parameters):
        yield None, base[0] + [object()] * (len(positional) - len(base[0]) + 1), base[1], None
    if all(x.kind != x.VAR_KEYWORD for x in parameters):
        yield None, base[0], dict(base[1], unknown_keyword=1), None


def first_line(text):
    return text.split('\n', 1)[0]


def check_outcome(name, attribute, argument, error):
    """Fails unless `error` (raised by a call of `name` given a hostile value for `argument`) is what
    the module promises."""
    text = str(error)
    for word in ('PyBind::', 'std::', 'ASYNC:', 'boost::'):
        assert word not in text, '%s: a text names %s: %s' % (name, word, text)
    method = attribute if attribute is not None else ''
    if not isinstance(error, velrun.Exception):
        assert method in PROTOCOL_METHODS and isinstance(error, PROTOCOL_ERRORS + (TypeError,)), \
            '%s raised %s: %s' % (name, type(error).__name__, text)
        return
    codes = chain_codes(error.to_error())
    if codes[0] != SIGNATURE:
        assert (method in COMPARISONS and codes[0] in CONVERSION_CODES) or PROPERTY_ACCESS in codes or \
            codes[0] in ANSWERS.get(name, ()), '%s: an argument error that is not 0x01FA000A: %s' % (name, text)
        if name == 'ViewSpec':
            assert codes[1] == SIGNATURE and 'ViewSpec()' in first_line(text), text
        return
    assert isinstance(error, (TypeError, ValueError)), '%s: 0x01FA000A is neither TypeError nor ValueError: %s' % (
        name, text)
    line = first_line(text)
    assert name + '()' in line, '%s: the first line names no call: %s' % (name, line)
    if argument is not None and name not in EMULATED:
        assert "'%s" % argument in line, '%s: the first line names no argument %r: %s' % (name, argument, line)


@pytest.mark.parametrize('name, scope, cls, attribute', CALLABLES, ids=[c[0] for c in CALLABLES])
def test_hostile_arguments(world, name, scope, cls, attribute):
    target = target_of(world, cls, attribute, scope)
    for argument, args, kwargs, value in calls(name, target, world[1]):
        try:
            target(*args, **kwargs)
        except KeyboardInterrupt:
            raise
        except BaseException as error:  # noqa: B902 - every error is checked
            check_outcome(name, attribute, argument, error)


def test_the_kinds_and_first_lines_of_argument_errors():
    cases = [
        (lambda: c.Queue(size_limit=-1), ValueError, "Queue(): argument 'size_limit' takes an int from 1 to"),
        (lambda: c.Queue(size_limit='x'), TypeError, "Queue(): argument 'size_limit' takes"),
        (lambda: c.Queue(size_limit=0), ValueError, "not 0."),
        (lambda: c.Queue(1), TypeError, 'Queue() takes no positional arguments (1 given).'),
        (lambda: c.Queue(other=1), TypeError, "Queue(): unexpected keyword argument 'other'; it takes sigint, size_limit."),
        (lambda: con.Connection(46.0), TypeError, "Connection(): argument 'service' takes a service name"),
        (lambda: con.Connection('zoq', 'host'), TypeError, "Connection(): argument 'cred' takes"),
        (lambda: con.Connection('zoq', 'host', cred='u'), TypeError, "takes velrun.common.Credentials"),
        (lambda: con.DmlDatabase('in-memory'), ValueError, "DmlDatabase(): argument 'config_text' takes a store"),
        (lambda: dml.ViewSpec(None), TypeError, "Invalid view spec: ViewSpec(): argument 'pattern'"),
        (lambda: dml.ViewSpec({}, {'LimitOptions': 2**32}), ValueError,
         """ViewSpec(): argument 'options["LimitOptions"]' takes an int from 0 to 4294967295, not 4294967296."""),
        (lambda: c.Guid('zz'), ValueError, "Guid(): argument 'value' takes a Guid or its 36-character text"),
        (lambda: q.ItemKey(5), TypeError, "ItemKey(): argument 'value' takes key text"),
        (lambda: p.Unit(object()), TypeError, "Unit(): argument 'value' takes a Unit"),
        (lambda: c.obscure(5), TypeError, "obscure(): argument 'text' takes"),
        # Values the certificate functions refuse name the argument, not only an OpenSSL failure.
        (lambda: c.create_ssl_certificate(certfile='', hostname='h', days=1), ValueError,
         "create_ssl_certificate(): argument 'certfile' takes the path of the PEM file to write (a str), not ''."),
        (lambda: c.create_ssl_certificate_request(country='XYZ'), ValueError,
         "create_ssl_certificate_request(): argument 'country' takes a country's two-letter code (a str), not 'XYZ'."),
        (lambda: c.dump_ssl_certificate(b'\xff\xfe'), ValueError, "dump_ssl_certificate(): argument 'certificate'"),
    ]
    for call, kind, expected in cases:
        with pytest.raises(velrun.Exception) as info:
            call()
        assert isinstance(info.value, kind), (expected, info.value)
        line = first_line(str(info.value))
        assert expected in line, line
        codes = chain_codes(info.value.to_error())
        assert SIGNATURE in codes[:2] and len(codes) >= 2  # the cause stays below it
    # The service takes a ViewSpec: its error names the Python class, not the C++ one.
    database = con.DmlDatabase('in-memory://')
    try:
        with pytest.raises(TypeError) as info:
            database.dml.select('x')
        assert "DmlService.select(): argument 'query' takes a velrun.dml.ViewSpec, not str." in str(info.value)
        with pytest.raises(TypeError) as info:
            database.dml.subscribe(c.Queue(), None)
        assert "argument 'query' takes a velrun.dml.ViewSpec, not velrun.common.Queue." in str(info.value) or \
            "argument 'query' takes a velrun.dml.ViewSpec, not" in str(info.value)
    finally:
        database.close()
