"""A POP3 server without PIPELINING that writes each reply in two pieces, for the lock-step scan.

    two_piece_server.py LISTEN_PORT TARGET_PORT pieces|whole

Serves the mailboxes of the POP3 server on 127.0.0.1:TARGET_PORT (Dovecot) on 127.0.0.1:LISTEN_PORT, one
connection per client, as the servers of Debian's archive that know no CAPA do: it refuses CAPA itself, so
a client asks one message at a time, and with "pieces" it writes the status line of every reply, then the
rest in a second send, with Nagle's algorithm on, as those servers do; the second piece then waits until
the client has acknowledged the first. With "whole" it writes each reply as it came, for comparison.
Prints "ready" once it listens; runs until it is killed.
"""
import socket
import sys
import threading

REFUSAL = b"-ERR unknown command\r\n"


def replies(server, client, pieces, lock):
    """Server to client: each reply as one write, or its status line and the rest as two."""
    while True:
        data = server.recv(65536)
        if not data:
            client.shutdown(socket.SHUT_WR)
            return
        end = data.find(b"\r\n") + 2
        with lock:
            if pieces and data.startswith((b"+OK", b"-ERR")) and 2 <= end < len(data):
                client.sendall(data[:end])
                client.sendall(data[end:])
            else:
                client.sendall(data)


def commands(client, server, lock):
    """Client to server, line by line; CAPA is answered here and never reaches the server."""
    pending = b""
    while True:
        data = client.recv(65536)
        if not data:
            server.shutdown(socket.SHUT_WR)
            return
        pending += data
        *lines, pending = pending.split(b"\r\n")
        for line in lines:
            if line.upper() == b"CAPA":
                with lock:
                    client.sendall(REFUSAL)
            else:
                server.sendall(line + b"\r\n")


def serve(client, target_port, pieces):
    server = socket.create_connection(("127.0.0.1", target_port))
    lock = threading.Lock()
    answering = threading.Thread(target=replies, args=(server, client, pieces, lock))
    answering.start()
    try:
        commands(client, server, lock)
    except OSError:
        pass
    answering.join()
    server.close()
    client.close()


def main():
    listen_port, target_port, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    if mode not in ("pieces", "whole"):
        sys.exit("mode: pieces or whole")
    listener = socket.create_server(("127.0.0.1", listen_port))
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target_port, mode == "pieces"), daemon=True).start()


if __name__ == "__main__":
    main()
