#!/usr/bin/env python3
"""Finds DOT graphs that crash Graphviz's `dot`, and keeps them as fixtures.

Takes the example graphs that Graphviz installs (graphviz-doc), gives them
the kind of typos a person makes while editing a graph by hand (a character
changed, added or dropped in a colour, a length, a style or a shape; a token
doubled or lost; a quote or bracket flipped; a number turned into a strange
one; several of these at once) and runs the installed `dot -Tpng -o /dev/null`
(and -Tsvg) on each mutant under a time and memory limit. A mutant on which
`dot` dies by a signal (SIGSEGV, SIGABRT, SIGFPE, SIGBUS, ...) is a crasher.

Crashers are written to --out as SIG-HASH.gv (e.g. segv-1a2b3c4d.gv), one
file per distinct content, files already there included, and at most
--per-kind of them per signal and first message. With --minimize each is
first cut down (lines, then tokens, then characters) to a text that still
crashes with the same signal and the same first message, and draws no
message that the original did not. One line is printed per kept crasher:
file, signal, format, where it came from and the first line of dot's stderr.
Progress and the closing summary go to stderr.

  find_crashers.py --seed 1 --seconds 300 --jobs 2 --minimize
  find_crashers.py --count 2000 --out /tmp/crashers --formats png,svg

The same --seed, seeds and options give the same mutants in the same order.
"""

import argparse
import concurrent.futures
import glob
import gzip
import hashlib
import os
import random
import re
import resource
import signal
import subprocess
import sys
import time

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(REPO_ROOT, "layout_worker", "tests", "fixtures", "crashers")
DEFAULT_SEEDS = [
    "/usr/share/doc/graphviz/examples/graphs/*/*.gv",
    "/usr/share/doc/graphviz/examples/graphs/*/*.gv.gz",
    "/usr/share/doc/graphviz/examples/graphs/*/*.dot",
    "/usr/share/doc/graphviz/examples/graphs/*/*.dot.gz",
    "/usr/share/doc/graphviz/html/info/*.gv",
]

# Signals that come from outside (our own timeout, the OOM killer, Ctrl-C)
# say nothing about the input.
NOT_A_CRASH = {signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP}

# --- what a typo can turn into -------------------------------------------

COLOURS = ["red", "blue", "black", "white", "lightgrey", "salmon2", "gold1",
           "#ff0000", "#00ff0080", "#fff", "/blues9/3", "0.5 0.5 0.5",
           "0.1,0.9,0.3", "red:blue", "red;0.3:blue", "red;0.5:green;0.5",
           "red:blue:green", "transparent", "none", "invis"]
SHAPES = ["box", "polygon", "ellipse", "oval", "circle", "point", "egg",
          "triangle", "plaintext", "plain", "diamond", "trapezium",
          "parallelogram", "house", "pentagon", "hexagon", "septagon",
          "octagon", "doublecircle", "doubleoctagon", "tripleoctagon",
          "invtriangle", "invtrapezium", "invhouse", "Mdiamond", "Msquare",
          "Mcircle", "rect", "rectangle", "square", "star", "none",
          "underline", "cylinder", "note", "tab", "folder", "box3d",
          "component", "promoter", "cds", "terminator", "utr", "primersite",
          "restrictionsite", "fivepoverhang", "threepoverhang",
          "noverhang", "assembly", "signature", "insulator", "ribosite",
          "rnastab", "proteasesite", "proteinstab", "rpromoter", "rarrow",
          "larrow", "lpromoter", "record", "Mrecord", "epsf"]
STYLES = ["filled", "rounded", "dashed", "dotted", "solid", "bold", "invis",
          "diagonals", "striped", "wedged", "radial", "tapered",
          "filled,rounded", "rounded,filled,dashed", "setlinewidth(4)",
          "setlinewidth(0)", "filled,radial", "wedged,filled",
          "striped,filled", "bold,tapered"]
ARROWS = ["normal", "inv", "dot", "invdot", "odot", "invodot", "none",
          "tee", "empty", "invempty", "diamond", "odiamond", "ediamond",
          "crow", "box", "obox", "open", "halfopen", "vee", "lvee", "rvee",
          "oboxdot", "lteeoldiamond", "curve", "icurve"]
