#!/usr/bin/env python3
"""The compiler against CPython over a corpus of source files.

For every file the compiler must give CPython's verdict: accept what
CPython's compile() accepts and reject what it rejects.  The corpus is

  * the standard library of the python3 running this script (every .py
    file under sysconfig's "stdlib" path, outside site-packages), and
  * the hand-written cases next to this script: accept/*.py must be
    accepted by both compilers, reject/*.py rejected by both (one fault
    per file, since a file is rejected as a whole).

The known differences are kept apart in differ/*.py, one per file with
its reason in the first line: checks the dialect does not make, and the
one construct it cannot parse.  Each must still get the opposite verdict
from CPython's, so that a fix shows up here and the case moves to
accept/ or reject/.

A library file that CPython accepts is left out, with its reason, when it
uses something the dialect does not have (see DIALECT RULES below); the
hand-written cases must never fall under those rules.  A file that CPython
rejects must be rejected by the compiler too, whatever it contains.

Our verdicts come from the korvane_compile_check program, which reads file
names on stdin and answers one line per file: "ok" or
"error TYPE: MESSAGE line N".

Exit status 0 when every verdict agrees, 1 otherwise.  --verbose lists the
files left out with their reasons.
"""

import argparse
import ast
import concurrent.futures
import io
import multiprocessing
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import tokenize
import warnings

# ---------------------------------------------------------------------------
# DIALECT RULES: the constructs the dialect lacks.  Each rule returns a
# reason (a short text) when the source uses the construct, else None.
#
# Whole-file rules (on the raw bytes):
#   - the text is not UTF-8, or declares another encoding;
#   - it starts with a UTF-8 byte-order mark;
#   - it holds a form feed (CPython resets the indentation column at one);
# Token rules (tokenize):
#   - a string prefix with a capital letter (only b, f, r, u, br, fr, rb,
#     rf in lower case are known);
#   - a \N{...} escape in a literal that is not raw (not implemented);
#   - an f-string whose replacement field holds a string with ':' or '!'
#     or a '#' (the field ends at the first ':' at bracket depth 0);
#   - conversion !a in an f-string (only !r and !s);
# Tree rules (ast):
#   - match statements, except*;
#   - positional-only parameters (/);
#   - * in a subscript or in an annotation;
#   - a decorator that is not a dotted name with an optional call;
#   - an async comprehension;
#   - await in a comprehension (comprehensions are never async);
#   - __debug__ as an attribute name (it is a keyword);
#   - an attribute right after a number (1.5.real: the number takes it);
#   - __class__ declared global or nonlocal in a class body (the class
#     keeps a variable of that name for super());
#   - an assignment expression outside the places the dialect allows it:
#     the test of if/elif/while, an item of a list or parenthesised tuple,
#     the element of a list comprehension or generator expression, a
#     positional call argument, or inside its own parentheses;
#   - parenthesised with items (with (a as b, c): ...; the dialect reads
#     with (a, b): as one tuple item);
#   - an f-string nested in the replacement field of another.
#
# Files CPython rejects are left out only when they are rejected for a
# check the dialect does not make (REJECT_RULES: __future__ statements and
# the characters allowed in identifiers), or fall under a whole-file rule.
# ---------------------------------------------------------------------------

ALLOWED_PREFIXES = {"", "b", "f", "r", "u", "br", "fr", "rb", "rf"}
CODING = re.compile(rb"^[ \t\f]*#.*?coding[:=][ \t]*([-\w.]+)")


def file_rule(data):
    if data.startswith(b"\xef\xbb\xbf"):
        return "byte-order mark"
    for line in data.split(b"\n")[:2]:
        m = CODING.match(line)
        if m and m.group(1).lower().replace(b"_", b"-") not in (b"utf-8", b"utf8"):
            return "declared encoding %s" % m.group(1).decode("ascii", "replace")
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return "not UTF-8"
    if b"\f" in data:
        return "form feed"
    return None


