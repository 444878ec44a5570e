"""The measures that grow with the mailbox (bench/growth_on_servers): their table rows, the data file of
the numbers from before a change, and the picture of both.

    growth.py RESULTS_DIR [--record-before]

Reads the growth results of one run, prints their Markdown rows (the columns of bench/RESULTS.md) and
draws bench/growth.png: this run beside the numbers kept in bench/growth_before.json. With
--record-before this run's numbers become that file (and the picture shows them alone).
"""
import datetime
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BEFORE = os.path.join(HERE, "growth_before.json")
PICTURE = os.path.join(HERE, "growth.png")


def load(folder, name):
    with open(os.path.join(folder, name)) as file:
        return [json.loads(line) for line in file if line.strip()]


def collect(folder):
    """One run's numbers, by mailbox size (the keys are strings, as JSON keeps them)."""
    size_of = {entry["messages"]: str(entry["size"]) for entry in load(folder, "growth_sizes.json")}
    pushes = {}
    for account in load(folder, "growth_push.json"):
        entry = pushes.setdefault(size_of[account["messages"]], {"messages": account["messages"]})
        if account["client"] == "bare":
            entry.update(bare_exists_s=account["median_s"], bare_fetched_s=account["median_fetched_s"],
                         bare_cpu_ms=account["median_cpu_ms"], bare_dovecot_cpu_ms=account["median_dovecot_cpu_ms"],
                         bare_delivery_cpu_ms=account["median_delivery_cpu_ms"],
                         deliveries=account["deliveries"])
        else:
            entry.update(notified=account["notified"], first_notice_s=account["first_notice_s"])
            # The memory of a program whose first cycle failed is no point of the curve.
            entry["idle_rss_kb" if account["notified"] else "failed_rss_kb"] = account["idle_rss_kb"]
            if account["notified"]:
                entry.update(pipster_s=account["median_s"], pipster_max_s=account["max_s"],
                             pipster_cpu_ms=account["median_cpu_ms"],
                             pipster_dovecot_cpu_ms=account["median_dovecot_cpu_ms"],
                             pipster_delivery_cpu_ms=account["median_delivery_cpu_ms"])
    polls = {}
    for size in pushes:
        try:
            timed = {entry["client"]: entry for entry in load(folder, "growth_poll_%s.json" % size)}
            counted = {entry["client"]: entry for entry in load(folder, "growth_bytes_%s.json" % size)}
        except FileNotFoundError:
            continue  # a size past POP3_LIMIT
        pipster = "pipster-continued"  # a later cycle: each scan continues the one before
        polls[size] = {"messages": pushes[size]["messages"], "pipster_s": timed[pipster]["median_wall_s"],
                       "uidl_floor_s": timed["uidl-floor"]["median_wall_s"],
                       "pipster_bytes": counted[pipster]["median_bytes"],
                       "uidl_list_bytes": counted["uidl-list-floor"]["median_bytes"],
                       "repetitions": len(timed[pipster]["wall_s"])}
    fills = [[entry["mailbox"], entry["messages"], entry["fill_ms"] / 1000] for entry in load(folder, "growth_fill.json")]
    finished = datetime.datetime.fromtimestamp(os.path.getmtime(os.path.join(folder, "growth_push.json")))
    return {"date": finished.astimezone().strftime("%Y-%m-%d %H:%M %Z"), "push": pushes,
            "poll": polls, "fill_s": fills}


def sizes(part):
    return sorted(part, key=int)


def seconds(value):
    return "%.3f s" % value


def verdict(ok):
    return "yes" if ok else "**no**"


