#!/usr/bin/env python3
"""Listing children through the global tree against selecting the same Dml objects.

10,000 items below the root of a host connection over an in-memory database:
- velrun: GlobalTree.select_children of the root (items read from their objects, Item objects made);
- floor: DmlService.select of the same item objects (units only).
Prints the time of each (best of ROUNDS), the ratio and the machine's load. Target: 1.5x.

    PYTHONPATH=BUILD python3 bench/python/qarn_bench.py  (BUILD: a build with the tests and test hooks,
    whose capsule test extension registers the host connection)
"""
import os
import time
import uuid

import velrun
import velrun_capsule_test as cap

COUNT = 10000
ROUNDS = 5
TARGET = 1.5

connectivity, dml, plain, qarn = velrun.connectivity, velrun.dml, velrun.plain, velrun.qarn
ROOT = ('.', 'engine::virtual_root')


def best(body):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        body()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    pair = connectivity._test_local_pair('in-memory://')
    connection = uuid.uuid4().bytes_le
    service, error = cap.register_pair(connection, connectivity.PROTO_ZOQ, pair)
    assert error is None
    office = service.dml
    office.create(qarn.ItemType(value={'type_id': 'engine::virtual_root'}).to_unit())
    office.create(qarn.Item(value={'key': ROOT}).to_unit())
    for i in range(COUNT):
        office.create(qarn.Item(value={'key': ('c%05d' % i, 'child'), 'name': 'c%05d' % i,
                                       'display_name': 'Child %d' % i, 'parents': [ROOT]}).to_unit())
    tree = service.qarn.open_global_tree()
    query = dml.ViewSpec(plain.Unit({}, traits=[('Is', 'Qarn::Qlm::Item')]))
    assert len(tree.select_children(key=ROOT)) == COUNT
    assert len(office.select(query)) == COUNT + 1
    velrun_time = best(lambda: tree.select_children(key=ROOT))
    floor_time = best(lambda: office.select(query))
    ratio = velrun_time / floor_time
    print('select_children of %d: %.3f s; DmlService.select: %.3f s; ratio %.2fx (target %.1fx); load %s' %
          (COUNT, velrun_time, floor_time, ratio, TARGET, ' '.join('%.2f' % x for x in os.getloadavg())))
    cap.unregister(connection)


if __name__ == '__main__':
    main()
