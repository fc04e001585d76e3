#!/usr/bin/env python3
"""Compiles every source of a gcc build tree for its warnings alone (-fsyntax-only), as ninja jobs.

Usage: gcc_syntax_check.py BUILD_DIR [JOBS]

BUILD_DIR is a tree configured with gcc and -DVELRUN_WERROR=ON (tools/run-tests.sh configures
build/gcc-syntax). Its precompiled headers are built first by the tree's own ninja; then every
other entry of compile_commands.json is compiled with -fsyntax-only from a ninja file of its own
(BUILD_DIR/syntax/build.ninja), which records each source's headers, so that a second run checks
only what changed. Exits non-zero when a source does not compile or warns; ninja prints the
compiler's messages. No object file is written: gcc's front end gives the warnings that matter
here (its middle-end warnings need the optimiser, which a full build of `tools/build.sh` runs).
"""
import json
import os
import shlex
import subprocess
import sys


def ninja_escape(text):
    return text.replace('$', '$$').replace(' ', '$ ').replace(':', '$:')


def split_entry(entry):
    """Returns (arguments without -o, output path, precompiled header or None) for one entry."""
    arguments = shlex.split(entry['command'])
    output = None
    header = None
    kept = []
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if argument == '-o':
            output = arguments[index + 1]
            index += 2
            continue
        if argument == '-include' and arguments[index + 1].endswith('cmake_pch.hxx'):
            header = arguments[index + 1]
        kept.append(argument)
        index += 1
    if output is not None and not os.path.isabs(output):
        output = os.path.join(entry['directory'], output)
    return kept, output, header


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = sys.argv[2] if len(sys.argv) > 2 else str(os.cpu_count() or 1)
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)

    headers = []  # the precompiled headers, built by the tree's ninja
    sources = []
    for entry in entries:
        arguments, output, header = split_entry(entry)
        if output is None:
            continue
        if output.endswith('.gch'):
            headers.append(os.path.relpath(output, build))
        else:
            sources.append((entry, arguments, output, header))

    if headers:
        subprocess.run(['ninja', '-C', build, '-j', jobs] + headers, check=True, stdout=subprocess.DEVNULL)

    folder = os.path.join(build, 'syntax')
    os.makedirs(folder, exist_ok=True)
    lines = [
        'ninja_required_version = 1.10',
        'rule check',
        '  command = cd $dir && $arguments -fsyntax-only -MD -MF $out.d && touch $out',
        '  depfile = $out.d',
        '  deps = gcc',
        '  description = gcc -fsyntax-only $in',
        '',
    ]
    for entry, arguments, output, header in sources:
        stamp = os.path.join(folder, os.path.relpath(output, build) + '.checked')
        implicit = ' | ' + ninja_escape(header + '.gch') if header else ''
        lines.append('build %s: check %s%s' % (ninja_escape(stamp), ninja_escape(entry['file']), implicit))
        lines.append('  dir = %s' % entry['directory'])
        lines.append('  arguments = %s' % ' '.join(shlex.quote(a) for a in arguments).replace('$', '$$'))
    with open(os.path.join(folder, 'build.ninja'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')
    for _, _, output, _ in sources:
        os.makedirs(os.path.dirname(os.path.join(folder, os.path.relpath(output, build))), exist_ok=True)
    result = subprocess.run(['ninja', '-C', folder, '-k', '0', '-j', jobs])
    if result.returncode != 0:
        print('gcc check: sources above do not compile cleanly with gcc -Werror', file=sys.stderr)
    return result.returncode


if __name__ == '__main__':
    sys.exit(main())
