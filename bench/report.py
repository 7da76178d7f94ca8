#!/usr/bin/env python3
"""The statistics, targets and report of bench/run.sh.

run.sh calls the tools (hyperfine, GNU time, sqlite3, tar, dd) and leaves
their timings as hyperfine CSV files under OUT/csv (one file per round:
TAG.ROUND.csv, one row per command). This script turns them into what the
bench prints and into BENCH_DIR/results.md, one subcommand per step of the
run, so that each block is printed when its measurement ends. What the
later steps need (the rows of the closing tables, the figures the targets
judge) is kept between calls in OUT/report.json.

Every figure is computed as printed: means, deviations and medians to three
decimals, ratios of those to two (the paired series' to three), so that
the ratios in the report are those of the numbers beside them.

Subcommands (see each function's comment):
  start, measure, pair, pairs, read, finish   the steps of run.sh (finish also
                                              writes the charts' data)
  stats, ratio, holds, median-min-max,        single figures, target rows and
  round-row, chart-panel                      chart panels, for the shell
                                              scripts beside run.sh
Exit status: 0, or 2 for a bad command line.
"""

import argparse
import csv
import datetime
import glob
import json
import math
import os
import sys

NAN = "nan"


# --- figures ------------------------------------------------------------------

def number(text):
    """text as a float, or None when it is no number (e.g. "nan", "")."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return None if math.isnan(value) else value


def times_of(csv_dir, tag, name):
    """The times of command NAME in every CSV file csv_dir/TAG.*.csv."""
    times = []
    pattern = os.path.join(glob.escape(csv_dir), glob.escape(tag) + ".*.csv")
    for path in sorted(glob.glob(pattern)):
        with open(path, newline="") as f:
            for row in csv.reader(f):
                if row and row[0] == name:
                    times.append(float(row[1]))
    return times


def stats(times):
    """(mean, sd, min) of times, each "%.3f"; sd over n - 1 (0 for one run)."""
    n = len(times)
    if n == 0:
        return (NAN, NAN, NAN)
    mean = sum(times) / n
    sd = math.sqrt(sum((t - mean) ** 2 for t in times) / (n - 1)) if n > 1 else 0.0
    return ("%.3f" % mean, "%.3f" % sd, "%.3f" % min(times))


def median_min_max(values):
    """(median, min, max) of the numbers, each "%.3f"."""
    numbers = sorted(float(v) for v in values)
    n = len(numbers)
    if n == 0:
        return (NAN, NAN, NAN)
    median = numbers[(n - 1) // 2] if n % 2 else (numbers[n // 2 - 1] + numbers[n // 2]) / 2
    return ("%.3f" % median, "%.3f" % numbers[0], "%.3f" % numbers[-1])


def ratio(a, b, digits=2):
    """a / b as printed, or "nan" when either is no number or b is not positive."""
    x, y = number(a), number(b)
    if x is None or y is None or y <= 0:
        return NAN
    return "%.*f" % (digits, x / y)


def holds(value, target):
    """"holds" when value is a number at most target, else "MISSED"."""
    x = number(value)
    return "holds" if x is not None and x <= float(target) else "MISSED"


def max_of(a, b):
    """The larger of two printed numbers, as printed."""
    x, y = number(a), number(b)
    if x is None or y is None:
        return a if y is None else b
    return a if x > y else b


def mib(kib):
    """A peak RSS in KiB (GNU time's figure, maybe empty) as whole MiB."""
    try:
        return int(kib) // 1024
    except (TypeError, ValueError):
        return 0


# --- the state kept between steps ---------------------------------------------

STATE_KEYS = ("summary", "probe_rows", "pair_rows", "pair_summary", "read_rows", "read_summary",
              "round_rows", "read_means", "extra_panels")


def load_state(out):
    path = os.path.join(out, "report.json")
    state = {key: [] for key in STATE_KEYS}
    if os.path.exists(path):
        with open(path) as f:
            state.update(json.load(f))
    return state


def save_state(out, state):
    path = os.path.join(out, "report.json")
    with open(path + ".new", "w") as f:
        json.dump(state, f)
    os.replace(path + ".new", path)


def append(results, text):
    with open(results, "a") as f:
        f.write(text)


# --- the steps ----------------------------------------------------------------

def cmd_start(args):
    """The results file's head (machine, tools, the main table's header),
    and the line run.sh prints first about the machine."""
    with open("/proc/meminfo") as f:
        kib = next(int(line.split()[1]) for line in f if line.startswith("MemTotal"))
    mem_total = "%.1f GiB" % (kib / 1048576)
    cpu_model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu_model = line.rstrip("\n").split(": ")[1]
                break
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split(" ")[:3])
    nproc = len(os.sched_getaffinity(0))
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    with open(args.results, "w") as f:
        f.write("## Run of %s, blobloader-cli from %s\n\n" % (now, args.built_from))
        f.write("- machine: nproc %d, %s memory, %s; %s file system at %s\n"
                % (nproc, mem_total, cpu_model, args.fs_type, args.bench_dir))
        f.write("- load average before the run: %s\n" % load)
        f.write("- %s\n" % args.versions)
        f.write("- %s runs per command, alternating, warm cache; times in seconds (mean ± sd); "
                "peak RSS in MiB\n\n" % args.runs)
        f.write("| tree | runs | blobloader | sqlite3 shell | tar | bl/sqlite3 | bl/tar | RSS bl "
                "| RSS sqlite3 |\n")
        f.write("|---|---|---|---|---|---|---|---|---|\n")
    print("bench: nproc %d, %s, %s, load %s" % (nproc, mem_total, cpu_model, load))


