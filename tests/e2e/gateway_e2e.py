#!/usr/bin/python3
"""End-to-end tests of the MOS gateway in the real scheduler: the initial
logic starts the gateway, which opens its server port with the MOS parser
from bin/parser; a peer writes raw MOS on a socket."""

import signal
import socket

import e2e_support as support
from e2e_support import *  # noqa: F401,F403

GATEWAY_HANDLER = (
    '<handler type="gateway" name="gateway"><log_level>95</log_level>'
    "<config_path>/gwconfig</config_path><system_path>/gwsystem</system_path></handler>"
)


def gateway_document(case, ncs_port):
    text = document(case.port)
    text = text.replace("</scheduler>", GATEWAY_HANDLER + "</scheduler>", 1)
    text = text.replace(
        '<logic><entry name="init"/></logic>',
        '<logic><entry name="init"><gateway action="start"/></entry></logic>\n'
        '  <entry name="gwconfig"/>\n'
        '  <entry name="gwsystem">'
        '<entry name="parsers"><entry name="mosreader" type="mos" dllname="mosreader.par"/></entry>'
        '<entry name="ports"><entry name="NCS-RO-server" parser_type="mos" port="%d"/></entry>'
        "</entry>" % ncs_port,
        1,
    )
    return text


RO_CREATE = (
    "<mos><mosID>M</mosID><ncsID>N</ncsID><roCreate><roID>R1</roID><roSlug>S</roSlug></roCreate></mos>"
)


class GatewayTest(Case):
    def test_raw_mos_is_dispatched_and_sigterm_with_a_peer_ends_cleanly(self):
        ncs_port = free_port()
        self.write_doc(gateway_document(self, ncs_port))
        p = self.start(["-a", self.data, "-l", "95", self.doc])
        p.running()
        p.wait_for(r"Gateway started\.")
        peer = connect(ncs_port)
        try:
            peer.sendall(RO_CREATE.encode())
            p.wait_for(
                r"Dispatching message: \{id='0', from_actor_type='NCS-RO-server', "
                r"message_type='roCreate', message_context='"
            )
            # The peer stays connected while the program is stopped.
            p.signal(signal.SIGTERM)
            self.assertEqual(p.wait(), 0, p.stderr())
        finally:
            peer.close()
        self.assertIn("Stopping gateway.", p.stderr() + self.log_text())


if __name__ == "__main__":
    main()
