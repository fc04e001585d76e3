"""tools/check_docs_links.py: only clickable links outside code reach a page, and an anchor must name a
heading of its page."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, 'tools', 'check_docs_links.py')


def run(tree, files):
    for name, text in files.items():
        path = tree / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding='utf-8')
    result = subprocess.run([sys.executable, CHECK, str(tree)], capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout


@pytest.mark.parametrize('readme, fault', [
    ('[a](docs/a.md) [b](docs/b.md)', None),
    ('[a](docs/a.md) see docs/b.md', 'docs/b.md: no chain'),
    ('[a](docs/a.md)\n\n```sh\ncat docs/b.md  # [b](docs/b.md)\n```\n', 'docs/b.md: no chain'),
    ('[a](docs/a.md)\n\n~~~\n[b](docs/b.md)\n~~~\n', 'docs/b.md: no chain'),
    ('[a](docs/a.md) `[b](docs/b.md)`', 'docs/b.md: no chain'),
    ('[a](docs/a.md) [b](docs/b.md#the-part)', None),
    ('[a](docs/a.md) [b](docs/b.md#the-part-1)', None),
    ('[a](docs/a.md) [b](docs/b.md#nothing)', 'names no heading of docs/b.md'),
    ('[a](docs/a.md) [b](docs/b.md) [here](#top-heading)', None),
    ('[a](docs/a.md) [b](docs/b.md) [here](#no-heading)', 'names no heading of README.md'),
    ('[a](docs/a.md) [b](docs/b.md) [gone](docs/c.md)', 'the link "docs/c.md" names no file'),
    ('[a](docs/a.md) [b](https://example.org/docs/b.md)', 'docs/b.md: no chain'),
])
def test_pages_are_reached_by_clickable_links_only(tmp_path, readme, fault):
    code, out = run(tmp_path, {
        'README.md': '# Top heading\n\n' + readme + '\n',
        'docs/a.md': '# A\n\nText.\n',
        'docs/b.md': '# B\n\n## The part\n\n## The part\n\n```\n# not a heading\n```\n',
    })
    if fault is None:
        assert (code, out) == (0, '')
    else:
        assert code == 1 and fault in out, out


def test_a_page_reached_through_another_page(tmp_path):
    code, out = run(tmp_path, {
        'README.md': '[a](docs/a.md)\n',
        'docs/a.md': 'See [b](b.md#a-heading-with-code-and-punctuation).\n',
        'docs/b.md': '## A heading with `code`, and punctuation!\n',
    })
    assert (code, out) == (0, '')


def test_the_tree_passes():
    result = subprocess.run([sys.executable, CHECK, ROOT], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout
