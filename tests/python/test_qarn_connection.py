"""velrun.qarn over a Connection to the test host: the global tree through the connection's remote
Dml client, and what a connection's item tree refuses."""
import velrun
from conftest import chain_codes, error_of
from test_connection import guid_text, host  # noqa: F401 (the test host fixture)

c = velrun.common
con = velrun.connectivity
q = velrun.qarn

ROOT = ('.', 'engine::virtual_root')


def root_unit():
    return q.Item(value={'key': ROOT, 'name': '', 'display_name': 'Root', 'parents': []}).to_unit()


def serve_as_every_view(host, connection, unit):
    """The scripted host answers every static view with `unit`: its text as the host read it."""
    connection.dml.create(unit)
    text = host.lines('RegisterObject')[-1].split(' object=', 1)[1]
    host.write('snapshot %s\n' % text)


def test_the_tree_of_a_connection_goes_through_its_remote_dml_client(host):
    connection = con.Connection('zoq', user_data='mine')
    serve_as_every_view(host, connection, root_unit())
    service = connection.qarn
    assert isinstance(service, q.QarnService) and service is not connection.qarn
    tree = service.open_global_tree()
    assert tree.root.key == ROOT and tree.root.display_name == 'Root'
    assert tree.session_id == connection.id
    # The root was asked for by its key, as an item, in the connection's browsing session.
    opened = host.lines('OpenStaticView')[-1]
    assert '"Qarn::Qlm::Item"' in opened and '"engine::virtual_root"' in opened
    assert '"BrowsingSession").Guid(%s)' % guid_text(connection.id) in opened
    # The local road of "zoq" has no item-tree proxy: no target machine.
    error = error_of(service.open_global_tree, target_machine=c.create_guid())
    assert chain_codes(error) == [0x01FA0039] and guid_text(connection.id) in error.text

    connection.close()
    assert chain_codes(error_of(tree.select_children, key=ROOT))[0] == 0x01FA0013
    assert chain_codes(error_of(service.open_global_tree))[0] == 0x01FA0013
    assert chain_codes(error_of(lambda: connection.qarn)) == [0x01FA0012]


def test_a_service_without_the_item_tree_refuses_it(host):
    with con.Connection('dml') as dml:
        error = error_of(lambda: dml.qarn)
        assert chain_codes(error) == [0x01FA0037]
        assert error.text == "Underlying connection '%s' does not support QARN functionality." % guid_text(dml.id)
        assert host.calls('OpenStaticView') == 0
