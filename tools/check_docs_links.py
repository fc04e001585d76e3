#!/usr/bin/env python3
"""Fails when a page under docs/ is reached by no chain of clickable links from README.md, when a
link names no file, or when a link's "#anchor" names no heading of its page.

A link is a Markdown link `[text](target)` outside code (fenced blocks and `code spans` are left
out, as a reader cannot click there), relative to the page that holds it; web addresses are not
followed. A page's path written as text ("docs/NAME.md") is no link. An anchor is checked against
the headings of the page it points into (the page itself for "#anchor"), named as the renderers
of Markdown name them: lower case, punctuation other than "-" and "_" dropped, blanks become "-",
and a repeated name gets "-1", "-2", .... Usage: check_docs_links.py [ROOT]
"""
import os
import re
import sys

MARKDOWN_LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
CODE_SPAN = re.compile(r'(`+)((?:(?!\n[ \t]*\n).)+?)\1', re.S)  # within a paragraph
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')


def without_fences(text):
    """The text of a page without its fenced code blocks (lines kept, so that a fault's line number
    stays right)."""
    lines = []
    fence = None
    for line in text.split('\n'):
        match = FENCE.match(line)
        if fence is None and match:
            fence = match.group(1)
            lines.append('')
        elif fence is not None:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
                fence = None
            lines.append('')
        else:
            lines.append(line)
    return '\n'.join(lines)


def prose(text):
    """The text of a page without its code: fenced blocks and code spans."""
    return CODE_SPAN.sub(lambda m: ' ' * len(m.group(0)), without_fences(text))


def slug(heading):
    """The anchor a renderer gives a heading's text."""
    text = re.sub(r'`([^`]*)`', r'\1', heading)
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', text)
    text = text.strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(text):
    """The anchors of a page's headings (outside code)."""
    names = set()
    seen = {}
    for line in without_fences(text).split('\n'):
        match = HEADING.match(line)
        if not match:
            continue
        name = slug(match.group(2))
        count = seen.get(name, 0)
        seen[name] = count + 1
        names.add(name if count == 0 else '%s-%d' % (name, count))
    return names


def read(root, page):
    with open(os.path.join(root, page), encoding='utf-8') as f:
        return f.read()


def links(text, page):
    """Yields (target path or None for the page itself, anchor or None, as written, line) for every
    clickable link of `page` (a path relative to the top of the tree) whose text is `text`."""
    folder = os.path.dirname(page)
    body = prose(text)
    for match in MARKDOWN_LINK.finditer(body):
        target = match.group(1)
        line = body.count('\n', 0, match.start()) + 1
        if re.match(r'^[a-zA-Z][a-zA-Z0-9+.-]*:', target):
            continue  # a web address or another scheme
        path, _, anchor = target.partition('#')
        resolved = os.path.normpath(os.path.join(folder, path)) if path else None
        yield resolved, anchor or None, target, line


def check(root):
    """Returns the list of faults: links that name no file or no heading, then pages nobody reaches."""
    faults = []
    reached = set()
    pending = ['README.md']
    headings = {}

    def anchors_of(path):
        if path not in headings:
            headings[path] = anchors(read(root, path))
        return headings[path]

    while pending:
        page = pending.pop()
        if page in reached:
            continue
        reached.add(page)
        for path, anchor, written, line in links(read(root, page), page):
            target = path or page
            if not os.path.exists(os.path.join(root, target)):
                faults.append('%s:%d: the link "%s" names no file' % (page, line, written))
                continue
            if anchor is not None and target.endswith('.md') and anchor not in anchors_of(target):
                faults.append('%s:%d: the link "%s" names no heading of %s' % (page, line, written, target))
            if target.endswith('.md') and target not in reached:
                pending.append(target)
    docs = os.path.join(root, 'docs')
    for name in sorted(os.listdir(docs)):
        page = os.path.join('docs', name)
        if name.endswith('.md') and page not in reached:
            faults.append('%s: no chain of clickable links from README.md reaches it' % page)
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
