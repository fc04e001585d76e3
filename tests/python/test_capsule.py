"""The capsule velrun.api as a sibling extension module uses it (velrun_capsule_test, built with the
tests), and the stable connections it registers as velrun.connectivity.Service objects."""
import uuid

import pytest

import velrun
from conftest import chain_codes

cap = pytest.importorskip('velrun_capsule_test')
c = velrun.common
p = velrun.plain
con = velrun.connectivity


def codes_of(error_bytes):
    assert error_bytes is not None
    return chain_codes(c.Error.deserialize(error_bytes))


def new_id():
    return uuid.uuid4().bytes_le


def test_table_and_converters():
    assert cap.table_size() == 128
    assert cap.exception_class() is velrun.Exception
    # A null exception type still gives an error.
    assert codes_of(cap.error_of_exception(None, None)[1]) == [0x01FA0001]
    assert codes_of(cap.error_of_exception(KeyError, KeyError('k'))[1])[0] == 0x01FA0002
    text = '8807AB5E-6BF3-78DC-DDF8-2278B708050A'
    assert cap.guid_to_python(uuid.UUID(text).bytes_le) == (c.Guid(text), None)
    assert cap.guid_to_python(bytes(16))[0] == c.Guid('00000000-0000-0000-0000-000000000000')
    value = {'a': [1, 'x'], 'b': None}
    unit, error = cap.unit_round_trip(value)
    assert error is None and unit == p.Unit(value)
    assert codes_of(cap.unit_round_trip(object())[1])[0] == 0x01FA0027
    unit, error = cap.flat_to_unit([('.a', 'dword', 5)])
    assert error is None and unit == p.Unit({'a': (p.DWORD, 5)})
    assert codes_of(cap.flat_to_unit([])[1])[0] == 0x01FA001A


def test_every_entry_from_plain_c():
    c_cap = pytest.importorskip('velrun_capsule_c_test')
    assert c_cap.table_size() == 128
    calls = c_cap.null_arguments()
    assert [name for name, _, _ in calls] == [
        'ErrorFromPythonException', 'GuidToPython', 'GuidToPython result', 'UnitToPython', 'FlatToPythonUnit',
        'PythonToUnit', 'PythonToUnit result', 'RegisterStableConnection id', 'RegisterStableConnection args',
        'RegisterStableConnection result', 'UnregisterStableConnection']
    assert calls[0][1] is None and codes_of(calls[0][2]) == [0x01FA0001]
    for name, result, error in calls[1:]:
        assert result is None and codes_of(error) == [0x01FA0004], name
    value = {'a': [1, 'x']}
    calls = dict((name, (result, error)) for name, result, error in
                 c_cap.valid_arguments(value, [('.a', 'dword', 5)], KeyError('k')))
    assert codes_of(calls['ErrorFromPythonException'][1])[0] == 0x01FA0002
    assert calls['GuidToPython'] == (c.Guid('8807AB5E-6BF3-78DC-DDF8-2278B708050A'), None)
    assert calls['PythonToUnit'] == (None, None) and calls['UnitToPython'] == (p.Unit(value), None)
    assert calls['FlatToPythonUnit'] == (p.Unit({'a': (p.DWORD, 5)}), None)
    service, error = calls['RegisterStableConnection']
    assert error is None and isinstance(service, con.Service) and service.service_name == 'qof'
    assert calls['RegisterStableConnection again'][0] is None
    assert codes_of(calls['RegisterStableConnection again'][1]) == [0x01FA0011]
    assert calls['UnregisterStableConnection'] == (None, None)


def test_units_handed_to_scripts_are_counted_by_the_monitor(python):
    done = python("""
        import ast, velrun, velrun_capsule_test as cap
        def counted():
            return sum(frame['objects_count'] for frame in ast.literal_eval(velrun.plain.mem_stat())['frames'])
        units = [cap.unit_round_trip({'n': n})[0] for n in range(3)] + [cap.flat_to_unit([('.a', 'dword', 5)])[0]]
        print(counted())
        units = None
        print(counted())
    """)
    assert done.stdout.split() == ['4', '0'], done.stderr


