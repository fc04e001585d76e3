"""A local Dml database in a second-schema SQLite file, from Python.

Opens the database, creates objects, selects them, subscribes to the red ones into a queue, then
updates and deletes objects and prints every message that arrives: the initial report, the
end-of-report marker, the created, updated and deleted objects, and the completion once the
subscription is cancelled.
"""
import os
import shutil
import tempfile

import velrun

common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain
Unit = plain.Unit


def item(number, color, size):
    """A Dml object: a unit with a key, here a GUID property flagged "PrimaryKey"."""
    key = Unit(plain.GUID, common.Guid(f'{number:08X}-0000-4000-8000-000000000000'), [('PrimaryKey', None)])
    return Unit({'ID': key, 'Name': f'item {number}', 'Color': color, 'Size': (plain.DWORD, size)},
                traits=[('Is', 'Example::Item')])


def show(message):
    kind = {common.MESSAGE_TYPE_DML_REPORT: 'report', common.MESSAGE_TYPE_DML_REPORT_COMPLETION: 'end of report',
            common.MESSAGE_TYPE_DML_CREATE: 'created', common.MESSAGE_TYPE_DML_UPDATE: 'updated',
            common.MESSAGE_TYPE_DML_DELETE: 'deleted', common.MESSAGE_TYPE_COMPLETION: 'completion',
            common.MESSAGE_TYPE_EXCEPTION: 'exception'}[message.type_id]
    print(f'--- {kind} (action {message.action_id}, user data {message.user_data!r})')
    print(message)


def next_message(queue):
    message = queue.get(timeout=10)
    if message is None:
        raise SystemExit('no message arrived within 10 seconds')
    show(message)
    return message


def main():
    folder = tempfile.mkdtemp(prefix='velrun-dml-')
    try:
        path = os.path.join(folder, 'items.db3')
        database = connectivity.DmlDatabase(f'sqlite-v2://{path}', user_data='example')
        service = database.dml
        for number, color in enumerate(['red', 'blue', 'red'], start=1):
            service.create(item(number, color, 100 * number))
        reds = dml.ViewSpec({'Color': 'red'})
        print('red items:', sorted(str(unit.Name.ref) for unit in service.select(reds)))
        print('item 2:', service.select1(dml.ViewSpec({'Name': 'item 2'})).Color.ref)

        queue = common.Queue()
        action = service.subscribe(reds, queue, report=True, user_data='red items')
        print(f'subscribed as action {action}; what arrives:')
        while next_message(queue).type_id != common.MESSAGE_TYPE_DML_REPORT_COMPLETION:
            pass
        service.create(item(4, 'red', 400))
        service.create(item(5, 'blue', 500))  # not red: no message
        first_key = dml.get_object_key(item(1, 'red', 100))
        service.update(key=first_key, diff={'Size': (plain.DWORD, 150)})
        service.delete(key=dml.get_object_key(item(3, 'red', 300)))
        for _ in range(3):  # created, updated, deleted
            next_message(queue)
        common.cancel_action(action)
        next_message(queue)  # the completion: the subscription was cancelled

        print('red items now:', sorted(str(unit.Name.ref) for unit in service.select(reds)))
        service.delete(pattern={'Color': 'blue'})
        print('blue items after deleting them by pattern:', len(service.select(dml.ViewSpec({'Color': 'blue'}))))
        database.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
