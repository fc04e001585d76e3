"""velrun.plain.mem_stat and mem_get: the units a script holds, by the call stack that made them, and the
leak line. Each case runs in a fresh interpreter: the totals live as long as the process."""
import ast

import pytest

import velrun

EMPTY = "{\n'total_allocated_size_max': %d,\n'total_allocated_size_now': 0,\n'frames': []\n}"


def run(python, code):
    done = python(code)
    assert done.returncode == 0, done.stderr
    return done


def test_fresh_process_reports_nothing(python):
    done = run(python, """
        import velrun
        print(repr(velrun.plain.mem_stat()))
        print(repr(velrun.plain.NULL_OBJECT.traits and velrun.plain.mem_stat()))
    """)
    first, second = done.stdout.splitlines()
    assert ast.literal_eval(first) == EMPTY % 0
    assert ast.literal_eval(second) == EMPTY % 0


def test_frames_ids_and_restart(python):
    done = run(python, """
        import ast, velrun
        p = velrun.plain
        units = [p.Unit(i) for i in range(10)]
        size = p.size_in_bytes(units[0])
        del units[7], units[3:6]
        report = p.mem_stat()
        print(repr(report))
        frame, = ast.literal_eval(report)['frames']
        print(frame['objects_ids'], frame['objects_count'], frame['allocated_size'] == 6 * size, 'details' in frame)
        print(repr(p.mem_get(1)), repr(p.mem_get(4)), repr(p.mem_get(0)), repr(p.mem_get(99)))
        units = None
        units = [p.Unit(i) for i in range(6)][3:5]
        print(ast.literal_eval(p.mem_stat())['frames'][0]['objects_ids'])
        units = None
        units = [p.Unit(i) for i in range(6)][3:6]
        print(ast.literal_eval(p.mem_stat())['frames'][0]['objects_ids'])
        units = None
        print(repr(p.mem_stat()))
        again = p.Unit('x')
        print(ast.literal_eval(p.mem_stat())['frames'][0]['objects_ids'])
    """)
    lines = done.stdout.splitlines()
    report = ast.literal_eval(lines[0])
    assert report.startswith("{\n'total_allocated_size_max': ")
    assert "'frames': [{\n    'stack': r'<string>(4)|<string>(4)',\n    'allocated_size': " in report
    assert report.endswith("    'objects_ids': ['1:3',7,9,10],\n}]}")
    parsed = ast.literal_eval(report)
    assert parsed['total_allocated_size_max'] >= parsed['total_allocated_size_now'] > 0
    assert lines[1] == "['1:3', 7, 9, 10] 6 True False"
    assert lines[2] == repr("[\n    ('', 'sqword', 0),\n]") + " '' '' ''"
    assert lines[3] == '[4, 5]'
    assert lines[4] == "['4:6']"
    stat = ast.literal_eval(lines[5])
    max_size = ast.literal_eval(stat)['total_allocated_size_max']
    assert stat == EMPTY % max_size and max_size == parsed['total_allocated_size_max']
    assert lines[6] == '[1]'


def test_frames_are_ordered_by_size(python):
    done = run(python, """
        import ast, velrun
        p = velrun.plain
        small = p.Unit(1)
        big = [p.Unit('x' * 100) for _ in range(3)]
        frames = ast.literal_eval(p.mem_stat())['frames']
        print([f['objects_ids'] for f in frames])
        trait_values = list(p.Unit(1, traits=[('a', 1), ('b', 2), ('c', 3), ('d', 4)]).traits)
        print(ast.literal_eval(p.mem_stat())['frames'][1]['objects_ids'])
    """)
    lines = done.stdout.splitlines()
    assert lines[0] == "[['2:4'], [1]]"
    assert lines[1] == "['6:9']"  # the unit of line 8 (id 5) is gone; its four trait copies remain


def test_deep_stacks_apart_only_far_out_are_two_frames(python):
    # Twelve frames alike from the unit up; only the outermost call's line differs.
    done = run(python, """
        import ast, velrun
        p = velrun.plain
        def down(n):
            return p.Unit(n) if n == 0 else down(n - 1)
        a = down(10)
        b = down(10)
        c = [down(10) for _ in range(2)]
        frames = ast.literal_eval(p.mem_stat())['frames']
        print(len(frames), sorted(f['objects_count'] for f in frames))
        print(len({f['stack'] for f in frames}))
    """)
    assert done.stdout.splitlines() == ['3 [1, 1, 2]', '3']


def test_alternating_stacks_and_generator_frames(python):
    # Captures from two places in turn, and from a generator resumed by two callers.
    done = run(python, """
        import ast, velrun
        p = velrun.plain
        def make(v):
            return p.Unit(v)
        def gen():
            while True:
                yield p.Unit(0)
        g = gen()
        units = []
        for i in range(3):
            units.append(make(i))
            units.append(p.Unit(i))
            units.append(next(g))
        units.append(next(g))
        frames = ast.literal_eval(p.mem_stat())['frames']
        print({f['stack']: f['objects_ids'] for f in frames})
    """)
    assert ast.literal_eval(done.stdout) == {
        '<string>(5)|<string>(12)': [1, 4, 7],
        '<string>(13)': [2, 5, 8],
        '<string>(8)|<string>(14)': [3, 6, 9],
        '<string>(8)|<string>(15)': [10],
    }


