"""Import, scopes, console trace and shutdown of the module."""
import importlib
import inspect
import re
import sys
import types

import pytest

import velrun

SCOPES = ['common', 'registry', 'fs', 'trace', 'plain', 'connectivity', 'dml', 'tol', 'qarn', 'remoting']
TAGGED_LINE = re.compile(r'^# velrun:tag=0x[0-9a-f]+,tid=[0-9]+,pid=[0-9]+: (.*)$', re.M)


def test_module_has_the_scopes_and_the_exception_class_only():
    for name in SCOPES:
        scope = getattr(velrun, name)
        assert isinstance(scope, type)
        with pytest.raises(RuntimeError):
            scope()
    assert issubclass(velrun.Exception, Exception)
    assert velrun.Exception.__name__ == 'Exception' and velrun.Exception.__module__ == 'velrun'
    own = [name for name in vars(velrun) if not name.startswith('__')]
    assert not [name for name in own if isinstance(getattr(velrun, name), types.BuiltinFunctionType)]


def test_common_constants():
    c = velrun.common
    assert (c.BRAND_NAME, c.MAJOR_VERSION, c.MINOR_VERSION, c.BUILD_NUMBER, c.VERSION_STRING) == (
        'Velmora', 11, 15, 60249, '11.15.60249')
    assert (c.ON_HELP_RETURN_CODE, c.INVALID_USE_RETURN_CODE, c.INTERRUPT_AWARE_RETURN_CODE,
            c.EXCEPTION_AWARE_RETURN_CODE) == (122, 123, 124, 125)
    assert c.MESSAGE_TYPE_GENERIC == 0 and c.MESSAGE_TYPE_EXCEPTION == 4 and c.MESSAGE_TYPE_QARN_DELETE == 23
    assert c.MESSAGE_FAMILY_DML == frozenset(range(5, 10))
    assert 10 in c.MESSAGE_FAMILY_TOL and 18 in c.MESSAGE_FAMILY_TOL
    assert 9 not in c.MESSAGE_FAMILY_TOL and 19 not in c.MESSAGE_FAMILY_TOL
    assert c.MESSAGE_FAMILY_QARN == frozenset(range(19, 24))
    assert c.SUCCESS.is_success()
    assert c.WOW6432 is False


def test_classes_are_named_by_their_scope():
    for cls, name in [(velrun.common.Error, 'velrun.common.Error'), (velrun.common.Queue, 'velrun.common.Queue'),
                      (velrun.plain.Unit, 'velrun.plain.Unit'), (velrun.plain.FlatTypeInfo, 'velrun.plain.FlatTypeInfo')]:
        assert repr(cls) == "<class '%s'>" % name
    assert repr(velrun.common.SUCCESS) == '<velrun.common.Error success>'
    with pytest.raises(TypeError, match="cannot pickle 'velrun.plain.Unit' object"):
        import pickle
        pickle.dumps(velrun.plain.Unit(1))


def scope_members():
    """The functions, methods and properties of every scope, by qualified name."""
    for scope in (getattr(velrun, name) for name in SCOPES):
        for name, member in vars(scope).items():
            if isinstance(member, staticmethod):
                yield 'velrun.%s.%s' % (scope.__name__, name), member.__func__
            elif isinstance(member, type) and member.__module__ == 'velrun':
                for attr, item in vars(member).items():
                    if isinstance(item, staticmethod):
                        item = item.__func__
                    if isinstance(item, property):
                        item = item.fget
                    if callable(item) and not isinstance(item, type):
                        yield 'velrun.%s.%s' % (member.__qualname__, attr), item


