"""velrun.common.Guid and create_guid."""
import uuid

import pytest

import velrun
from conftest import error_of

Guid = velrun.common.Guid
TEXT = '01234567-89AB-CDEF-0123-456789ABCDEF'


def test_null_guid():
    null = Guid()
    assert str(null) == '00000000-0000-0000-0000-000000000000'
    assert null == Guid(str(null))
    assert hash(null) == hash(str(null))


@pytest.mark.parametrize('value', [TEXT, TEXT.lower(), TEXT.encode(), TEXT.replace('-', ' '), Guid(TEXT)])
def test_forms_of_one_guid(value):
    guid = Guid(value)
    assert str(guid) == TEXT
    assert guid == Guid(TEXT) and not guid != Guid(TEXT)
    assert guid == TEXT.lower()  # the text form compares equal
    assert hash(guid) == hash(Guid(TEXT)) == hash(TEXT)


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
    # An argument Guid() cannot take: the call's error 0x01FA000A over the conversion's.
    assert (error.module, error.code) == (0x1FA, 0xA)
    assert error.text.startswith("Guid(): argument 'value' takes a Guid or its 36-character text form, not ")
    assert (error.suberror.module, error.suberror.code) == (0x1FA, code)
    if code == 0x18:
        assert error.suberror.text == f"String '{value}' cannot be converted into GUID."


@pytest.mark.parametrize('other, equal', [
    (Guid(TEXT), True), (TEXT, True), (TEXT.lower(), True), (TEXT.replace('-', ' '), True), (TEXT.encode(), True),
    (Guid(), False), (str(Guid()), False), (None, False),
    (5, 0x2E), ((TEXT,), 0x2E), (uuid.UUID(TEXT), 0x2E), ('not a guid', 0x18), (b'', 0x18),
])
def test_equality_answers_and_raises_by_operand(other, equal):
    guid = Guid(TEXT)
    if isinstance(equal, bool):
        assert (guid == other) is equal and (guid != other) is (not equal)
    else:
        assert error_of(lambda: guid == other).code == equal
        assert error_of(lambda: guid != other).code == equal


def test_a_guid_and_its_text_are_one_key_of_a_dict_or_set():
    guid = velrun.common.create_guid()
    text = str(guid)
    assert hash(guid) == hash(text) == hash(Guid(text.lower()))
    assert {text: 1}[guid] == 1 and {guid: 1}[text] == 1 and {text: 1}.get(guid) == 1
    assert len({guid, text, Guid(text)}) == 1
    # Other forms compare equal but are other texts: a dict finds them through the Guid.
    assert {Guid(text.lower()): 1}[text] == 1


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
        assert hash(guid) == hash(str(guid))