LENGTHS = ["0", "0.0", "1", "-1", "0.25", "2.5", "36", "100", "1e-9",
           "1e9", "8.5,11", "7,7!", "0,0", "3,", ",3", "4.5 6", "auto"]
SPECIAL_VALUES = {
    "dir": ["forward", "back", "both", "none"],
    "rankdir": ["TB", "LR", "BT", "RL"],
    "rank": ["same", "min", "max", "source", "sink"],
    "splines": ["true", "false", "ortho", "polyline", "curved", "line",
                "spline", "none", "compound"],
    "ratio": ["fill", "compress", "expand", "auto", "0.5", "2"],
    "labelloc": ["t", "b", "c"],
    "labeljust": ["l", "r", "c"],
    "concentrate": ["true", "false"],
    "compound": ["true", "false"],
    "newrank": ["true", "false"],
    "ordering": ["in", "out"],
    "headport": ["n", "ne", "e", "se", "s", "sw", "w", "nw", "c", "_"],
    "tailport": ["n", "ne", "e", "se", "s", "sw", "w", "nw", "c", "_"],
    "gradientangle": ["0", "90", "270", "-45"],
    "peripheries": ["0", "1", "2", "5"],
    "sides": ["0", "1", "2", "3", "5", "100"],
    "regular": ["true", "false"],
    "fixedsize": ["true", "false", "shape"],
    "labelangle": ["-25", "0", "90"],
    "penwidth": ["0", "1", "3", "-2"],
    "arrowsize": ["0", "0.5", "2", "-1"],
}
ATTRIBUTE_KINDS = {
    "colour": ["color", "fillcolor", "fontcolor", "bgcolor", "pencolor",
               "labelfontcolor"],
    "shape": ["shape"],
    "style": ["style"],
    "arrow": ["arrowhead", "arrowtail"],
    "length": ["width", "height", "size", "fontsize", "ranksep", "nodesep",
               "margin", "pad", "page", "minlen", "weight", "distortion",
               "skew", "orientation", "labeldistance", "labelfontsize",
               "arrowsize", "penwidth", "peripheries", "sides", "len",
               "rotate", "dpi", "mclimit", "nslimit", "searchsize"],
}
WEIRD_NUMBERS = ["0", "-0", "-1", "0.0000001", "1e-308", "1e308", "1e400",
                 "-1e308", "nan", "NaN", "inf", "-inf", "2147483647",
                 "2147483648", "-2147483649", "4294967296", "99999999999",
                 "1.7976931348623157e308", "0x10", "1..5", "1.5.2", "-",
                 ".", "1e", "00000001", "3,", "", "1/0", "+5", "5%"]
# Characters that stray into values: the separators of colour lists, points
# and style lists come first (three times as likely), then quoting and
# escapes, digits and letters.
TYPO_CHARS = (";:,.-/# " * 3 + "_+%\\'\"!@()[]{}<>|&*=0123456789"
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
BRACKETS = "\"[]{}<>()"


VOCABULARY_NAMES = sorted(set(SPECIAL_VALUES) | {
    name for names in ATTRIBUTE_KINDS.values() for name in names})


def attribute_kind(name):
    for kind, names in ATTRIBUTE_KINDS.items():
        if name in names:
            return kind
    return None


def vocabulary(name):
    """Valid-looking values for an attribute, the ones a typo starts from."""
    kind = attribute_kind(name)
    if name in SPECIAL_VALUES:
        return SPECIAL_VALUES[name]
    return {"colour": COLOURS, "shape": SHAPES, "style": STYLES,
            "arrow": ARROWS, "length": LENGTHS}.get(kind, [])


# --- DOT tokens -----------------------------------------------------------

SIMPLE_TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<qstr>"(?:[^"\\]|\\.)*"?)
  | (?P<num>-?(?:\d+(?:\.\d*)?|\.\d+))
  | (?P<id>[A-Za-z_\x80-\U0010ffff][\w\x80-\U0010ffff]*)
  | (?P<edge>->|--)
  | (?P<punct>.)