def cmd_measure(args):
    """One tree against its peers and the probes: the table of the five
    commands, the ratios of the means and of the medians, blobloader's
    median against dd's fastest run, the peak RSS; its row of the results
    table now, its probe row and target figures for the end."""
    csv_dir = os.path.join(args.out, "csv")
    names = ("blobloader", "sqlite3", "tar", "read", "dd")
    times = {name: times_of(csv_dir, args.tag, name) for name in names}
    s = {name: stats(times[name]) for name in names}
    bl, sq, ta, rd, dd = (s[name] for name in names)
    rss_bl, rss_sq = mib(args.rss_bl), mib(args.rss_sq)
    r_sq, r_tar = ratio(bl[0], sq[0]), ratio(bl[0], ta[0])
    print("  %-11s %9s %8s %9s" % ("command", "mean [s]", "sd [s]", "min [s]"))
    for name in names:
        print("  %-11s %9s %8s %9s" % ((name,) + s[name]))
    print("  blobloader/sqlite3 = %s   blobloader/tar = %s" % (r_sq, r_tar))
    r_rd, r_dd = ratio(bl[0], rd[0]), ratio(bl[0], dd[0])
    r_lim = ratio(bl[0], max_of(rd[0], dd[0]))
    print("  blobloader/read = %s   blobloader/dd = %s   blobloader/max(read, dd) = %s"
          % (r_rd, r_dd, r_lim))
    # The same ratios of the medians: one disturbed run moves a mean of five.
    med = {name: median_min_max(times[name])[0] for name in names}
    m_sq, m_dd = ratio(med["blobloader"], med["sqlite3"]), ratio(med["blobloader"], med["dd"])
    m_lim = ratio(med["blobloader"], max_of(med["read"], med["dd"]))
    print("  medians: blobloader/sqlite3 = %s   blobloader/dd = %s   blobloader/max(read, dd) = %s"
          % (m_sq, m_dd, m_lim))
    # On some machines dd takes one of two courses from run to run (a gigabyte
    # in 0.26-0.30 s or in 0.44-0.80 s after the previous file was removed and
    # the disk synced), which a mean or median of dd hides: its fastest run of
    # the rounds is the limit to judge the median of blobloader against.
    f_dd = ratio(med["blobloader"], dd[2])
    print("  against the fastest dd run: blobloader (median)/dd = %s" % f_dd)
    print("  peak RSS: blobloader %d MiB, sqlite3 shell %d MiB" % (rss_bl, rss_sq))
    # A tree with a large file: cp of that file, in the same rounds.
    cp = stats(times_of(csv_dir, args.tag, "cp"))
    r_cp = ratio(bl[0], cp[0])
    if cp[0] != NAN:
        print("  cp of the largest file %s ± %s   blobloader/cp = %s" % (cp[0], cp[1], r_cp))
    append(args.results, "| %s | %s | %s ± %s | %s ± %s | %s ± %s | %s | %s | %d | %d |\n"
           % (args.label, args.runs, bl[0], bl[1], sq[0], sq[1], ta[0], ta[1], r_sq, r_tar,
              rss_bl, rss_sq))
    state = load_state(args.out)
    state["probe_rows"].append("| %s | %s ± %s | %s ± %s | %s | %s | %s | %s, %s, %s | %s |"
                               % (args.label, rd[0], rd[1], dd[0], dd[1], r_rd, r_dd, r_lim,
                                  m_sq, m_dd, m_lim, f_dd))
    state["summary"].append({"label": args.label, "r_sq": r_sq, "r_tar": r_tar, "rss": rss_bl,
                             "r_dd": r_dd, "r_lim": r_lim, "m_sq": m_sq, "m_dd": m_dd,
                             "m_lim": m_lim, "f_dd": f_dd, "r_rd": r_rd, "r_cp": r_cp,
                             "bl": bl[0], "read": rd[0], "cp": cp[0], "sqlite3": sq[0],
                             "tar": ta[0], "dd": dd[0]})
    save_state(args.out, state)


