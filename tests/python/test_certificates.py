"""The common scope's certificate helpers: self-signed certificates, requests and PEM dumps."""
import os
import ssl
import stat
import subprocess

import pytest

import velrun
from conftest import chain_codes, error_of

common = velrun.common


def openssl(*args, data=None):
    return subprocess.run(['openssl', *args], input=data, capture_output=True, check=True).stdout


@pytest.fixture(scope='module')
def made(tmp_path_factory):
    path = tmp_path_factory.mktemp('cert') / 'host.pem'
    common.create_ssl_certificate(certfile=str(path), hostname='myhost', days=30)
    return path


def test_create_writes_key_then_a_self_signed_certificate_owner_only(made):
    text = made.read_text()
    assert text.startswith('-----BEGIN RSA PRIVATE KEY-----\n')
    assert text.index('-----END RSA PRIVATE KEY-----') < text.index('-----BEGIN CERTIFICATE-----')
    assert stat.S_IMODE(os.stat(made).st_mode) == 0o600
    subject = openssl('x509', '-in', str(made), '-noout', '-subject', '-issuer', '-nameopt', 'compat').decode()
    assert subject == 'subject=/CN=myhost\nissuer=/CN=myhost\n'
    # As its own trusted root it verifies, with a strong key and digest.
    assert openssl('verify', '-CAfile', str(made), str(made)).endswith(b': OK\n')
    info = openssl('x509', '-in', str(made), '-noout', '-text').decode()
    assert 'Public-Key: (2048 bit)' in info and 'sha256WithRSAEncryption' in info


def test_create_over_an_existing_readable_file_makes_it_owner_only(tmp_path):
    path = tmp_path / 'old.pem'
    path.write_text('old')
    os.chmod(path, 0o644)
    common.create_ssl_certificate(hostname='h', days=1, certfile=str(path))
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert 'old' not in path.read_text()


def test_create_never_shows_the_key_through_the_old_file(tmp_path):
    # A reader that holds the old readable file open reads the old bytes, never the new key.
    path = tmp_path / 'held.pem'
    path.write_bytes(b'old contents')
    os.chmod(path, 0o644)
    with open(path, 'rb') as held:
        common.create_ssl_certificate(certfile=str(path), hostname='h', days=1)
        assert held.read() == b'old contents'
    assert b'PRIVATE KEY' in path.read_bytes()
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert os.listdir(tmp_path) == ['held.pem']


@pytest.mark.parametrize('mask', [0, 0o077])
def test_create_is_owner_only_under_any_umask(tmp_path, mask):
    path = tmp_path / 'new.pem'
    old = os.umask(mask)
    try:
        common.create_ssl_certificate(certfile=str(path), hostname='h', days=1)
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert os.listdir(tmp_path) == ['new.pem']


def test_a_failed_create_leaves_the_old_file(tmp_path):
    path = tmp_path / 'old.pem'
    path.write_bytes(b'old bytes')
    os.chmod(path, 0o644)
    # A certificate valid past the year 9999 cannot be made: the failure comes after the file's start.
    error = error_of(common.create_ssl_certificate, certfile=str(path), hostname='h', days=2**32 - 1)
    assert chain_codes(error)[0] == 0x303F4
    assert path.read_bytes() == b'old bytes'
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o644
    assert os.listdir(tmp_path) == ['old.pem']


def test_a_file_that_cannot_be_made_names_the_path():
    error = error_of(common.create_ssl_certificate, certfile='/proc/velrun-test.pem', hostname='h', days=1)
    assert chain_codes(error)[0] == 0x023D0017
    assert '/proc/velrun-test.pem' in str(error)


@pytest.mark.parametrize('args, kwargs', [
    (('f.pem', 'h', 1), {}),
    ((), {'certfile': 'f.pem', 'hostname': 'h'}),
    ((), {'certfile': 'f.pem', 'hostname': 'h', 'days': 1, 'other': 2}),
    ((), {'certfile': 'f.pem', 'hostname': 'h', 'days': -1}),
    ((), {'certfile': 'f.pem', 'hostname': 'h', 'days': 'x'}),
])
def test_create_argument_errors(tmp_path, args, kwargs):
    if 'certfile' in kwargs:
        kwargs['certfile'] = str(tmp_path / kwargs['certfile'])
    assert chain_codes(error_of(common.create_ssl_certificate, *args, **kwargs))[0] == 0x01FA000A
    assert not (tmp_path / 'f.pem').exists()


