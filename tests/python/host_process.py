"""The test host (docs/test_host.md) as the Python tests start it: its pipes in a folder of its own, its
settings, record and log files beside them, and, for the TCP road, the client's registry pointing at
its agent."""
import os
import shutil
import subprocess
import tempfile
import threading

import pytest

import velrun

# The NTLM user the host's agent accepts on the TCP road.
TCP_USER, TCP_PASSWORD = 'TESTDOM\\alice', 'secret'


def host_program():
    named = os.environ.get('VELRUN_TEST_HOST')
    if named:
        return named
    return os.path.join(os.path.dirname(velrun.__file__), 'tests', 'velrun_test_host')


def host_is_sanitized(program=None):
    """Whether the host program was built with AddressSanitizer, whose allocator keeps what the
    program frees (its RSS and address space say nothing of the host's own)."""
    import mmap
    with open(program or host_program(), 'rb') as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as image:
        return image.find(b'__asan_init') != -1


def skip_without_host():
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')


class Host:
    """The test host with its pipes in a folder of its own, which this process's pipe connectors use.
    What it prints on standard error goes to `log`. `program` defaults to `host_program()`."""

    def __init__(self, folder, settings='', extra=(), env=None, program=None):
        self.folder = folder
        self.settings = os.path.join(folder, 'service')
        self.record = os.path.join(folder, 'record')
        self.log = os.path.join(folder, 'host.log')
        self.pipes = os.path.join(folder, 'pipes')
        os.mkdir(self.pipes, 0o700)
        self.write(settings)
        open(self.record, 'w').close()
        with open(self.log, 'w') as log:
            self.process = subprocess.Popen(
                [program or host_program(), '--pipe-dir', self.pipes, '--registry', os.path.join(folder, 'registry'),
                 '--service', self.settings, '--record', self.record, *extra],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True,
                env=dict(os.environ, **(env or {})))
        self.ports = {}
        for line in self.process.stdout:
            if line.strip() == 'ready':
                break
            role, _, port = line.strip().rpartition(' ')
            self.ports[role] = int(port)
        else:
            self.process.wait(timeout=20)
            pytest.fail('the test host did not start; its log: %s\n%s' % (self.log, self.log_text()))
        self.guard_fired = False
        self.guard = None

    def guard_against_hangs(self, seconds):
        """A hang guard: stops the host if it still runs after `seconds`, which ends every call still
        waiting for it with the peer's end, so that a hung test fails (see `stop`) instead of waiting
        forever."""
        def fire():
            if self.process.poll() is None:
                self.guard_fired = True
                self.process.terminate()
        self.guard = threading.Timer(seconds, fire)
        self.guard.daemon = True
        self.guard.start()

    def write(self, settings):
        with open(self.settings, 'w') as f:
            f.write(settings)

    def append(self, settings):
        with open(self.settings, 'a') as f:
            f.write(settings)

    def recorded(self):
        with open(self.record) as f:
            return [line.rstrip('\n') for line in f]

    def lines(self, method):
        return [line for line in self.recorded() if line.startswith('call ' + method)]

    def calls(self, method):
        return len(self.lines(method))

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def keep(self, name):
        """Copies the host's folder (settings, record, log) out of the test's temporary folder, which
        later runs may clean; returns where it went."""
        kept = tempfile.mkdtemp(prefix='velrun-host-%s-' % ''.join(c if c.isalnum() else '-' for c in name)[:60])
        shutil.copytree(self.folder, os.path.join(kept, 'host'), ignore=shutil.ignore_patterns('pipes'),
                        dirs_exist_ok=True)
        return kept

    def stop(self):
        if self.guard is not None:
            self.guard.cancel()
        if self.process.poll() is None:
            self.process.stdin.close()
            assert self.process.wait(timeout=20) == 0, self.log_text()
        assert not self.guard_fired, 'the hang guard stopped the host; its log: ' + self.log


def tcp_road(folder, host_env, tls=None):
    """Prepares the TCP road to a host started in `folder`: the NTLM user file the host reads (into
    `host_env`) and the agent's settings. `tls` is the PEM file of the host's certificate (then the
    agent negotiates TLS). Returns the host's extra options. The client reaches the agent through
    "127.0.0.1" with VELRUN_TEST_FORCE_TCP set: at `tcp_target(host)` in this process (which reads its
    network settings once, so the port goes with the name), or at its registry's ports in a process
    of its own (`client_registry`)."""
    users = os.path.join(folder, 'ntlm-users')
    with open(users, 'w') as f:
        f.write('TESTDOM:alice:secret\n')
    host_env['NTLM_USER_FILE'] = users
    agent = os.path.join(folder, 'agent')
    with open(agent, 'w') as f:
        # NTLM offered (and SSL and encryption options with TLS); both Dml families at version 2.
        f.write('components 35:1:2 46:2:2\n')
        f.write('flags 0x2D\noptions 0x31\nssl 0 1\n' if tls else 'flags 0x09\n')
    extra = ['--agent', agent, '--port', '0', '--discovery-port', '0']
    if tls:
        extra += ['--tls', 'file://' + tls]
    return extra


def tls_certificate(folder, monkeypatch):
    """A certificate for the host, named as its discovery answer names the computer (the name the client
    verifies) and itself a root of a temporary store that this process and its children read; the PEM
    file with its key, for `tcp_road(tls=...)`."""
    key, certificate = os.path.join(folder, 'host.key'), os.path.join(folder, 'host.crt')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                    '-keyout', key, '-out', certificate, '-days', '2', '-subj', '/CN=velrun-test-host',
                    '-addext', 'subjectAltName=DNS:velrun-test-host'], check=True, capture_output=True)
    with open(certificate) as f:
        certificate_text = f.read()
    pem = os.path.join(folder, 'host.pem')
    with open(key) as f, open(pem, 'w') as out:
        out.write(f.read() + certificate_text)
    roots = os.path.join(folder, 'certificates', 'LM', 'Root')
    os.makedirs(roots)
    with open(os.path.join(roots, 'host.pem'), 'w') as f:
        f.write(certificate_text)
    monkeypatch.setenv('VELRUN_CERT_DIR', os.path.join(folder, 'certificates'))
    return pem


def tcp_target(host):
    return '127.0.0.1:%d' % host.ports['session']


def client_registry(folder, host, monkeypatch, tls=False, ports=True):
    """A registry folder for a client: the client's encryption policy (TLS with the server verified, or
    none) and, with `ports`, the host's session and discovery ports ("ServerTCPPort", "ServerUDPPort"),
    which only a process of its own reads (the ports of the first registry a process reads stay)."""
    registry = os.path.join(folder, 'client-registry')
    os.mkdir(registry)
    with monkeypatch.context() as scope:
        scope.setenv('VELRUN_REGISTRY_DIR', registry)
        hive = velrun.registry.open_system_hive(hive='HKLM', readonly=False)
        if ports:
            agent = hive.subkeys.create('SOFTWARE\\Velmora\\Agent')
            agent.values.create('ServerTCPPort', host.ports['session'])
            agent.values.create('ServerUDPPort', host.ports['discovery'])
        policy = hive.subkeys.create('SOFTWARE\\Policies\\Velmora\\Encryption\\Client')
        policy.values.create('ClientEncryption', 1 if tls else 0)
        policy.values.create('CertificateAuthentication', 1 if tls else 0)
    return registry