def pair_times(path):
    """(blobloader, sqlite3) times of one pair's CSV file."""
    found = {}
    with open(path, newline="") as f:
        for row in csv.reader(f):
            if row and row[0] in ("blobloader", "sqlite3"):
                found[row[0]] = float(row[1])
    return found["blobloader"], found["sqlite3"]


def cmd_pair(args):
    """The line of one pair of a paired series."""
    t_bl, t_sq = pair_times(args.csv)
    print("  pair %d/%d: blobloader %.3f s, sqlite3 %.3f s, ratio %s"
          % (args.index, args.pairs, t_bl, t_sq, ratio(t_bl, t_sq, 3)))


def cmd_pairs(args):
    """A paired series' medians and the spread of its ratios (the pairs in
    OUT/csv/TAG.1.csv to TAG.PAIRS.csv), for its table row and its target."""
    csv_dir = os.path.join(args.out, "csv")
    bl_times, sq_times, ratios = [], [], []
    for i in range(1, args.pairs + 1):
        t_bl, t_sq = pair_times(os.path.join(csv_dir, "%s.%d.csv" % (args.tag, i)))
        bl_times.append(t_bl)
        sq_times.append(t_sq)
        ratios.append(ratio(t_bl, t_sq, 3))
    r_med, r_min, r_max = median_min_max(ratios)
    bl_med, sq_med = median_min_max(bl_times)[0], median_min_max(sq_times)[0]
    print("  median: blobloader %s s, sqlite3 %s s; ratio median %s, spread %s-%s"
          % (bl_med, sq_med, r_med, r_min, r_max))
    state = load_state(args.out)
    state["pair_rows"].append("| %s | %d | %s | %s | %s | %s–%s |"
                              % (args.label, args.pairs, bl_med, sq_med, r_med, r_min, r_max))
    state["pair_summary"].append({"label": args.label, "r_med": r_med, "r_max": r_max})
    save_state(args.out, state)


READ_COLUMNS = (("extract", "extract"), ("extract", "tar xf"), ("extract", "writefile"),
                ("extract", "cp --parents"),
                ("verify", "verify"), ("verify", "import"), ("verify", "tar df"),
                ("verify", "read"), ("verify", "read db"), ("verify", "import --track"),
                ("verify", "import --index"),
                ("list", "list"), ("list", "list -l"), ("list", "sqlite3 select"),
                ("list", "tar tf"))