def rows(run):
    """The Markdown rows of one run: measure, Pipster, the reference, -, target, met."""
    lines = []

    def held(part, size):
        """The size, and the messages before the first delivery where they are fewer."""
        before = run[part][size]["messages"]
        return "{:,}".format(int(size)) + ("" if before == int(size) else " ({:,} before the first delivery)".format(before))

    def row(measure, pipster, reference="", target="", met=""):
        lines.append("| %s | %s | %s |  | %s | %s |" % (measure, pipster, reference, target, met))

    for size in sizes(run["push"]):
        push = run["push"][size]
        label = held("push", size)
        if not push.get("notified"):
            row("IMAP push, %s messages in INBOX (Dovecot's mdbox): delivery through Dovecot's LMTP to the SMS"
                " handed to the SMTP server, the pipster program in IDLE, beside the bare IDLE client's time to see"
                " the EXISTS" % label,
                "no SMS: no notice of the first cycle within %.0f s (the mailbox is past the program's bound)"
                % push["first_notice_s"], "EXISTS %s" % seconds(push["bare_exists_s"]),
                "≤ 1.05 × EXISTS", verdict(False))
            continue
        ratio = push["pipster_s"] / push["bare_exists_s"]
        row("IMAP push, %s messages in INBOX (Dovecot's mdbox): delivery through Dovecot's LMTP to the SMS handed"
            " to the SMTP server, the pipster program in IDLE (imaps://localhost), beside the bare IDLE client"
            " (bench/bare_idle_client.h)"
            " on a mailbox of the same size: its EXISTS, and the new header read by UID FETCH last+1:*; medians"
            " of %d, taking turns" % (label, push["deliveries"]),
            "%s (max %s) = %.2f × EXISTS" % (seconds(push["pipster_s"]), seconds(push["pipster_max_s"]), ratio),
            "EXISTS %s; header %s" % (seconds(push["bare_exists_s"]), seconds(push["bare_fetched_s"])),
            "≤ 1.05 × EXISTS", verdict(ratio <= 1.05))
        row("IMAP push, %s messages: CPU per push of the program and of all Dovecot's processes (its LMTP"
            " delivery included, and shown alone: the same whoever watches), from the delivery until both are"
            " quiet (scheduler's count), medians; beside them the bare client's" % label,
            "Pipster %.2f ms, Dovecot %.2f ms (delivery %.2f ms)"
            % (push["pipster_cpu_ms"], push["pipster_dovecot_cpu_ms"], push["pipster_delivery_cpu_ms"]),
            "bare client %.2f ms, Dovecot %.2f ms (delivery %.2f ms)"
            % (push["bare_cpu_ms"], push["bare_dovecot_cpu_ms"], push["bare_delivery_cpu_ms"]),
            "Pipster ≤ 2 ms, Dovecot ≤ 10 ms at 100,000" if size == "100000" else "",
            verdict(push["pipster_cpu_ms"] <= 2 and push["pipster_dovecot_cpu_ms"] <= 10) if size == "100000" else "")
    for size in sizes(run["push"]):
        push = run["push"][size]
        target, met = ("≤ 50 MB", verdict(push.get("idle_rss_kb", 0) <= 50 * 1000)) if size == "100000" else ("", "")
        if push.get("notified"):
            row("pipster program in IMAP IDLE on %s messages after its first cycle: VmRSS" % held("push", size),
                "%d kB" % push["idle_rss_kb"], "", target, met)
        else:
            row("pipster program on %s messages, its first cycle failed: VmRSS" % held("push", size),
                "%d kB" % push["failed_rss_kb"], "", target, verdict(False) if target else "")
    for size in sizes(run["poll"]):
        poll = run["poll"][size]
        label = "{:,}".format(poll["messages"])
        ratio = poll["pipster_bytes"] / poll["uidl_list_bytes"]
        targeted = size in ("10000", "100000")
        row("POP3 steady poll (a later cycle of a program run, nothing new), %s messages: bytes on the wire both"
            " ways (counted by a relay, bench/counting_relay.h), beside a raw client's USER, PASS, UIDL, LIST and"
            " QUIT alone" % label,
            "{:,} bytes = {:.2f} × UIDL and LIST".format(int(poll["pipster_bytes"]), ratio),
            "{:,} bytes".format(int(poll["uidl_list_bytes"])), "≤ 1.1 ×" if targeted else "",
            verdict(ratio <= 1.1) if targeted else "")
        ratio = poll["pipster_s"] / poll["uidl_floor_s"]
        row("POP3 steady poll, %s messages: wall, beside the UIDL floor (a raw client that writes USER, PASS,"
            " UIDL and QUIT at once and reads the list), median of %d, taking turns" % (label, poll["repetitions"]),
            "%s = %.2f × floor" % (seconds(poll["pipster_s"]), ratio), seconds(poll["uidl_floor_s"]),
            "≤ 1.2 × floor" if targeted else "", verdict(ratio <= 1.2) if targeted else "")
    row("Filling the mailboxes of the growing rows (files straight into a Maildir's cur/, copied into the mdbox"
        " by doveadm import, then one EXAMINE)",
        ", ".join("%s %.1f s" % (box, seconds) for box, _, seconds in sorted(run["fill_s"], key=lambda fill: fill[1])),
        "", "", "")
    return lines


