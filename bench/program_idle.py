"""The pipster program at rest: its memory after start-up and its CPU use between two ticks.

    program_idle.py PIPSTER USER PASSWORD IDLE_SECONDS [--imap]

Inside scripts/mail-servers. Starts PIPSTER headless (offscreen) in a fresh folder whose data.dat has
AutoStart on, the servers at 127.0.0.1, a one-minute interval and no quiet hours, so that it runs its
first cycle at once. Once its CPU time stops rising (the cycle is over), reads VmRSS and VmHWM, then
watches it for IDLE_SECONDS, well within the interval, and prints one JSON object with the CPU seconds
and the context switches it used meanwhile: a program that sleeps uses next to none.

With --imap the mailbox is imaps://localhost (the test authority beside data.dat as certifikaty.pem) and
the interval 60 minutes, so that no tick falls into a window of up to 59 minutes: the program waits in
IDLE. That it does is checked twice: its one connection to port 993 is open before and after the window,
and once the program is ended, Dovecot's log says that the account's one session was closed while in
IDLE, and for how long it had been waiting for the client (at least the window).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SCRAMBLE_BASE = 587
TICKS = os.sysconf("SC_CLK_TCK")


def scrambled(password):
    groups = ["%03d" % (SCRAMBLE_BASE - byte) for byte in password.encode("latin-1")]
    return "".join(group[digit] for digit in range(3) for group in groups)


def settings_lines(user, password, mailbox="127.0.0.1", interval=1):
    return [mailbox, "127.0.0.1", user, scrambled(password), "600123",
            str(interval), "1", "1",  # minutes; quiet hours from 1 to 1: never quiet
            "1", "1",  # Eurotel, AutoStart
            "1", "Pipster", "1", "Neprectene:", "1", "Nove od:",
            "1", "1", "1", "1", "0", "1", "1", "20"]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def run_seconds(pid):
    """The time its threads ran, by the scheduler's count in nanoseconds (finer than the clock ticks)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as schedstat:
                total += int(schedstat.read().split()[0])
        except OSError:
            continue  # a thread that has just ended
    return total / 1e9


def status(pid):
    values = {}
    with open("/proc/%d/status" % pid) as lines:
        for line in lines:
            name, _, value = line.partition(":")
            values[name] = value.split()[0] if value.split() else ""
    return values


def connections(pid, port):
    """The process's established TCP connections to 127.0.0.1:port."""
    sockets = set()
    for descriptor in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, descriptor))
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.add(target[8:-1])
    peer = "0100007F:%04X" % port
    count = 0
    with open("/proc/%d/net/tcp" % pid) as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[2] == peer and fields[3] == "01" and fields[9] in sockets:  # 01: established
                count += 1
    return count


def dovecot_sessions(user):
    """The account's IMAP logins in Dovecot's log, and the ends of its sessions."""
    with open(os.path.join(os.environ["PIPSTER_MAIL_SERVERS"], "pop3", "log"), errors="replace") as log:
        lines = log.read().splitlines()
    logins = [line for line in lines if "imap-login: Info: Login: user=<%s>" % user in line]
    ends = [line for line in lines if "imap(%s)" % user in line and "Disconnected" in line]
    return logins, ends


def main():
    program, user, password, idle = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    imap = sys.argv[5:] == ["--imap"]
    folder = tempfile.mkdtemp(prefix="pipster-idle.")
    try:
        lines = settings_lines(user, password, "imaps://localhost", 60) if imap else settings_lines(user, password)
        with open(os.path.join(folder, "data.dat"), "wb") as data:
            data.write("".join(line + "\r\n" for line in lines).encode("cp1250"))
        if imap:
            shutil.copy(os.path.join(os.environ["PIPSTER_MAIL_SERVERS"], "tls", "ca.pem"),
                        os.path.join(folder, "certifikaty.pem"))
        # The mailbox's filling may have looked at it once: only the program's logins count.
        logins_before = len(dovecot_sessions(user)[0]) if imap else 0
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        process = subprocess.Popen([program], cwd=folder, env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            started = time.monotonic()
            # Settled: no CPU used for a whole second, at most 50 s after launch.
            last, still = cpu_seconds(process.pid), 0
            while still < 10 and time.monotonic() - started < 50:
                time.sleep(0.1)
                now = cpu_seconds(process.pid)
                still = still + 1 if now == last else 0
                last = now
            settled = time.monotonic() - started
            memory = status(process.pid)
            cpu_before = cpu_seconds(process.pid)
            run_before = run_seconds(process.pid)
            switches_before = int(memory["voluntary_ctxt_switches"]) + int(memory["nonvoluntary_ctxt_switches"])
            connected_before = connections(process.pid, 993) if imap else 0
            time.sleep(idle)
            after = status(process.pid)
            cpu_after = cpu_seconds(process.pid)
            run_after = run_seconds(process.pid)
            switches_after = int(after["voluntary_ctxt_switches"]) + int(after["nonvoluntary_ctxt_switches"])
            result = {
                "settled_s": round(settled, 2),
                "startup_cpu_s": cpu_before,
                "rss_kb": int(memory["VmRSS"]),
                "hwm_kb": int(memory["VmHWM"]),
                "idle_s": idle,
                "idle_cpu_s": round(cpu_after - cpu_before, 3),
                "idle_run_s": round(run_after - run_before, 6),
                "idle_context_switches": switches_after - switches_before,
                "running": process.poll() is None,
            }
            if imap:
                result["connections_993"] = [connected_before, connections(process.pid, 993)]
        finally:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if imap:
            # Dovecot logs a session's end as it notices the closed connection.
            for _ in range(100):
                logins, ends = dovecot_sessions(user)
                if ends:
                    break
                time.sleep(0.05)
            waited = [float(found.group(1)) for found in
                      (re.search(r"IDLE running for [0-9.]+ \+ waiting input for ([0-9.]+) secs", end) for end in ends)
                      if found]
            result.update({"imap_logins": len(logins) - logins_before, "session_ends": ends,
                           "idle_waiting_input_s": waited[0] if len(waited) == 1 else None})
        print(json.dumps(result))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
