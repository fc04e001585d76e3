"""velrun.common.Blob and its base64 texts."""
import re

import pytest

import velrun
from conftest import error_of

Blob = velrun.common.Blob
PARSER = r"Argument model 'Blob': Failed to parse arguments\.\n"


@pytest.mark.parametrize('data, text', [(b'', ''), (b'abc', 'YWJj'), (b'ab', 'YWI='), (b'a', 'YQ=='),
                                        (bytes(range(256)), None)])
def test_bytes_and_base64_round_trip(data, text):
    blob = Blob(data)
    assert bytes(blob) == data
    encoded = blob.to_base64()
    if text is not None:
        assert encoded == text
    assert bytes(Blob(base64=encoded)) == data
    assert bytes(Blob(bytes=data)) == data


def test_empty_blob():
    assert bytes(Blob()) == b'' and Blob().to_base64() == ''


@pytest.mark.parametrize('text, data', [
    ('YWJj', b'abc'), ('YW Jj\r\n', b'abc'), ('YWI=', b'ab'), ('YQ= =', b'a'), (b'YWJj', b'abc'),
    ('YWJjY', b''), ('YQ=x', b''), ('Y===', b''), ('YW-j', b''), ('YW_j', b''), ('QQ=', b''), ('Y', b''),
    (b'YW\xc3\xa9Jj', b''),
])
def test_base64_decoding(text, data):
    assert bytes(Blob(base64=text)) == data


@pytest.mark.parametrize('args, kwargs, cause_code, cause_text, text', [
    ((b'a', b'b'), {}, 0x01FA0024, PARSER + 'No more than 1 positional arguments are expected, 2 given.',
     'Blob() takes at most 1 positional arguments (2 given).'),
    ((b'a',), {'base64': 'YQ=='}, 0x01FA0024,
     PARSER + "Only one of the following mutually exclusive arguments can be given: 'bytes', 'base64'.",
     "Blob(): arguments 'bytes', 'base64' exclude each other: give one of them."),
    ((b'a',), {'bytes': b'a'}, 0x01FA0024,
     PARSER + "Keyword argument 'bytes' cannot be used when positional argument 1 is given.",
     "Blob(): argument 'bytes' is given by position and by keyword."),
    ((), {'other': 1}, 0x01FA0024, PARSER + "Unexpected keyword argument 'other' is given.",
     "Blob(): unexpected keyword argument 'other'; it takes bytes, base64."),
    (('text',), {}, 0x01FA0002, 'expected bytes, str found', "Blob(): argument 'bytes' takes bytes, not str."),
    ((bytearray(b'a'),), {}, 0x01FA0002, 'expected bytes, bytearray found',
     "Blob(): argument 'bytes' takes bytes, not bytearray."),
    ((), {'base64': 'caf\u00e9'}, 0x01FA0002, ".*'ascii' codec can't encode character.*",
     "Blob(): argument 'base64' takes strict base64 text (a str or bytes), not 'caf\u00e9'."),
    ((), {'base64': 5}, 0x01FA0002, 'expected bytes, int found',
     "Blob(): argument 'base64' takes strict base64 text (a str or bytes), not int."),
])
def test_bad_arguments_fail_the_signature(args, kwargs, cause_code, cause_text, text):
    error = error_of(Blob, *args, **kwargs)
    assert (error.module, error.code, error.text) == (0x1FA, 0xA, text)
    assert error.fields['pyerr'].value == 2 and 'stack' in error.fields
    cause = error.suberror
    assert cause.module << 16 | cause.code == cause_code
    assert re.fullmatch(cause_text, cause.text), cause.text