def draw(current, before):
    """Five panels over the mailbox size: the runs before and now, and the references of this run."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plot

    figure, axes = plot.subplots(2, 3, figsize=(15, 8.5))
    runs = [("before (%s)" % before["date"], before, "o-", "tab:red")] if before else []
    if current is not before:
        runs.append(("now (%s)" % current["date"], current, "s-", "tab:blue"))

    def series(run, part, key):
        points = [(int(size), run[part][size][key]) for size in sizes(run[part]) if key in run[part][size]]
        return [size for size, _ in points], [value for _, value in points]

    def panel(axis, title, unit, lines, log_y=False):
        for label, run, part, key, style, colour in lines:
            x, y = series(run, part, key)
            if x:
                axis.plot(x, y, style, color=colour, label=label)
        axis.set_xscale("log")
        if log_y:
            axis.set_yscale("log")
        axis.set_title(title, fontsize=10)
        axis.set_xlabel("messages in the mailbox")
        axis.set_ylabel(unit)
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=7)

    def lines_of(part, key, what, references=(), dotted=False):
        """The program's line of each run, then this run's reference lines (key, label, style, colour)."""
        drawn = [("%s, %s" % (what, label), run, part, key, style.replace("-", ":") if dotted else style, colour)
                 for label, run, style, colour in runs]
        drawn += [(reference_label, current, part, reference_key, style, colour)
                  for reference_key, reference_label, style, colour in references]
        return drawn

    panel(axes[0][0], "IMAP push: delivery to the SMS (bare client: to the EXISTS, to the header)", "seconds",
          lines_of("push", "pipster_s", "Pipster's SMS",
                   [("bare_exists_s", "bare IDLE client: EXISTS", "^--", "tab:green"),
                    ("bare_fetched_s", "bare client: new header", "v--", "tab:olive")]))
    panel(axes[0][1], "IMAP push: CPU per push", "milliseconds (log)",
          lines_of("push", "pipster_cpu_ms", "Pipster", [("bare_cpu_ms", "bare client", "^--", "tab:green")]) +
          lines_of("push", "pipster_dovecot_cpu_ms", "Dovecot for Pipster",
                   [("bare_dovecot_cpu_ms", "Dovecot for the bare client", "v:", "tab:olive")], dotted=True),
          log_y=True)
    panel(axes[0][2], "pipster program in IMAP IDLE: memory", "VmRSS kB", lines_of("push", "idle_rss_kb", "Pipster"))
    panel(axes[1][0], "POP3 steady poll: bytes on the wire", "bytes (log)",
          lines_of("poll", "pipster_bytes", "Pipster",
                   [("uidl_list_bytes", "UIDL and LIST alone", "^--", "tab:green")]), log_y=True)
    panel(axes[1][1], "POP3 steady poll: wall", "seconds (log)",
          lines_of("poll", "pipster_s", "Pipster", [("uidl_floor_s", "UIDL floor", "^--", "tab:green")]),
          log_y=True)
    axes[1][2].axis("off")
    notes = ["Missing points: no SMS (the mailbox past the program's bound),", "or POP3 not measured at that size."]
    axes[1][2].text(0, 0.9, "\n".join(notes), fontsize=9, va="top")
    figure.suptitle("Pipster: the measures that grow with the mailbox (bench/growth.py)")
    figure.tight_layout()
    figure.savefig(PICTURE, dpi=90)


def main():
    folder = sys.argv[1]
    current = collect(folder)
    if "--record-before" in sys.argv[2:]:
        with open(BEFORE, "w") as file:
            json.dump(current, file, indent=1, sort_keys=True)
            file.write("\n")
        before = current
    else:
        before = None
        if os.path.exists(BEFORE):
            with open(BEFORE) as file:
                before = json.load(file)
    draw(current, before)
    for line in rows(current):
        print(line)


if __name__ == "__main__":
    main()