""", re.S | re.X)


def tokenize(text):
    """Splits DOT text into (kind, text) pairs that join back to the text.

    HTML-like strings nest, so they are read by counting angle brackets; an
    unclosed one runs to the end of the text.
    """
    tokens = []
    pos = 0
    while pos < len(text):
        if text[pos] == "<":
            depth = 0
            end = pos
            while end < len(text):
                if text[end] == "<":
                    depth += 1
                elif text[end] == ">":
                    depth -= 1
                    if depth == 0:
                        end += 1
                        break
                end += 1
            tokens.append(("html", text[pos:end]))
            pos = end
            continue
        match = SIMPLE_TOKEN.match(text, pos)
        tokens.append((match.lastgroup, match.group()))
        pos = match.end()
    return tokens


def significant(tokens):
    """Indexes of the tokens that are not white space or comments."""
    return [i for i, (kind, _) in enumerate(tokens) if kind not in ("ws", "comment")]


def attributes(tokens):
    """(name index, value index) of every name=value pair in the tokens."""
    sig = significant(tokens)
    pairs = []
    for n in range(1, len(sig) - 1):
        if tokens[sig[n]][1] == "=" and tokens[sig[n - 1]][0] in ("id", "qstr") \
                and tokens[sig[n + 1]][0] in ("id", "qstr", "num", "html"):
            pairs.append((sig[n - 1], sig[n + 1]))
    return pairs


def unquote(token):
    if len(token) >= 2 and token[0] == '"' and token[-1] == '"':
        return token[1:-1]
    return token


def as_value(text):
    """The token a person would have typed for this value."""
    if re.fullmatch(r"[A-Za-z_][\w]*|-?(?:\d+(?:\.\d*)?|\.\d+)", text):
        return text
    return '"' + text.replace('"', '\\"') + '"'


# --- mutations --------------------------------------------------------------
# Each takes (rng, tokens, corpus) and returns a description, changing the
# token list in place, or None when it found nothing to change.

def typo(rng, text):
    """One character changed, added, dropped, doubled or swapped."""
    op = rng.choice(["change", "insert", "delete", "double", "swap"])
    if not text:
        op = "insert"
    pos = rng.randrange(len(text) + (1 if op == "insert" else 0))
    ch = rng.choice(TYPO_CHARS)
    if op == "change":
        return text[:pos] + ch + text[pos + 1:]
    if op == "insert":
        return text[:pos] + ch + text[pos:]
    if op == "delete":
        return text[:pos] + text[pos + 1:]
    if op == "double":
        return text[:pos] + text[pos] + text[pos:]
    if pos + 1 < len(text):
        return text[:pos] + text[pos + 1] + text[pos] + text[pos + 2:]
    return text[:pos] + ch + text[pos:]


def pick_attribute(rng, tokens, pairs):
    """A name=value pair, those with a colour, shape, style, arrow or length
    four times as likely as free text such as labels."""
    weights = [4 if vocabulary(unquote(tokens[n][1])) else 1 for n, _ in pairs]
    return rng.choices(pairs, weights)[0]


def mutate_value_typo(rng, tokens, corpus):
    pairs = attributes(tokens)
    if not pairs:
        return None
    name_at, value_at = pick_attribute(rng, tokens, pairs)
    name = unquote(tokens[name_at][1])
    old = tokens[value_at][1]
    if tokens[value_at][0] == "html":
        new = typo(rng, old)
    else:
        new = as_value(typo(rng, unquote(old)))
    tokens[value_at] = ("qstr", new)
    return "typo in %s value" % name


def mutate_value_number(rng, tokens, corpus):
    pairs = [p for p in attributes(tokens)
             if re.search(r"\d", tokens[p[1]][1]) or attribute_kind(unquote(tokens[p[0]][1])) == "length"]
    if not pairs:
        return None
    name_at, value_at = pick_attribute(rng, tokens, pairs)
    name = unquote(tokens[name_at][1])
    old = unquote(tokens[value_at][1])
    weird = rng.choice(WEIRD_NUMBERS)
    numbers = list(re.finditer(r"-?(?:\d+(?:\.\d*)?|\.\d+)(?:e-?\d+)?", old))
    if numbers:
        m = rng.choice(numbers)
        new = old[:m.start()] + weird + old[m.end():]
    else:
        new = weird
    tokens[value_at] = ("qstr", as_value(new))
    return "odd number in %s" % name


def mutate_value_swap(rng, tokens, corpus):
    """The value replaced by another one of the same attribute, then typo'd
    or not; or an attribute given a value meant for another one."""
    pairs = attributes(tokens)
    if not pairs:
        return None
    name_at, value_at = pick_attribute(rng, tokens, pairs)
    name = unquote(tokens[name_at][1])
    choices = list(vocabulary(name)) + corpus.values_of.get(name, [])
    if not choices or rng.random() < 0.2:
        other = rng.choice(list(corpus.values_of) or [name])
        choices = list(vocabulary(other)) + corpus.values_of.get(other, [])
        if not choices:
            return None
    new = rng.choice(choices)
    if rng.random() < 0.5:
        new = typo(rng, unquote(new))
    tokens[value_at] = ("qstr", as_value(unquote(new)))
    return "other value for %s" % name


def mutate_attribute_add(rng, tokens, corpus):
    """An attribute pasted into an attribute list: one from another graph,
    or a common one with a value that it takes."""
    opens = [i for i, (_, text) in enumerate(tokens) if text == "["]
    if not opens or not corpus.pairs:
        return None
    at = rng.choice(opens)
    if rng.random() < 0.5:
        name, value = rng.choice(corpus.pairs)
    else:
        name = rng.choice(VOCABULARY_NAMES)
        value = as_value(rng.choice(vocabulary(name)))
    if rng.random() < 0.5:
        value = as_value(typo(rng, unquote(value)))
    tokens[at + 1:at + 1] = [("id", name), ("punct", "="), ("qstr", value), ("punct", ",")]
    return "added %s" % name


def mutate_attribute_name(rng, tokens, corpus):
    """The value kept, the name turned into another attribute's."""
    pairs = attributes(tokens)
    if not pairs or not corpus.values_of:
        return None
    name_at, _ = rng.choice(pairs)
    old = unquote(tokens[name_at][1])
    new = rng.choice(sorted(corpus.values_of))
    tokens[name_at] = ("id", new)
    return "%s renamed %s" % (old, new)