REJECT_RULES = [
    (re.compile(r"from __future__ imports must occur|future feature .* is not defined|not a chance"),
     "__future__ checks"),
    (re.compile(r"invalid character .* \(U\+"), "identifier characters"),
]


def reject_rule(error):
    for pattern, reason in REJECT_RULES:
        if pattern.search(error):
            return reason
    return None


def has_named_escape(body):
    i = 0
    while i < len(body):
        if body[i] == "\\":
            if body[i + 1:i + 2] == "N":
                return True
            i += 2
        else:
            i += 1
    return False


def fstring_field_rule(body):
    """Replacement fields the lexer's field scan cannot delimit."""
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c == "{":
            if body[i + 1:i + 2] == "{":
                i += 2
                continue
            # Scan the field as CPython does, watching for strings.
            depth = 0
            j = i + 1
            while j < n:
                d = body[j]
                if d in "'\"":
                    k = body.find(d, j + 1)
                    if k < 0:
                        break
                    if depth == 0 and (":" in body[j:k] or "!" in body[j:k]):
                        return "f-string field with ':' or '!' in a string"
                    j = k + 1
                    continue
                if d == "#":
                    return "f-string field with '#'"
                if d in "([{":
                    depth += 1
                elif d in ")]}":
                    if depth == 0:
                        break
                    depth -= 1
                elif depth == 0 and d == "!" and body[j + 1:j + 2] == "a":
                    return "f-string conversion !a"
                elif depth == 0 and d in ":!" and body[j + 1:j + 2] != "=":
                    # The format spec may hold fields of its own.
                    break
                j += 1
            i = j + 1
        else:
            i += 1
    return None


def token_rule(text):
    try:
        tokens = list(tokenize.generate_tokens(io.StringIO(text).readline))
    except (tokenize.TokenError, SyntaxError):
        return None
    for tok in tokens:
        if tok.type != tokenize.STRING:
            continue
        s = tok.string
        q = min(i for i in (s.find("'"), s.find('"')) if i >= 0)
        prefix = s[:q]
        if prefix not in ALLOWED_PREFIXES:
            return "string prefix %s" % prefix
        body = s[q:]
        if "r" not in prefix and has_named_escape(body):
            return "\\N escape"
        if "f" in prefix:
            quote = 3 if body[:3] in ("'''", '"""') else 1
            reason = fstring_field_rule(body[quote:-quote])
            if reason:
                return reason
    return None


def is_dotted(node):
    while isinstance(node, ast.Attribute):
        node = node.value
    return isinstance(node, ast.Name)


def is_parenthesised_tuple(node):
    # An unparenthesised tuple starts where its first item starts.
    if not node.elts:
        return True
    first = node.elts[0]
    return (node.lineno, node.col_offset) != (first.lineno, first.col_offset)