def test_help_shows_named_parameters_and_one_line_docstrings():
    import inspect
    import pydoc
    members = dict(scope_members())
    assert len(members) > 100
    for name, member in members.items():
        inspect.signature(member)  # readable by inspect, hence by help()
        doc = member.__doc__ or ''
        assert doc.strip() and '\n' not in doc.strip(), name
    signature = lambda f: str(inspect.signature(f))
    assert signature(velrun.plain.Unit) == '(*value, traits=None, intmode=None, flat=None, binary=None)'
    assert signature(velrun.plain.Unit.get) == '(self, name, default=None, /)'
    assert signature(velrun.common.Queue.get) == '(self, /, *, timeout=None)'
    assert signature(velrun.common.Event) == '(*, manual, signalling=None)'
    assert signature(velrun.common.wait) == '(*objects, timeout=None)'
    assert signature(velrun.common.make_script_error) == '(code, text, /)'
    text = pydoc.render_doc(velrun.plain.Unit, renderer=pydoc.plaintext)
    assert 'get(self, name, default=None, /)' in text
    assert 'arg1' not in text and 'C++ signature' not in text


def test_importing_again_is_harmless():
    first = velrun.common.Error
    del sys.modules['velrun']
    again = importlib.import_module('velrun')
    assert again.common.Error is first
    assert importlib.reload(again).common.make_logic_error('x').code == 0x400


def test_debug_trace_reads_back_and_rejects_non_booleans():
    c = velrun.common
    before = c.debug_trace
    try:
        c.debug_trace = True
        assert c.debug_trace is True
        c.debug_trace = False
        assert c.debug_trace is False
        with pytest.raises(velrun.Exception) as info:
            c.debug_trace = 'yes'
        error = info.value.to_error()
        assert (error.module, error.code, error.text) == (0x1FA, 0x2E, "Object of unexpected type 'str' is given.")
        assert isinstance(info.value, TypeError)
        assert c.debug_trace is False
    finally:
        c.debug_trace = before


def test_console_trace_is_off_by_default_and_on_under_verbose(python):
    quiet = python('import velrun; print(velrun.common.debug_trace)')
    assert quiet.returncode == 0 and quiet.stdout.strip() == 'False'
    assert not TAGGED_LINE.search(quiet.stderr)

    verbose = python('import velrun; print(velrun.common.debug_trace)', '-v')
    assert verbose.returncode == 0, verbose.stderr
    assert verbose.stdout.strip() == 'True'
    # The execution system goes right after the components, before the runtime object.
    assert TAGGED_LINE.findall(verbose.stderr) == [
        'Runtime: shutdown: initiated', 'Async: execution system is being shut down',
        'Async: execution system has been shut down successfully', 'Async: execution system: dctor: end',
        'Runtime: shutdown: done', 'Runtime: dctor: end']


def test_trace_switched_on_by_a_script_traces_the_shutdown(python):
    done = python('import velrun; velrun.common.debug_trace = True')
    assert done.returncode == 0
    assert TAGGED_LINE.findall(done.stderr)[0] == 'Runtime: shutdown: initiated'


def test_interpreter_exits_cleanly_after_errors_and_with_daemon_threads(python):
    done = python('''
        import threading, velrun

        def busy():
            while True:
                try:
                    velrun.common.make_script_error(7, 'busy').throw()
                except velrun.Exception:
                    pass
                velrun.common.Blob(b'x')

        for _ in range(4):
            threading.Thread(target=busy, daemon=True).start()
        try:
            velrun.common.Blob(1, 2)
        except velrun.Exception as e:
            print(e.to_error().code)
        raise SystemExit(velrun.common.make_script_error(3, 'done').to_exit_code())
    ''')
    assert done.returncode == 3, done.stderr
    assert done.stdout.strip() == '10'
    assert 'Fatal' not in done.stderr and 'Sanitizer' not in done.stderr


WAITING_LOOPS = {
    'event': 'ev.wait(0.01)',
    'queue': 'q.get(timeout=0.01)',
    'wait': 'c.wait(ev, q.sentinel, timeout=0.01)',
    'action': 'c._test_run(5, 0) if hasattr(c, "_test_run") else ev.wait(0.01)',
    'forever': 'ev.wait()',
}