def mutate_token_double(rng, tokens, corpus):
    sig = significant(tokens)
    if not sig:
        return None
    at = rng.choice(sig)
    tokens.insert(at, tokens[at])
    return "doubled %r" % tokens[at][1][:20]


def mutate_token_drop(rng, tokens, corpus):
    sig = significant(tokens)
    if not sig:
        return None
    at = rng.choice(sig)
    dropped = tokens.pop(at)
    return "dropped %r" % dropped[1][:20]


def mutate_token_swap(rng, tokens, corpus):
    sig = significant(tokens)
    if len(sig) < 2:
        return None
    n = rng.randrange(len(sig) - 1)
    a, b = sig[n], sig[n + 1]
    tokens[a], tokens[b] = tokens[b], tokens[a]
    return "swapped %r %r" % (tokens[b][1][:10], tokens[a][1][:10])


def mutate_bracket(rng, tokens, corpus):
    """A quote or bracket dropped, doubled or turned into another one."""
    text = "".join(t for _, t in tokens)
    spots = [i for i, ch in enumerate(text) if ch in BRACKETS]
    if not spots:
        return None
    pos = rng.choice(spots)
    op = rng.choice(["flip", "drop", "double"])
    if op == "flip":
        new = text[:pos] + rng.choice(BRACKETS.replace(text[pos], "")) + text[pos + 1:]
    elif op == "drop":
        new = text[:pos] + text[pos + 1:]
    else:
        new = text[:pos] + text[pos] + text[pos:]
    tokens[:] = tokenize(new)
    return "%s %r" % (op, text[pos])


def mutate_line(rng, tokens, corpus):
    lines = "".join(t for _, t in tokens).split("\n")
    if len(lines) < 2:
        return None
    at = rng.randrange(len(lines))
    if rng.random() < 0.5:
        lines.insert(at, lines[at])
        what = "doubled line %d" % (at + 1)
    else:
        del lines[at]
        what = "dropped line %d" % (at + 1)
    tokens[:] = tokenize("\n".join(lines))
    return what


