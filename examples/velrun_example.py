"""A first look at velrun from Python: errors as values and exceptions, GUIDs, blobs, queues and events."""
import threading

import velrun

common = velrun.common
print(f'velrun {common.VERSION_STRING}')

# A Python exception becomes a system error; a script error wraps it with the caller's stack.
try:
    int('twelve')
except ValueError:
    cause = common.get_current_exception_as_error()
error = common.make_script_error_with_suberror(7, 'could not read the job count', cause)

# Thrown, it reaches Python as velrun.Exception carrying the whole chain: text and binary form.
try:
    error.throw()
except velrun.Exception as exc:
    caught = exc.to_error()
    print(exc)
    print(f'module 0x{caught.module:x}, code 0x{caught.code:x}, exit code {caught.to_exit_code()}')
    print('cause:', caught.suberror.text)
    assert bytes(caught) == exc.args[1] == bytes(error)

# GUIDs: one text form, any case in, upper case out, ordered like their texts.
job = common.create_guid()
assert common.Guid(str(job).lower()) == job
print('job', job, 'sorts', 'before' if job < 'FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF' else 'after', 'the largest GUID')

# Blobs: bytes in, base64 out, and back.
blob = common.Blob(b'velrun\x00\x01')
print('blob', blob.to_base64(), bytes(common.Blob(base64=blob.to_base64())))

# Queues carry results and events to the script from other threads; waits release the interpreter lock.
queue = common.Queue()
threading.Timer(0.1, queue.put, args=['hello from another thread']).start()
stop = common.Event(manual=True)
index = common.wait(queue.sentinel, stop, timeout=5)
print('woke on the', ['queue', 'event'][index], '->', queue.get(timeout=1))

# Units: Python values in, navigation by item and attribute, and the assembled form back out.
plain = velrun.plain
job_unit = plain.Unit({'name': 'backup', 'retries': (plain.DWORD, 3), 'hosts': ['alpha', 'beta']},
                      traits=[('Is', 'Job')])
print('unit', job_unit.name.ref, job_unit['hosts'][1].ref, job_unit.retries.type, job_unit.is_instance('Job'))
assert plain.Unit(*job_unit.assemble()) == job_unit
print('bytes', len(bytes(job_unit)), 'merged', job_unit.consolidate({'retries': (plain.DWORD, 5)}).retries.ref)