def cmd_read(args):
    """The read side of one tree: extract, verify and list against their
    peers (OUT/csv/TAG.extract.*, TAG.verify.*, TAG.list.*), the ratios and
    the peak RSS; its row and its target figures for the end."""
    csv_dir = os.path.join(args.out, "csv")
    s = {(op, name): stats(times_of(csv_dir, "%s.%s" % (args.tag, op), name))
         for op, name in READ_COLUMNS}
    for op in ("extract", "verify", "list"):
        line = "  %-16s" % op
        for o, name in READ_COLUMNS:
            if o == op:
                line += " %s %s ± %s" % (name, s[(o, name)][0], s[(o, name)][1])
        print(line)
    ex, ta = s[("extract", "extract")][0], s[("extract", "tar xf")][0]
    wf = s[("extract", "writefile")][0]
    ve, im = s[("verify", "verify")][0], s[("verify", "import")][0]
    li = s[("list", "list")][0]
    rx, rv, rl = mib(args.rss_extract), mib(args.rss_verify), mib(args.rss_list)
    rll, rt, ri, ru = (mib(args.rss_list_l), mib(args.rss_track), mib(args.rss_index),
                       mib(args.rss_update))
    cpp = s[("extract", "cp --parents")][0]
    rd, rdb = s[("verify", "read")][0], s[("verify", "read db")][0]
    tr, ix = s[("verify", "import --track")][0], s[("verify", "import --index")][0]
    print("  extract/cp --parents = %s   verify/max(read, read db) = %s   "
          "import --track/import = %s   import --index/import = %s"
          % (ratio(ex, cpp), ratio(ve, max_of(rd, rdb)), ratio(tr, im), ratio(ix, im)))
    print("  peak RSS: list -l %d MiB, import --track %d MiB, import --index %d MiB, "
          "update (nothing changed) %d MiB" % (rll, rt, ri, ru))
    print("  extract/tar xf = %s   extract/writefile = %s   verify/import = %s   list %s s"
          % (ratio(ex, ta), ratio(ex, wf), ratio(ve, im), li))
    print("  peak RSS: extract %d MiB, verify %d MiB, list %d MiB" % (rx, rv, rl))
    # The cost of the table of modes, times and links, in the same rounds.
    meta = stats(times_of(csv_dir, "%s.verify" % args.tag, "import --metadata"))
    print("  import --metadata %s ± %s   import --metadata/import = %s"
          % (meta[0], meta[1], ratio(meta[0], im)))
    row = "| %s | %s" % (args.label, args.runs)
    for column in READ_COLUMNS:
        row += " | %s ± %s" % s[column][:2]
    row += " | %d | %d | %d | %d | %d | %d | %d |" % (rx, rv, rl, rll, rt, ri, ru)
    targets = []
    # The time targets hold for the small and large trees; peak RSS for all.
    if args.label in ("small", "large"):
        targets += [("extract/tar xf", ratio(ex, ta), "0.5"),
                    ("extract/writefile", ratio(ex, wf), "0.5"),
                    ("verify/import", ratio(ve, im), "1.0")]
    if args.label == "small":
        targets.append(("list seconds", li, "0.3"))
    targets += [("extract peak RSS MiB", str(rx), "64"), ("verify peak RSS MiB", str(rv), "64"),
                ("list peak RSS MiB", str(rl), "64")]
    # This round's targets, as rows of the table "work, ours, probe, ratio".
    rounds = [("import --track", tr, "import " + im, ratio(tr, im), "1.2"),
              ("import --index", ix, "import " + im, ratio(ix, im), "1.2"),
              ("extract", ex, "cp --parents " + cpp, ratio(ex, cpp), "0.7"),
              ("verify", ve, "max(read %s, read db %s)" % (rd, rdb),
               ratio(ve, max_of(rd, rdb)), "1.1")]
    for what, kib in (("import --track", rt), ("import --index", ri), ("update, none changed", ru),
                      ("extract", rx), ("verify", rv), ("list", rl), ("list -l", rll)):
        rounds.append(("%s peak RSS" % what, "%d MiB" % kib, "", "", "64 MiB"))
    state = load_state(args.out)
    state["round_rows"] += [{"label": args.label, "work": w, "ours": o, "probe": p, "ratio": r,
                             "target": t} for w, o, p, r, t in rounds]
    state["read_rows"].append(row)
    means = {"%s|%s" % column: s[column][0] for column in READ_COLUMNS}
    means["verify|import --metadata"] = meta[0]
    state["read_means"].append({"label": args.label, "means": means})
    state["read_summary"] += [{"label": args.label, "what": w, "value": v, "target": t}
                              for w, v, t in targets]
    save_state(args.out, state)