class TreeRules(ast.NodeVisitor):
    def __init__(self, lines):
        self.lines = lines  # the source as lines of UTF-8 bytes
        self.reason = None
        self.parents = []

    def fail(self, reason):
        if self.reason is None:
            self.reason = reason

    def visit(self, node):
        if self.reason is not None:
            return
        method = getattr(self, "check_" + type(node).__name__, None)
        if method is not None:
            method(node)
        self.parents.append(node)
        self.generic_visit(node)
        self.parents.pop()

    def char_before(self, line, col):
        while line >= 1:
            text = self.lines[line - 1][:col]
            stripped = text.rstrip()
            if stripped:
                return chr(stripped[-1])
            line -= 1
            col = len(self.lines[line - 1]) if line >= 1 else 0
        return ""

    def char_after(self, line, col):
        while line <= len(self.lines):
            text = self.lines[line - 1][col:]
            text = text.split(b"#")[0] if text.lstrip()[:1] == b"#" else text
            stripped = text.lstrip()
            if stripped and stripped[:1] != b"\\":
                return chr(stripped[0])
            line += 1
            col = 0
        return ""

    def check_Match(self, node):
        self.fail("match statement")

    def check_TryStar(self, node):
        self.fail("except*")

    def check_arguments(self, node):
        if node.posonlyargs:
            self.fail("positional-only parameters")
        if node.vararg is not None and isinstance(node.vararg.annotation, ast.Starred):
            self.fail("starred annotation")

    def check_Attribute(self, node):
        if node.attr == "__debug__":
            self.fail("__debug__ as an attribute")
        v = node.value
        if isinstance(v, ast.Constant) and isinstance(v.value, (int, float, complex)) \
                and not isinstance(v.value, bool) \
                and self.lines[v.end_lineno - 1][v.end_col_offset:v.end_col_offset + 1] == b".":
            self.fail("attribute right after a number")

    def check_Await(self, node):
        if any(isinstance(p, (ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)) for p in self.parents):
            self.fail("await in a comprehension")

    def check_ClassDef(self, node):
        self.check_decorators(node)
        for stmt in ast.walk(node):
            if isinstance(stmt, (ast.Global, ast.Nonlocal)) and "__class__" in stmt.names:
                self.fail("__class__ declared global or nonlocal in a class body")

    def check_Subscript(self, node):
        s = node.slice
        items = s.elts if isinstance(s, ast.Tuple) else [s]
        if any(isinstance(e, ast.Starred) for e in items):
            self.fail("* in a subscript")

    def check_decorators(self, node):
        for d in node.decorator_list:
            if isinstance(d, ast.Call):
                d = d.func
            if not is_dotted(d):
                self.fail("decorator expression")

    check_FunctionDef = check_decorators
    check_AsyncFunctionDef = check_decorators

    def check_comprehension(self, node):
        if node.is_async:
            self.fail("async comprehension")

    def check_NamedExpr(self, node):
        parent = self.parents[-1]
        if isinstance(parent, (ast.If, ast.While)) and parent.test is node:
            return
        if isinstance(parent, ast.List):
            return
        if isinstance(parent, ast.Tuple) and is_parenthesised_tuple(parent):
            return
        if isinstance(parent, (ast.ListComp, ast.GeneratorExp)) and parent.elt is node:
            return
        if isinstance(parent, ast.Call) and node in parent.args:
            return
        if self.char_before(node.lineno, node.col_offset) == "(" and \
                self.char_after(node.end_lineno, node.end_col_offset) == ")":
            return
        self.fail("assignment expression in this position")

    def check_with(self, node):
        last = node.items[-1]
        end = last.optional_vars or last.context_expr
        first = node.items[0].context_expr
        if (len(node.items) > 1 or any(i.optional_vars for i in node.items)) and \
                self.char_before(first.lineno, first.col_offset) == "(" and \
                self.char_after(end.end_lineno, end.end_col_offset) == ")":
            self.fail("parenthesised with items")

    check_With = check_with
    check_AsyncWith = check_with

    def check_FormattedValue(self, node):
        for sub in ast.walk(node.value):
            if isinstance(sub, ast.JoinedStr):
                self.fail("nested f-string")


def dialect_rule(data, tree):
    """Why the dialect cannot take this source CPython accepts, or None."""
    text = data.decode("utf-8")
    reason = token_rule(text)
    if reason:
        return reason
    rules = TreeRules(data.split(b"\n"))
    rules.visit(tree)
    return rules.reason


