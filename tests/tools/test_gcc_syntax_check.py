"""tools/gcc_syntax_check.py fails on a warning only gcc gives, and passes a clean tree."""
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CLEAN = 'int twice(int x) { return 2 * x; }\n'
# `if (...) CHECK(...);` with CHECK hiding an if/else, as gtest's EXPECT_EQ does: gcc warns of the
# ambiguous else (-Wdangling-else, in -Wall), clang says nothing.
DANGLING = ('#define CHECK(c) switch (0) case 0: default: if (c) ; else (void)0\n'
            'int f(int a, int b) { if (a) CHECK(b); return 0; }\n')


def tree(tmp_path, sources):
    """A build folder whose compile_commands.json compiles each source as CMake's gcc tree does."""
    build = tmp_path / 'build'
    build.mkdir()
    entries = []
    for name, text in sources.items():
        source = tmp_path / name
        source.write_text(text)
        entries.append({'directory': str(build), 'file': str(source),
                        'command': 'g++ -std=c++17 -Wall -Wextra -Werror -o obj/%s.o -c %s' % (name, source)})
    (build / 'compile_commands.json').write_text(json.dumps(entries))
    return build


def check(build):
    return subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'gcc_syntax_check.py'), str(build), '2'],
                          capture_output=True, text=True, timeout=120)


def test_a_gcc_warning_fails_the_check_and_a_clean_tree_passes(tmp_path):
    build = tree(tmp_path, {'clean.cpp': CLEAN, 'dangling.cpp': DANGLING})
    done = check(build)
    assert done.returncode != 0
    assert 'dangling.cpp' in done.stdout and 'dangling-else' in done.stdout
    assert 'do not compile cleanly' in done.stderr
    assert not list(build.rglob('*.o'))  # syntax only: no object is written

    (tmp_path / 'dangling.cpp').write_text(CLEAN.replace('twice', 'thrice'))
    done = check(build)
    assert done.returncode == 0, done.stdout + done.stderr
    # A second run compiles only what changed since.
    assert 'clean.cpp' not in done.stdout and 'dangling.cpp' in done.stdout