def import_checks(m):
    """The targets that apply to one measurement m (a summary of cmd_measure),
    each as "what value <= target: holds|MISSED": judged on the ratios of the
    means, with the same ratio of the medians beside where one is kept."""
    label = m["label"]
    checks = []

    def check(what, value, target, medians=None):
        beside = " (medians %s)" % medians if medians is not None else ""
        checks.append("%s %s <= %s%s: %s" % (what, value, target, beside, holds(value, target)))

    r_sq, r_tar, r_dd, r_lim, f_dd = m["r_sq"], m["r_tar"], m["r_dd"], m["r_lim"], m["f_dd"]
    small_cores = label.startswith("small, cores")
    # Against the sqlite3 shell and tar.
    if label == "small":
        check("bl/sqlite3", r_sq, "0.33")
        check("bl/tar", r_tar, "0.5")
    elif label == "large":
        check("bl/sqlite3", r_sq, "0.8")
    elif small_cores:
        check("bl/sqlite3", r_sq, "0.6")
    # Against the machine's limits, and the tighter ones against the shell.
    if label == "small":
        check("bl/max(read,dd)", r_lim, "1.3", m["m_lim"])
        check("bl/sqlite3", r_sq, "0.16", m["m_sq"])
    elif label in ("large", "huge"):
        target = "1.15" if label == "large" else "1.3"
        check("bl/dd", r_dd, target, m["m_dd"])
        check("bl (median)/fastest dd", f_dd, target)
    elif small_cores:
        check("bl/sqlite3", r_sq, "0.3", m["m_sq"])
    elif label.endswith(", cold"):
        check("bl/sqlite3", r_sq, "0.15")
        check("bl/tar", r_tar, "0.2")
    checks.append("peak RSS %s MiB <= 128: %s" % (m["rss"], holds(m["rss"], 128)))
    return checks


def cmd_finish(args):
    """The closing tables (probes, paired series, read side) in the results
    file, and the targets, printed and recorded."""
    state = load_state(args.out)
    text = ("\nAgainst the machine's limits (same rounds): read = the tree read by nproc\n"
            "cat processes at once, dd = the database's size written from /dev/zero.\n\n"
            "| tree | read | dd | bl/read | bl/dd | bl/max(read, dd) "
            "| medians: bl/sqlite3, bl/dd, bl/max | bl (median)/fastest dd |\n"
            "|---|---|---|---|---|---|---|---|\n")
    text += "\n".join(state["probe_rows"]) + "\n"
    if state["pair_rows"]:
        text += ("\nPaired runs (blobloader and the shell alone, order alternating; medians in "
                 "seconds):\n\n| series | pairs | blobloader | sqlite3 shell | bl/sqlite3 median "
                 "| spread |\n|---|---|---|---|---|---|\n")
        text += "\n".join(state["pair_rows"]) + "\n"
    if args.cold_note:
        text += "\n%s\n" % args.cold_note
    text += "\nTargets:\n\n"
    print()
    print("=== targets (same-run ratios; informative, never a failure)")
    for m in state["summary"]:
        for c in import_checks(m):
            print("  %s: %s" % (m["label"], c))
            text += "- %s: %s\n" % (m["label"], c)
    for p in state["pair_summary"]:
        c = "median bl/sqlite3 %s <= 1 (spread up to %s): %s" % (p["r_med"], p["r_max"],
                                                                 holds(p["r_med"], 1))
        print("  %s: %s" % (p["label"], c))
        text += "- %s: %s\n" % (p["label"], c)
    if state["read_rows"]:
        text += ("\nRead side (times in seconds, mean ± sd; peak RSS in MiB):\n\n"
                 "| tree | runs | extract | tar xf | writefile | cp --parents | verify | import "
                 "| tar df | read | read db | import --track | import --index | list "
                 "| list -l | sqlite3 select | tar tf | RSS extract | RSS verify | RSS list "
                 "| RSS list -l | RSS --track | RSS --index | RSS update |\n"
                 "|" + "---|" * 24 + "\n")
        text += "\n".join(state["read_rows"]) + "\n"
        text += "\nRead-side targets:\n\n"
        print()
        print("=== read-side targets (same-run ratios; informative, never a failure)")
        for r in state["read_summary"]:
            c = "%s: %s %s <= %s: %s" % (r["label"], r["what"], r["value"], r["target"],
                                         holds(r["value"], r["target"]))
            print("  " + c)
            text += "- " + c + "\n"
    text += round_table(state)
    append(args.results, text)
    if args.charts:
        write_chart_data(state, args.charts)


