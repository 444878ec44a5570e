"""The scan done with Python's poplib: USER, PASS, LIST, TOP n 1 for every message, QUIT.

    poplib_scan.py HOST PORT USER PASSWORD [CA_FILE]

With CA_FILE it speaks TLS from the first byte (POP3_SSL), trusting the authority in that file.

Prints the number of headers read.
"""
import poplib
import ssl
import sys


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    if len(sys.argv) > 5:
        pop = poplib.POP3_SSL(host, port, context=ssl.create_default_context(cafile=sys.argv[5]))
    else:
        pop = poplib.POP3(host, port)
    pop.user(user)
    pop.pass_(password)
    _, listing, _ = pop.list()
    headers = 0
    for entry in listing:
        number = entry.split()[0].decode()
        pop.top(number, 1)
        headers += 1
    pop.quit()
    print(headers)


if __name__ == "__main__":
    main()