def test_stable_connections():
    connection = new_id()
    data = object()
    service, error = cap.register(connection, con.PROTO_QOF, True, data, new_id(), {'env': 1})
    assert error is None
    assert isinstance(service, con.Service)
    assert service.id == c.Guid(str(uuid.UUID(bytes_le=connection)).upper())
    assert service.user_data is data
    assert (service.service_id, service.service_name) == (33, 'qof')
    # A second registration fails and leaves the first one alone.
    again, error = cap.register(connection, con.PROTO_DML, False, None, None, None)
    assert again is None and codes_of(error) == [0x01FA0011]
    assert str(uuid.UUID(bytes_le=connection)).upper() in c.Error.deserialize(error).text
    assert service.service_id == 33
    bare, error = cap.register(new_id(), con.PROTO_QELT, False, None, None, None)
    assert error is None and bare.user_data is None and bare.service_name == 'qelt'
    assert codes_of(cap.register(new_id(), 99, False, None, None, None)[1]) == [0x01FA000C]
    assert cap.unregister(connection) == (None, None)
    assert cap.unregister(connection) == (None, None)  # unknown ids are ignored
    assert (service.id, service.user_data, service.service_id) == (service.id, data, 33)
    with pytest.raises(Exception):
        con.Service()


def test_protocol_constants():
    assert (con.PROTO_QOF, con.PROTO_XEQ, con.PROTO_ZOQ, con.PROTO_QELT, con.PROTO_DML) == (33, 34, 35, 45, 46)
    assert dict(con.SUPPORTED_PROTOCOLS) == {'qof': 33, 'xeq': 34, 'zoq': 35, 'qelt': 45, 'dml': 46}
    with pytest.raises(TypeError):
        con.SUPPORTED_PROTOCOLS['new'] = 1


@pytest.mark.skipif(not hasattr(p, '_test_hold_root'), reason='test entries not built')
def test_trace_entries_switch_sinks(python):
    # A leak line is an untagged error trace: on the console, or to the process-wide trace.
    done = python("""
        import sys, velrun, velrun_capsule_test as cap
        p = velrun.plain
        def leak():
            unit = p.Unit(1)
            p._test_hold_root(unit)
        cap.add_sink()
        cap.set_trace_to_console(False)
        leak()
        print(cap.sink_count(), flush=True)
        cap.set_trace_to_console(True)
        sys.stderr.write('switched\\n')
        sys.stderr.flush()
        leak()
        cap.remove_sink()
        print(cap.sink_count())
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ['1', '1']
    before, after = done.stderr.split('switched\n')
    assert 'memory leak' not in before and 'memory leak' in after


def test_entries_after_shutdown(python):
    done = python("""
        import atexit, uuid
        def late():
            import velrun
            print(cap.unit_round_trip(1)[1] is not None, cap.flat_to_unit([('', 'nil', None)])[1] is not None,
                  cap.register(uuid.uuid4().bytes_le, 33, False, None, None, None)[1] is not None,
                  cap.unregister(uuid.uuid4().bytes_le)[1] is not None)
            codes = [velrun.common.Error.deserialize(e).code for e in (cap.unit_round_trip(1)[1],)]
            print(codes)
        atexit.register(late)
        import velrun, velrun_capsule_test as cap
    """)
    assert done.stdout.split('\n')[:2] == ['True True True True', '[5]'], done.stderr


def test_interrupt_descriptor(python):
    done = python("""
        import select, velrun, velrun_capsule_test as cap
        fd = cap.interrupt_fd()
        print(select.select([fd], [], [], 0)[0] == [])
        velrun.common.translate_interrupt()
        print(select.select([fd], [], [], 0)[0] == [fd], select.select([fd], [], [], 0)[0] == [fd])
    """)
    assert done.stdout.split() == ['True', 'True', 'True'], done.stderr


@pytest.mark.skipif(not hasattr(con, '_test_local_pair'), reason='test entries not built')
def test_a_host_connection_over_a_local_database():
    pair = con._test_local_pair('in-memory://')
    connection = new_id()
    service, error = cap.register_pair(connection, con.PROTO_DML, pair)
    assert error is None
    dml = service.dml
    key = p.Unit(c.Guid('00000005-0000-0000-0000-000000000000'), [('PrimaryKey', None)])
    dml.create({'ID': key, 'Name': 'five'})
    assert service.dml.select1(velrun.dml.ViewSpec({'Name': 'five'}))['ID'] == key
    assert cap.unregister(connection) == (None, None)
    assert codes_of(bytes(error_of_call(dml.select, velrun.dml.ViewSpec({}))))[0] == 0x01FA0013
    assert codes_of(bytes(error_of_call(lambda: service.dml))) == [0x01FA0012]
    del pair


def error_of_call(call, *args):
    with pytest.raises(velrun.Exception) as info:
        call(*args)
    return info.value.to_error()
