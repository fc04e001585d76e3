"""velrun.common.Guid and create_guid."""
import uuid

import pytest

import velrun
from conftest import error_of

Guid = velrun.common.Guid
TEXT = '01234567-89AB-CDEF-0123-456789ABCDEF'


def storage_order_hash(text):
    """The hash over the 16 bytes in storage order (the integer groups little-endian)."""
    data = uuid.UUID(text).bytes_le
    x = data[0] << 7
    for b in data:
        x = ((x * 1000003) ^ b) & 0xFFFFFFFF
    x ^= 16
    x = x - (1 << 32) if x >= 1 << 31 else x
    return -2 if x == -1 else x


def test_null_guid():
    null = Guid()
    assert str(null) == '00000000-0000-0000-0000-000000000000'
    assert null == Guid(str(null))
    assert hash(null) == 16


@pytest.mark.parametrize('value', [TEXT, TEXT.lower(), TEXT.encode(), TEXT.replace('-', ' '), Guid(TEXT)])
def test_forms_of_one_guid(value):
    guid = Guid(value)
    assert str(guid) == TEXT
    assert guid == Guid(TEXT) and not guid != Guid(TEXT)
    assert guid == TEXT.lower()  # the text form compares equal
    assert hash(guid) == hash(Guid(TEXT)) == storage_order_hash(TEXT)


def test_none_compares_unequal_and_does_not_order():
    guid = Guid(TEXT)
    assert (guid == None) is False  # noqa: E711
    assert (guid != None) is True  # noqa: E711
    for compare in (lambda: guid < None, lambda: guid <= None, lambda: guid > None, lambda: guid >= None):
        assert error_of(compare).code == 0x2E


@pytest.mark.parametrize('value, code', [
    (TEXT[:-1], 0x18), (TEXT + '0', 0x18), ('{' + TEXT + '}', 0x18), (TEXT.replace('-', '_'), 0x18),
    (TEXT.replace('0', 'G'), 0x18), ('', 0x18), (TEXT.replace('0', '\u00e9'), 0x02), (5, 0x2E), (None, 0x2E),
    (uuid.UUID(TEXT), 0x2E),
])
def test_bad_values(value, code):
    error = error_of(Guid, value)
    assert (error.module, error.code) == (0x1FA, code)
    if code == 0x18:
        assert error.text == f"String '{value}' cannot be converted into GUID."


@pytest.mark.parametrize('other, code', [(5, 0x2E), ('not a guid', 0x18)])
def test_equality_with_unconvertible_values_raises(other, code):
    assert error_of(lambda: Guid(TEXT) == other).code == code
    assert error_of(lambda: Guid(TEXT) != other).code == code


def test_order_is_the_order_of_the_text_form():
    guids = [velrun.common.create_guid() for _ in range(64)]
    guids += [Guid('00000001-0000-0000-0000-000000000000'), Guid('00000000-0000-0000-0000-000000000001'),
              Guid('00000000-0001-0000-0000-000000000000'), Guid('00000000-0000-0000-0100-000000000000')]
    assert [str(g) for g in sorted(guids)] == sorted(str(g) for g in guids)
    a, b = Guid('00000000-0000-0000-0000-000000000001'), Guid('00000000-0000-0000-0000-000000000002')
    assert (a < b, a <= b, a > b, a >= b, a <= a, a >= a) == (True, True, False, False, True, True)
    assert a < str(b)


def test_create_guid_makes_distinct_version_4_guids():
    guids = {velrun.common.create_guid() for _ in range(100)}
    assert len(guids) == 100
    for guid in guids:
        u = uuid.UUID(str(guid))
        assert u.version == 4 and u.variant == uuid.RFC_4122
        assert hash(guid) == storage_order_hash(str(guid))