# The panels of a tree's chart: (title, [(command, where its mean is, kind)]),
# kind 0 for blobloader, 1 for a peer, 2 for a probe of the machine's limit.
# "import|NAME" is a mean of the import's rounds, "OP|NAME" one of the read
# side's rounds.
CHART_PANELS = (
    ("import", (("blobloader", "import|bl", 0), ("sqlite3 shell", "import|sqlite3", 1),
                ("tar cf", "import|tar", 1), ("read (probe)", "import|read", 2),
                ("dd (probe)", "import|dd", 2), ("cp largest (probe)", "import|cp", 2))),
    ("import options", (("import", "verify|import", 0), ("--track", "verify|import --track", 0),
                        ("--index", "verify|import --index", 0),
                        ("--metadata", "verify|import --metadata", 0))),
    ("extract", (("extract", "extract|extract", 0), ("tar xf", "extract|tar xf", 1),
                 ("writefile", "extract|writefile", 1),
                 ("cp --parents (probe)", "extract|cp --parents", 2))),
    ("verify", (("verify", "verify|verify", 0), ("tar df", "verify|tar df", 1),
                ("read (probe)", "verify|read", 2), ("read db (probe)", "verify|read db", 2))),
    ("list", (("list", "list|list", 0), ("list -l", "list|list -l", 0),
              ("sqlite3 select", "list|sqlite3 select", 1), ("tar tf", "list|tar tf", 1))),
)


def chart_name(label):
    """A tree's label as a file name: "small" stays, "/usr/share" is "usr-share"."""
    name = "".join(c if c.isalnum() else "-" for c in label).strip("-")
    while "--" in name:
        name = name.replace("--", "-")
    return name or "tree"


def write_chart_data(state, charts):
    """For each tree measured on all cores with a warm cache (not the runs
    under taskset or cold), CHARTS/NAME.dat: one block per panel (blocks
    apart by two empty lines, as gnuplot's "index" counts them), each line
    "COMMAND" SECONDS KIND; and CHARTS/NAME.panels: the panels' titles, one a
    line. Commands without a figure are left out, and so is a panel
    without one."""
    os.makedirs(charts, exist_ok=True)
    reads = {r["label"]: r["means"] for r in state["read_means"]}
    for m in state["summary"]:
        label = m["label"]
        if ", " in label:
            continue
        figures = {"import|" + key: m.get(key) for key in ("bl", "sqlite3", "tar", "read", "dd",
                                                            "cp")}
        figures.update(reads.get(label, {}))
        blocks, titles = [], []
        for title, commands in CHART_PANELS:
            lines = ['"%s" %s %d' % (name, figures[key], kind) for name, key, kind in commands
                     if number(figures.get(key)) is not None]
            if lines:
                blocks.append("\n".join(lines) + "\n")
                titles.append(title)
        for panel in state["extra_panels"]:
            if panel["label"] != label:
                continue
            lines = ['"%s" %s %d' % (name, value, kind) for name, value, kind in panel["bars"]
                     if number(value) is not None]
            if lines:
                blocks.append("\n".join(lines) + "\n")
                titles.append(panel["title"])
        if not blocks:
            continue
        name = chart_name(label)
        with open(os.path.join(charts, name + ".dat"), "w") as f:
            f.write("# %s: command, mean seconds, kind (0 blobloader, 1 peer, 2 probe)\n" % label)
            f.write("\n\n".join(blocks))
        with open(os.path.join(charts, name + ".panels"), "w") as f:
            f.write("%s\n" % label)
            f.write("\n".join(titles) + "\n")


def round_table(state):
    """This round's targets as one table (work, ours, the probe of the same
    run, the ratio, the target, the standing), printed; returned as
    Markdown for the results file."""
    rows = []
    for m in state["summary"]:
        if m["label"] == "small":
            rows.append({"label": "small", "work": "import", "ours": m["bl"],
                         "probe": "parallel read " + m["read"], "ratio": m["r_rd"],
                         "target": "1.15"})
        if number(m.get("cp")) is not None:
            rows.append({"label": m["label"], "work": "import", "ours": m["bl"],
                         "probe": "cp of the largest file " + m["cp"], "ratio": m["r_cp"],
                         "target": "1.05"})
    rows += state["round_rows"]
    if not rows:
        return ""
    text = ("\nThis round's targets (times in seconds, same run):\n\n"
            "| tree | work | ours | probe in the same run | ratio | target | standing |\n"
            "|---|---|---|---|---|---|---|\n")
    print()
    print("=== this round's targets (same run; informative, never a failure)")
    for r in rows:
        value = r["ratio"] if r["ratio"] else r["ours"].split()[0]
        standing = holds(value, r["target"].split()[0])
        line = "| %s | %s | %s | %s | %s | <= %s | %s |" % (
            r["label"], r["work"], r["ours"], r["probe"] or "—", r["ratio"] or "—",
            r["target"], standing)
        print("  " + line)
        text += line + "\n"
    return text


