"""tools/run-fuzz.sh runs each harness within a bound (a hang in its start-up fails it in time) and prints
each failure report whole."""
import os
import shutil
import stat
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def fake_tree(tmp_path, harnesses):
    """A tree with tools/run-fuzz.sh, a seed per harness and, in build/, each harness as a shell script."""
    (tmp_path / 'tools').mkdir()
    shutil.copy(os.path.join(ROOT, 'tools', 'run-fuzz.sh'), tmp_path / 'tools' / 'run-fuzz.sh')
    build = tmp_path / 'build'
    build.mkdir()
    for name, script in harnesses.items():
        seeds = tmp_path / 'fuzz' / 'corpus' / name
        seeds.mkdir(parents=True)
        (seeds / 'seed').write_bytes(b'seed')
        program = build / (name + '_fuzzer')
        program.write_text('#!/bin/sh\n' + script)
        program.chmod(program.stat().st_mode | stat.S_IXUSR)
    work = tmp_path / 'work'
    work.mkdir()
    return build, work


def run_one(tmp_path, build, work, name, hang, seconds=1):
    return subprocess.Popen(['bash', str(tmp_path / 'tools' / 'run-fuzz.sh'), '--one', name, str(build), str(seconds),
                             str(work), str(hang)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def test_a_harness_that_hangs_at_start_fails_within_its_bound(tmp_path):
    build, work = fake_tree(tmp_path, {'hang': 'exec sleep 600\n'})
    started = time.monotonic()
    run = run_one(tmp_path, build, work, 'hang', hang=2)
    out, err = run.communicate(timeout=120)
    assert run.returncode != 0
    assert time.monotonic() - started < 60
    assert 'hang_fuzzer FAILED (seeds): it hung' in err, err


def test_a_passing_harness_passes(tmp_path):
    build, work = fake_tree(tmp_path, {'fine': 'exit 0\n'})
    run = run_one(tmp_path, build, work, 'fine', hang=30)
    out, err = run.communicate(timeout=120)
    assert run.returncode == 0 and 'fine_fuzzer passed' in out, (out, err)


def test_failure_reports_do_not_interleave(tmp_path):
    # Each harness fails slowly, line by line, as a log tail and the failing inputs are printed.
    noisy = 'i=0; while [ $i -lt 50 ]; do echo "line $i of $0"; i=$((i+1)); done; exit 3\n'
    names = ['one', 'two', 'three', 'four']
    build, work = fake_tree(tmp_path, {name: noisy for name in names})
    runs = [run_one(tmp_path, build, work, name, hang=30) for name in names]
    reports = [run.communicate(timeout=120)[1] for run in runs]
    assert all(run.returncode != 0 for run in runs)
    # Written to one stream, as xargs writes them: each report's lines stay together.
    joined = subprocess.run(
        ['bash', '-c', ' & '.join('bash %s --one %s %s 1 %s 30' % (tmp_path / 'tools' / 'run-fuzz.sh', n, build, work)
                                  for n in names) + '; wait'],
        capture_output=True, text=True, timeout=120).stderr
    for name, report in zip(names, reports):
        assert report.startswith('fuzz: %s_fuzzer FAILED (exit 3, seeds)' % name), report
        block = [line for line in joined.splitlines()]
        first = block.index('fuzz: %s_fuzzer FAILED (exit 3, seeds); its log:' % name)
        body = block[first + 1:first + 51]
        assert all(('%s_fuzzer' % name) in line for line in body), body
