#!/usr/bin/python3
"""smtp_sink: an SMTP server (aiosmtpd) that accepts every message and stores it with its envelope.

    /usr/bin/python3 smtp_sink.py --host 127.0.0.1 --port 25 --spool DIR --incoming DIR

scripts/mail-servers starts it; tests read what it stored through tests/support/mail_servers.h.
Each accepted message becomes one folder SPOOL/NAME holding
    mail_from   the MAIL FROM address (without < >; empty for the null sender)
    rcpt_to     every RCPT TO address, one a line, in the order given
    data        the DATA bytes exactly as received after dot-unstuffing (line ends included)
NAME sorts in arrival order, also across restarts. The folder is filled under INCOMING (same
file system) and then renamed into SPOOL, so a reader never sees half a message.
Runs with Debian's /usr/bin/python3, which sees Debian's python3-aiosmtpd. Stops on SIGTERM.
"""

import argparse
import asyncio
import itertools
import os
import signal
import time

from aiosmtpd.smtp import SMTP


class SpoolHandler:
    def __init__(self, spool, incoming):
        self.spool = spool
        self.incoming = incoming
        self.counter = itertools.count()

    async def handle_DATA(self, server, session, envelope):
        name = "%020d.%d.%06d" % (time.time_ns(), os.getpid(), next(self.counter))
        folder = os.path.join(self.incoming, name)
        os.mkdir(folder)
        self._write(folder, "mail_from", os.fsencode(envelope.mail_from or ""))
        self._write(folder, "rcpt_to", b"".join(os.fsencode(r) + b"\n" for r in envelope.rcpt_tos))
        self._write(folder, "data", envelope.original_content)
        os.rename(folder, os.path.join(self.spool, name))
        return "250 OK stored as " + name

    @staticmethod
    def _write(folder, name, content):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


async def serve(args):
    handler = SpoolHandler(args.spool, args.incoming)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="pipster-smtp-sink", decode_data=False),
        host=args.host, port=args.port, reuse_address=True)
    stopped = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stopped.set)
    await stopped.wait()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser(description="SMTP server that stores every message it receives")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--spool", required=True)
    parser.add_argument("--incoming", required=True)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