def cpython_verdict(data, name):
    """(accepted, tree or None, error text)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            tree = compile(data, name, "exec", ast.PyCF_ONLY_AST, dont_inherit=True)
            compile(tree, name, "exec", dont_inherit=True)
        except (SyntaxError, ValueError, MemoryError, RecursionError) as e:
            return False, None, "%s: %s" % (type(e).__name__, e)
    return True, tree, ""


def classify(path):
    """(path, CPython accepts, reason to leave the file out or None)."""
    data = path.read_bytes()
    reason = file_rule(data)
    if reason:
        return path, False, reason
    accepted, tree, error = cpython_verdict(data, str(path))
    if accepted:
        return path, True, dialect_rule(data, tree)
    return path, False, reject_rule(error)


def library_files():
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    for root, dirs, files in os.walk(stdlib):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "dist-packages", "__pycache__"))
        for f in sorted(files):
            if f.endswith(".py"):
                yield pathlib.Path(root) / f


def run_checker(checker, paths):
    """Our verdicts, from one checker process per processor."""
    n = max(1, min(os.cpu_count() or 1, 16))
    chunks = [paths[i::n] for i in range(n)]

    def run(chunk):
        proc = subprocess.run([checker], input="".join(str(p) + "\n" for p in chunk),
                              capture_output=True, text=True, errors="replace")
        out = proc.stdout.splitlines()
        if proc.returncode != 0 or len(out) != len(chunk):
            sys.stderr.write(proc.stderr)
            # The file it stopped at is the one after the last answer.
            at = chunk[len(out)] if len(out) < len(chunk) else "?"
            return "checker failed with status %d at %s" % (proc.returncode, at)
        return out

    with concurrent.futures.ThreadPoolExecutor(n) as pool:
        results = list(pool.map(run, chunks))
    answers = [None] * len(paths)
    for i, out in enumerate(results):
        if isinstance(out, str):
            sys.exit(out)
        answers[i::n] = out
    return answers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checker", required=True)
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("cases", help="directory holding accept/ and reject/")
    args = ap.parse_args()
    cases = pathlib.Path(args.cases)

    # (path, expected verdict, kind) for every file given to the checker.
    checked = []
    skipped = {}
    problems = []
    with multiprocessing.Pool() as pool:
        verdicts = pool.map(classify, list(library_files()), chunksize=8)
    for path, accepted, reason in verdicts:
        if reason:
            skipped.setdefault(reason, []).append(path)
        else:
            checked.append((path, accepted, "library"))
    n_library = len(checked)
    for expected, sub in ((True, "accept"), (False, "reject")):
        for path in sorted((cases / sub).glob("*.py")):
            data = path.read_bytes()
            accepted, tree, error = cpython_verdict(data, str(path))
            if file_rule(data):
                problems.append("%s: outside the dialect (%s)" % (path, file_rule(data)))
            elif accepted != expected:
                problems.append("%s: CPython %s it%s" % (path, "accepts" if accepted else "rejects",
                                                         " (%s)" % error if error else ""))
            elif accepted and dialect_rule(data, tree):
                problems.append("%s: outside the dialect (%s)" % (path, dialect_rule(data, tree)))
            checked.append((path, expected, sub))
    for path in sorted((cases / "differ").glob("*.py")):
        accepted, _, _ = cpython_verdict(path.read_bytes(), str(path))
        checked.append((path, not accepted, "differ"))

    answers = run_checker(args.checker, [p for p, _, _ in checked])
    agree = {True: 0, False: 0}
    wrongly = {True: [], False: []}
    differ = 0
    for (path, expected, kind), answer in zip(checked, answers):
        ours = answer == "ok"
        if kind == "differ":
            if ours == expected:
                differ += 1
            else:
                problems.append("%s: now agrees with CPython (%s); move it" % (path, answer))
        elif ours == expected:
            agree[expected] += 1
        else:
            wrongly[ours].append("%s: %s" % (path, answer))

    n_skipped = sum(len(v) for v in skipped.values())
    print("%d library files, %d hand-written cases; %d library files left out as outside the dialect"
          % (n_library + n_skipped, len(checked) - n_library, n_skipped))
    print("agree: %d accepted by both, %d rejected by both; %d known differences"
          % (agree[True], agree[False], differ))
    for reason in sorted(skipped, key=lambda r: -len(skipped[r])):
        print("  left out, %s: %d" % (reason, len(skipped[reason])))
        if args.verbose:
            for p in skipped[reason]:
                print("    " + str(p))
    for ours, what in ((False, "wrongly rejected"), (True, "wrongly accepted")):
        if wrongly[ours]:
            print("%s: %d" % (what, len(wrongly[ours])))
            for line in wrongly[ours]:
                print("  " + line)
    for line in problems:
        print("bad case: " + line)
    return 1 if wrongly[True] or wrongly[False] or problems else 0


if __name__ == "__main__":
    sys.exit(main())