MUTATIONS = [
    (mutate_value_typo, 6),
    (mutate_value_number, 4),
    (mutate_value_swap, 4),
    (mutate_attribute_add, 3),
    (mutate_attribute_name, 1),
    (mutate_token_double, 1),
    (mutate_token_drop, 1),
    (mutate_token_swap, 1),
    (mutate_bracket, 1),
    (mutate_line, 1),
]


class Corpus:
    def __init__(self, seeds):
        self.seeds = seeds                      # [(name, text)]
        self.values_of = {}                     # attribute -> [value token]
        self.pairs = []                         # [(attribute, value token)]
        for _, text in seeds:
            tokens = tokenize(text)
            for name_at, value_at in attributes(tokens):
                name = unquote(tokens[name_at][1])
                value = tokens[value_at][1]
                if len(value) > 80:
                    continue
                self.values_of.setdefault(name, [])
                if value not in self.values_of[name]:
                    self.values_of[name].append(value)
                    self.pairs.append((name, value))

    def mutant(self, seed, index):
        """The index-th mutant for this --seed: (seed name, changes, text)."""
        rng = random.Random("%s/%d" % (seed, index))
        ops, weights = zip(*MUTATIONS)
        changes = []
        while not changes:
            name, text = rng.choice(self.seeds)
            tokens = tokenize(text)
            for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
                for _attempt in range(5):
                    what = rng.choices(ops, weights)[0](rng, tokens, self)
                    if what:
                        changes.append(what)
                        break
        return name, changes, "".join(t for _, t in tokens)


def load_seeds(patterns):
    seeds = []
    for pattern in patterns:
        for path in sorted(glob.glob(pattern)):
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as f:
                data = f.read()
            name = os.path.basename(path)
            if name.endswith(".gz"):
                name = name[:-3]
            seeds.append((name, data.decode("utf-8", "surrogateescape")))
    return seeds


# --- running dot ------------------------------------------------------------

class Outcome:
    def __init__(self, returncode, stderr, timed_out):
        self.returncode = returncode
        self.stderr = stderr
        self.timed_out = timed_out

    @property
    def crash_signal(self):
        if self.timed_out or self.returncode is None or self.returncode >= 0:
            return None
        sig = -self.returncode
        return None if sig in NOT_A_CRASH else sig

    @property
    def first_line(self):
        for line in self.stderr.decode("utf-8", "replace").splitlines():
            if line.strip():
                return line.strip()
        return ""


class Dot:
    def __init__(self, program, timeout, memory):
        self.program = program
        self.timeout = timeout
        self.memory = memory

    def _limits(self):
        resource.setrlimit(resource.RLIMIT_AS, (self.memory, self.memory))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    def run(self, text, fmt):
        """dot -T<fmt> -o /dev/null on text, read from standard input so that
        no temporary path shows in its messages."""
        data = text.encode("utf-8", "surrogateescape")
        try:
            done = subprocess.run([self.program, "-T" + fmt, "-o", "/dev/null"],
                                  input=data, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=self.timeout,
                                  preexec_fn=self._limits)
        except subprocess.TimeoutExpired as e:
            return Outcome(None, e.stderr or b"", True)
        return Outcome(done.returncode, done.stderr, False)


def signal_name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "SIG%d" % sig


def normalized(line):
    """A message with its quoted values and numbers blanked out."""
    line = re.sub(r'"[^"]*"', '"…"', line.strip())
    line = re.sub(r"'[^']*'", "'…'", line)
    return re.sub(r"[-+]?\d+(\.\d+)?(e[-+]?\d+)?", "N", line)


def messages(outcome):
    lines = outcome.stderr.decode("utf-8", "replace").splitlines()
    return {normalized(line) for line in lines if line.strip()}


def kind_of(sig, first_line):
    """Crashes with the same signal and the same message, values aside."""
    return signal_name(sig), normalized(first_line)


# --- shrinking --------------------------------------------------------------

