"""velrun.common.Credentials and obscure."""
import pytest

import velrun
from conftest import chain_codes, error_of

c = velrun.common
C = c.Credentials


def test_texts_are_read_back_obscured():
    plain = C('alice', 'secret')
    assert plain
    assert plain.user_name == c.obscure('alice') != 'alice'
    assert plain.password == c.obscure('secret') != 'secret'
    assert c.obscure(b'alice') == c.obscure('alice')
    obscured = C(c.obscure('alice'), c.obscure('secret'), C.CREDENTIALS_OBSCURED)
    assert (obscured.user_name, obscured.password) == (plain.user_name, plain.password)
    only_password = C('alice', c.obscure('secret'), options=C.CREDENTIALS_PASSWORD_OBSCURED)
    assert only_password.password == plain.password and only_password.user_name == plain.user_name
    assert (C.CREDENTIALS_PLAIN, C.CREDENTIALS_USERNAME_OBSCURED, C.CREDENTIALS_PASSWORD_OBSCURED,
            C.CREDENTIALS_OBSCURED, C.CREDENTIALS_ENABLE_EMPTY) == (0, 1, 2, 3, 4)


@pytest.mark.parametrize('password, options', [
    ('', 0), ('ab', C.CREDENTIALS_PASSWORD_OBSCURED), ('a-b-c-d=', C.CREDENTIALS_PASSWORD_OBSCURED),
    (c.obscure(''), C.CREDENTIALS_PASSWORD_OBSCURED),
])
def test_empty_texts(password, options):
    assert chain_codes(error_of(C, 'alice', password, options)) == [0x01FA000A, 0x01FA0021]
    assert not C('alice', password, options | C.CREDENTIALS_ENABLE_EMPTY)


@pytest.mark.parametrize('args, kwargs, cause', [
    (('alice',), {}, 0x01FA0024),
    (('alice', 5), {}, 0x01FA0002),
    (('alice', 'x', None), {}, 0x01FA0002),
    (('alice', 'x'), {'options': -1}, 0x01FA0002),
    ((), {'user_name': 'a', 'password': 'b', 'other': 1}, 0x01FA0024),
])
def test_argument_errors(args, kwargs, cause):
    assert chain_codes(error_of(C, *args, **kwargs))[:2] == [0x01FA000A, cause]


def test_to_unit():
    unit = C('alice', 'secret').to_unit()
    # The entry "Root" as the credentials serializer writes it.
    assert unit.UserName.ref == 'alice' and unit.Password.ref == 'secret' and len(unit) == 2
    assert C('alice', 'secret').to_unit() is not unit
    assert C('alice', 'secret').to_unit() == unit


def test_after_shutdown(python):
    done = python("""
        import atexit
        def late():
            try:
                credentials.to_unit()
            except velrun.Exception as e:
                print(hex(e.to_error().module << 16 | e.to_error().code))
        atexit.register(late)  # runs after the module's own exit handler
        import velrun
        credentials = velrun.common.Credentials('a', 'b')
    """)
    assert done.stdout.strip() == '0x1fa0005', done.stderr
