"""The trace scope: levels, records written to the system log, closing."""
import syslog

import pytest

import velrun
from conftest import chain_codes, error_of

trace = velrun.trace
common = velrun.common
needs_hooks = pytest.mark.skipif(not hasattr(trace, '_test_capture_system_log'), reason='test entries not built')

SIGNATURE, INVALID, UNEXPECTED_TYPE, PYERR, PARSE = 0x01FA000A, 0x01FA0004, 0x01FA002E, 0x01FA0002, 0x01FA0024


@pytest.fixture
def records():
    """The system log as a list: each call gives the records written since the previous one."""
    trace._test_capture_system_log(True)
    trace._test_system_log_records()
    yield trace._test_system_log_records
    trace._test_capture_system_log(False)


def test_levels_and_classes():
    assert [trace.LOG_DEBUG, trace.LOG_INFO, trace.LOG_WARNING, trace.LOG_ERROR, trace.LOG_CRIT] == [1, 2, 3, 4, 5]
    assert dict(trace.LOG_LEVELS) == {1: 'debug', 2: 'info', 3: 'warning', 4: 'error', 5: 'critical'}
    with pytest.raises(TypeError):
        trace.LOG_LEVELS[6] = 'more'
    with pytest.raises(RuntimeError):
        trace.TraceLogic()
    log = trace.SystemLog()
    assert isinstance(log, trace.TraceLogic)
    log.close()


@needs_hooks
@pytest.mark.parametrize('level, number', [(1, 1), (True, 1), (5, 5), ('debug', 1), ('info', 2), ('warning', 3),
                                           ('error', 4), (b'critical', 5)])
def test_accepted_levels_reach_the_log_with_their_priority(records, level, number):
    priority = {1: syslog.LOG_INFO, 2: syslog.LOG_INFO, 3: syslog.LOG_WARNING, 4: syslog.LOG_ERR, 5: syslog.LOG_ERR}
    trace.SystemLog().trace(level=level, message='hello', module=0x1F, code=0x22)
    [(source, got_priority, category, event, text)] = records()
    assert (source, got_priority, category, event) == ('Velmora Harrowmark', priority[number], 0x1F, 0x22)
    assert 'hello' in text


@pytest.mark.parametrize('level, cause', [(0, INVALID), (6, INVALID), (256, PYERR), (-1, PYERR), ('Warning', INVALID),
                                          ('', INVALID), ('crit', INVALID), (2.0, UNEXPECTED_TYPE),
                                          (None, UNEXPECTED_TYPE)])
def test_refused_levels(level, cause):
    error = error_of(trace.SystemLog().trace, level=level, message='m', module=1, code=2)
    assert chain_codes(error)[:2] == [SIGNATURE, cause]


@pytest.mark.parametrize('args, kwargs, cause', [
    ((), {'message': 'm', 'module': 1, 'code': 2}, PARSE),  # no level
    ((3,), {'message': 'm', 'module': 1, 'code': 2}, PARSE),  # level by position
    ((), {'level': 3, 'message': 'm', 'module': 1, 'code': 2, 'extra': 1}, PARSE),
    ((), {'level': 3}, INVALID),  # neither message nor error
    ((), {'level': 3, 'message': 'm', 'code': 2}, INVALID),
    ((), {'level': 3, 'message': 'm', 'module': 1}, INVALID),
    ((), {'level': 3, 'message': '', 'module': 1, 'code': 2}, INVALID),
    ((), {'level': 3, 'message': 'm', 'module': 0, 'code': 2}, INVALID),
    ((), {'level': 3, 'message': 'm', 'module': 1, 'code': 0}, INVALID),
    ((), {'level': 3, 'message': 'm', 'module': 65536, 'code': 2}, PYERR),
    ((), {'level': 3, 'message': None, 'module': 1, 'code': 2}, PYERR),
    ((), {'level': 3, 'message': 'm', 'module': 1, 'code': 2, 'fields': 5}, PYERR),
    ((), {'level': 3, 'message': 'm', 'module': 1, 'code': 2, 'error': common.make_logic_error('x')}, INVALID),
    ((), {'level': 4, 'error': common.SUCCESS}, INVALID),
    ((), {'level': 4, 'error': 'not an error'}, UNEXPECTED_TYPE),
    ((), {'level': 4, 'error': common.make_logic_error('x'), 'fields': None}, INVALID),
    ((), {'level': 4, 'error': common.make_logic_error('x'), 'module': None}, INVALID),
    ((), {'level': 4, 'error': common.make_logic_error('x'), 'code': 7}, INVALID),
])
def test_record_rules(args, kwargs, cause):
    error = error_of(trace.SystemLog().trace, *args, **kwargs)
    assert chain_codes(error)[:2] == [SIGNATURE, cause]


@needs_hooks
def test_fields_errors_and_debug_records(records):
    log = trace.SystemLog()
    log.trace(level=trace.LOG_WARNING, message='with fields', module=1, code=2, fields={'b': 2, 'a': None})
    log.trace(level='info', message='pairs', module=1, code=3, fields=[('k', 'v')])
    log.trace(level='info', message='no fields', module=1, code=4, fields=None)
    log.trace(level=trace.LOG_ERROR, error=common.make_script_error(5, 'it failed'))
    log.trace(level=trace.LOG_DEBUG, message='debug too', module=1, code=5)
    texts = [record[4] for record in records()]
    assert len(texts) == 5
    assert texts[0].endswith('with fields\n| trace level: warning\n| a: None\n| b: 2')
    assert texts[1].endswith('\n| k: v')
    assert texts[2].endswith('no fields\n| trace level: information')
    assert 'it failed' in texts[3]
    assert 'debug too' in texts[4]


def test_closed_logic_refuses_every_record():
    log = trace.SystemLog()
    log.close()
    log.close()
    for kwargs in [{'message': 'm', 'module': 1, 'code': 2}, {'message': 'm', 'module': 1, 'code': 2, 'fields': {}},
                   {'error': common.make_logic_error('x')}]:
        assert chain_codes(error_of(log.trace, level=3, **kwargs)) == [0x01FA0005]