@pytest.mark.parametrize('kind', sorted(WAITING_LOOPS))
def test_exit_with_daemon_threads_in_waits(python, kind):
    # The main thread returns while eight daemon threads keep waiting: the waits end after the
    # interpreter began finalizing, and no thread may take the interpreter lock again then.
    script = f'''
        import threading, time, velrun
        c = velrun.common
        ev, q = c.Event(manual=False), c.Queue()

        def loop():
            while True:
                {WAITING_LOOPS[kind]}

        for _ in range(8):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.1)
    '''
    for _ in range(3):
        done = python(script)
        assert done.returncode == 0, done.stderr
        assert 'terminate' not in done.stderr and 'Fatal' not in done.stderr


def test_a_wait_while_the_interpreter_finalizes_returns(python):
    # A finalizer on the main thread may still wait: only other threads stop for good then.
    done = python('''
        import os, velrun

        class Late:
            def __del__(self):
                velrun.common.Event(manual=True).wait(0.05)
                os.write(1, b'waited')

        keep = Late()
    ''', timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout == 'waited'


def test_calls_after_shutdown_fail_with_disposed_object(python):
    # atexit runs its handlers last in, first out: this one runs after the module's shutdown.
    done = python('''
        import atexit

        def late():
            try:
                raise ValueError('late')
            except ValueError:
                try:
                    velrun.common.get_current_exception_as_error()
                except velrun.Exception as e:
                    error = e.to_error()
                    print(hex(error.module), error.code, error.text)

        atexit.register(late)
        import velrun
    ''')
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == '0x1fa 5 Access violation on disposed object.'


def test_import_needs_the_catalogue_beside_the_module(python, tmp_path):
    import shutil
    shutil.copy(velrun.__file__, tmp_path)
    done = python(f'''
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import velrun
        except ImportError as e:
            print('ImportError', e)
    ''')
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith('ImportError velrun: cannot load the message catalogue')


def test_python_conventions():
    # Each scope is a module of the package's name too.
    for scope in ('common', 'plain', 'connectivity', 'dml', 'qarn', 'tol', 'trace', 'fs', 'remoting', 'registry'):
        assert importlib.import_module('velrun.' + scope) is getattr(velrun, scope)
        assert sys.modules['velrun.' + scope] is getattr(velrun, scope)
    from velrun.dml import ViewSpec
    assert ViewSpec is velrun.dml.ViewSpec
    c, p = velrun.common, velrun.plain
    # help() shows the default a left-out size_limit stands for.
    assert str(inspect.signature(c.Queue)) == '(*, sigint=None, size_limit=100)'
    # repr shows the value, as a call that makes it where one can.
    guid = c.create_guid()
    assert repr(guid) == "velrun.common.Guid('%s')" % guid and eval(repr(guid), {'velrun': velrun}) == guid
    assert repr(p.DWORD) == 'velrun.plain.DWORD'
    for unit in (p.Unit({'a': 1, 'l': [1, 2], 's': 'x', 'g': guid}, traits=[('t', (p.DWORD, 1))]), p.Unit(5),
                 p.Unit(p.DWORD, 5), p.Unit('x'), p.Unit([]), p.Unit({})):
        text = repr(unit)
        assert text.startswith('velrun.plain.Unit(') and eval(text, {'velrun': velrun}) == unit, text
    query = velrun.dml.ViewSpec({'a': 1}, {'LimitOptions': 5}, syncsite=True)
    assert repr(query) == 'velrun.dml.ViewSpec(%r, %r, syncsite=True)' % (query.pattern, query.options)
    assert repr(velrun.dml.ViewSpec({})).endswith(', None)')
    error = c.make_script_error(5, 'first line\nsecond')
    assert repr(error) == '<velrun.common.Error 0x01FA0405: first line>'
    assert repr(c.SUCCESS) == '<velrun.common.Error success>'
    # A message lists its own attributes: what a script put comes back as `ref`.
    queue = c.Queue()
    queue.put([1])
    message = queue.get(timeout=0)
    assert 'ref' in dir(message) and 'type_id' in dir(message) and message.ref == [1]
