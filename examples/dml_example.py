"""Dml from Python: a local database in a second-schema SQLite file, then the same through a connection
to a service process.

Opens the database, creates objects, selects them, subscribes to the red ones into a queue, then
updates and deletes objects and prints every message that arrives: the initial report, the
end-of-report marker, the created, updated and deleted objects, and the completion once the
subscription is cancelled. The remote part starts the project's test host serving an in-memory Dml
core on a temporary pipe folder, connects to it with `Connection("dml")`, does the same over the
connection and stops the host.
"""
import os
import shutil
import subprocess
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


def tour(service):
    """Creates, selects, subscribes, updates and deletes through a Dml service, printing what arrives."""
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


def local_part(folder):
    print('=== a local database in a "sqlite-v2://" file')
    database = connectivity.DmlDatabase(f'sqlite-v2://{os.path.join(folder, "items.db3")}', user_data='example')
    tour(database.dml)
    database.close()


def host_program():
    """The test host built beside the module (tools/run-example.sh builds it), or where VELRUN_TEST_HOST says."""
    return os.environ.get('VELRUN_TEST_HOST') or os.path.join(os.path.dirname(velrun.__file__), 'tests',
                                                               'velrun_test_host')


def remote_part(folder):
    print('=== the same through a connection to a service process (the test host, in-memory core)')
    if not os.path.exists(host_program()):
        print(f'no test host at {host_program()}: build it with -DVELRUN_TEST_HOST=ON (tools/run-example.sh does)')
        return
    pipes = os.path.join(folder, 'pipes')
    os.mkdir(pipes, 0o700)
    host = subprocess.Popen([host_program(), '--pipe-dir', pipes, '--registry', os.path.join(folder, 'registry'),
                             '--core', 'in-memory://'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if 'ready' not in (line.strip() for line in host.stdout):
            raise SystemExit('the test host did not start')
        os.environ['VELRUN_PIPE_DIR'] = pipes  # this process's local pipes are the host's
        ends = common.Queue()
        connection = connectivity.Connection('dml', queue=ends, user_data='example connection')
        print(f'connected to {connection.service_name} as {connection.user_name}')
        tour(connection.dml)
        connection.close()
        end = ends.get(timeout=10)
        print(f'connection closed: {end.status.text} (user data {end.user_data!r})')
    finally:
        host.stdin.close()  # the host stops when its standard input ends
        host.wait(timeout=30)


def main():
    folder = tempfile.mkdtemp(prefix='velrun-dml-')
    try:
        local_part(folder)
        remote_part(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
