#!/usr/bin/env python3
"""Packs the module's resource files into the module archive (a zip, deflated, fixed time stamps).

usage: pack_resources.py OUT.dat NAME=FILE...
"""
import os
import sys
import zipfile


def main():
    output, pairs = sys.argv[1], sys.argv[2:]
    tmp = output + '.tmp'
    with zipfile.ZipFile(tmp, 'w') as archive:
        for pair in pairs:
            name, path = pair.split('=', 1)
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, 'rb') as f:
                archive.writestr(info, f.read())
    os.replace(tmp, output)


if __name__ == '__main__':
    main()
