"""An SMTP server for the mail tests: aiosmtpd on a loopback port that saves
each message it accepts as NNNN.eml (the bytes as received, dot-stuffing
removed) with NNNN.env (MAIL FROM and the accepted RCPT TO lines).
Recipients that start with "refuse" are refused with 550.

usage: python3 smtp_sink.py PORT DIRECTORY
"""
import itertools
import os
import sys

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, directory):
        self.directory = directory
        self.counter = itertools.count(1)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse"):
            return "550 5.1.1 mailbox refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        name = os.path.join(self.directory, "%04d" % next(self.counter))
        with open(name + ".env.tmp", "w") as env:
            env.write("from " + envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                env.write("to " + rcpt + "\n")
        with open(name + ".eml.tmp", "wb") as out:
            out.write(envelope.original_content)
        os.rename(name + ".env.tmp", name + ".env")
        os.rename(name + ".eml.tmp", name + ".eml")
        return "250 Message accepted for delivery"


def main():
    port, directory = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Sink(directory), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready", flush=True)
    try:
        sys.stdin.read()  # runs until the test closes our input
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
