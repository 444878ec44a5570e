"""The scan done with Python's imaplib over TLS: LOGIN, EXAMINE INBOX, one UID FETCH of every message's
size and the four header fields Pipster reads, LOGOUT.

    imaplib_scan.py HOST PORT USER PASSWORD CA_FILE

Speaks TLS from the first byte (IMAP4_SSL), trusting the authority in CA_FILE. Prints the number of
headers read.
"""
import imaplib
import ssl
import sys

ITEMS = "(RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)])"


def main():
    host, port, user, password, authority = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    imap = imaplib.IMAP4_SSL(host, port, ssl_context=ssl.create_default_context(cafile=authority))
    imap.login(user, password)
    status, _ = imap.select("INBOX", readonly=True)  # EXAMINE
    if status != "OK":
        sys.exit("EXAMINE INBOX: " + status)
    status, data = imap.uid("FETCH", "1:*", ITEMS)
    if status != "OK":
        sys.exit("UID FETCH: " + status)
    # Each message's FETCH response comes as a (prefix, header literal) pair, then its closing ")".
    headers = sum(1 for item in data if isinstance(item, tuple))
    imap.logout()
    print(headers)


if __name__ == "__main__":
    main()