def cmd_round_row(args):
    """One more row of this round's targets, from a measurement written in
    the shell (update_bench.sh)."""
    state = load_state(args.out)
    state["round_rows"].append({"label": args.label, "work": args.work, "ours": args.ours,
                                "probe": args.probe, "ratio": args.ratio, "target": args.target})
    save_state(args.out, state)


def cmd_chart_panel(args):
    """One more panel of a tree's chart, from a measurement written in the
    shell: --bar NAME SECONDS KIND, repeated."""
    state = load_state(args.out)
    state["extra_panels"].append({"label": args.label, "title": args.title,
                                  "bars": [[name, value, int(kind)] for name, value, kind in args.bar]})
    save_state(args.out, state)


def cmd_stats(args):
    print(" ".join(stats(times_of(args.csv_dir, args.tag, args.name))))


def cmd_ratio(args):
    print(ratio(args.a, args.b, args.digits))


def cmd_holds(args):
    print(holds(args.value, args.target))


def cmd_median_min_max(args):
    print(" ".join(median_min_max(args.values)))


def main(argv):
    parser = argparse.ArgumentParser(description="The statistics and report of bench/run.sh.")
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("start")
    for option in ("--results", "--built-from", "--bench-dir", "--fs-type", "--versions",
                   "--runs"):
        p.add_argument(option, required=True)
    p.set_defaults(run=cmd_start)

    p = sub.add_parser("measure")
    for option in ("--out", "--results", "--tag", "--label", "--runs"):
        p.add_argument(option, required=True)
    p.add_argument("--rss-bl", default="")
    p.add_argument("--rss-sq", default="")
    p.set_defaults(run=cmd_measure)

    p = sub.add_parser("pair")
    p.add_argument("--csv", required=True)
    p.add_argument("--index", type=int, required=True)
    p.add_argument("--pairs", type=int, required=True)
    p.set_defaults(run=cmd_pair)

    p = sub.add_parser("pairs")
    for option in ("--out", "--tag", "--label"):
        p.add_argument(option, required=True)
    p.add_argument("--pairs", type=int, required=True)
    p.set_defaults(run=cmd_pairs)

    p = sub.add_parser("read")
    for option in ("--out", "--tag", "--label", "--runs"):
        p.add_argument(option, required=True)
    for option in ("--rss-extract", "--rss-verify", "--rss-list", "--rss-list-l",
                   "--rss-track", "--rss-index", "--rss-update"):
        p.add_argument(option, default="")
    p.set_defaults(run=cmd_read)

    p = sub.add_parser("finish")
    p.add_argument("--out", required=True)
    p.add_argument("--results", required=True)
    p.add_argument("--cold-note", default="")
    p.add_argument("--charts", default="", help="where the charts' data go (none without)")
    p.set_defaults(run=cmd_finish)

    p = sub.add_parser("round-row", help="one more row of this round's targets")
    for option in ("--out", "--label", "--work", "--ours", "--probe", "--ratio", "--target"):
        p.add_argument(option, required=True)
    p.set_defaults(run=cmd_round_row)

    p = sub.add_parser("chart-panel", help="one more panel of a tree's chart")
    for option in ("--out", "--label", "--title"):
        p.add_argument(option, required=True)
    p.add_argument("--bar", nargs=3, action="append", default=[],
                   metavar=("NAME", "SECONDS", "KIND"))
    p.set_defaults(run=cmd_chart_panel)

    p = sub.add_parser("stats", help='"mean sd min" of NAME in CSV_DIR/TAG.*.csv')
    p.add_argument("csv_dir")
    p.add_argument("tag")
    p.add_argument("name")
    p.set_defaults(run=cmd_stats)

    p = sub.add_parser("ratio", help="A / B to DIGITS decimals, or nan")
    p.add_argument("a")
    p.add_argument("b")
    p.add_argument("digits", type=int, nargs="?", default=2)
    p.set_defaults(run=cmd_ratio)

    p = sub.add_parser("holds", help='"holds" when VALUE <= TARGET, else "MISSED"')
    p.add_argument("value")
    p.add_argument("target")
    p.set_defaults(run=cmd_holds)

    p = sub.add_parser("median-min-max", help='"median min max" of the numbers')
    p.add_argument("values", nargs="*")
    p.set_defaults(run=cmd_median_min_max)

    args = parser.parse_args(argv)
    args.run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
