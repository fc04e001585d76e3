#!/usr/bin/env python3
"""Writes the message catalogue file from the catalogue sources.

Layout: u32 entry count, u32 text-block size, one u32 offset per entry (into the block), then the
block of NUL-terminated texts; wide entries (UTF-16LE, two-byte NUL) first, then narrow ones (UTF-8
bytes, one NUL). All integers little-endian.

usage: gen_catalogue.py SRC/common/catalogue/messages.def OUT.msg
"""
import os
import re
import struct
import sys

ENTRY = re.compile(r'^\s*VELRUN_(WIDE|NARROW)\(\s*(\w+)\s*,\s*(.*)\)\s*$')
INCLUDE = re.compile(r'^\s*#include\s+"([^"]+)"\s*$')
ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '"': '"', '\\': '\\', "'": "'", '0': '\0'}


def parse_literals(text, where):
    """Concatenates the C string literals of `text` ("a" "b"), decoding the simple escapes."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
            continue
        if c != '"':
            raise SystemExit(f'{where}: expected a string literal')
        i += 1
        while True:
            if i >= len(text):
                raise SystemExit(f'{where}: unterminated string literal')
            c = text[i]
            if c == '"':
                i += 1
                break
            if c == '\\':
                e = text[i + 1]
                if e == 'x':
                    m = re.match(r'[0-9A-Fa-f]+', text[i + 2:])
                    out.append(chr(int(m.group(0), 16)))
                    i += 2 + len(m.group(0))
                    continue
                if e == 'u':
                    out.append(chr(int(text[i + 2:i + 6], 16)))
                    i += 6
                    continue
                out.append(ESCAPES[e])
                i += 2
                continue
            out.append(c)
            i += 1
    return ''.join(out)


def read_entries(path, src_root, entries, seen):
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            where = f'{path}:{n}'
            m = INCLUDE.match(line)
            if m:
                read_entries(os.path.join(src_root, m.group(1)), src_root, entries, seen)
                continue
            m = ENTRY.match(line)
            if not m:
                if line.strip() and not line.strip().startswith('//'):
                    raise SystemExit(f'{where}: not a catalogue entry')
                continue
            kind, name, literal = m.groups()
            if name in seen:
                raise SystemExit(f'{where}: entry {name} is defined twice')
            seen.add(name)
            entries.append((kind, name, parse_literals(literal, where)))


def main():
    source, output = sys.argv[1], sys.argv[2]
    src_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(source))))
    entries = []
    read_entries(source, src_root, entries, set())
    ordered = [e for e in entries if e[0] == 'WIDE'] + [e for e in entries if e[0] == 'NARROW']
    block, offsets = bytearray(), []
    for kind, _, text in ordered:
        offsets.append(len(block))
        if kind == 'WIDE':
            block += text.encode('utf-16-le', 'surrogatepass') + b'\0\0'
        else:
            block += text.encode('utf-8') + b'\0'
    data = struct.pack('<II', len(ordered), len(block))
    data += struct.pack(f'<{len(offsets)}I', *offsets) + bytes(block)
    tmp = output + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, output)


if __name__ == '__main__':
    main()
