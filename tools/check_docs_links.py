#!/usr/bin/env python3
"""Fails when a page under docs/ is reached by no chain of links from README.md, or when a link
names no file.

A link is a Markdown link `[text](target)` (relative to the page that holds it; web addresses and
anchors within the page are not followed), or a page named by its path from the top of the tree,
`docs/NAME.md`, as the pages name each other in their text. Usage: check_docs_links.py [ROOT]
"""
import os
import re
import sys

MARKDOWN_LINK = re.compile(r'\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
PAGE_NAME = re.compile(r'(?<![\w/.-])(docs/[\w.-]+\.md)\b')


def links(root, page):
    """Yields (target path, as written) for every link of `page` (a path relative to `root`)."""
    with open(os.path.join(root, page), encoding='utf-8') as f:
        text = f.read()
    folder = os.path.dirname(page)
    for match in MARKDOWN_LINK.finditer(text):
        target = match.group(1)
        if re.match(r'^[a-z]+:', target) or target.startswith('#'):
            continue
        path = target.split('#', 1)[0]
        yield os.path.normpath(os.path.join(folder, path)), target
    for match in PAGE_NAME.finditer(text):
        yield os.path.normpath(match.group(1)), match.group(1)


def check(root):
    """Returns the list of faults: links that name no file, then pages nobody reaches."""
    faults = []
    reached = set()
    pending = ['README.md']
    while pending:
        page = pending.pop()
        if page in reached:
            continue
        reached.add(page)
        for path, written in links(root, page):
            if not os.path.exists(os.path.join(root, path)):
                faults.append('%s: the link "%s" names no file' % (page, written))
            elif path.endswith('.md') and path not in reached:
                pending.append(path)
    docs = os.path.join(root, 'docs')
    for name in sorted(os.listdir(docs)):
        page = os.path.join('docs', name)
        if name.endswith('.md') and page not in reached:
            faults.append('%s: no chain of links from README.md reaches it' % page)
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
