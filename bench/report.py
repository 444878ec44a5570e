"""Turns the results of bench/run into one Markdown table with the date and the machine.

    report.py RESULTS_DIR
"""
import datetime
import growth
import json
import os
import platform
import sys

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
# Ten times the messages may cost at most this many times as much before a step counts as super-linear.
LINEAR_LIMIT = 12.0


def load(folder, name):
    with open(os.path.join(folder, name)) as file:
        return [json.loads(line) for line in file if line.strip()]


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d cores, Linux %s" % (model, os.cpu_count(), platform.release())


def micro_medians(folder):
    with open(os.path.join(folder, "micro.json")) as file:
        report = json.load(file)
    medians = {}
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"]] = entry["real_time"] * UNIT_MS[entry["time_unit"]]
    return medians


def seconds(value):
    return "%.3f s" % value


def verdict(ok):
    return "yes" if ok else "**no**"


def main():
    folder = sys.argv[1]
    rows = []

    def row(measure, pipster, poplib="", curl="", target="", met=""):
        rows.append("| %s | %s | %s | %s | %s | %s |" % (measure, pipster, poplib, curl, target, met))

    scans = {}
    for count in (1000, 10000):
        scans[count] = {entry["client"]: entry for entry in load(folder, "scan_%d.json" % count)}
    for count in (1000, 10000):
        scan = scans[count]
        p = scan["pipster"]
        for key, label in (("median_wall_s", "wall"), ("median_cpu_s", "client CPU (user+sys)")):
            mine = p[key]
            ratios = {peer: mine / scan[peer][key] for peer in ("poplib", "curl")}
            cells = ["%s (Pipster/peer %.2f)" % (seconds(scan[peer][key]), ratios[peer]) for peer in ("poplib", "curl")]
            target, met = "", ""
            if count == 10000 and key == "median_wall_s":
                target, met = "ratio ≤ 1.0 to each", verdict(max(ratios.values()) <= 1.0)
            if count == 10000 and key == "median_cpu_s":
                target, met = "ratio ≤ 0.2 to poplib", verdict(ratios["poplib"] <= 0.2)
            row("Scan of %d messages, %s, median of %d" % (count, label, len(p["wall_s"])), seconds(mine), *cells,
                target, met)
    scan_growth = {client: scans[10000][client]["median_wall_s"] / scans[1000][client]["median_wall_s"]
              for client in ("pipster", "poplib", "curl")}
    row("Scan wall, 10,000 / 1,000 messages", "%.1f×" % scan_growth["pipster"], "%.1f×" % scan_growth["poplib"],
        "%.1f×" % scan_growth["curl"], "≤ %g× (linear)" % LINEAR_LIMIT,
        verdict(scan_growth["pipster"] <= LINEAR_LIMIT))

    # The same mailbox over TLS: the peers are poplib's POP3_SSL and curl's pop3s://.
    tls = {entry["client"]: entry for entry in load(folder, "scan_tls_10000.json")}
    for key, label in (("median_wall_s", "wall"), ("median_cpu_s", "client CPU (user+sys)")):
        mine = tls["pipster"][key]
        ratios = {peer: mine / tls[peer][key] for peer in ("poplib", "curl")}
        cells = ["%s (Pipster/peer %.2f)" % (seconds(tls[peer][key]), ratios[peer]) for peer in ("poplib", "curl")]
        target, met = "", ""
        if key == "median_wall_s":
            target, met = "ratio ≤ 0.5 to POP3_SSL", verdict(ratios["poplib"] <= 0.5)
        row("Scan of 10000 messages over TLS (pop3s; poplib.POP3_SSL), %s, median of 5" % label, seconds(mine),
            *cells, target, met)
    # Pipster over TLS against its own plain scan of the mailbox, the two alone, taking turns.
    pair = {entry["client"]: entry for entry in load(folder, "scan_tls_plain_10000.json")}
    secure, plain = pair["pipster"]["median_wall_s"], pair["pipster-plain"]["median_wall_s"]
    row("Scan of 10000 messages, wall, over TLS / plain, median of 9 each",
        "%s / %s = %.2f" % (seconds(secure), seconds(plain), secure / plain), "", "", "≤ 1.2",
        verdict(secure / plain <= 1.2))
    # The same mailbox over IMAP with TLS (one UID FETCH of size and four header fields), beside Pipster's
    # own POP3 scan over TLS, imaplib's IMAP4_SSL fetching the same and the floor of that IMAP scan, the four
    # taking turns.
    imap = {entry["client"]: entry for entry in load(folder, "scan_imap_10000.json")}
    for key, label in (("median_wall_s", "wall"), ("median_cpu_s", "client CPU (user+sys)")):
        mine, pop3, peer, floor = (imap[client][key] for client in ("pipster-imap", "pipster", "imaplib",
                                                                     "imap-floor"))
        target, met = "", ""
        if key == "median_wall_s":
            target = "IMAP ≤ Pipster's POP3 over TLS, ≤ 0.5 × IMAP4_SSL"
            met = verdict(mine <= pop3 and mine <= 0.5 * peer)
        row("Scan of 10000 messages over IMAP with TLS (imaps://localhost: Login, ScanHeaders, Logout) beside"
            " Pipster's POP3 over TLS (pop3s), imaplib.IMAP4_SSL (EXAMINE, one UID FETCH of the same fields)"
            " and the floor of that IMAP scan (a raw TLS client that writes LOGIN, EXAMINE, the UID FETCH and"
            " LOGOUT at once and reads every byte unparsed), %s, median of %d"
            % (label, len(imap["pipster-imap"]["wall_s"])),
            "IMAP %s; POP3 %s (IMAP/POP3 %.2f); the floor %s (IMAP/floor %.2f)"
            % (seconds(mine), seconds(pop3), mine / pop3, seconds(floor), mine / floor),
            "IMAP4_SSL %s (Pipster IMAP/peer %.2f, the floor/peer %.2f)" % (seconds(peer), mine / peer,
                                                                          floor / peer),
            "", target, met)

    def floor_ratio(scan):
        return scan["pipster"]["median_wall_s"] / scan["floor"]["median_wall_s"]

    for count in (1000, 10000):
        ratio = floor_ratio(scans[count])
        target, met = ("Pipster ≤ 1.15 × floor", verdict(ratio <= 1.15)) if count == 10000 else ("", "")
        row("Scan of %d messages, wall, Pipster / the floor (a raw client that writes the whole dialogue at once"
            " and reads every byte unparsed), median of %d" % (count, len(scans[count]["floor"]["wall_s"])),
            "%s / %s = %.2f × floor" % (seconds(scans[count]["pipster"]["median_wall_s"]),
                                       seconds(scans[count]["floor"]["median_wall_s"]), ratio),
            "", "", target, met)

    round_trip = 0.020
    for count in (1000, 10000):
        slow = {entry["client"]: entry for entry in load(folder, "slow_%d.json" % count)}
        ratio = floor_ratio(slow)
        first = slow["pipster-first"]["median_wall_s"] / slow["floor"]["median_wall_s"]
        trips = {client: slow[client]["median_wall_s"] / round_trip
                 for client in ("pipster", "pipster-first", "floor")}
        target = "Pipster ≤ 1.5 × floor"
        met = ratio <= 1.5
        if count == 1000:
            target += ", ≤ 10 round trips"
            met = met and trips["pipster"] <= 10
        row("Scan of %d messages through a relay delaying 10 ms each way (20 ms round trip), wall, Pipster /"
            " the floor, median of %d; round trips counted as wall / 20 ms. Pipster: a later cycle of a program"
            " run that reads every header (the server known to pipeline; where it lists UIDL a later cycle"
            " reads only what changed, see the POP3 steady poll); beside it the first cycle, which learns"
            " that from CAPA" % (count, len(slow["floor"]["wall_s"])),
            "%s / %s = %.2f × floor; %.1f round trips, of which ScanHeaders (CAPA, every TOP, QUIT) %.1f;"
            " the floor %.1f. First cycle: %s = %.2f × floor, %.1f round trips"
            % (seconds(slow["pipster"]["median_wall_s"]), seconds(slow["floor"]["median_wall_s"]), ratio,
               trips["pipster"], slow["pipster"]["median_scan_headers_s"] / round_trip, trips["floor"],
               seconds(slow["pipster-first"]["median_wall_s"]), first, trips["pipster-first"]),
            "", "", target, verdict(met))

    lockstep = {mode: load(folder, "lockstep_%s.json" % mode)[0]["median_wall_s"] for mode in ("pieces", "whole")}
    ratio = lockstep["pieces"] / lockstep["whole"]
    row("Scan of 2,000 messages, one at a time, on a server without PIPELINING (scripted: Dovecot behind"
        " bench/two_piece_server.py, which refuses CAPA): replies in two pieces with Nagle on / each at once,"
        " wall, median of 3",
        "%s / %s = %.2f×" % (seconds(lockstep["pieces"]), seconds(lockstep["whole"]), ratio), "", "",
        "two pieces ≤ 2 × at once", verdict(ratio <= 2))

    huge = {entry["client"]: entry for entry in load(folder, "scan_100000.json")}
    row("Scan of 100000 messages, wall, Pipster / the floor, median of %d after a warm-up" % len(huge["floor"]["wall_s"]),
        "%s / %s = %.2f × floor" % (seconds(huge["pipster"]["median_wall_s"]),
                                   seconds(huge["floor"]["median_wall_s"]), floor_ratio(huge)),
        "", "", "", "")

    micro = micro_medians(folder)
    instructions = {(entry["step"], entry["count"]): entry["instructions"]
                    for entry in load(folder, "instructions.json")}

    def growing_step(step, label, counts, time_target="", time_met=""):
        """Two rows: the time at each size, and the work (instructions) per line, which decides linearity.
        Time per line grows also with the caches that larger lists outgrow (see the copy row)."""
        times = [micro["BM_%s/%d" % (step, count)] for count in counts]
        sizes = " / ".join("{:,}".format(count) for count in counts)
        row("%s: %s lines, time" % (label, sizes), " / ".join("%.2f ms" % t for t in times), "", "",
            time_target, time_met(times) if time_met else "")
        per_line = [instructions[(step, count)] / count for count in counts]
        growth = max(later / earlier for earlier, later in zip(per_line, per_line[1:])) * 10
        row("%s: %s lines, instructions per line (callgrind)" % (label, sizes),
            " / ".join("%.0f" % n for n in per_line) + "; ×10 lines = at most %.1f× work" % growth, "", "",
            "×10 lines ≤ %g× work (linear)" % LINEAR_LIMIT, verdict(growth <= LINEAR_LIMIT))

    bookkeeping_sizes = (1000, 10000, 100000)
    for step, label in (("BookkeepingFirstCycle", "Bookkeeping, first cycle, all new"),
                        ("BookkeepingSteadyWholeScan", "Bookkeeping, steady cycle, 5 new, a scan that read every"
                         " message"),
                        ("BookkeepingSteadyCycle", "Bookkeeping, steady cycle, 5 new, a scan that read only"
                         " them and placed the rest")):
        growing_step(step, label, bookkeeping_sizes, "100,000 < 50 ms", lambda times: verdict(times[-1] < 50))
    copies = [micro["BM_CopyLines/%d" % count] for count in bookkeeping_sizes]
    row("For comparison, one plain copy of the same 1,000 / 10,000 / 100,000 lines into an empty list",
        " / ".join("%.2f ms" % t for t in copies) + "; ×10 lines = up to %.1f× time"
        % max(later / earlier for earlier, later in zip(copies, copies[1:])), "", "", "", "")
    growing_step("ComposeSmsText", "ComposeSmsText, pending", (100, 1000, 10000))
    row("ComposeSmsText, 1,000 pending, every subject in UTF-8 (one Q or B word each, written in Latin"
        " letters by ICU) / every subject plain ASCII of the same length, time",
        "%.2f ms / %.2f ms" % (micro["BM_ComposeSmsTextUtf8Subjects/1000"],
                               micro["BM_ComposeSmsTextPlainSubjects/1000"]), "", "", "", "")
    row("DecodeHeaderText, per subject (1,000 generated Q/B/plain subjects)",
        "%.0f ns" % (micro["BM_DecodeHeaderText"] * 1e6 / 1000), "", "", "", "")

    cycles = load(folder, "cycles.json")[0]
    growth_rss = cycles["rss_last_kb"] / cycles["rss_first_kb"] - 1
    row("Watch controller on %d messages: VmRSS after cycle 1 / 2 / %d (VmHWM after 1 / %d)"
        % (cycles["messages"], cycles["cycles"], cycles["cycles"]),
        "%d kB / %d kB / %d kB (%d kB / %d kB), %+.1f%% from cycle 1, %+.1f%% from cycle 2"
        % (cycles["rss_first_kb"], cycles["rss_second_kb"], cycles["rss_last_kb"], cycles["hwm_first_kb"],
           cycles["hwm_last_kb"], growth_rss * 100, (cycles["rss_last_kb"] / cycles["rss_second_kb"] - 1) * 100),
        "", "", "within 10%", verdict(abs(growth_rss) <= 0.10))
    row("Watch cycle on %d messages: first / median of later cycles" % cycles["messages"],
        "%s / %s" % (seconds(cycles["first_cycle_s"]), seconds(cycles["median_later_cycle_s"])), "", "", "", "")
    huge_cycles = load(folder, "cycles_100000.json")[0]
    per_message = {run["messages"]: run["hwm_first_kb"] * 1024 / run["messages"] for run in (cycles, huge_cycles)}
    row("Watch cycle on %d messages: first cycle's wall; peak memory (VmHWM) after it, and per message"
        " (at %d messages)" % (huge_cycles["messages"], cycles["messages"]),
        "%s; %d kB, %.0f bytes per message (%.0f bytes)"
        % (seconds(huge_cycles["first_cycle_s"]), huge_cycles["hwm_first_kb"], per_message[huge_cycles["messages"]],
           per_message[cycles["messages"]]),
        "", "", "per message ≤ at %d" % cycles["messages"],
        verdict(per_message[huge_cycles["messages"]] <= per_message[cycles["messages"]]))
    fills = load(folder, "fill.json")
    row("Filling the generated mailboxes of %s messages" % " / ".join("{:,}".format(f["messages"]) for f in fills),
        " / ".join("%.1f s" % (f["fill_ms"] / 1000) for f in fills), "", "", "", "")

    hostile_labels = {
        "list_without_end": "a LIST of millions of entries without its end (refused after 1,000,000, 80 bytes"
                            " an entry)",
        "capa_without_end": "a CAPA of millions of lines (refused after 1,000)",
        "top_line_without_end": "a TOP line that never ends (given up after 16 MiB)",
        "huge_headers": "300 messages with a 1 MB From and a 1 MB Subject (values cut at 1 KiB)",
        "long_body_line": "a message whose first body line is 2 MiB (cut at 1 MiB, scanned)",
    }
    row("Peak memory of a watch cycle: a normal one on %d messages, the lists of the cycle before held, VmHWM" % cycles["messages"],
        "%d kB" % cycles["hwm_first_kb"], "", "", "", "")
    for case in load(folder, "hostile.json"):
        bound = 100 if case["case"] == "list_without_end" else 64  # MiB: a million LIST entries are held
        row("Peak memory of a watch cycle, in a process of its own, against %s: VmHWM (cycle time)"
            % hostile_labels[case["case"]], "%d kB (%s)" % (case["hwm_kb"], seconds(case["cycle_s"])), "", "",
            "≤ %d MiB" % bound, verdict(case["hwm_kb"] <= bound * 1024))

    idle = load(folder, "idle.json")[0]
    if "missing" in idle:
        row("pipster program idle", "not measured: %s was not built" % idle["missing"], "", "", "", "")
    else:
        row("pipster program after start-up and its first cycle on 10,000 messages: VmRSS (VmHWM)",
            "%d kB (%d kB)" % (idle["rss_kb"], idle["hwm_kb"]), "", "", "", "")
        row("pipster program between ticks: CPU and context switches in %g s" % idle["idle_s"],
            "%.2f s CPU, %d switches" % (idle["idle_cpu_s"], idle["idle_context_switches"]), "", "",
            "sleeps, no polling", verdict(idle["running"] and idle["idle_cpu_s"] <= 0.05))

    push = load(folder, "push.json")
    if "missing" in push[0]:
        row("Delivery to the SMS over IMAP IDLE", "not measured: %s was not built" % push[0]["missing"], "", "",
            "", "")
    else:
        for account in push:
            row("Delivery into the Maildir to the SMS handed to the SMTP server, the pipster program in IMAP IDLE"
                " (imaps://localhost), %s messages in INBOX (%s to %s before a delivery), median of %d (max)"
                % ("{:,}".format(account["messages"]), "{:,}".format(account["messages"]),
                   "{:,}".format(account["messages"] + account["deliveries"] - 1), account["deliveries"]),
                "%s (%s)" % (seconds(account["median_s"]), seconds(account["max_s"])), "", "", "≤ 1 s",
                verdict(account["median_s"] <= 1.0))
    # POP3 is polled at the interval: a message waits half an interval on average before a cycle sees it.
    row("For comparison, POP3 polling (computed, not measured: on average half the interval)",
        ", ".join("%g s at %d min" % (minutes * 60 / 2, minutes) for minutes in (1, 5, 60))
        + " (5 min is the default)", "", "", "", "")
    idle_imap = load(folder, "idle_imap.json")[0]
    if "missing" in idle_imap:
        row("pipster program in IMAP IDLE", "not measured: %s was not built" % idle_imap["missing"], "", "", "",
            "")
    else:
        in_idle = (idle_imap["running"] and idle_imap["connections_993"] == [1, 1] and idle_imap["imap_logins"] == 1
                   and (idle_imap["idle_waiting_input_s"] or 0) >= idle_imap["idle_s"])
        row("pipster program in IMAP IDLE (imaps://localhost, 10,000 messages) without mail: CPU and context"
            " switches in %g s after its first cycle (CPU: utime+stime in 10 ms ticks), a 60-minute interval (no tick in the window); in IDLE"
            " throughout: one connection to 993 before and after, and Dovecot logged the one session closed in"
            " IDLE, waiting for input" % idle_imap["idle_s"],
            "%.2f s CPU (%.1f ms by the scheduler's count), %d context switches; connections %d / %d; Dovecot:"
            " waiting %s s, %d login"
            % (idle_imap["idle_cpu_s"], idle_imap["idle_run_s"] * 1000, idle_imap["idle_context_switches"],
               idle_imap["connections_993"][0],
               idle_imap["connections_993"][1], idle_imap["idle_waiting_input_s"], idle_imap["imap_logins"]),
            "", "", "< 0.1 s, in IDLE", verdict(in_idle and idle_imap["idle_cpu_s"] < 0.1))

    # The measures that grow with the mailbox, of the same run.
    if os.path.exists(os.path.join(folder, "growth_push.json")):
        rows.extend(growth.rows(growth.collect(folder)))

    now = datetime.datetime.now().astimezone()
    print("# Pipster benchmarks")
    print()
    print("%s, %s." % (now.strftime("%Y-%m-%d %H:%M %Z"), machine()))
    print("Dovecot POP3 and the peers on 127.0.0.1 in a private network namespace (scripts/mail-servers);"
          " generated mailboxes with realistic headers (bench/sample_mail.cpp). Pipster's scan and the floor"
          " client are timed in this process (getrusage); poplib and curl as child processes (wait4), their"
          " start-up included. The relay is bench/delay_relay.py. The server without PIPELINING is a stand-in:"
          " Debian's POP3 servers that know no CAPA cannot be installed beside dovecot-pop3d."
          " The clients take turns, forward and backward. curl makes one connection for all transfers"
          " (checked: %d connection). Over TLS (Dovecot's port 995, TLS 1.3, a test authority) the peers are"
          " poplib.POP3_SSL and curl's pop3s://; over IMAP (Dovecot's"
          " port 993) imaplib.IMAP4_SSL, in the poplib column. The deliveries and the IDLE run the real pipster"
          " program headless (offscreen) in a folder of its own, its data.dat naming imaps://localhost."
          " Work is counted as instructions under callgrind (valgrind), one step and size per run."
          " The rows that grow with the mailbox (bench/growth_on_servers) keep their mailboxes as servers with"
          " large mailboxes do, in Dovecot's own mdbox, each message delivered through Dovecot's LMTP: a"
          " Maildir written behind Dovecot's back makes every IDLE session read all of cur/ at each new"
          " message (200 ms of Dovecot's CPU per push at 100,000 messages, 3.7 s at a million). The other"
          " rows use Maildirs."
          % scans[10000]["curl"]["connections"])
    print()
    print("| Measure | Pipster | poplib | curl | Target | Met |")
    print("|---|---|---|---|---|---|")
    for line in rows:
        print(line)


if __name__ == "__main__":
    main()