def test_create_in_a_missing_directory(tmp_path):
    error = error_of(common.create_ssl_certificate, certfile=str(tmp_path / 'no' / 'f.pem'), hostname='h', days=1)
    assert chain_codes(error)[0] == 0x023E000B


@pytest.mark.parametrize('kwargs, subject', [
    ({}, ''),
    ({'common_name': 'host', 'country': 'DE'}, 'C=DE, CN=host'),
    ({'country': 'DE', 'common_name': 'host'}, 'C=DE, CN=host'),
    ({'unit': 'U', 'company': 'O', 'common_name': 'c', 'country': 'FR'}, 'C=FR, O=O, OU=U, CN=c'),
])
def test_request_subject_order_and_matching_key(kwargs, subject):
    request, key = common.create_ssl_certificate_request(**kwargs)
    assert isinstance(request, bytes) and isinstance(key, bytes)
    text = openssl('req', '-inform', 'DER', '-noout', '-subject', '-nameopt', 'sep_comma_plus_space',
                   data=request).decode()
    assert text.strip() == f'subject={subject}'
    request_key = openssl('req', '-inform', 'DER', '-noout', '-pubkey', data=request)
    own_key = openssl('rsa', '-inform', 'DER', '-pubout', data=key)
    assert request_key == own_key


def test_request_refuses_positional_and_unknown_arguments():
    assert chain_codes(error_of(common.create_ssl_certificate_request, 'DE'))[0] == 0x01FA000A
    assert chain_codes(error_of(common.create_ssl_certificate_request, city='x'))[0] == 0x01FA000A


def test_dump_with_and_without_key(made):
    pem = made.read_text()
    certificate_pem = pem[pem.index('-----BEGIN CERTIFICATE-----'):]
    der = ssl.PEM_cert_to_DER_cert(certificate_pem)
    key_der = openssl('rsa', '-in', str(made), '-outform', 'DER', '-traditional')

    alone = common.dump_ssl_certificate(der)
    assert alone.decode() == certificate_pem
    for empty in (None, b''):
        assert common.dump_ssl_certificate(der, empty) == alone
    with_key = common.dump_ssl_certificate(der, pkey=key_der).decode()
    assert with_key.startswith(certificate_pem)
    assert with_key[len(certificate_pem):].startswith('-----BEGIN PRIVATE KEY-----')
    assert common.dump_ssl_certificate(der, key_der).decode() == with_key


def test_dump_errors(made):
    assert chain_codes(error_of(common.dump_ssl_certificate, certificate=b'x'))[0] == 0x01FA000A
    assert chain_codes(error_of(common.dump_ssl_certificate))[0] == 0x01FA000A
    assert chain_codes(error_of(common.dump_ssl_certificate, 'text'))[0] == 0x01FA000A
    # Bytes that hold no certificate or key: a ValueError naming the argument, over the reading error.
    pem = made.read_text()
    der = ssl.PEM_cert_to_DER_cert(pem[pem.index('-----BEGIN CERTIFICATE-----'):])
    for args, argument, code in [((b'\x30\x03abc',), 'certificate', 0x303EC),
                                 ((b'\x30\x03abc', b'key'), 'certificate', 0x303EC),
                                 ((der, b'key'), 'pkey', 0x30411)]:
        with pytest.raises(ValueError) as info:
            common.dump_ssl_certificate(*args)
        assert chain_codes(info.value.to_error())[:2] == [0x01FA000A, code]
        assert str(info.value).startswith("Error 0x1fa000a: dump_ssl_certificate(): argument '%s'" % argument)


def test_help_names_the_parameters():
    assert 'certfile' in common.create_ssl_certificate.__doc__ or 'certfile' in str(
        __import__('inspect').signature(common.create_ssl_certificate))