def test_many_units_dropped_out_of_order(python):
    # Every tenth of 300 units stays: ids, sizes and texts of those alone, and new ids go on from the last.
    done = run(python, """
        import ast, velrun
        p = velrun.plain
        units = [p.Unit(i) for i in range(300)]
        kept = units[::10]
        units = None
        frame, = ast.literal_eval(p.mem_stat())['frames']
        print(frame['objects_ids'] == list(range(1, 301, 10)), frame['objects_count'])
        print(frame['allocated_size'] == sum(p.size_in_bytes(u) for u in kept))
        print(repr(p.mem_get(21)), repr(p.mem_get(22)))
        kept.append(p.Unit('x'))
        del kept[1:29]
        print(sorted(i for f in ast.literal_eval(p.mem_stat())['frames'] for i in f['objects_ids']))
    """)
    assert done.stdout.splitlines() == [
        'True 30',
        'True',
        repr("[\n    ('', 'sqword', 20),\n]") + " ''",
        '[1, 291, 301]',
    ]


needs_hooks = pytest.mark.skipif(not hasattr(velrun.plain, '_test_track'), reason='test entries not built')


@needs_hooks
def test_details_per_action(python):
    done = run(python, """
        import ast, velrun
        p = velrun.plain
        same = [p._test_track(i, 15, 7) for i in range(2)]
        mixed = [p._test_track(i, 6, a) for i, a in ((1, 0), (2, 9), (3, 9))]
        print(repr(p.mem_stat()))
    """)
    report = ast.literal_eval(done.stdout)
    one, two = ast.literal_eval(report)['frames']
    assert [d['action_id'] for d in one['details']] == [9, 0] or [d['action_id'] for d in two['details']] == [9, 0]
    assert "    'details': [{\n        'action_id': 7,\n" in report
    assert "    }    ,\n{\n        'action_id': 0," in report
    by_stack = {f['stack']: f for f in (one, two)}
    assert by_stack['<string>(4)|<string>(4)']['details'] == [
        {'action_id': 7, 'allocated_size': by_stack['<string>(4)|<string>(4)']['allocated_size'], 'objects_count': 2,
         'objects_ids': [1, 2]}]
    assert [d['objects_ids'] for d in by_stack['<string>(5)|<string>(5)']['details']] == [[4, 5], [3]]


@needs_hooks
def test_leak_line(python):
    done = run(python, """
        import velrun
        p = velrun.plain
        held = p.Unit({'a': 1})
        p._test_hold_root(held)
        held = None
        alone = p.Unit(2)
        alone = None
        credentials = velrun.common.Credentials('alice', 's3cret-pass').to_unit()
        print(repr(p.mem_get(1)))  # ids start at 1 again: nothing was tracked any more
        p._test_hold_root(credentials)
        credentials = None
    """)
    assert 's3cret-pass' not in done.stdout + done.stderr
    assert "('.Password', 'string', '********')" in done.stdout and 'alice' in done.stdout
    lines = [line for line in done.stderr.splitlines() if 'memory leak' in line]
    assert len(lines) == 2
    assert lines[0] == '# velrun: Error 0x1fa0001: Detected internal memory leak(allocactor=14, action=0) ' \
                       'for the following object: ['
    assert 'allocactor=1, action=0' in lines[1]
    assert "# |     ('.a', 'sqword', 1),\n# | ]\n" in done.stderr
    assert '# | stack: <string>(4)\n' in done.stderr  # where the unit was made


def test_units_over_a_stored_version_count_once_and_are_no_leak(python):
    # A local database hands its stored versions out, shared: two selects, a report message and a
    # created message of the same unchanged object are one unit for the totals (the messages' keys,
    # the one key inside it, another); an update makes a
    # new version and leaves the one a script holds as it was; letting go of a shared unit while the
    # store keeps it is no leak.
    done = run(python, """
        import ast, velrun
        p, c, dml = velrun.plain, velrun.common, velrun.dml
        db = velrun.connectivity.DmlDatabase('in-memory://')
        key = p.Unit(c.Guid('00000001-0000-0000-0000-000000000000'), [('PrimaryKey', None)])
        view = dml.ViewSpec({'Color': 'red'})
        queue = c.Queue()
        action = db.dml.subscribe(view, queue, report=False)
        def total():
            return ast.literal_eval(p.mem_stat())['total_allocated_size_now']
        def frames():
            return len(ast.literal_eval(p.mem_stat())['frames'])
        base, base_frames = total(), frames()  # the key and the view's pattern
        db.dml.create(p.Unit({'ID': key, 'Color': 'red', 'Text': 'x' * 1000}, traits=[('Is', 'T')]))
        created = queue.get(timeout=10)
        one = db.dml.select1(view)
        size, key_size = p.size_in_bytes(one), p.size_in_bytes(created.key)
        two = db.dml.select1(view)
        reported = c.Queue()
        db.dml.report(view, reported)
        report = reported.get(timeout=10)
        held = [report.object, created.object, one, two]
        print(total() - base == size + key_size, frames() - base_frames)
        db.dml.update(key=key, diff={'Text': 'y'})
        after = db.dml.select1(view)
        print(one['Text'].assemble()[1][:3], after['Text'].assemble()[1],
              total() - base == size + key_size + p.size_in_bytes(after))
        c.cancel_action(action)
        held = one = two = after = report = created = None
        print(total() - base)
        db.close()
    """)
    assert done.stdout.splitlines() == ['True 4', 'xxx y True', '0']
    assert 'memory leak' not in done.stderr