def minimize(text, still_crashes, pool, jobs, deadline):
    """Deletes lines, then tokens, then characters while still_crashes(text)
    holds. Candidates are tried `jobs` at a time, the first that still
    crashes (in order) is taken."""

    def cut(units, chunk, step):
        """Tries deleting units[s:s+chunk] for s = 0, step, 2*step, ..."""
        start = 0
        while start < len(units) and time.monotonic() < deadline:
            starts = list(range(start, len(units), step))[:jobs]
            candidates = [units[:s] + units[s + chunk:] for s in starts]
            results = list(pool.map(lambda c: still_crashes("".join(c)), candidates))
            for s, c, ok in zip(starts, candidates, results):
                if ok:
                    units = c
                    start = s
                    break
            else:
                start = starts[-1] + step
        return units

    def shrink(units):
        # Halving chunks first, then every run of up to four units at every
        # place: a statement such as `x = "y"` is three tokens that only go
        # away together, wherever they start.
        chunk = len(units) // 2
        while chunk >= 1:
            units = cut(units, chunk, chunk)
            chunk //= 2
        while time.monotonic() < deadline:
            before = len(units)
            for chunk in (4, 3, 2, 1):
                units = cut(units, chunk, 1)
            if len(units) == before:
                break
        return units

    best = text
    for split in (lambda t: t.splitlines(keepends=True),
                  lambda t: [tok for _, tok in tokenize(t)],
                  list):
        best = "".join(shrink(split(best)))
    # White space runs squeezed to one blank, and a final newline, when the
    # crash allows it: smaller and easier to read.
    for candidate in (re.sub(r"\s+", " ", best).strip() + "\n",
                      best.strip() + "\n", best + "\n"):
        if len(candidate) <= len(best) + 1 and candidate != best and still_crashes(candidate):
            best = candidate
            break
    return best


# --- the search ---------------------------------------------------------------

