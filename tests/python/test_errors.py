"""velrun.Exception, velrun.common.Error and the conversion of Python exceptions into errors."""
import re
import types

import pytest

import velrun
from conftest import chain_codes, error_of

c = velrun.common
HERE = __file__
STACK_ENTRY = re.compile(r'^(.*)\((\d+)\)$')


def raised(error):
    with pytest.raises(velrun.Exception) as info:
        error.throw()
    return info.value


def stack_entries(error):
    return [STACK_ENTRY.match(part).groups() for part in error.fields['stack'].value.split('\n       ')]


def make_in_a_function():
    return c.make_script_error(9, 'inner')


def test_system_error_arrives_as_exception_with_text_and_binary_form():
    error = c.make_script_error_with_suberror(5, 'outer', c.make_logic_error('cause'))
    exc = raised(error)
    assert isinstance(exc, Exception)
    assert len(exc.args) == 2
    text, binary = exc.args
    assert text == str(error) == str(exc)
    assert text.startswith('Error 0x1fa0405: outer\n| line info: 0x')
    assert '\n|\n| error 0x1fa0400: cause\n' in text
    assert binary == bytes(error)
    assert bytes(exc.to_error()) == binary


def test_to_error_reads_args_one():
    assert velrun.Exception('text', None).to_error().is_success()
    with pytest.raises(TypeError):
        velrun.Exception('text', 'not bytes').to_error()
    with pytest.raises(IndexError):
        velrun.Exception('text only').to_error()


@pytest.mark.parametrize('args, text', [((), ''), (('chain text', b'\x01'), 'chain text'), ((42, b''), "(42, b'')"),
                                        ((42,), '42')])
def test_str_of_exceptions_made_by_scripts(args, text):
    assert str(velrun.Exception(*args)) == text


def test_error_properties():
    error = c.make_script_error(64511, b'caf\xc3\xa9')
    assert (error.module, error.code) == (0x1FA, 0xFFFF)
    assert error.text == 'caf\u00e9'
    assert error.linetag == c.make_logic_error('x').linetag != 0  # one site for all script errors
    assert error.suberror is None
    assert not error.is_success()
    assert error.to_exit_code() == 64511
    fields = error.fields
    assert isinstance(fields, types.MappingProxyType)
    assert list(fields) == ['pyerr', 'stack', '$module']
    assert (fields['pyerr'].name, fields['pyerr'].type, fields['pyerr'].value) == ('pyerr', 'n', 2)
    assert fields['stack'].type == 'w' and fields['$module'].type == 'a'
    with pytest.raises(TypeError):
        fields['pyerr'] = None
    with pytest.raises(AttributeError):
        fields['pyerr'].value = 3


def test_success():
    s = c.SUCCESS
    assert s.is_success() and str(s) == 'Success'
    assert (s.code, s.module, s.linetag, s.text, s.suberror) == (0, 0, 0, '', None)
    assert type(s.fields) is dict and s.fields == {}
    assert s.to_exit_code() == 0
    assert s.throw_if_error() is None
    with pytest.raises(RuntimeError, match=r"^Cannot throw error with status 'Success'\.$"):
        s.throw()
    assert bytes(s) == b'\x01'


@pytest.mark.parametrize('code, exit_code', [(1, 1), (5, 5), (64511, 64511)])
def test_script_error_codes(code, exit_code):
    error = c.make_script_error(code, 'x')
    assert error.code == (1024 + code) & 0xFFFF
    assert error.to_exit_code() == exit_code
    assert raised(error).to_error().to_exit_code() == exit_code


@pytest.mark.parametrize('code', [0, 64512, 65535])
def test_script_error_codes_out_of_range(code):
    with pytest.raises(RuntimeError, match=f"^Cannot construct script error with specified error code: '{code}'\\.$"):
        c.make_script_error(code, 'x')


@pytest.mark.parametrize('args', [(-1, 'x'), (65536, 'x'), (5, 5), (5,), (5, 'x', 'y')])
def test_script_error_bad_arguments_are_python_errors(args):
    with pytest.raises((TypeError, ValueError)) as info:
        c.make_script_error(*args)
    assert isinstance(info.value, velrun.Exception) and str(info.value).startswith('Error 0x1fa000a: make_script_error')


def test_logic_errors():
    logic = c.make_logic_error('wrong')
    assert (logic.module, logic.code, logic.to_exit_code()) == (0x1FA, 0x400, 125)
    assert logic.fields['pyerr'].value == 3
    cause = c.make_script_error(4, 'cause')
    joined = c.make_logic_error_with_suberror('wrong', cause)
    assert joined.fields['pyerr'].value == 2
    assert bytes(joined.suberror) == bytes(cause)


def test_stack_is_innermost_first():
    line = make_in_a_function.__code__.co_firstlineno + 1
    entries = stack_entries(make_in_a_function())
    assert entries[0] == (HERE, str(line))
    assert entries[1][0] == HERE
    assert len(entries) > 2