def existing_hashes(out):
    hashes = set()
    for path in glob.glob(os.path.join(out, "*.gv")):
        with open(path, "rb") as f:
            hashes.add(hashlib.sha256(f.read()).hexdigest())
    return hashes


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="Kept crashers are SIG-HASH.gv files in --out; one line per "
               "crasher on stdout, progress and a summary on stderr.")
    parser.add_argument("--seed", default="0",
                        help="seed of the mutations (default 0)")
    parser.add_argument("--count", type=int, default=None,
                        help="mutants to try (default: until --seconds)")
    parser.add_argument("--seconds", type=float, default=300,
                        help="time budget of the search, shrinking aside (default 300)")
    parser.add_argument("--jobs", type=int, default=2,
                        help="dot runs at once (default 2)")
    parser.add_argument("--out", default=DEFAULT_OUT,
                        help="where crashers are kept (default %(default)s)")
    parser.add_argument("--minimize", action="store_true",
                        help="shrink each crasher while it still crashes with the same "
                             "signal and first message")
    parser.add_argument("--minimize-seconds", type=float, default=120,
                        help="time limit for shrinking one crasher (default 120)")
    parser.add_argument("--per-kind", type=int, default=2,
                        help="crashers kept per signal and message (default 2)")
    parser.add_argument("--formats", default="png,svg",
                        help="-T formats tried on each mutant, in order (default png,svg)")
    parser.add_argument("--dot", default="/usr/bin/dot", help="dot program (default %(default)s)")
    parser.add_argument("--timeout", type=float, default=10,
                        help="seconds one dot run may take (default 10)")
    parser.add_argument("--memory", type=int, default=2048,
                        help="address space limit of one dot run in MiB (default 2048)")
    parser.add_argument("--seeds", action="append", metavar="GLOB",
                        help="graphs to mutate (repeatable; default: graphviz-doc's examples)")
    args = parser.parse_args()

    if args.jobs < 1 or (args.count is not None and args.count < 0):
        parser.error("--jobs must be at least 1 and --count not negative")
    formats = [f for f in args.formats.split(",") if f]
    if not formats:
        parser.error("--formats names no format")
    if not os.access(args.dot, os.X_OK):
        parser.error("%s is not an executable dot" % args.dot)
    seeds = load_seeds(args.seeds or DEFAULT_SEEDS)
    if not seeds:
        parser.error("no seed graph found (is graphviz-doc installed?)")

    dot = Dot(args.dot, args.timeout, args.memory * 1024 * 1024)
    corpus = Corpus(seeds)
    log = lambda *a: print(*a, file=sys.stderr, flush=True)
    log("%d seed graphs, %d attribute values to draw from" % (len(seeds), len(corpus.pairs)))

    def try_mutant(index):
        name, changes, text = corpus.mutant(args.seed, index)
        for fmt in formats:
            outcome = dot.run(text, fmt)
            if outcome.crash_signal or outcome.timed_out:
                return index, name, changes, text, fmt, outcome
        return index, name, changes, text, None, outcome

    start = time.monotonic()
    tried = timeouts = crashes = 0
    found = []              # (kind, text, fmt, description, outcome)
    per_kind = {}
    seen = set()
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    pending = set()
    index = 0
    next_report = 500
    try:
        while True:
            out_of_budget = time.monotonic() - start >= args.seconds or \
                (args.count is not None and index >= args.count)
            while not out_of_budget and len(pending) < 2 * args.jobs:
                pending.add(pool.submit(try_mutant, index))
                index += 1
                out_of_budget = args.count is not None and index >= args.count
            if not pending:
                break
            done, pending = concurrent.futures.wait(
                pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                i, name, changes, text, fmt, outcome = future.result()
                tried += 1
                if outcome.timed_out:
                    timeouts += 1
                    continue
                sig = outcome.crash_signal
                if not sig:
                    continue
                crashes += 1
                kind = kind_of(sig, outcome.first_line)
                digest = hashlib.sha256(text.encode("utf-8", "surrogateescape")).digest()
                if digest in seen or per_kind.get(kind, 0) >= args.per_kind:
                    continue
                seen.add(digest)
                per_kind[kind] = per_kind.get(kind, 0) + 1
                description = "mutant %d of %s: %s" % (i, name, "; ".join(changes))
                log("crash %s (-T%s) %s | %s" % (signal_name(sig), fmt, description, outcome.first_line))
                found.append((kind, text, fmt, description, outcome))
            if tried >= next_report:
                next_report += 500
                log("%d mutants in %.0f s, %d crashes, %d timeouts"
                    % (tried, time.monotonic() - start, crashes, timeouts))
    except KeyboardInterrupt:
        log("interrupted: keeping what was found")
        for future in pending:
            future.cancel()
    search_seconds = time.monotonic() - start

    os.makedirs(args.out, exist_ok=True)
    kept_hashes = existing_hashes(args.out)
    kept = 0
    for kind, text, fmt, description, outcome in found:
        sig = outcome.crash_signal
        if args.minimize:
            # Same signal, the same first message, and nothing said that the
            # original did not say: a cut that breaks a token or a statement
            # draws a warning and is turned down, so the shrunk text keeps to
            # the original cause and stays readable.
            said = messages(outcome)
            first = normalized(outcome.first_line)

            def still_crashes(candidate, sig=sig, fmt=fmt, said=said, first=first):
                result = dot.run(candidate, fmt)
                if result.crash_signal != sig:
                    return False
                now = messages(result)
                return now <= said and (not first or first in now)
            small = minimize(text, still_crashes, pool, args.jobs,
                             time.monotonic() + args.minimize_seconds)
            small_outcome = dot.run(small, fmt)
            if small_outcome.crash_signal == sig:
                description += " (shrunk %d -> %d bytes)" % (len(text), len(small))
                text, outcome = small, small_outcome
            else:
                log("shrunk text of %s did not crash again; keeping it whole" % description)
        data = text.encode("utf-8", "surrogateescape")
        digest = hashlib.sha256(data).hexdigest()
        if digest in kept_hashes:
            continue
        kept_hashes.add(digest)
        short = signal_name(sig)[3:].lower()
        path = os.path.join(args.out, "%s-%s.gv" % (short, digest[:8]))
        with open(path, "wb") as f:
            f.write(data)
        kept += 1
        print("%s\t%s\t-T%s\t%s\t%s" % (os.path.basename(path), signal_name(sig), fmt,
                                        description, outcome.first_line), flush=True)
    pool.shutdown()

    log("%d mutants tried in %.0f s (seed %s, %d jobs): %d crashed, %d timed out; "
        "%d new crashers kept in %s" % (tried, search_seconds, args.seed, args.jobs,
                                        crashes, timeouts, kept, args.out))
    for (sig_name, message), n in sorted(per_kind.items()):
        log("  %s  %s" % (sig_name, message or "(no message)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