def test_suberror_find_and_join():
    deepest = c.make_script_error(1, 'deepest')
    middle = c.make_script_error_with_suberror(2, 'middle', deepest)
    top = c.make_script_error_with_suberror(3, 'top', middle)
    assert bytes(top.suberror) == bytes(middle)
    assert bytes(top.find_suberror(0x01FA0000 | 1025)) == bytes(deepest)
    assert top.find_suberror(0x01FA0000 | 1027).text == 'top'
    assert top.find_suberror(0) is None
    assert top.find_suberror(0x01FA0002) is None

    other = c.make_logic_error('other')
    rejoined = top.join(other)
    assert rejoined.text == 'top' and bytes(rejoined.suberror) == bytes(other)
    assert rejoined.find_suberror(0x01FA0000 | 1026) is None  # the old causes are gone
    assert bytes(top.suberror) == bytes(middle)  # self is unchanged
    assert bytes(c.SUCCESS.join(other)) == bytes(other)
    with pytest.raises(TypeError):
        top.join('x')


def test_deserialize():
    error = c.make_script_error_with_suberror(2, 'x\ny', c.make_logic_error('z'))
    again = c.Error.deserialize(bytes(error))
    assert bytes(again) == bytes(error) and str(again) == str(error)
    assert (again.code, again.linetag, again.text) == (error.code, error.linetag, error.text)
    assert {k: (f.type, f.value) for k, f in again.fields.items()} == {
        k: (f.type, f.value) for k, f in error.fields.items()}
    assert c.Error.deserialize(None).is_success()
    with pytest.raises(TypeError):
        c.Error.deserialize('text')


def damaged_forms():
    two = bytes(c.make_script_error_with_suberror(2, 'top', c.make_logic_error('cause')))
    one = bytes(c.make_script_error(2, 'top'))
    return {
        'version 2': (b'\x02', None),
        'version 2 with a record': (b'\x02' + one[1:], None),
        'cut in the header': (one[:8], None),
        'cut in the text': (one[:15], None),
        'cut in the fields': (one[:-3], None),
        'junk after the version': (b'\x01junk', None),
        'cut in the second record': (two[:len(one) + 10], 1),
        'whole': (two, 2),
    }


@pytest.mark.parametrize('name', sorted(damaged_forms()))
def test_damaged_binary_forms(name):
    # Records before the damage are kept; bytes that give no record at all are refused, never
    # read as success.
    data, records = damaged_forms()[name]
    if records is None:
        error = error_of(c.Error.deserialize, data)
        assert chain_codes(error) == [0x01FA000A, 0x01FA0004]
        with pytest.raises(velrun.Exception):
            velrun.Exception('text', data).to_error()
        return
    error = c.Error.deserialize(data)
    chain = []
    while error is not None:
        chain.append(error.text)
        error = error.suberror
    assert chain == ['top', 'cause'][:records]


@pytest.mark.parametrize('data', [b'', b'\x01'])
def test_forms_of_success(data):
    assert c.Error.deserialize(data).is_success()
    assert velrun.Exception('text', data).to_error().is_success()


def test_exception_with_junk_bytes_passing_through_a_callback():
    class Raising:
        def to_unit(self):
            raise velrun.Exception('forged', b'\x02junk')

    error = error_of(velrun.plain.Unit, Raising())
    chain = []
    while error is not None:
        chain.append(error.module << 16 | error.code)
        last = error
        error = error.suberror
    assert chain[-1] == 0x01FA0001
    assert last.text == 'Failed to obtain representation of velrun.Exception.'


def test_interrupt_anywhere_in_the_chain_exits_124():
    try:
        raise KeyboardInterrupt
    except KeyboardInterrupt:
        interrupt = c.get_current_exception_as_error()
    assert (interrupt.module, interrupt.code, interrupt.text) == (0x1FA, 0x14, 'Local peer shutdown.')
    assert 'pyerr' not in interrupt.fields
    assert interrupt.to_exit_code() == 124
    assert c.make_script_error_with_suberror(5, 'x', interrupt).to_exit_code() == 124


class Unprintable(Exception):
    def __str__(self):
        raise ValueError('no text')


class Interrupted(KeyboardInterrupt):
    pass


def handled(exception):
    try:
        raise exception
    except BaseException:
        return c.get_current_exception_as_error()


@pytest.mark.parametrize('exception, code, text', [
    (ValueError('bad value'), 0x01FA0002, 'bad value'),
    (ValueError(''), 0x01FA0002, 'ValueError'),
    (Interrupted(), 0x01FA0014, 'Local peer shutdown.'),
    (Unprintable(), 0x01FA0001, "Failed to obtain representation for python exception of type 'Unprintable'"),
])
def test_handled_python_exceptions(exception, code, text):
    error = handled(exception)
    assert (error.module << 16 | error.code, error.text) == (code, text)
    if code == 0x01FA0002:
        assert error.fields['pyerr'].value == 1
        assert stack_entries(error)[-1][0] == HERE  # the traceback ends in handled()
    if code == 0x01FA0001:
        assert error.fields['TraceLevel'].value == 1


def test_handled_velrun_exception_comes_back_unchanged():
    error = c.make_script_error_with_suberror(6, 'x', c.make_logic_error('y'))
    assert bytes(handled(raised(error))) == bytes(error)
    assert handled(velrun.Exception('text', None)).is_success()
    broken = handled(velrun.Exception('text', 'not bytes'))
    assert (broken.code, broken.text) == (1, 'Failed to obtain representation of velrun.Exception.')


def test_nothing_handled():
    error = c.get_current_exception_as_error()
    assert (error.module, error.code, error.text) == (0x1FA, 1, 'Failed to fetch typeinfo of python exception.')
